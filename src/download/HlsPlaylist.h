#pragma once

// HLS playlists as a server sends them, read into plain records: a master playlist's variants
// and its alternate renditions (audio, subtitles), and a media playlist's segments.
//
// What a server sends is untrusted: every address is resolved against the playlist's own and
// kept only when it is an http or https address with a host; everything else is left out. No
// size limit is applied here: the caller fetches the text with its cap.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

class QUrl;

namespace quillet {

// An address from a playlist or manifest, resolved against base; empty unless it is an http or
// https address with a host.
QString ResolvePlaylistUrl(const QUrl& base, const QByteArray& ref);

// An #EXT-X-MEDIA line.
struct THlsRendition {
    QString Type;     // AUDIO, SUBTITLES, VIDEO, CLOSED-CAPTIONS
    QString GroupId;  // GROUP-ID
    QString Name;     // NAME
    QString Language; // LANGUAGE, as written
    QString Url;      // URI resolved; empty: the variant's own segments carry it
    bool Default = false;
    bool Autoselect = false; // AUTOSELECT=YES (DEFAULT=YES implies it)
    bool Forced = false;     // FORCED=YES: subtitles of the foreign parts of the sound only
    bool BadUrl = false; // a URI was given but is no http or https address
};

// An #EXT-X-STREAM-INF line and the address below it.
struct THlsVariant {
    qint64 Bandwidth = 0;
    QString Url;
    QString Codecs;     // CODECS, as written (may be empty)
    QString Resolution; // RESOLUTION, as written
    QString Audio;      // AUDIO group id, or empty
    QString Subtitles;  // SUBTITLES group id, or empty
};

struct THlsMaster {
    bool IsMaster = false; // the text lists variants (#EXT-X-STREAM-INF), fetchable or not
    std::vector<THlsVariant> Variants;     // in the listed order, http and https only
    std::vector<THlsRendition> Renditions; // in the listed order
};

THlsMaster ParseHlsMaster(const QByteArray& text, const QString& url);

// The variants in the order to try them: highest bandwidth first when preferHigh, else as
// listed (the first one is the default).
std::vector<THlsVariant> RankHlsVariants(const THlsMaster& master, bool preferHigh);
// The same order as positions in master.Variants.
std::vector<size_t> RankHlsVariantOrder(const THlsMaster& master, bool preferHigh);

// The rendition of `type` in `group` to take: the one in the language of `locale` ("de_DE",
// "pt-BR"; the primary language counts when no exact tag matches), then the DEFAULT one, then
// the first. Null when the group has none of that type.
const THlsRendition* ChooseHlsRendition(const THlsMaster& master, const QString& type,
                                        const QString& group, const QString& locale);

// The sound of a variant that lives in a separate playlist: the audio rendition it names (by
// its AUDIO group) that has a URI, chosen for the locale. Null when the variant's own segments
// carry its sound (or it has none).
const THlsRendition* SeparateHlsAudio(const THlsMaster& master, const THlsVariant& variant,
                                      const QString& locale);

// The subtitles of a variant, in a playlist of their own: the SUBTITLES rendition of its group
// with a URI, chosen for the locale as above among those that a player may take by itself
// (AUTOSELECT or DEFAULT; all of them when none says so), full subtitles before FORCED ones.
// Null when the variant names no subtitle group or it has none with a URI.
const THlsRendition* SeparateHlsSubtitles(const THlsMaster& master, const THlsVariant& variant,
                                          const QString& locale);

// A byte range of a resource: Length bytes from Offset; Length -1 for the whole resource.
struct THlsRange {
    qint64 Offset = 0;
    qint64 Length = -1;
    bool operator==(const THlsRange&) const = default;
};

// What decrypts a segment: METHOD NONE (Url empty) or AES-128 with the key at Url and the IV
// as written (empty: the segment's sequence number).
struct THlsKey {
    QString Method = QStringLiteral("NONE");
    QString Url;
    QByteArray Iv;
    bool operator==(const THlsKey&) const = default;
};

struct THlsSegment {
    double Duration = 0;
    QString Url;
    THlsRange Range;
    bool Discontinuity = false; // an #EXT-X-DISCONTINUITY comes before it
    THlsKey Key;
    QString MapUrl; // the #EXT-X-MAP initialisation section in force, or empty
    THlsRange MapRange;
};

struct THlsMedia {
    bool Ended = false; // #EXT-X-ENDLIST: the playlist is complete (not live)
    qint64 MediaSequence = 0;
    double TargetDuration = 0;
    std::vector<THlsSegment> Segments;
    // Why the playlist cannot be fetched as it is (an address that is no http or https one, an
    // encryption other than AES-128), or empty.
    QString Fault;
};

THlsMedia ParseHlsMedia(const QByteArray& text, const QString& url);

} // namespace quillet

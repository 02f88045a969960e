/*
 * Turns HLS playlist text into structures. ParseHlsMaster gathers the variants and renditions, and
 * ParseHlsMedia gathers the segments, each with the key, initialisation section and byte range in
 * force at its URI line. Every address goes through ResolvePlaylistUrl, which gives the empty text
 * for anything other than http or https with a host, and callers treat that empty text as a
 * refusal. The media parser records only the first fault and keeps reading. The ranking and choice
 * functions order the variants by bandwidth and pick renditions by locale, then DEFAULT, then the
 * first.
 */
#include "HlsPlaylist.h"

#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <limits>

namespace quillet {

namespace {

// ATTR=value pairs of a tag, split at commas outside quotes; quoted values lose their quotes.
std::vector<std::pair<QByteArray, QByteArray>> Attributes(const QByteArray& list) {
    std::vector<std::pair<QByteArray, QByteArray>> out;
    bool quoted = false;
    qsizetype from = 0;
    // The loop runs to i equal to the size so that the last attribute, which has no comma after
    // it, is flushed. For example, CODECS="avc1,mp4a",BANDWIDTH=9 gives two pairs, because the
    // quoted comma does not split.
    for (qsizetype i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] == '"')
            quoted = !quoted;
        if (i < list.size() && (list[i] != ',' || quoted))
            continue;
        const QByteArray attr = list.mid(from, i - from).trimmed();
        from = i + 1;
        const qsizetype eq = attr.indexOf('=');
        // An item with no "=", or with an empty name, is skipped.
        if (eq <= 0)
            continue;
        QByteArray value = attr.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        // Names are upper-cased, so callers compare against upper-case names only.
        out.emplace_back(attr.left(eq).trimmed().toUpper(), value);
    }
    return out;
}

// "n[@o]" of #EXT-X-BYTERANGE and the BYTERANGE attribute; without "@o" the range follows the
// previous one of the same resource. False when it names no bytes that can be asked for: a
// length that is no positive number, an offset that is no number of zero or more, or a last
// byte beyond what an offset can hold.
bool ByteRange(const QByteArray& value, qint64 follows, THlsRange* out) {
    const qsizetype at = value.indexOf('@');
    bool ok = false;
    THlsRange r;
    // "1000@200" gives length 1000 at offset 200. A bare "500" after a range that ended at 1200
    // gives offset 1200.
    r.Length = value.left(at < 0 ? value.size() : at).trimmed().toLongLong(&ok);
    if (!ok || r.Length <= 0)
        return false;
    r.Offset = follows;
    if (at >= 0) {
        r.Offset = value.mid(at + 1).trimmed().toLongLong(&ok);
        if (!ok)
            return false;
    }
    // This keeps Offset + Length within qint64, so the end position computed from it cannot
    // overflow.
    if (r.Offset < 0 || r.Offset > std::numeric_limits<qint64>::max() - r.Length)
        return false;
    *out = r;
    return true;
}

} // namespace

QString ResolvePlaylistUrl(const QUrl& base, const QByteArray& ref) {
    // A relative reference such as "seg1.ts" takes the folder of the playlist's URL. A reference
    // that is already absolute is kept as it is, then checked.
    const QUrl resolved = base.resolved(QUrl::fromEncoded(ref.trimmed()));
    if (!resolved.isValid() || resolved.host().isEmpty() ||
        (resolved.scheme() != QLatin1String("http") && resolved.scheme() != QLatin1String("https")))
        return QString();
    return resolved.toString(QUrl::FullyEncoded);
}

THlsMedia ParseHlsMedia(const QByteArray& text, const QString& url) {
    THlsMedia media;
    const QUrl base(url);
    THlsSegment next;
    // State that carries across lines: next collects its tags until its URI line. The key and the
    // map stay in force for every later segment until they are replaced. rangeEnd is the end of
    // the last ranged segment, for a range that has no offset.
    bool haveInf = false;
    THlsKey key;
    QString mapUrl;
    THlsRange mapRange;
    QString lastRangeUrl;
    qint64 rangeEnd = 0;
    bool pendingRange = false;
    QByteArray rangeValue;
    // Only the first fault is kept, and parsing goes on after it.
    auto fault = [&](const QString& why) {
        if (media.Fault.isEmpty())
            media.Fault = why;
    };
    // Trimming each line also drops the CR of CRLF line ends.
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith("#EXTINF:")) {
            haveInf = true;
            // "#EXTINF:9.009,Intro" gives 9.009. An unreadable number gives 0.
            const QByteArray value = line.mid(8).split(',').first().trimmed();
            next.Duration = value.toDouble();
            // The duration is written again into the playlist the join reads: only a finite,
            // non-negative number goes there (an unreadable one counts as unknown, 0).
            if (!std::isfinite(next.Duration) || next.Duration < 0)
                fault(QStringLiteral("a segment has a duration that is not valid: %1")
                          .arg(QString::fromUtf8(value.left(200))));
        } else if (line.startsWith("#EXT-X-BYTERANGE:")) {
            // The range is held until the URI line, because its default offset depends on which
            // URL follows.
            pendingRange = true;
            rangeValue = line.mid(17);
        } else if (line == "#EXT-X-DISCONTINUITY") {
            next.Discontinuity = true;
        } else if (line == "#EXT-X-ENDLIST") {
            media.Ended = true;
        } else if (line.startsWith("#EXT-X-MEDIA-SEQUENCE:")) {
            // A negative or unreadable sequence number becomes 0.
            media.MediaSequence = std::max<qint64>(line.mid(22).trimmed().toLongLong(), 0);
        } else if (line.startsWith("#EXT-X-TARGETDURATION:")) {
            media.TargetDuration = line.mid(22).trimmed().toDouble();
            if (!std::isfinite(media.TargetDuration) || media.TargetDuration < 0)
                media.TargetDuration = 0;
        } else if (line.startsWith("#EXT-X-KEY:")) {
            // Each KEY tag replaces the previous one. METHOD=NONE turns encryption off for the
            // segments that follow.
            key = THlsKey{};
            for (const auto& [name, value] : Attributes(line.mid(11))) {
                if (name == "METHOD")
                    key.Method = QString::fromUtf8(value).toUpper();
                else if (name == "URI")
                    key.Url = ResolvePlaylistUrl(base, value);
                else if (name == "IV")
                    key.Iv = value;
            }
            // An IV is a hexadecimal number of up to 128 bits, nothing else.
            static const QRegularExpression kIv(QStringLiteral("^0[xX][0-9a-fA-F]{1,32}$"));
            // The IV is checked before the method, so a malformed IV is reported even when the
            // method is also unsupported.
            if (key.Method == QLatin1String("NONE"))
                key = THlsKey{};
            else if (!key.Iv.isEmpty() && !kIv.match(QString::fromLatin1(key.Iv)).hasMatch())
                fault(QStringLiteral("its key has an IV that is no hexadecimal number"));
            else if (key.Method != QLatin1String("AES-128"))
                fault(QStringLiteral("its segments are encrypted with %1, which is not supported")
                          .arg(key.Method));
            else if (key.Url.isEmpty())
                fault(QStringLiteral("its key is not at an http or https address"));
        } else if (line.startsWith("#EXT-X-MAP:")) {
            // Each MAP tag replaces the previous section for the segments that follow; with no
            // BYTERANGE, the section's range stays the default.
            mapUrl.clear();
            mapRange = THlsRange{};
            for (const auto& [name, value] : Attributes(line.mid(11))) {
                if (name == "URI")
                    mapUrl = ResolvePlaylistUrl(base, value);
                else if (name == "BYTERANGE" && !ByteRange(value, 0, &mapRange))
                    fault(QStringLiteral("its initialisation section has a byte range that is "
                                         "not valid: %1")
                              .arg(QString::fromUtf8(value.left(200))));
            }
            if (mapUrl.isEmpty())
                fault(QStringLiteral("its initialisation section is not at an http or https "
                                     "address"));
        } else if (!line.startsWith('#')) {
            // A URI line that has no #EXTINF before it is not taken as a segment.
            if (!haveInf)
                continue;
            next.Url = ResolvePlaylistUrl(base, line);
            if (next.Url.isEmpty()) {
                fault(QStringLiteral("a segment is not at an http or https address: %1")
                          .arg(QString::fromUtf8(line.left(200))));
            } else {
                if (pendingRange) {
                    // An offsetless range continues the previous range only when it names the same
                    // URL. For example, "1000@0" then "500" on the same file gives offset 1000; on
                    // another file it gives offset 0.
                    if (!ByteRange(rangeValue, next.Url == lastRangeUrl ? rangeEnd : 0,
                                   &next.Range))
                        fault(QStringLiteral("a segment has a byte range that is not valid: %1")
                                  .arg(QString::fromUtf8(rangeValue.left(200))));
                    lastRangeUrl = next.Url;
                    // A range ByteRange keeps ends within 64 bits; a refused one is left whole.
                    rangeEnd = next.Range.Length < 0 ? 0 : next.Range.Offset + next.Range.Length;
                }
                next.Key = key;
                next.MapUrl = mapUrl;
                next.MapRange = mapRange;
                media.Segments.push_back(next);
            }
            // Reset after every URI line, refused ones included, so a duration or a discontinuity
            // does not carry over to the next segment.
            next = THlsSegment{};
            haveInf = false;
            pendingRange = false;
        }
    }
    return media;
}

THlsMaster ParseHlsMaster(const QByteArray& text, const QString& url) {
    THlsMaster master;
    const QUrl base(url);
    bool pending = false;
    THlsVariant variant;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (line.startsWith("#EXT-X-STREAM-INF:")) {
            // IsMaster is set by any STREAM-INF tag, even when no variant line that follows it
            // resolves. DownloadHls relies on this to tell "no fetchable variant" apart from a
            // media playlist.
            master.IsMaster = true;
            pending = true;
            variant = THlsVariant{};
            for (const auto& [name, value] : Attributes(line.mid(18))) {
                if (name == "BANDWIDTH")
                    variant.Bandwidth = value.toLongLong();
                else if (name == "CODECS")
                    variant.Codecs = QString::fromUtf8(value);
                else if (name == "RESOLUTION")
                    variant.Resolution = QString::fromUtf8(value);
                else if (name == "AUDIO")
                    variant.Audio = QString::fromUtf8(value);
                else if (name == "SUBTITLES")
                    variant.Subtitles = QString::fromUtf8(value);
            }
        } else if (line.startsWith("#EXT-X-MEDIA:")) {
            THlsRendition r;
            for (const auto& [name, value] : Attributes(line.mid(13))) {
                if (name == "TYPE")
                    r.Type = QString::fromUtf8(value).toUpper();
                else if (name == "GROUP-ID")
                    r.GroupId = QString::fromUtf8(value);
                else if (name == "NAME")
                    r.Name = QString::fromUtf8(value);
                else if (name == "LANGUAGE")
                    r.Language = QString::fromUtf8(value);
                else if (name == "DEFAULT")
                    r.Default = value.toUpper() == "YES";
                else if (name == "AUTOSELECT")
                    r.Autoselect = value.toUpper() == "YES";
                else if (name == "FORCED")
                    r.Forced = value.toUpper() == "YES";
                else if (name == "URI") {
                    r.Url = ResolvePlaylistUrl(base, value);
                    r.BadUrl = r.Url.isEmpty();
                }
            }
            // A DEFAULT rendition counts as selectable, and the subtitle tiers rely on this.
            r.Autoselect = r.Autoselect || r.Default;
            master.Renditions.push_back(r);
        } else if (!line.isEmpty() && !line.startsWith('#') && pending) {
            variant.Url = ResolvePlaylistUrl(base, line);
            // A line that is no web address with a host is left out.
            if (!variant.Url.isEmpty())
                master.Variants.push_back(variant);
            pending = false;
        }
    }
    return master;
}

std::vector<size_t> RankHlsVariantOrder(const THlsMaster& master, bool preferHigh) {
    std::vector<size_t> order(master.Variants.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // The stable sort keeps equal bandwidths in playlist order. For example, bandwidths 800k, 2M,
    // 800k give the order 1, 0, 2. Without preferHigh the playlist order is kept.
    if (preferHigh)
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return master.Variants[a].Bandwidth > master.Variants[b].Bandwidth;
        });
    return order;
}

std::vector<THlsVariant> RankHlsVariants(const THlsMaster& master, bool preferHigh) {
    std::vector<THlsVariant> out;
    for (size_t i : RankHlsVariantOrder(master, preferHigh))
        out.push_back(master.Variants[i]);
    return out;
}

namespace {

// The locale's language, then the DEFAULT one, then the first of candidates.
const THlsRendition* ChooseByLanguage(const std::vector<const THlsRendition*>& candidates,
                                      const QString& locale) {
    if (candidates.empty())
        return nullptr;
    // "de_DE.UTF-8" -> "de-de"; the primary language "de" counts when no full tag matches.
    const QString wanted = locale.section(QLatin1Char('.'), 0, 0)
                               .section(QLatin1Char('@'), 0, 0)
                               .replace(QLatin1Char('_'), QLatin1Char('-'))
                               .toLower();
    const QString wantedPrimary = wanted.section(QLatin1Char('-'), 0, 0);
    // "pt_BR.UTF-8" becomes "pt-br". A rendition tagged "pt" or "pt-PT" then matches on the
    // primary "pt" when no "pt-BR" exists. "C" and "POSIX" name no language, so the search goes
    // straight to DEFAULT.
    if (!wanted.isEmpty() && wanted != QLatin1String("c") && wanted != QLatin1String("posix")) {
        for (const THlsRendition* r : candidates)
            if (r->Language.toLower() == wanted)
                return r;
        for (const THlsRendition* r : candidates)
            if (r->Language.toLower().section(QLatin1Char('-'), 0, 0) == wantedPrimary)
                return r;
    }
    for (const THlsRendition* r : candidates)
        if (r->Default)
            return r;
    return candidates.front();
}

} // namespace

const THlsRendition* ChooseHlsRendition(const THlsMaster& master, const QString& type,
                                        const QString& group, const QString& locale) {
    // Type and group must match exactly. The parser upper-cases Type, so type must be given in
    // upper case.
    std::vector<const THlsRendition*> candidates;
    for (const THlsRendition& r : master.Renditions)
        if (r.Type == type && r.GroupId == group)
            candidates.push_back(&r);
    return ChooseByLanguage(candidates, locale);
}

const THlsRendition* SeparateHlsSubtitles(const THlsMaster& master, const THlsVariant& variant,
                                          const QString& locale) {
    if (variant.Subtitles.isEmpty())
        return nullptr;
    // Tiers: selectable full subtitles, selectable forced ones, then the rest in that order.
    for (int tier = 0; tier < 4; ++tier) {
        std::vector<const THlsRendition*> candidates;
        for (const THlsRendition& r : master.Renditions)
            if (r.Type == QLatin1String("SUBTITLES") && r.GroupId == variant.Subtitles &&
                !r.Url.isEmpty() && r.Forced == bool(tier & 1) && r.Autoselect == !(tier & 2))
                candidates.push_back(&r);
        if (const THlsRendition* r = ChooseByLanguage(candidates, locale))
            return r;
    }
    return nullptr;
}

const THlsRendition* SeparateHlsAudio(const THlsMaster& master, const THlsVariant& variant,
                                      const QString& locale) {
    if (variant.Audio.isEmpty())
        return nullptr;
    const THlsRendition* r =
        ChooseHlsRendition(master, QStringLiteral("AUDIO"), variant.Audio, locale);
    // Without a URI the rendition's sound is in the variant's own segments.
    if (!r || (r->Url.isEmpty() && !r->BadUrl))
        return nullptr;
    return r;
}

} // namespace quillet

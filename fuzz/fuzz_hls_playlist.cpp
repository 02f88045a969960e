// A master or media HLS playlist as a server may send it, read by both parsers (a server may
// send either kind at either place). Properties: every address handed on is an absolute http
// or https address with a host; a media playlist without a fault has only segments that can
// be fetched as they are (AES-128 or no key, a hexadecimal IV, byte ranges of at least one
// byte whose end fits in 64 bits); the variant ranking keeps every variant; a chosen
// rendition is one of the master's, of the type and group asked for. The text is also joined
// as a WebVTT subtitle segment: a joined document joins again into itself.

#include "FuzzSupport.h"
#include "HlsPlaylist.h"
#include "WebVttJoin.h"

#include <QRegularExpression>
#include <QUrl>
#include <limits>

namespace {

void CheckUrl(const QString& url, const char* what) {
    const QUrl parsed(url);
    const QString scheme = parsed.scheme();
    fuzz::Check(parsed.isValid() &&
                    (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                    !parsed.host().isEmpty(),
                what, url);
}

// A range that names bytes to fetch: the whole resource, or one or more bytes whose last
// offset fits in 64 bits.
void CheckRange(const quillet::THlsRange& r, const char* what) {
    fuzz::Check(r.Offset >= 0, what, QString::number(r.Offset));
    if (r.Length == -1)
        return;
    fuzz::Check(r.Length > 0 && r.Offset <= std::numeric_limits<qint64>::max() - r.Length, what,
                QStringLiteral("%1@%2").arg(r.Length).arg(r.Offset));
}

void Master(const QByteArray& text, const QString& base) {
    const quillet::THlsMaster m = quillet::ParseHlsMaster(text, base);
    for (const quillet::THlsVariant& v : m.Variants)
        CheckUrl(v.Url, "variant address is http or https with a host");
    for (const quillet::THlsRendition& r : m.Renditions) {
        if (!r.Url.isEmpty())
            CheckUrl(r.Url, "rendition address is http or https with a host");
        fuzz::Check(!(r.BadUrl && !r.Url.isEmpty()), "a refused rendition address is not kept",
                    r.Url);
    }
    for (bool preferHigh : {true, false}) {
        const std::vector<quillet::THlsVariant> ranked = quillet::RankHlsVariants(m, preferHigh);
        fuzz::Check(ranked.size() == m.Variants.size(), "ranking keeps every variant");
        for (size_t i = 1; preferHigh && i < ranked.size(); ++i)
            fuzz::Check(ranked[i - 1].Bandwidth >= ranked[i].Bandwidth,
                        "ranked by bandwidth, highest first");
    }
    for (const quillet::THlsVariant& v : m.Variants) {
        for (const QString& locale : {QStringLiteral("de_DE.UTF-8"), QStringLiteral("C")}) {
            const quillet::THlsRendition* r = quillet::SeparateHlsAudio(m, v, locale);
            if (!r)
                continue;
            fuzz::Check(r >= m.Renditions.data() && r < m.Renditions.data() + m.Renditions.size(),
                        "the audio chosen is one of the master's renditions");
            fuzz::Check(r->Type == QLatin1String("AUDIO") && r->GroupId == v.Audio,
                        "the audio chosen is of the variant's group", r->GroupId);
        }
        if (const quillet::THlsRendition* r =
                quillet::SeparateHlsSubtitles(m, v, QStringLiteral("de_DE"))) {
            fuzz::Check(r >= m.Renditions.data() && r < m.Renditions.data() + m.Renditions.size(),
                        "the subtitles chosen are one of the master's renditions");
            fuzz::Check(r->Type == QLatin1String("SUBTITLES") && r->GroupId == v.Subtitles &&
                            !r->Url.isEmpty(),
                        "the subtitles chosen are of the variant's group, with an address",
                        r->GroupId);
        }
    }
}

void Media(const QByteArray& text, const QString& base) {
    const quillet::THlsMedia m = quillet::ParseHlsMedia(text, base);
    fuzz::Check(m.MediaSequence >= 0, "media sequence is not negative");
    static const QRegularExpression kIv(QStringLiteral("^0[xX][0-9a-fA-F]{1,32}$"));
    for (const quillet::THlsSegment& s : m.Segments) {
        CheckUrl(s.Url, "segment address is http or https with a host");
        if (!s.MapUrl.isEmpty())
            CheckUrl(s.MapUrl, "section address is http or https with a host");
        if (!m.Fault.isEmpty())
            continue;
        CheckRange(s.Range, "segment byte range");
        CheckRange(s.MapRange, "section byte range");
        if (s.Key.Method == QLatin1String("NONE")) {
            fuzz::Check(s.Key.Url.isEmpty() && s.Key.Iv.isEmpty(), "no key, no key address");
        } else {
            fuzz::Check(s.Key.Method == QLatin1String("AES-128"), "key is AES-128", s.Key.Method);
            CheckUrl(s.Key.Url, "key address is http or https with a host");
            fuzz::Check(s.Key.Iv.isEmpty() || kIv.match(QString::fromLatin1(s.Key.Iv)).hasMatch(),
                        "IV is a hexadecimal number", QString::fromLatin1(s.Key.Iv));
        }
    }
}

void Subtitles(const QByteArray& text) {
    QByteArray joined, again;
    QString error;
    if (!quillet::JoinWebVtt({text, text}, 1.5, &joined, &error))
        return;
    fuzz::Check(quillet::JoinWebVtt({joined}, 0, &again, &error), "a joined document joins", error);
    fuzz::Check(again == joined, "a joined document joins into itself",
                QString::fromUtf8(again.left(400)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = fuzz::Bytes(data, size);
    const QString base = QStringLiteral("https://media.example/streams/v1/index.m3u8");
    Master(text, base);
    Media(text, base);
    Subtitles(text);
    return 0;
}

// A DASH manifest as a server may send it, with the same bytes also taken as the index (sidx)
// a SegmentBase representation points at. Properties: every address handed on is an absolute
// http or https address with a host; a representation whose segments are listed without a
// fault has at least one and at most kMaxDashSegments of them, each a range that names bytes to
// fetch (or the whole resource) with a finite, non-negative duration; an index range names
// bytes to fetch. Only the first representations are listed, as a download lists only the ones
// it chose.

#include "DashManifest.h"
#include "FuzzSupport.h"

#include <QUrl>
#include <cmath>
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

void CheckRange(const quillet::THlsRange& r, const char* what) {
    fuzz::Check(r.Offset >= 0, what, QString::number(r.Offset));
    if (r.Length == -1)
        return;
    fuzz::Check(r.Length > 0 && r.Offset <= std::numeric_limits<qint64>::max() - r.Length, what,
                QStringLiteral("%1@%2").arg(r.Length).arg(r.Offset));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text = fuzz::Bytes(data, size);
    const quillet::TDashManifest m =
        quillet::ParseDashManifest(text, QStringLiteral("https://media.example/show/a.mpd"));
    if (!m.Error.isEmpty())
        return 0;
    fuzz::Check(!m.Representations.empty(), "a manifest without an error has representations");
    size_t listed = 0;
    for (const quillet::TDashRepresentation& r : m.Representations) {
        fuzz::Check(r.Set >= 0 && size_t(r.Set) < m.Sets.size(), "a representation's set exists");
        if (r.Fault.isEmpty())
            CheckUrl(r.BaseUrl, "base address is http or https with a host");
        quillet::THlsRange index;
        if (quillet::DashIndexRange(r, &index))
            CheckRange(index, "index range");
        if (++listed > 3)
            continue;
        const quillet::THlsMedia media = quillet::DashSegments(m, r, text);
        fuzz::Check(media.Ended, "a manifest's segments are complete");
        if (!media.Fault.isEmpty())
            continue;
        fuzz::Check(!media.Segments.empty() &&
                        qint64(media.Segments.size()) <= quillet::kMaxDashSegments,
                    "between one and the most segments",
                    QString::number(media.Segments.size()));
        for (const quillet::THlsSegment& s : media.Segments) {
            CheckUrl(s.Url, "segment address is http or https with a host");
            CheckRange(s.Range, "segment byte range");
            if (!s.MapUrl.isEmpty()) {
                CheckUrl(s.MapUrl, "initialisation address is http or https with a host");
                CheckRange(s.MapRange, "initialisation byte range");
            }
            fuzz::Check(std::isfinite(s.Duration) && s.Duration >= 0,
                        "a duration is a finite, non-negative number",
                        QString::number(s.Duration));
        }
    }
    return 0;
}

/*
 * Joins WebVTT segments into one document behind a single WEBVTT header, moving each segment's cue
 * times by its shift: the value of its X-TIMESTAMP-MAP, or the start offset when it has none.
 * ParseTime and FormatTime convert between cue time text and milliseconds, and TimestampMap turns
 * a header's map into a shift. JoinWebVtt splits each segment into blocks at blank lines, rewrites
 * each cue's timing line and drops exact repeats; the first segment that cannot be read stops the
 * join.
 */
#include "WebVttJoin.h"

#include <QList>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <optional>

namespace quillet {

namespace {

// Larger times are refused: the sums below stay far from 64-bit limits.
constexpr qint64 kMaxMs = qint64(1) << 50;

// "hh:mm:ss.ttt" or "mm:ss.ttt" in milliseconds.
std::optional<qint64> ParseTime(const QByteArray& text) {
    // The text needs two or three colon-separated fields, and the last must be exactly "ss.ttt".
    // Each field is ASCII digits only, at most 12 of them, and in range: minutes top out at 59
    // when hours are present. Example: "01:02:03.004" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 =
    // 3723004.
    const QList<QByteArray> parts = text.trimmed().split(':');
    if (parts.size() < 2 || parts.size() > 3)
        return std::nullopt;
    const QByteArray& last = parts.back();
    const qsizetype dot = last.indexOf('.');
    if (dot != 2 || last.size() != 6)
        return std::nullopt;
    auto number = [](const QByteArray& digits, qint64 max) -> std::optional<qint64> {
        if (digits.isEmpty() || digits.size() > 12)
            return std::nullopt;
        for (char c : digits)
            if (c < '0' || c > '9')
                return std::nullopt;
        const qint64 value = digits.toLongLong();
        if (value > max)
            return std::nullopt;
        return value;
    };
    const auto ms = number(last.mid(3), 999);
    const auto seconds = number(last.left(2), 59);
    const auto minutes = number(parts[parts.size() - 2], parts.size() == 3 ? 59 : kMaxMs / 60000);
    const auto hours = parts.size() == 3 ? number(parts[0], kMaxMs / 3600000) : qint64(0);
    if (!ms || !seconds || !minutes || !hours)
        return std::nullopt;
    return ((*hours * 60 + *minutes) * 60 + *seconds) * 1000 + *ms;
}

// Hours are padded to two digits but never cut, so 100 hours print as "100:00:00.000", and 3723004
// gives "01:02:03.004". Both callers pass only values of 0 or more.
QByteArray FormatTime(qint64 ms) {
    const qint64 hours = ms / 3600000;
    return QByteArray::number(hours).rightJustified(2, '0') + ':' +
           QByteArray::number(ms / 60000 % 60).rightJustified(2, '0') + ':' +
           QByteArray::number(ms / 1000 % 60).rightJustified(2, '0') + '.' +
           QByteArray::number(ms % 1000).rightJustified(3, '0');
}

// The shift of X-TIMESTAMP-MAP's value in milliseconds; nullopt when it cannot be read.
std::optional<qint64> TimestampMap(const QByteArray& value) {
    // Parts may come in either order, unknown ones are ignored, and a repeated key keeps its last
    // value. "MPEGTS:900000,LOCAL:00:00:00.000" gives a shift of 900000 / 90 - 0 = 10000; the
    // shift is negative when LOCAL is later than the MPEG-TS time.
    std::optional<qint64> mpegts, local;
    for (const QByteArray& part : value.split(',')) {
        const QByteArray p = part.trimmed();
        if (p.startsWith("MPEGTS:")) {
            bool ok = false;
            const qint64 ticks = p.mid(7).toLongLong(&ok);
            if (ok && ticks >= 0 && ticks / 90 < kMaxMs)
                mpegts = ticks / 90; // 90 kHz
        } else if (p.startsWith("LOCAL:")) {
            local = ParseTime(p.mid(6));
        }
    }
    if (!mpegts || !local)
        return std::nullopt;
    return *mpegts - *local;
}

} // namespace

bool JoinWebVtt(const std::vector<QByteArray>& segments, double start, QByteArray* out,
                QString* error) {
    // A non-finite start counts as 0; any other is clamped to 0 or more and rounded to
    // milliseconds, so 1.4 seconds gives 1400.
    const qint64 startMs = std::isfinite(start)
                               ? qint64(std::llround(std::clamp(start, 0.0, double(kMaxMs)) * 1000))
                               : 0;
    // With no segments the result is "WEBVTT\n" alone; each cue written below follows a blank
    // line.
    QByteArray doc = "WEBVTT\n";
    QSet<QByteArray> seen;
    for (size_t n = 0; n < segments.size(); ++n) {
        QByteArray text = segments[n];
        text.replace("\r\n", "\n").replace('\r', '\n');
        if (text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
        // Sets *error and returns false, leaving *out untouched; error and out must not be null.
        auto fail = [&](const QString& why) {
            *error = QStringLiteral("subtitle segment %1 %2").arg(n + 1).arg(why);
            return false;
        };
        // "WEBVTT" alone or followed by a space or tab and a comment.
        if (!text.startsWith("WEBVTT") ||
            (text.size() > 6 && text[6] != '\n' && text[6] != ' ' && text[6] != '\t'))
            return fail(QStringLiteral("is not a WebVTT document"));
        const QList<QByteArray> blocks = text.split('\n');
        // Blocks are separated by blank lines; the first one is the header.
        std::vector<std::vector<QByteArray>> parts(1);
        for (const QByteArray& line : blocks) {
            // Whitespace-only lines count as blank, and a run of them closes a block only once, so
            // no empty blocks are made.
            if (line.trimmed().isEmpty()) {
                if (!parts.back().empty())
                    parts.emplace_back();
            } else {
                parts.back().push_back(line);
            }
        }
        // Each X-TIMESTAMP-MAP line of the header replaces the start offset, and the last one
        // wins; a map that cannot be read fails the whole join.
        qint64 shift = startMs;
        for (const QByteArray& line : parts.front()) {
            if (!line.startsWith("X-TIMESTAMP-MAP="))
                continue;
            const auto mapped = TimestampMap(line.mid(16));
            if (!mapped)
                return fail(QStringLiteral("has a timestamp map that cannot be read: %1")
                                .arg(QString::fromUtf8(line.left(200))));
            shift = *mapped;
        }
        for (size_t b = 1; b < parts.size(); ++b) {
            const std::vector<QByteArray>& block = parts[b];
            if (block.empty())
                continue;
            // A cue: an optional identifier line, then its timing line.
            size_t timing = block[0].contains("-->") ? 0 : 1;
            // A block with no arrow in its first or second line is dropped without any check of
            // its times.
            if (timing >= block.size() || !block[timing].contains("-->"))
                continue; // NOTE, STYLE, REGION
            const QByteArray& line = block[timing];
            const qsizetype arrow = line.indexOf("-->");
            const QByteArray rest = line.mid(arrow + 3).trimmed();
            // The end time, then the settings after the first space or tab.
            qsizetype space = 0;
            while (space < rest.size() && rest[space] != ' ' && rest[space] != '\t')
                ++space;
            if (space == rest.size())
                space = -1;
            const auto from = ParseTime(line.left(arrow));
            const auto to = ParseTime(space < 0 ? rest : rest.left(space));
            if (!from || !to)
                return fail(QStringLiteral("has a cue time that cannot be read: %1")
                                .arg(QString::fromUtf8(line.left(200))));
            // A cue is dropped when its shifted end is at or before 0, or is not after its own
            // shifted start; a start before 0 is moved to 0. Example: with a shift of -5000,
            // "00:03.000 --> 00:07.000" gives "00:00:00.000 --> 00:00:02.000".
            const qint64 end = *to + shift;
            if (end <= 0 || end <= *from + shift)
                continue;
            QByteArray cue;
            if (timing == 1)
                cue += block[0] + '\n';
            cue += FormatTime(std::max<qint64>(*from + shift, 0)) + " --> " + FormatTime(end);
            if (space >= 0)
                cue += ' ' + rest.mid(space + 1).trimmed();
            cue += '\n';
            for (size_t l = timing + 1; l < block.size(); ++l)
                cue += block[l] + '\n';
            // Repeats are matched on the whole rewritten cue (identifier, times, settings and
            // text), so a cue that a later segment carries again at the same shifted times is
            // written once.
            if (seen.contains(cue))
                continue;
            seen.insert(cue);
            doc += '\n' + cue;
        }
    }
    *out = doc;
    return true;
}

} // namespace quillet

/*
 * Text functions the download code shares. They judge and split the user's pasted links, and
 * scrape a watch page's title and id with PCRE2 expressions that are compiled once and capped in
 * work. They also decode entities and cut marked text out of server replies, and format the sizes,
 * speeds, times and file names that are shown or written. Nothing here keeps state besides those
 * compiled expressions.
 */
#include "DownloadText.h"

// Selects PCRE2's 8-bit code units, which must be set before pcre2.h is included. Pages are
// matched as raw bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <memory>
#include <pcre2.h>

namespace quillet {

namespace {

// Caps on the work of one search; past them the search ends as "no match".
constexpr uint32_t kMatchLimit = 2'000'000;
constexpr uint32_t kDepthLimit = 10'000;

// One compiled expression with its match context; compiled once per process.
class TRegex {
public:
    explicit TRegex(const QByteArray& pattern) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // PCRE2_DOTALL lets '.' cross line breaks, so a match may span lines of the page. A failed
        // compile leaves code_ null, and Match then returns false.
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.constData()),
                              PCRE2_SIZE(pattern.size()), PCRE2_DOTALL, &error, &offset, nullptr);
        // The work limits live in the match context, and Match refuses to run without one.
        context_ = pcre2_match_context_create(nullptr);
        if (context_) {
            pcre2_set_match_limit(context_, kMatchLimit);
            pcre2_set_depth_limit(context_, kDepthLimit);
        }
    }
    ~TRegex() {
        pcre2_match_context_free(context_);
        pcre2_code_free(code_);
    }
    TRegex(const TRegex&) = delete;
    TRegex& operator=(const TRegex&) = delete;

    // The leftmost match, or false (no match, or a limit reached).
    bool Match(const QByteArray& subject, QByteArray& matched) const {
        if (!code_ || !context_)
            return false;
        // The match data is sized from the pattern and made per call, so one static TRegex can
        // serve any caller. The unique_ptr frees it on every return.
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
            pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
        if (!data)
            return false;
        const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.constData()),
                                   PCRE2_SIZE(subject.size()), 0, 0, data.get(), context_);
        // A negative rc covers both no match and a reached match or depth limit.
        if (rc < 0)
            return false;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        // ov[0] and ov[1] bound the whole match; groups are not read, so callers strip the fixed
        // text themselves.
        matched = subject.mid(qsizetype(ov[0]), qsizetype(ov[1] - ov[0]));
        return true;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_context* context_ = nullptr;
};

// Removes the first occurrence of what from text.
void RemoveFirst(QByteArray& text, const QByteArray& what) {
    const qsizetype at = text.indexOf(what);
    if (at >= 0)
        text.remove(at, what.size());
}

} // namespace

bool IsVideoLink(const QString& text) {
    // The text is lowered, so the check ignores its letter case. Both words may stand anywhere in
    // the text.
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("http")) && lower.contains(QLatin1String(kSiteDomain));
}

QStringList SplitPastedLines(const QString& text) {
    QStringList lines;
    QString current;
    QChar quote;
    // A single or double quote opens a span that only the same character closes, and line breaks
    // inside it stay in the line. For example, a\n"b\nc" gives a and "b\nc". Empty lines are
    // dropped, and an unclosed quote takes the rest of the text.
    for (const QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            current += c;
        } else if (c == u'\r' || c == u'\n') {
            if (!current.isEmpty())
                lines << current;
            current.clear();
        } else {
            if (c == u'"' || c == u'\'')
                quote = c;
            current += c;
        }
    }
    if (!current.isEmpty())
        lines << current;
    return lines;
}

QString ExtractPageTitle(const QByteArray& page) {
    static const QByteArray prefix = "<meta name=\"title\" content=\"";
    // The match includes the prefix and the closing quote and bracket, so both are removed
    // afterwards. For example, content="My clip"> gives My clip. The content may not contain '<'.
    static const TRegex regex(prefix + "([^<]+)\">");
    QByteArray matched;
    if (!regex.Match(page, matched))
        return QString();
    RemoveFirst(matched, prefix);
    RemoveFirst(matched, "\">");
    return QString::fromUtf8(matched);
}

QString ExtractVideoId(const QByteArray& page) {
    static const QByteArray watch = QByteArray(kSiteDomain) + "/watch?v=";
    // The domain's dot is escaped: it stands for itself, not for any character.
    static const TRegex regex("\\Q" + QByteArray(kSiteDomain) + "\\E/watch\\?v=.+?\"");
    QByteArray matched;
    if (!regex.Match(page, matched))
        return QString();
    // The watch prefix and every double quote are removed, leaving the text after v=. The lazy .+?
    // stops the match at the first quote.
    matched.replace(watch, QByteArray());
    matched.replace("\"", QByteArray());
    return QString::fromUtf8(matched);
}

QString MakeInfoUrl(const QByteArray& page) {
    // An id that is not found still gives a URL, one ending in video_id=.
    return QStringLiteral("http://") + QLatin1String(kSiteDomain) +
           QStringLiteral("/get_video_info?video_id=") + ExtractVideoId(page);
}

QString HtmlDecode(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        // rest starts after the ampersand. Named entities match only with their semicolon, and the
        // output is not rescanned: "&amp;lt;" gives "&lt;".
        const QStringView rest = QStringView(text).mid(i + 1);
        struct Named {
            const char16_t* name;
            char16_t value;
        };
        static constexpr Named kNamed[] = {
            {u"amp;", u'&'}, {u"lt;", u'<'}, {u"gt;", u'>'}, {u"nbsp;", u' '}, {u"quot;", u'"'}};
        bool done = false;
        for (const Named& e : kNamed) {
            const QStringView name(e.name);
            if (rest.startsWith(name)) {
                out += QChar(e.value);
                // One is added for the ampersand itself: "&amp;" advances 1 + 4 = 5 characters.
                i += 1 + name.size();
                done = true;
                break;
            }
        }
        if (done)
            continue;
        if (rest.startsWith(u'#')) {
            // The number runs to the next semicolon, or to the end of the text.
            const qsizetype semi = rest.indexOf(u';');
            // For "&#233;", rest is "#233;", semi is 4 and digits is "233", giving é and advancing
            // 1 + 5 characters. Hex forms fail the digit test and stay as written. The 18-digit
            // cap keeps toLongLong inside qint64.
            const QStringView digits = rest.mid(1, semi < 0 ? -1 : semi - 1);
            bool decimal = !digits.isEmpty() && digits.size() <= 18;
            for (const QChar d : digits)
                decimal = decimal && d >= u'0' && d <= u'9';
            const qint64 number = decimal ? digits.toLongLong() : 0;
            // A Unicode scalar value (no NUL, no surrogate half) gives its character; any
            // other number leaves the reference as written.
            if (number > 0 && number <= 0x10FFFF && !(number >= 0xD800 && number <= 0xDFFF)) {
                const char32_t code = char32_t(number);
                out += QString::fromUcs4(&code, 1);
                i += 1 + (semi < 0 ? rest.size() : semi + 1);
                continue;
            }
        }
        // Not an entity this decoder knows: the ampersand stays as it is.
        out += c;
        ++i;
    }
    return out;
}

bool IsWebUrl(const QString& url) {
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

QString TextBetween(const QString& text, const QString& start, const QString& stop) {
    // When start is missing, a one-character start means "from the text's beginning", while a
    // longer one gives empty. TextBetween("a=1&b", "=", "&") gives "1". A missing stop always
    // gives empty.
    qsizetype from = text.indexOf(start);
    if (from < 0) {
        if (start.size() != 1)
            return QString();
        from = 0;
    } else {
        from += start.size();
    }
    const qsizetype to = text.indexOf(stop, from);
    if (to < 0)
        return QString();
    return text.mid(from, to - from);
}

QStringList SplitText(const QString& text, const QString& separator) {
    // Inner and leading empty items are kept, but a trailing one is dropped: "a,,b," split at ","
    // gives a, "", b.
    QStringList items;
    if (text.isEmpty())
        return items;
    if (separator.isEmpty())
        return {text};
    QString gathered;
    qsizetype i = 0;
    while (i < text.size()) {
        if (QStringView(text).mid(i).startsWith(separator)) {
            items << gathered;
            gathered.clear();
            i += separator.size();
        } else {
            gathered += text[i];
            ++i;
        }
    }
    if (!gathered.isEmpty())
        items << gathered;
    return items;
}

QString FormatSizeMB(std::int64_t bytes) {
    // There are 1048576 bytes to an MB, shown with two decimals: 1572864 bytes gives "1.50MB".
    return QString::number(double(bytes) / 1048576.0, 'f', 2) + QStringLiteral("MB");
}

QString FormatSpeed(std::int64_t bytesRead, int elapsedSeconds) {
    // Zero elapsed seconds count as one, so the first report never divides by zero. For example,
    // 204800 bytes in 2 s gives "100.00 KB/s".
    const double seconds = elapsedSeconds == 0 ? 1.0 : double(elapsedSeconds);
    return QString::number(double(bytesRead) / 1024.0 / seconds, 'f', 2) + QStringLiteral(" KB/s");
}

QString FormatClock(std::int64_t seconds) {
    // Hours do not wrap: 3725 gives 01:02:05 and 90000 gives 25:00:00.
    return QString::asprintf("%02lld:%02lld:%02lld", (long long)(seconds / 3600),
                             (long long)(seconds % 3600 / 60), (long long)(seconds % 60));
}

QString MakeDownloadFileName(const QString& title, const QString& extension) {
    static const QString bad = QStringLiteral("\\/:*?\"<>|");
    QString stem;
    stem.reserve(title.size());
    for (const QChar c : title) {
        const char16_t u = c.unicode();
        // Control characters, DEL and each character in bad become '_'.
        if (u < 0x20 || u == 0x7F || bad.contains(c))
            stem += u'_';
        else
            stem += c;
    }
    // A name that is empty or starts with '.' or '-' gets its first character replaced by '_':
    // ".cfg" becomes "_cfg", and an empty name becomes "_".
    if (stem.isEmpty() || stem.startsWith(u'.') || stem.startsWith(u'-')) {
        if (!stem.isEmpty())
            stem.remove(0, 1);
        stem.prepend(u'_');
    }
    // The stem's UTF-8 budget is the name limit less the room reserved for a counter, the
    // partial-file suffix and the extension's bytes.
    const int budget = kMaxFileNameBytes - kCounterReserveBytes - kPartialSuffixBytes -
                       int(extension.toUtf8().size());
    // Cut whole characters (surrogate pairs stay together) until the stem fits.
    int bytes = int(stem.toUtf8().size());
    while (bytes > budget && !stem.isEmpty()) {
        // The stem is chopped from the end one character at a time, or two for a surrogate pair,
        // and that character's UTF-8 bytes are subtracted. If the budget is too small, the stem
        // empties and only the extension is returned.
        qsizetype cut = 1;
        if (stem.size() >= 2 && stem.back().isLowSurrogate() &&
            stem[stem.size() - 2].isHighSurrogate())
            cut = 2;
        bytes -= int(QStringView(stem).right(cut).toUtf8().size());
        stem.chop(cut);
    }
    return stem + extension;
}

} // namespace quillet

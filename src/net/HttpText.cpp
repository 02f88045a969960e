/*
 * Splits request URLs into byte parts, escapes query text, turns HTTP dates into local day-count
 * date-times, names status codes, and packs credentials into a length-prefixed, XOR-masked value
 * and back. The date path runs from HTTPDateToLocal through the token helpers to
 * EncodeDateTimeValue, then subtracts the zone from ParseZoneOffset and adds LocalUtcOffsetNow.
 * The token helpers consume a QString in place: each TakeUpTo removes its token and the separator,
 * so the order of calls decides which field is read. EncodeLoginInfo and DecodeLoginInfo share
 * LInfoKey and one layout.
 */
#include "HttpText.h"

#include <QDate>
#include <QDateTime>
#include <array>
#include <cmath>

namespace {

// Capacities of the URL parts, terminating zero excluded.
constexpr int kSchemeMax = 32;
constexpr int kHostMax = 256;
constexpr int kUserMax = 128;
constexpr int kPasswordMax = 128;
constexpr int kPathMax = 2048;
constexpr int kQueryMax = 2048;

// The scheme is compared in any case; 0 for schemes without a known port, such as "file".
uint16_t DefaultPort(const QByteArray& scheme) {
    const QByteArray s = scheme.toLower();
    if (s == "http")
        return 80;
    if (s == "https")
        return 443;
    if (s == "ftp")
        return 21;
    return 0;
}

bool ValidScheme(const QByteArray& s) {
    if (s.isEmpty() || s.size() > kSchemeMax)
        return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

const std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 1..12 for a month name (whole token, any case), 0 otherwise.
int MonthIndex(const QString& token) {
    for (size_t i = 0; i < kMonths.size(); ++i)
        if (token.compare(QLatin1String(kMonths[i]), Qt::CaseInsensitive) == 0)
            return int(i) + 1;
    return 0;
}

bool IsWeekday(const QString& token) {
    for (const char* w : kWeekdays)
        if (token.compare(QLatin1String(w), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Integer value of a whole token (optional leading blanks and sign, then digits only).
int IntValue(const QString& token, int fallback) {
    // " -12" gives -12, while "12a", "+", "" and "3000000000" give fallback. Non-ASCII digits pass
    // isDigit but are refused by the code-unit check.
    int i = 0;
    while (i < token.size() && token[i] <= QChar(' '))
        ++i;
    bool neg = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        neg = token[i] == '-';
        ++i;
    }
    if (i >= token.size())
        return fallback;
    long long v = 0;
    for (; i < token.size(); ++i) {
        if (!token[i].isDigit() || token[i].unicode() > '9')
            return fallback;
        v = v * 10 + (token[i].unicode() - '0');
        if (v > 0x7fffffffLL)
            return fallback;
    }
    return int(neg ? -v : v);
}

// "Take up to X": the token before the first X; the text continues after it. Without an X
// the whole text is the token and the text becomes empty.
QString TakeUpTo(QString& text, QChar x) {
    const int at = text.indexOf(x);
    QString token;
    if (at < 0) {
        token = text;
        text.clear();
    } else {
        token = text.left(at);
        text = text.mid(at + 1);
    }
    return token;
}

// Blank means any code unit up to space, so control characters are skipped too.
void SkipBlanks(QString& text) {
    int i = 0;
    while (i < text.size() && text[i] <= QChar(' '))
        ++i;
    text = text.mid(i);
}

} // namespace

bool EncodeDateTimeValue(int Year, int Month, int Day, int Hour, int Minute, int Second,
                         TDateTime& Result) {
    // Refuses dates QDate rejects (31 April, 29 February outside leap years) and times outside
    // 00:00:00 to 23:59:59; Result is left unchanged then.
    if (Year < 1 || Year > 9999 || !QDate::isValid(Year, Month, Day))
        return false;
    if (Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59)
        return false;
    // Day 0 is 30 December 1899: 1 January 1900 gives 2, and 06:00 adds 0.25.
    static const qint64 epoch = QDate(1899, 12, 30).toJulianDay();
    const qint64 days = QDate(Year, Month, Day).toJulianDay() - epoch;
    Result = double(days) + (Hour * 3600.0 + Minute * 60.0 + Second) / 86400.0;
    return true;
}

TDateTime LocalUtcOffsetNow() {
    // offsetFromUtc is in seconds: two hours east, 7200, gives 7200 / 86400 ≈ 0.0833.
    return QDateTime::currentDateTime().offsetFromUtc() / 86400.0;
}

bool SplitRequestURL(const QString& URL, TRequestURLParts& Parts) {
    // Parts is emptied first and overwritten with out only at the end, so every failure leaves it
    // empty.
    Parts = TRequestURLParts{};
    QByteArray url = URL.toUtf8();
    if (!url.contains("://"))
        url.prepend("http://");
    const int sep = url.indexOf("://");
    TRequestURLParts out;
    out.Scheme = url.left(sep);
    if (!ValidScheme(out.Scheme))
        return false;
    const QByteArray rest = url.mid(sep + 3);

    int authEnd = rest.size();
    for (char c : {'/', '?', '#'}) {
        const int at = rest.indexOf(c);
        if (at >= 0 && at < authEnd)
            authEnd = at;
    }
    QByteArray authority = rest.left(authEnd);
    const QByteArray tail = rest.mid(authEnd);

    // The last '@' splits user info from the host, so an unescaped '@' inside a password stays in
    // the user info.
    const int at = authority.lastIndexOf('@');
    if (at >= 0) {
        const QByteArray userInfo = authority.left(at);
        authority = authority.mid(at + 1);
        const int colon = userInfo.indexOf(':');
        if (colon >= 0) {
            out.UserName = QByteArray::fromPercentEncoding(userInfo.left(colon));
            out.Password = QByteArray::fromPercentEncoding(userInfo.mid(colon + 1));
        } else {
            out.UserName = QByteArray::fromPercentEncoding(userInfo);
        }
    }

    QByteArray portText;
    // A bracketed IPv6 literal keeps its brackets in Host: "[::1]:8080" gives host "[::1]" and
    // port 8080, and anything but ':' after ']' fails.
    if (authority.startsWith('[')) {
        const int close = authority.indexOf(']');
        if (close < 0)
            return false;
        out.Host = authority.left(close + 1);
        const QByteArray after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(':'))
                return false;
            portText = after.mid(1);
        }
    } else {
        // For other hosts the last ':' starts the port; "host:" leaves portText empty and keeps
        // the scheme's default port.
        const int colon = authority.lastIndexOf(':');
        if (colon >= 0) {
            out.Host = authority.left(colon);
            portText = authority.mid(colon + 1);
        } else {
            out.Host = authority;
        }
    }
    out.Port = DefaultPort(out.Scheme);
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint v = portText.toUInt(&ok);
        // Non-numbers, values above 65535 and a leading '+' all fail the split.
        if (!ok || v > 65535 || portText.startsWith('+'))
            return false;
        out.Port = uint16_t(v);
    }
    const bool isFile = out.Scheme.toLower() == "file";
    if (out.Host.isEmpty() && !isFile)
        return false;

    // The path ends at the first '?' or '#'; the query keeps that character and any fragment:
    // "/a%20b?x=1#f" gives path "/a b" and query "?x=1#f".
    int queryAt = tail.size();
    for (char c : {'?', '#'}) {
        const int q = tail.indexOf(c);
        if (q >= 0 && q < queryAt)
            queryAt = q;
    }
    out.Path = QByteArray::fromPercentEncoding(tail.left(queryAt));
    out.Query = QByteArray::fromPercentEncoding(tail.mid(queryAt));

    // Capacities are checked on the decoded bytes, so "%41" counts as one byte.
    if (out.Host.size() > kHostMax || out.UserName.size() > kUserMax ||
        out.Password.size() > kPasswordMax || out.Path.size() > kPathMax ||
        out.Query.size() > kQueryMax)
        return false;
    Parts = out;
    return true;
}

QByteArray EscapeQueryText(const QByteArray& Text) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(Text.size());
    // Each escaped byte becomes three characters: "a b+é" (UTF-8 C3 A9) gives "a%20b%2B%C3%A9".
    for (char ch : Text) {
        const auto b = static_cast<unsigned char>(ch);
        const bool escape = b < 32 || b >= 128 || b == ' ' || b == '#' || b == '%' || b == '*' ||
                            b == '+' || b == '<' || b == '>';
        if (escape) {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

TDateTime ParseZoneOffset(const QString& Text) {
    // Only the first five characters after trimming count, so "+0200 extra" reads as "+0200",
    // while "+02:00" gives 0 because ":0" is not two digits.
    const QString t = Text.trimmed().left(5);
    if (t.isEmpty() || (t[0] != '+' && t[0] != '-'))
        return 0;
    const int hours = IntValue(t.mid(1, 2), -1);
    const int minutes = IntValue(t.mid(3, 2), -1);
    if (t.mid(1, 2).size() != 2 || t.mid(3, 2).size() != 2 || hours < 0 || hours > 23 ||
        minutes < 0 || minutes > 59)
        return 0;
    // "+0530" gives (5 × 60 + 30) / 1440 ≈ 0.229 of a day.
    const double offset = (hours * 60.0 + minutes) / 1440.0;
    return t[0] == '-' ? -offset : offset;
}

TDateTime HTTPDateToLocal(const QString& Text) {
    QString text = Text.trimmed();
    if (text.isEmpty())
        return 0;

    bool valid = true;
    double datePart = 0;
    // Weekday name in front: drop the whole token.
    if (IsWeekday(text.left(3))) {
        TakeUpTo(text, ' ');
        SkipBlanks(text);
    }
    const int dash = text.indexOf('-');
    const int space = text.indexOf(' ');
    // '-' separates the fields only when it comes before any space: RFC 850 "06-Nov-94" uses '-',
    // while RFC 1123 "06 Nov 1994" and asctime "Nov  6" use ' '.
    const QChar sep = (dash >= 1 && (space < 0 || dash < space)) ? QChar('-') : QChar(' ');

    int day = 1;
    int month = 0;
    auto readDay = [&] {
        day = IntValue(TakeUpTo(text, sep), 1);
        SkipBlanks(text);
    };
    auto readMonth = [&] {
        month = MonthIndex(TakeUpTo(text, sep));
        SkipBlanks(text);
    };
    const int peek = text.indexOf(sep);
    // A month name first means asctime order (month, then day); otherwise the day comes first.
    if (MonthIndex(peek < 0 ? text : text.left(peek)) != 0) {
        readMonth();
        readDay();
    } else {
        readDay();
        readMonth();
    }
    QString yearToken = TakeUpTo(text, ' ');
    int year = IntValue(yearToken, 1900);
    // In "Nov  6 08:49:37 1994" the token after the day is "08:49:37", which IntValue refuses, so
    // the year is read from the rest and the time token is put back into text.
    if (year == 1900) {
        // asctime layout: the time stands before the year.
        year = IntValue(text, 1900);
        text = yearToken;
    }
    // Two-digit years: 0 to 79 become 2000 to 2079, 80 to 99 become 1980 to 1999.
    if (year < 80)
        year += 2000;
    else if (year < 100)
        year += 1900;
    // An unknown month (0) or a day out of range for the month makes valid false.
    valid = EncodeDateTimeValue(year, month, day, 0, 0, 0, datePart);
    if (valid && text.contains(':')) {
        QString time = TakeUpTo(text, ' ');
        const int h = IntValue(TakeUpTo(time, ':'), 0);
        const int m = IntValue(TakeUpTo(time, ':'), 0);
        const int s = IntValue(TakeUpTo(time, ' '), 0);
        double timePart = 0;
        // Encoding the time on day 0 yields just the fraction of a day and checks the hour, minute
        // and second ranges.
        if (EncodeDateTimeValue(1899, 12, 30, h, m, s, timePart))
            datePart += timePart;
        else
            valid = false;
    }
    SkipBlanks(text);
    if (!valid)
        datePart = 0;

    // A zone needs at least five characters, so "GMT" or nothing gives 0; "12:00 +0200" becomes
    // 10:00 universal before the local offset is added.
    const double offset = text.size() >= 5 ? ParseZoneOffset(text) : 0.0;
    const double universal = datePart - offset;
    return universal + LocalUtcOffsetNow();
}

QString StatusText(int Code) {
    switch (Code) {
    case 10:
        return QStringLiteral("Resolving name");
    case 11:
        return QStringLiteral("Name resolved");
    case 20:
        return QStringLiteral("Connecting to server");
    case 21:
        return QStringLiteral("Connected");
    case 30:
        return QStringLiteral("Sending Request");
    case 31:
        return QStringLiteral("Request sent");
    case 40:
        return QStringLiteral("Receiving response");
    case 41:
        return QStringLiteral("Response received");
    case 42:
        return QStringLiteral("CTL Response received");
    case 43:
        return QStringLiteral("Prefetch");
    case 50:
        return QStringLiteral("Closing connection");
    case 51:
        return QStringLiteral("Connection closed");
    case 60:
        return QStringLiteral("Handle created");
    case 70:
        return QStringLiteral("Handle closing");
    case 100:
        return QStringLiteral("Request complete");
    case 110:
        return QStringLiteral("Redirect");
    case 120:
        return QStringLiteral("Intermediate response");
    case 200:
        return QStringLiteral("State change");
    default:
        return QStringLiteral("Unknown status");
    }
}

QByteArray EncodeLoginInfo(const QByteArray& UserName, const QByteArray& Password, bool* Ok) {
    if (Ok)
        *Ok = true;
    // Both empty: an empty result with Ok still true.
    if (UserName.isEmpty() && Password.isEmpty())
        return {};
    // The total counts the length byte, so the user name and password together may have at most
    // 254 bytes.
    const qsizetype total = UserName.size() + Password.size() + 1;
    if (total > 255) {
        // The count byte cannot describe it; storing it would corrupt the value.
        if (Ok)
            *Ok = false;
        return {};
    }
    // User "ab" with password "c": n = 4, and the output is n followed by 2, 'a', 'b' and 'c',
    // each XOR-ed with mask, five bytes in all (n + 1).
    const auto n = static_cast<uint8_t>(total);
    const uint8_t mask = n ^ LInfoKey;
    QByteArray out;
    out.reserve(total + 1);
    out += char(n);
    out += char(uint8_t(UserName.size()) ^ mask);
    for (char c : UserName)
        out += char(uint8_t(c) ^ mask);
    for (char c : Password)
        out += char(uint8_t(c) ^ mask);
    return out;
}

bool DecodeLoginInfo(const QByteArray& Value, QByteArray& UserName, QByteArray& Password) {
    if (Value.isEmpty())
        return false;
    // The count byte must be non-zero and must match the length of the rest exactly.
    const auto n = static_cast<uint8_t>(Value[0]);
    if (n == 0 || Value.size() != qsizetype(n) + 1)
        return false;
    const uint8_t mask = n ^ LInfoKey;
    const int userLen = uint8_t(Value[1]) ^ mask;
    // Keeps the user name inside the value; the bytes after it up to index n are the password,
    // which may be empty.
    if (userLen > n - 1)
        return false;
    QByteArray user, pass;
    for (int i = 0; i < userLen; ++i)
        user += char(uint8_t(Value[2 + i]) ^ mask);
    for (int i = 2 + userLen; i <= n; ++i)
        pass += char(uint8_t(Value[i]) ^ mask);
    UserName = user;
    Password = pass;
    return true;
}

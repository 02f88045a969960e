// Table tests of the HTTP text helpers.
#include "HttpText.h"
#include "WinHTTP.h"

#include <gtest/gtest.h>

namespace {

// Builds an expected value as a day count through the same encoder the code under test uses. A
// date the encoder refuses fails the test and yields 0.
double Utc(int y, int mo, int d, int h, int mi, int s) {
    TDateTime v = 0;
    EXPECT_TRUE(EncodeDateTimeValue(y, mo, d, h, mi, s, v));
    return v;
}

// TDateTime counts days, so an hour is 1/24 and a second is 1/86400. The comparisons below allow a
// tenth of a second of drift.
constexpr double kHour = 1.0 / 24.0;
constexpr double kSecond = 1.0 / 86400.0;

TEST(NetText, HttpDatesInAllLayoutsAndZones) {
    const double u = Utc(1994, 11, 6, 8, 49, 37);
    // HTTPDateToLocal returns local time, so every expected UTC value has the current local offset
    // added to it before comparing.
    const double local = LocalUtcOffsetNow();
    struct Row {
        const char* text;
        double expectedUtc;
    };
    // A numeric zone is subtracted to reach UTC: 08:49:37 at +0200 is 06:49:37 UTC, and at -0130
    // it is 10:19:37 UTC. Two-digit years 49 and 79 land in the 2000s, while 80 and 85 land in the
    // 1900s. Rows with an impossible month, day or hour expect only the local offset.
    const Row rows[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", u},     // RFC 1123
        {"Sunday, 06-Nov-94 08:49:37 GMT", u},    // RFC 850
        {"Sun Nov  6 08:49:37 1994", u},          // asctime
        {"  sUN, 06 nOV 1994 08:49:37 gmt  ", u}, // names in any case, blanks trimmed
        {"Sun, 06 Nov 1994 08:49:37 +0200", u - 2 * kHour},
        {"Sun, 06 Nov 1994 08:49:37 -0130", u + 1.5 * kHour},
        {"06 Nov 49 10:00:00 GMT", Utc(2049, 11, 6, 10, 0, 0)},
        {"06 Nov 79 10:00:00 GMT", Utc(2079, 11, 6, 10, 0, 0)},
        {"06 Nov 80 10:00:00 GMT", Utc(1980, 11, 6, 10, 0, 0)},
        {"06 Nov 85 10:00:00 GMT", Utc(1985, 11, 6, 10, 0, 0)},
        {"Sun, 06 Foo 1994 08:49:37 GMT", 0},       // unknown month: no date part
        {"Sun, 31 Feb 1994 08:49:37 GMT", 0},       // no such day
        {"Sun, 06 Nov 1994 25:00:00 GMT", 0},       // no such hour
        {"06 Nov 1994", Utc(1994, 11, 6, 0, 0, 0)}, // no time
    };
    for (const Row& r : rows)
        EXPECT_NEAR(HTTPDateToLocal(QString::fromLatin1(r.text)), r.expectedUtc + local,
                    kSecond / 10)
            << r.text;
    // Empty or blank text gives exactly 0, without the local offset that an unparsable date keeps.
    EXPECT_EQ(HTTPDateToLocal(QString()), 0.0);
    EXPECT_EQ(HTTPDateToLocal(QStringLiteral("   ")), 0.0);
}

TEST(NetText, ZoneOffsets) {
    struct Row {
        const char* text;
        double expected;
    };
    // A sign and four digits are required, with hours up to 24 and minutes up to 59. Every refused
    // form reads as 0, the same result as GMT or +0000, so the caller cannot tell a failure from
    // UTC.
    const Row rows[] = {
        {"+0200", 2 * kHour},
        {"-0130", -1.5 * kHour},
        {"  +0100 ", kHour},
        {"+0000", 0},
        {"GMT", 0},
        {"+2500", 0},
        {"+0260", 0},
        {"+02x0", 0},
        {"+02", 0},
        {"0200", 0},
        {"", 0},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(ParseZoneOffset(QString::fromLatin1(r.text)), r.expected, 1e-12) << r.text;
}

TEST(NetText, QueryEscaping) {
    struct Row {
        QByteArray in, out;
    };
    // Space, '#', '*', '+', '<', '>', '%', bytes above 0x7F and controls below 0x20 become
    // uppercase %XX. DEL (0x7F), '?', '=', '&' and '/' pass through unchanged.
    const Row rows[] = {
        {"?q=a b#c", "?q=a%20b%23c"},
        {QByteArray("\xE9", 1), "%E9"},
        {"a*b+c<d>e%f", "a%2Ab%2Bc%3Cd%3Ee%25f"},
        {QByteArray("\x01\x1f\x7f", 3), "%01%1F\x7f"},
        {"?a=1&b=2/c", "?a=1&b=2/c"},
        {"", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(EscapeQueryText(r.in), r.out) << r.in.toStdString();
}

TEST(NetText, SplittingRequestUrls) {
    struct Row {
        const char* url;
        bool ok;
        const char *scheme, *host;
        int port;
        const char *user, *pass, *path, *query;
    };
    // With no scheme the parser assumes http on port 80, and https defaults to 443. The path and
    // the query are both percent-decoded, so %26 becomes '&'. The fragment stays in Query, and a
    // file URL keeps an empty host and port 0.
    const Row rows[] = {
        {"http://me:pw@example.com:8080/a%20b/c?x=1&y=%26#frag", true, "http", "example.com", 8080,
         "me", "pw", "/a b/c", "?x=1&y=&#frag"},
        {"example.com/x", true, "http", "example.com", 80, "", "", "/x", ""},
        {"https://example.com", true, "https", "example.com", 443, "", "", "", ""},
        {"http://example.com/#top", true, "http", "example.com", 80, "", "", "/", "#top"},
        {"http://[::1]:81/v", true, "http", "[::1]", 81, "", "", "/v", ""},
        {"file:///tmp/a%20b.txt", true, "file", "", 0, "", "", "/tmp/a b.txt", ""},
        {"http://", false, "", "", 0, "", "", "", ""},
        {"http://host:99999/", false, "", "", 0, "", "", "", ""},
        {"http://host:8x/", false, "", "", 0, "", "", "", ""},
        {"ht tp://host/", false, "", "", 0, "", "", "", ""},
    };
    for (const Row& r : rows) {
        TRequestURLParts p;
        // Presetting Port shows that a failed split clears every field, including this one, which
        // the failing rows expect to be 0.
        p.Port = 1234; // must be reset on failure
        EXPECT_EQ(SplitRequestURL(QString::fromLatin1(r.url), p), r.ok) << r.url;
        EXPECT_EQ(p.Scheme, QByteArray(r.scheme)) << r.url;
        EXPECT_EQ(p.Host, QByteArray(r.host)) << r.url;
        EXPECT_EQ(p.Port, r.port) << r.url;
        EXPECT_EQ(p.UserName, QByteArray(r.user)) << r.url;
        EXPECT_EQ(p.Password, QByteArray(r.pass)) << r.url;
        EXPECT_EQ(p.Path, QByteArray(r.path)) << r.url;
        EXPECT_EQ(p.Query, QByteArray(r.query)) << r.url;
    }
    // A host longer than its 256-byte capacity cannot be split.
    TRequestURLParts p;
    // A 300-byte host overflows the 256-byte capacity, so the split fails and leaves Host empty
    // and Port 0.
    EXPECT_FALSE(SplitRequestURL(QStringLiteral("http://") + QString(300, 'h') + "/", p));
    EXPECT_TRUE(p.Host.isEmpty());
    EXPECT_EQ(p.Port, 0);
}

TEST(NetText, StatusTexts) {
    // Codes without an entry, such as 0, 44 and -1, all map to the same fallback text.
    const std::pair<int, const char*> rows[] = {
        {10, "Resolving name"},     {11, "Name resolved"},          {20, "Connecting to server"},
        {21, "Connected"},          {30, "Sending Request"},        {31, "Request sent"},
        {40, "Receiving response"}, {41, "Response received"},      {42, "CTL Response received"},
        {43, "Prefetch"},           {50, "Closing connection"},     {51, "Connection closed"},
        {60, "Handle created"},     {70, "Handle closing"},         {100, "Request complete"},
        {110, "Redirect"},          {120, "Intermediate response"}, {200, "State change"},
        {0, "Unknown status"},      {44, "Unknown status"},         {-1, "Unknown status"},
    };
    for (const auto& [code, text] : rows)
        EXPECT_EQ(StatusText(code), QString::fromLatin1(text)) << code;
}

TEST(NetText, LoginInfoLayoutAndRoundTrip) {
    bool ok = false;
    // The layout is a length byte (1 + 2 + 3 = 6), then a user-name count byte (2), then "abxyz".
    // That makes 7 bytes in all.
    const QByteArray v = EncodeLoginInfo("ab", "xyz", &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(v.size(), 7);
    EXPECT_EQ(uint8_t(v[0]), 6);
    // Each byte after the first is XORed with the length byte combined with LInfoKey, so the same
    // text gives different bytes at different lengths.
    const uint8_t mask = 6 ^ LInfoKey;
    const QByteArray plain("\x02"
                           "abxyz",
                           6);
    for (int i = 1; i < 7; ++i)
        EXPECT_EQ(uint8_t(v[i]), uint8_t(plain[i - 1]) ^ mask) << i;

    QByteArray user, pass;
    ASSERT_TRUE(DecodeLoginInfo(v, user, pass));
    EXPECT_EQ(user, "ab");
    EXPECT_EQ(pass, "xyz");

    // Nothing stored for empty credentials; a password only also round-trips.
    EXPECT_TRUE(EncodeLoginInfo("", "").isEmpty());
    ASSERT_TRUE(DecodeLoginInfo(EncodeLoginInfo("", "p"), user, pass));
    EXPECT_EQ(user, "");
    EXPECT_EQ(pass, "p");

    // Too long to count in one byte: refused rather than stored wrongly.
    EXPECT_TRUE(EncodeLoginInfo(QByteArray(200, 'u'), QByteArray(60, 'p'), &ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(EncodeLoginInfo(QByteArray(200, 'u'), QByteArray(54, 'p'), &ok).size() == 256);
    EXPECT_TRUE(ok);

    // Malformed values change nothing.
    user = "keep";
    EXPECT_FALSE(DecodeLoginInfo(v.left(4), user, pass));
    EXPECT_FALSE(DecodeLoginInfo(QByteArray(), user, pass));
    QByteArray badLen = v;
    // A user count of 50 runs past the 6 data bytes, so decoding must fail and leave user
    // untouched.
    badLen[1] = char(50 ^ mask); // user name longer than the value
    EXPECT_FALSE(DecodeLoginInfo(badLen, user, pass));
    EXPECT_EQ(user, "keep");

    // The component stores and reads its own credentials this way.
    TWinHTTP a, b;
    a.SetUsername(QStringLiteral("alice"));
    a.SetPassword(QStringLiteral("secret"));
    ASSERT_TRUE(b.SetLoginInfo(a.LoginInfo()));
    EXPECT_EQ(b.Username(), QStringLiteral("alice"));
    EXPECT_EQ(b.Password(), QStringLiteral("secret"));
    // The stored value must not hold the password as readable text.
    EXPECT_FALSE(a.LoginInfo().contains("secret"));
}

} // namespace

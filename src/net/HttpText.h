#pragma once
// Text helpers of the HTTP request component: URL splitting, query escaping, HTTP dates,
// status notification names and the stored form of the login credentials.

#include <QByteArray>
#include <QString>
#include <cstdint>

// Days since 30 December 1899, time of day as the fraction (the date-time of the component's
// events). 0 means "no date".
using TDateTime = double;

// The parts of a request URL. Every part is empty and Port is 0 when splitting failed.
// Parts are bytes (UTF-8 for text given as a QString): decoded escapes may form any byte.
struct TRequestURLParts {
    QByteArray Scheme;
    QByteArray Host;
    uint16_t Port = 0;
    QByteArray UserName;
    QByteArray Password;
    QByteArray Path;
    // Everything from the first "?" or "#" on, including any "#" part.
    QByteArray Query;
};

// Splits URL into its parts; "http://" is put in front when it contains no "://". Percent
// escapes are decoded in the user name, password, path and query. A part longer than its
// fixed capacity (scheme 32, host 256, user name 128, password 128, path 2048, query 2048
// bytes), a missing host (other than for file URLs) or a bad port fails the split: the result
// is false and Parts is left empty.
bool SplitRequestURL(const QString& URL, TRequestURLParts& Parts);

// Escapes the bytes of Text (UTF-8) that may not stand in a query as sent: control bytes,
// bytes of 128 and above, space, "#", "%", "*", "+", "<" and ">" become "%XX" (upper-case
// hexadecimal). Everything else, including "?", "&", "=" and "/", is kept.
QByteArray EscapeQueryText(const QByteArray& Text);

// Converts an HTTP date (RFC 1123, RFC 850 or the asctime layout, with "GMT" or a numeric
// zone such as +0200) to local time with the current offset of the local time zone. An empty
// text gives 0; a text whose date cannot be read gives a date part of 0, still shifted by the
// zone and the local offset.
TDateTime HTTPDateToLocal(const QString& Text);

// "+hhmm" or "-hhmm" as a signed fraction of a day; anything else gives 0.
TDateTime ParseZoneOffset(const QString& Text);

// Name of a status notification code ("Resolving name", "Redirect", ...); "Unknown status"
// for codes without a name.
QString StatusText(int Code);

// The stored "LInfo" value of a user name and password: a count byte N (lengths + 1, modulo
// 256) followed by N bytes, the user name length, the user name and the password, each XOR-ed
// with (N XOR LInfoKey). Returns an empty array when both are empty (nothing is stored) and
// false in Ok when the credentials do not fit in 255 bytes.
QByteArray EncodeLoginInfo(const QByteArray& UserName, const QByteArray& Password,
                           bool* Ok = nullptr);
// Reads a value written by EncodeLoginInfo. Returns false, changing nothing, when the value
// is malformed.
bool DecodeLoginInfo(const QByteArray& Value, QByteArray& UserName, QByteArray& Password);
// The one-byte key of the "LInfo" value.
inline constexpr uint8_t LInfoKey = 0xA7;

// Date helpers shared with the tests: days since 30 December 1899 for a valid calendar date
// and time, or false.
bool EncodeDateTimeValue(int Year, int Month, int Day, int Hour, int Minute, int Second,
                         TDateTime& Result);
// The current offset of local time from universal time, as a fraction of a day.
TDateTime LocalUtcOffsetNow();

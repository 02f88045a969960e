#pragma once

// Text rules of the download mode: which pasted texts are watch links, how pasted text is
// split into links, how a watch page gives the video's title and info URL, the entity
// decoding of titles, the two string helpers of the stream-line parser, the figures of the
// download list, and the file name a title becomes.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace quillet {

// The video site's domain: links must contain it, and the info URL is built on it.
inline constexpr const char* kSiteDomain = "youtube.com";

// True when the text, lower-cased, contains "http" and the site domain anywhere.
bool IsVideoLink(const QString& text);

// Splits pasted text into lines: CR and LF in any combination break lines, empty lines are
// dropped, spaces are kept. A single or double quote opens a quoted stretch, closed by the
// same character, inside which line breaks do not split; the quotes stay in the text.
QStringList SplitPastedLines(const QString& text);

// The page is searched as bytes (the system's 8-bit text, UTF-8 here) with PCRE2, the dot
// matching line breaks too, under a match limit: a page built to make the search explode
// ends as "no match" instead of holding the window.
//
// The title of a watch page: the content of its first <meta name="title" content="...">
// element, or the empty text. Entities are left for HtmlDecode.
QString ExtractPageTitle(const QByteArray& page);

// The video identifier: the text between the first "youtube.com/watch?v=" and the next
// double quote (at least one character), or the empty text.
QString ExtractVideoId(const QByteArray& page);

// "http://youtube.com/get_video_info?video_id=" followed by the page's video identifier
// (empty when the page holds no watch link).
QString MakeInfoUrl(const QByteArray& page);

// Decodes &amp; &lt; &gt; &nbsp; &quot; and decimal references (&#39;, &#8364;), the latter
// giving the character of that code point when it is one (1 to 0x10FFFF, not a surrogate).
// Any other ampersand, and a reference to any other number, is copied unchanged.
QString HtmlDecode(const QString& text);

// True when the URL's scheme is http or https ("http://" or "https://", in any case): the
// only addresses the download mode fetches from what a server sent.
bool IsWebUrl(const QString& url);

// The text after the first start marker (from the beginning when a one-character marker
// does not occur) up to the first stop marker after it; empty when the stop marker does not
// follow.
QString TextBetween(const QString& text, const QString& start, const QString& stop);

// Splits at every separator; a separator at the start or two in a row give empty items, a
// trailing separator does not. An empty text gives no items.
QStringList SplitText(const QString& text, const QString& separator);

// Figures of the download list and status area.
QString FormatSizeMB(std::int64_t bytes);                        // "12.50MB"
QString FormatSpeed(std::int64_t bytesRead, int elapsedSeconds); // "12.00 KB/s"
QString FormatClock(std::int64_t seconds);                       // "01:02:05"

// The longest name (in UTF-8 bytes) a download may have on disk, including the counter that
// UniqueOutputName may insert ("(32767)") and the suffix of the partial file.
inline constexpr int kMaxFileNameBytes = 255;
inline constexpr int kCounterReserveBytes = 7;
// Room left beside the name so that long titles keep the names they have always had; the
// temporary file the stream arrives in shortens its own name as it needs.
inline constexpr int kPartialSuffixBytes = 12;

// The file name a video title becomes, before it is made unique in the download folder.
// Besides the nine characters MakeSafeFileName replaces, "/", NUL and control characters
// become "_"; a leading "." or "-" becomes "_" (so an empty title gives "_" + extension);
// and the title is cut, at a character boundary, so that the name with its extension, a
// counter and the partial-file suffix fits in 255 bytes of UTF-8.
QString MakeDownloadFileName(const QString& title, const QString& extension);

} // namespace quillet

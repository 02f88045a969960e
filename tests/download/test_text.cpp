// Text rules of the download mode: link checks, paste splitting, the link list, page title
// and info URL, entity decoding, the stream-line helpers, the quality labels and the names
// downloads are saved under.
#include "DashManifest.h"
#include "DirectLink.h"
#include "DownloadText.h"
#include "FFRemux.h"
#include "HlsPlaylist.h"
#include "QtPrint.h"
#include "Quality.h"
#include "StreamMap.h"
#include "UrlList.h"
#include "WebVttJoin.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace quillet;

TEST(DownloadText, IsVideoLink) {
    struct Case {
        const char* text;
        bool link;
    } cases[] = {
        {"http://www.youtube.com/watch?v=abc", true},
        {"HTTPS://WWW.YOUTUBE.COM/WATCH?V=ABC", true},
        {"youtube.com/watch?v=abc", false},  // no "http"
        {"http://example.com/", false},      // no domain
        {"see youtube.com and httpd", true}, // anywhere, nothing else checked
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsVideoLink(QString::fromUtf8(c.text)), c.link) << c.text;
}

TEST(DownloadText, SplitPastedLines) {
    struct Case {
        const char* text;
        QStringList lines;
    } cases[] = {
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"\n\r\n\na\n\n\r\rb\n", {"a", "b"}},
        {" a  b ", {" a  b "}},
        {"x \"one\ntwo\" y\nz", {"x \"one\ntwo\" y", "z"}},
        {"it's\nhere'\nend", {"it's\nhere'", "end"}},
        {"\"a'\nb\"\nc", {"\"a'\nb\"", "c"}},
        {"open \"never\nclosed", {"open \"never\nclosed"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitPastedLines(QString::fromUtf8(c.text)), c.lines) << c.text;
}

namespace {

struct Rows : TUrlRows {
    QStringList rows;
    int Count() const override { return int(rows.size()); }
    QString Caption(int row) const override { return rows.at(row); }
    void Append(const QString& link) override { rows << link; }
    void RemoveAt(int row) override { rows.removeAt(row); }
};

struct Prompt : TUrlPrompt {
    QList<bool> answers; // consumed in order; OK when exhausted
    QStringList shown;
    bool OkCancel(const QString& text) override {
        shown << text;
        return answers.isEmpty() ? true : answers.takeFirst();
    }
};

} // namespace

TEST(DownloadText, PasteStopsAtCancelAndReportsBadLines) {
    const QString text = "http://youtube.com/watch?v=1\nnot a link\nhttp://youtube.com/watch?v=3";
    {
        Rows rows;
        Prompt prompt;
        EXPECT_EQ(PasteLinks(rows, prompt, text), 2);
        EXPECT_EQ(rows.rows,
                  QStringList({"http://youtube.com/watch?v=1", "http://youtube.com/watch?v=3"}));
        ASSERT_EQ(prompt.shown.size(), 1);
        EXPECT_EQ(prompt.shown[0], "not a link\n\r\n\rThis is not a YouTube video link.");
    }
    {
        Rows rows;
        Prompt prompt;
        prompt.answers = {false};
        EXPECT_EQ(PasteLinks(rows, prompt, text), 1);
        EXPECT_EQ(rows.rows, QStringList({"http://youtube.com/watch?v=1"}));
    }
}

TEST(DownloadText, DuplicatesCompareExactly) {
    Rows rows;
    Prompt prompt;
    rows.rows = {"http://youtube.com/watch?v=AbC"};
    // Other letter case: a second row, no message.
    EXPECT_TRUE(AddLink(rows, prompt, "HTTP://YouTube.com/watch?v=abc"));
    EXPECT_EQ(rows.Count(), 2);
    EXPECT_TRUE(prompt.shown.isEmpty());
    // The same text again, even after a row differing in case: refused with the message.
    prompt.answers = {false};
    EXPECT_FALSE(AddLink(rows, prompt, "HTTP://YouTube.com/watch?v=abc"));
    EXPECT_EQ(rows.Count(), 2);
    ASSERT_EQ(prompt.shown.size(), 1);
    EXPECT_TRUE(prompt.shown[0].endsWith("This video is already in the download list."));
    EXPECT_TRUE(AddLink(rows, prompt, "http://youtube.com/watch?v=AbC")); // OK goes on
    EXPECT_EQ(rows.Count(), 2);
}

TEST(DownloadText, RemoveRowsSelection) {
    struct Case {
        int count;
        QList<int> selected;
        QStringList left;
        int select;
    } cases[] = {
        {5, {1, 3}, {"0", "2", "4"}, 1}, {5, {4}, {"0", "1", "2", "3"}, 3}, {3, {0, 1, 2}, {}, -1},
        {3, {}, {"0", "1", "2"}, -1},    {3, {2, 0, 2}, {"1"}, 0},
    };
    for (const Case& c : cases) {
        Rows rows;
        for (int i = 0; i < c.count; ++i)
            rows.rows << QString::number(i);
        EXPECT_EQ(RemoveRows(rows, c.selected), c.select);
        EXPECT_EQ(rows.rows, c.left);
    }
}

TEST(DownloadText, ExtractPageTitle) {
    struct Case {
        const char* page;
        const char* title;
    } cases[] = {
        {"<html><meta name=\"title\" content=\"My clip\"><body>", "My clip"},
        {"<meta name=\"title\" content=\"A\nB\">", "A\nB"}, // the dot and classes cross lines
        {"<meta name=\"title\" content=\"x\"><meta name=\"title\" content=\"y\">", "x"},
        {"<meta name=\"title\" content=\"\">", ""},
        {"<meta name=\"description\" content=\"x\">", ""},
        {"<META NAME=\"title\" content=\"x\">", ""}, // case-sensitive
        {"<meta name=\"title\" content=\"Tom &amp; Jerry\">", "Tom &amp; Jerry"},
        {"<meta name=\"title\" content=\"Ünïcödé — 日本語 видео\">", "Ünïcödé — 日本語 видео"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractPageTitle(QByteArray(c.page)), QString::fromUtf8(c.title)) << c.page;
}

TEST(DownloadText, MakeInfoUrl) {
    struct Case {
        const char* page;
        const char* url;
    } cases[] = {
        {"<a href=\"http://www.youtube.com/watch?v=abc123\">",
         "http://youtube.com/get_video_info?video_id=abc123"},
        {"youtube.com/watch?v=a\nb\" later youtube.com/watch?v=zzz\"",
         "http://youtube.com/get_video_info?video_id=a\nb"},
        // At least one character: the first quote is taken, and quotes are then removed.
        {"youtube.com/watch?v=\"\"", "http://youtube.com/get_video_info?video_id="},
        {"no link here", "http://youtube.com/get_video_info?video_id="},
        {"youtubeXcom/watch?v=abc\"", "http://youtube.com/get_video_info?video_id="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeInfoUrl(QByteArray(c.page)), QString::fromUtf8(c.url)) << c.page;
}

TEST(DownloadText, HostilePageEndsAsNoMatch) {
    // Many watch links and no quote make the lazy search try every start against the whole
    // rest of the page; the match limit ends it as "no match".
    QByteArray page;
    for (int i = 0; i < 200000; ++i)
        page += "youtube.com/watch?v=";
    EXPECT_EQ(MakeInfoUrl(page), "http://youtube.com/get_video_info?video_id=");
    QByteArray titles;
    for (int i = 0; i < 200000; ++i)
        titles += "<meta name=\"title\" content=\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
    EXPECT_EQ(ExtractPageTitle(titles), QString());
}

TEST(DownloadText, HtmlDecode) {
    struct Case {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"Tom &amp; Jerry &#39;live&#39;", "Tom & Jerry 'live'"},
        {"&lt;b&gt;&nbsp;&quot;x&quot;", "<b> \"x\""},
        {"&#65;&#321;&#8364;", "A\u0141\u20AC"}, // whole code points, not low 8 bits
        {"&#128512;", "\U0001F600"},             // beyond 16 bits: a surrogate pair
        {"&#1114111;", "\U0010FFFF"},            // the last code point
        // Not a character: no NUL, no surrogate half, nothing past 0x10FFFF.
        {"&#0; &#55296; &#1114112; &#999999999999;", "&#0; &#55296; &#1114112; &#999999999999;"},
        {"end &#39", "end '"},                        // the number runs to the end
        {"&copy; &#x27; & &;", "&copy; &#x27; & &;"}, // unknown: unchanged
        {"&amp;amp;", "&amp;"},                       // one pass
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlDecode(QString::fromUtf8(c.text)), QString::fromUtf8(c.decoded)) << c.text;
}

TEST(DownloadText, SplitTextAndTextBetween) {
    EXPECT_EQ(SplitText("a<br>b", "<br>"), QStringList({"a", "b"}));
    EXPECT_EQ(SplitText("<br>a<br><br>b<br>", "<br>"), QStringList({"", "a", "", "b"}));
    EXPECT_EQ(SplitText("", "<br>"), QStringList());
    EXPECT_EQ(SplitText("abc", "<br>"), QStringList({"abc"}));

    struct Case {
        const char* text;
        const char* start;
        const char* stop;
        const char* between;
    } cases[] = {
        {"<18>[http://x]", "<", ">", "18"},
        {"<18>[http://x]", "[", "]", "http://x"},
        {"18>[x]", "<", ">", "18"}, // one-character start missing: from the beginning
        {"18>[x]", "<<", ">", ""},  // longer start missing: nothing
        {"<18[x]", "<", ">", ""},   // no stop after the start
        {"a]b[c", "[", "]", ""},    // the stop must follow the start
    };
    for (const Case& c : cases)
        EXPECT_EQ(TextBetween(c.text, c.start, c.stop), QString(c.between)) << c.text;
}

TEST(DownloadText, ParseStreamLines) {
    TStreamUrlTable table;
    ParseStreamLines("<22>[http://a]<br><133>[http://unknown]<br><5>[http://b]<br><5>[http://c]",
                     table);
    EXPECT_EQ(table.Get(22), "http://a");
    EXPECT_EQ(table.Get(5), "http://c"); // the last item of a number wins
    EXPECT_EQ(table.Get(133), "");
    EXPECT_EQ(table.StreamUrlFor(3), "http://a");

    TStreamUrlTable empty;
    ParseStreamLines("", empty);
    EXPECT_TRUE(empty.IsEmpty());

    // An empty item between two separators has no number: the items before it stay.
    TStreamUrlTable partial;
    EXPECT_THROW(ParseStreamLines("<18>[u18]<br><br><22>[u22]", partial), EStreamLineError);
    EXPECT_EQ(partial.Get(18), "u18");
    EXPECT_EQ(partial.Get(22), "");
}

TEST(DownloadText, ScriptTemplateAndEmbedding) {
    const QStringList& lines = StreamMapScriptTemplate();
    EXPECT_EQ(lines.size(), 59);
    EXPECT_EQ(lines[1].trimmed(), "var rdata = '%get_video_info';");
    EXPECT_EQ(lines.last(), "getYouTubeUrl();");

    const QString form = "status=ok&url_encoded_fmt_stream_map=itag%3D18%26url%3Dhttp%253A%252F";
    EXPECT_EQ(EscapeScriptString(form), form);
    EXPECT_EQ(FillStreamMapScript(form)[1], "  var rdata = '" + form + "';");
    EXPECT_EQ(EscapeScriptString("a'b\\c\nd\r\u2028"), "a\\'b\\\\c\\u000ad\\u000d\\u2028");
}

TEST(DownloadQuality, LabelsAndSummaries) {
    const TQualityOrder order = kDefaultQualityOrder;
    EXPECT_EQ(PreferenceSummary(false, order),
              "[Default Quality - HQ5 - (FLV, 400 x 240, Mono 44KHz MP3)]");
    EXPECT_EQ(PreferenceSummary(true, order), "Prefer: [HQ18] > [HQ35] > [HQ22] > [HQ6] > "
                                              "[HQ13] > [HQ17] > [HQ34] > [HQ37]");
    EXPECT_EQ(PreferenceSummary(true, kBestAvailableOrder),
              "Prefer: [HQ37] > [HQ22] > [HQ35] > [HQ18] > [HQ6] > [HQ34] > [HQ13] > [HQ17]");

    struct Case {
        int position;
        const char* label;
        const char* extension;
    } cases[] = {
        {0, "[Default Quality - HQ5 - (FLV, 400 x 240, Mono 44KHz MP3)]", ".flv"},
        {1, "[HQ18]", ".mp4"},
        {2, "[HQ35]", ".flv"},
        {3, "[HQ22]", ".mp4"},
        {4, "[HQ6]", ".flv"},
        {5, "[HQ13]", ".3gp"},
        {6, "[HQ17]", ".3gp"},
        {7, "[HQ34]", ".flv"},
        {8, "[HQ37]", ".mp4"},
        {9, "", ".flv"},
        {-1, "", ".flv"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PositionLabel(order, c.position), c.label) << c.position;
        EXPECT_EQ(PositionExtension(order, c.position), c.extension) << c.position;
    }
    EXPECT_EQ(ShortLabel(8), QString(kDefaultDescription));
    EXPECT_EQ(Describe("[HQ22]"), "[HQ22] - (MP4(H.264), 1280 x 720, Stereo 44KHz AAC)");
    EXPECT_EQ(Describe("[HQ5]"), QString(kDefaultDescription));
    EXPECT_EQ(Describe(kDefaultDescription), QString(kDefaultDescription));
    EXPECT_EQ(FormatExtension(-1), ".flv");
    EXPECT_EQ(IndexOfShortLabel("[HQ37]"), 7);
    EXPECT_EQ(IndexOfShortLabel("[HQ6]"), 0);
    EXPECT_EQ(IndexOfShortLabel("junk"), 0);

    TQualityOrder edited = {1, 2, 3, 0, 4, 5, 6, 9};
    EXPECT_TRUE(NormalizeQualityOrder(edited));
    EXPECT_EQ(edited, kDefaultQualityOrder);
    TQualityOrder dup = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_FALSE(NormalizeQualityOrder(dup)); // duplicates are a valid order
}

TEST(DownloadText, ProgressFigures) {
    EXPECT_EQ(FormatSizeMB(1536000), "1.46MB");
    EXPECT_EQ(FormatSizeMB(13107200), "12.50MB");
    EXPECT_EQ(FormatClock(3725), "01:02:05");
    EXPECT_EQ(FormatClock(0), "00:00:00");
    EXPECT_EQ(FormatClock(360000), "100:00:00");
    EXPECT_EQ(FormatSpeed(51200, 0), "50.00 KB/s"); // first second: the kilobytes so far
    EXPECT_EQ(FormatSpeed(51200, 2), "25.00 KB/s");
}

TEST(DownloadText, DownloadFileNames) {
    struct Case {
        const char* title;
        const char* ext;
        const char* name;
    } cases[] = {
        {"title", ".flv", "title.flv"},
        {"What: now?", ".mp4", "What_ now_.mp4"},
        {"100% real", ".flv", "100% real.flv"},
        {"a/b\\c*d\"e<f>g|h", ".flv", "a_b_c_d_e_f_g_h.flv"},
        {"", ".flv", "_.flv"},
        {".hidden", ".flv", "_hidden.flv"},
        {"-rf", ".flv", "_rf.flv"},
        {"..", ".3gp", "_..3gp"},
        {"tab\there\x01", ".flv", "tab_here_.flv"},
        {"Видео 日本", ".flv", "Видео 日本.flv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeDownloadFileName(QString::fromUtf8(c.title), c.ext),
                  QString::fromUtf8(c.name))
            << c.title;
    EXPECT_EQ(MakeDownloadFileName(QString(QChar(0)) + "x", ".flv"), "_x.flv");

    // Long titles are cut at a character boundary so that the name, a counter and the
    // partial-file suffix fit in 255 bytes.
    const int budget = kMaxFileNameBytes - kCounterReserveBytes - kPartialSuffixBytes;
    for (const QString& unit :
         {QString("a"), QString::fromUtf8("é"), QString::fromUtf8("日"), QString::fromUtf8("😀")}) {
        const QString name = MakeDownloadFileName(unit.repeated(300), ".mp4");
        const QByteArray bytes = name.toUtf8();
        EXPECT_LE(bytes.size(), budget) << unit.toStdString();
        EXPECT_GT(bytes.size(), budget - 4) << unit.toStdString();
        EXPECT_TRUE(name.endsWith(".mp4"));
        EXPECT_EQ(QString::fromUtf8(bytes), name); // no character cut in half
        EXPECT_EQ(name.chopped(4), unit.repeated(name.chopped(4).size() / unit.size()));
    }
}

TEST(DirectLinks, WhichTextsAreDirectLinks) {
    struct Case {
        const char* text;
        bool direct;
    } cases[] = {
        {"https://cdn.example.com/ep1.mp3", true},
        {"HTTP://Example.com/live/master.m3u8?token=a%20b", true},
        {"http://www.youtube.com/watch?v=abc", false}, // a watch link keeps its own path
        {"ftp://example.com/a.mp4", false},
        {"file:///etc/passwd", false},
        {"example.com/a.mp4", false},
        {"http:///a.mp4", false}, // no host
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDirectLink(QString::fromUtf8(c.text)), c.direct) << c.text;

    // The list takes them with the same duplicate rule as watch links.
    Rows rows;
    Prompt prompt;
    EXPECT_EQ(PasteLinks(rows, prompt,
                         "https://a.example/x.mp4\nftp://a.example/x.mp4\nhttps://a.example/x.mp4\n"
                         "HTTPS://a.example/x.mp4"),
              2);
    EXPECT_EQ(rows.rows, QStringList({"https://a.example/x.mp4", "HTTPS://a.example/x.mp4"}));
    ASSERT_EQ(prompt.shown.size(), 2);
    EXPECT_TRUE(prompt.shown[0].endsWith("This is not a YouTube video link."));
    EXPECT_TRUE(prompt.shown[1].endsWith("This video is already in the download list."));
}

TEST(DirectLinks, ClassifyByTypeThenBytes) {
    struct Case {
        const char* type;
        QByteArray bytes;
        bool probed;
        TLinkContent content;
    } cases[] = {
        {"video/mp4", "....ftypisom", true, TLinkContent::MediaFile},
        {"audio/mpeg", "ID3", false, TLinkContent::MediaFile},
        {"application/vnd.apple.mpegurl", "#EXTM3U\n", false, TLinkContent::Hls},
        {"audio/x-mpegURL; charset=utf-8", "", false, TLinkContent::Hls},
        {"text/plain", "\xEF\xBB\xBF  #EXTM3U\n#EXT-X-VERSION:3", false, TLinkContent::Hls},
        {"application/dash+xml", "", false, TLinkContent::Dash},
        {"application/xml", "<?xml version=\"1.0\"?>\n<MPD xmlns=", false, TLinkContent::Dash},
        {"application/octet-stream", "\x47\x40\x00", true, TLinkContent::MediaFile},
        {"text/html; charset=utf-8", "<!DOCTYPE html><html>", false, TLinkContent::None},
        {"", "", false, TLinkContent::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyLink(QString::fromLatin1(c.type), c.bytes, c.probed), c.content)
            << c.type;
}

TEST(DirectLinks, FileNames) {
    struct Case {
        const char* headers;
        const char* url;
        const char* type;
        const char* name;
    } cases[] = {
        {"", "http://h/media/ep%201.mp3?x=1", "audio/mpeg", "ep 1.mp3"},
        {"Content-Disposition: attachment; filename=\"Show: Part 2.mp4\"\r\n", "http://h/dl?id=5",
         "video/mp4", "Show_ Part 2.mp4"},
        // filename* (UTF-8) wins; only the last path part of any suggestion counts.
        {"content-disposition: attachment; filename=\"a.mp4\"; "
         "filename*=UTF-8''%C3%A9t%C3%A9.mp4\r\n",
         "http://h/x", "", "\xC3\xA9t\xC3\xA9.mp4"},
        {"Content-Disposition: attachment; filename=\"../../.bashrc\"\r\n", "http://h/x", "",
         "_bashrc"},
        {"Content-Disposition: inline; filename=..\\..\\evil.mp4\r\n", "http://h/x", "",
         "evil.mp4"},
        // No name at all, or none with an extension: one from the type.
        {"", "http://h/", "video/webm", "download.webm"},
        {"", "http://h/stream", "video/mp4; codecs=avc1", "stream.mp4"},
        {"", "http://h/stream", "application/octet-stream", "stream"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DirectFileName(QString::fromUtf8(c.headers), QString::fromUtf8(c.url),
                                 QString::fromLatin1(c.type)),
                  QString::fromUtf8(c.name))
            << c.headers << c.url;
    EXPECT_EQ(StreamBaseName("https://h/show/master.m3u8?t=1"), "master");
    EXPECT_EQ(StreamBaseName("https://h/"), "stream");
}

TEST(DirectLinks, HlsVariantOrder) {
    const QByteArray master = "#EXTM3U\n"
                              "#EXT-X-STREAM-INF:BANDWIDTH=400000,CODECS=\"avc1.4d,mp4a.40.2\"\n"
                              "mid/index.m3u8\n"
                              "#EXT-X-STREAM-INF:RESOLUTION=160x90,BANDWIDTH=200000\n"
                              "/low/index.m3u8\n"
                              "#EXT-X-STREAM-INF:BANDWIDTH=800000\n"
                              "file:///etc/passwd\n"
                              "#EXT-X-STREAM-INF:BANDWIDTH=900000\n"
                              "https://other.example/high.m3u8\n";
    const QString base = "http://h/show/master.m3u8";
    // Only web addresses are kept; the order is the listed one or by bandwidth.
    EXPECT_EQ(HlsVariantUrls(master, base, false),
              QStringList({"http://h/show/mid/index.m3u8", "http://h/low/index.m3u8",
                           "https://other.example/high.m3u8"}));
    EXPECT_EQ(HlsVariantUrls(master, base, true),
              QStringList({"https://other.example/high.m3u8", "http://h/show/mid/index.m3u8",
                           "http://h/low/index.m3u8"}));
    EXPECT_TRUE(HlsVariantUrls("#EXTM3U\n#EXTINF:1,\nseg0.ts\n", base, true).isEmpty());
    // A network-path line with bytes that make no host (found by fuzzing) is left out, not
    // handed on as a web address without a host.
    EXPECT_EQ(HlsVariantUrls("#EXTM3U\r\n#EXT-X-STREAM-INF:BANDWIDTH=5\r\n"
                             "//\xff\xff\xff\xffother.example/y.m3u8\r\n"
                             "#EXT-X-STREAM-INF:BANDWIDTH=6\r\n//\r\n",
                             base, true),
              QStringList());
}

// The audio (and subtitle) rendition of a variant by language: the locale's exact tag, then
// its primary language, then DEFAULT, then the first one listed.
TEST(HlsPlaylists, RenditionByLanguage) {
    const QByteArray master =
        "#EXTM3U\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Français\",LANGUAGE=\"fr\",URI=\"fr.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,"
        "URI=\"en.m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"Brasil\",LANGUAGE=\"pt-BR\",URI=\"br."
        "m3u8\"\n"
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",NAME=\"Main\",LANGUAGE=\"en\"\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=1,AUDIO=\"a\"\nv.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2,AUDIO=\"b\"\nw.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=3\nx.m3u8\n";
    const THlsMaster m = ParseHlsMaster(master, "https://cdn.example/show/master.m3u8");
    ASSERT_EQ(m.Variants.size(), 3u);
    const struct {
        const char* locale;
        const char* name;
    } cases[] = {{"fr_CA.UTF-8", "Français"}, {"pt_BR", "Brasil"}, {"pt_PT", "Brasil"},
                 {"de_DE", "English"},        {"C", "English"},    {"", "English"}};
    for (const auto& c : cases) {
        const THlsRendition* r = SeparateHlsAudio(m, m.Variants[0], c.locale);
        ASSERT_NE(r, nullptr) << c.locale;
        EXPECT_EQ(r->Name, c.name) << c.locale;
    }
    EXPECT_EQ(SeparateHlsAudio(m, m.Variants[0], "fr_FR")->Url, "https://cdn.example/show/fr.m3u8");
    // A rendition without URI is in the variant's own segments; no group, no rendition.
    EXPECT_EQ(SeparateHlsAudio(m, m.Variants[1], "en_US"), nullptr);
    EXPECT_EQ(SeparateHlsAudio(m, m.Variants[2], "en_US"), nullptr);
}

// A media playlist's segments: durations, byte ranges (an open "@" follows the previous range
// of the same file), keys and their IVs, initialisation sections, discontinuities; addresses
// that are not http or https make the playlist unusable, never a local read.
TEST(HlsPlaylists, MediaPlaylistSegments) {
    const QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n"
                            "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"700@0\"\n"
                            "#EXTINF:2.0,\n#EXT-X-BYTERANGE:1000@700\nall.m4s\n"
                            "#EXT-X-KEY:METHOD=AES-128,URI=\"/k/1.key\",IV=0x01\n"
                            "#EXTINF:1.5,\n#EXT-X-BYTERANGE:500\nall.m4s\n"
                            "#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=NONE\n"
                            "#EXTINF:0.5,\nhttp://other.example/last.m4s\n#EXT-X-ENDLIST\n";
    const THlsMedia m = ParseHlsMedia(text, "https://cdn.example/show/v/index.m3u8");
    EXPECT_TRUE(m.Ended);
    EXPECT_TRUE(m.Fault.isEmpty()) << m.Fault.toStdString();
    EXPECT_EQ(m.MediaSequence, 7);
    ASSERT_EQ(m.Segments.size(), 3u);
    const THlsSegment& a = m.Segments[0];
    EXPECT_EQ(a.Url, "https://cdn.example/show/v/all.m4s");
    EXPECT_EQ(a.Range, (THlsRange{700, 1000}));
    EXPECT_EQ(a.MapUrl, "https://cdn.example/show/v/init.mp4");
    EXPECT_EQ(a.MapRange, (THlsRange{0, 700}));
    EXPECT_EQ(a.Key.Method, "NONE");
    const THlsSegment& b = m.Segments[1];
    EXPECT_DOUBLE_EQ(b.Duration, 1.5);
    EXPECT_EQ(b.Range, (THlsRange{1700, 500}));
    EXPECT_EQ(b.Key.Url, "https://cdn.example/k/1.key");
    EXPECT_EQ(b.Key.Iv, "0x01");
    const THlsSegment& c = m.Segments[2];
    EXPECT_TRUE(c.Discontinuity);
    EXPECT_EQ(c.Key.Method, "NONE");
    EXPECT_EQ(c.Range.Length, -1);

    const struct {
        const char* text;
        const char* fault;
    } bad[] = {
        {"#EXTINF:1,\nfile:///etc/passwd\n#EXT-X-ENDLIST\n", "not at an http or https"},
        {"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:1,\ns.ts\n", "SAMPLE-AES"},
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"file:///k\"\n#EXTINF:1,\ns.ts\n", "key"},
        {"#EXT-X-MAP:URI=\"data:,x\"\n#EXTINF:1,\ns.ts\n", "initialisation"},
        // A quoted IV may not carry further attributes into the playlist written from it.
        {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=\"0x1,URI=/etc/a.ts\"\n#EXTINF:1,\ns.ts\n", "IV"},
        // Byte ranges that name no bytes to ask for: empty, negative, not numbers, or ending
        // beyond 64 bits (also where an open range follows one that ends near there).
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:0@0\ns.ts\n", "byte range"},
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:-5@10\ns.ts\n", "byte range"},
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:5@-10\ns.ts\n", "byte range"},
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:abc@10\ns.ts\n", "byte range"},
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:10@x\ns.ts\n", "byte range"},
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:9223372036854775807@9223372036854775807\ns.ts\n",
         "byte range"},
        {"#EXTINF:1,\n#EXT-X-BYTERANGE:7@9223372036854775800\ns.ts\n"
         "#EXTINF:1,\n#EXT-X-BYTERANGE:9\ns.ts\n",
         "byte range"},
        {"#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"0@0\"\n#EXTINF:1,\ns.ts\n",
         "initialisation section has a byte range"},
        // Durations go into the playlist the join reads: only finite, non-negative numbers.
        {"#EXTINF:inf,\ns.ts\n", "duration"},
        {"#EXTINF:nan,\ns.ts\n", "duration"},
        {"#EXTINF:-2,\ns.ts\n", "duration"},
    };
    for (const auto& f : bad)
        EXPECT_TRUE(ParseHlsMedia(f.text, "https://cdn.example/i.m3u8").Fault.contains(f.fault))
            << f.text;
    EXPECT_FALSE(ParseHlsMedia("#EXTINF:1,\ns.ts\n", "https://cdn.example/i.m3u8").Ended);
}

// BaseURL on every level, SegmentTemplate values inherited from the adaptation set and
// overridden by the representation, $Time$, $Bandwidth$ and widths, timelines that repeat up to
// the next time and to the period's end, and a SegmentList of byte ranges.
TEST(DashManifests, SegmentsOfEachAddressing) {
    const QByteArray text = R"(<?xml version="1.0"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT1M0.5S">
 <BaseURL>media/</BaseURL>
 <Period start="PT0.5S"><BaseURL>p1/</BaseURL>
  <AdaptationSet contentType="video" mimeType="video/mp4">
   <BaseURL>https://cdn2.example/v/</BaseURL>
   <SegmentTemplate timescale="10" startNumber="3" initialization="$RepresentationID$/init.mp4"
                    media="$RepresentationID$/$Bandwidth$/$Number%05d$-$Time$.m4s">
    <SegmentTimeline><S t="100" d="20" r="-1"/><S t="160" d="25" r="1"/><S d="300" r="-1"/></SegmentTimeline>
   </SegmentTemplate>
   <Representation id="hi" bandwidth="900" width="640" height="360" codecs="avc1.64001f,mp4a.40.2"/>
   <Representation id="lo" bandwidth="300" width="320" height="180">
    <SegmentTemplate duration="200" media="lo-$Number$.m4s" startNumber="0"/>
   </Representation>
  </AdaptationSet>
  <AdaptationSet mimeType="audio/mp4" lang="ger">
   <Role schemeIdUri="urn:mpeg:dash:role:2011" value="main"/>
   <Representation id="a" bandwidth="64"><BaseURL>a.mp4</BaseURL>
    <SegmentList timescale="1000" duration="30000">
     <Initialization range="0-99"/>
     <SegmentURL mediaRange="100-199"/><SegmentURL media="b.mp4" mediaRange="0-49"/>
    </SegmentList>
   </Representation>
  </AdaptationSet>
 </Period>
</MPD>)";
    const TDashManifest m = ParseDashManifest(text, "https://cdn.example/show/manifest.mpd");
    ASSERT_TRUE(m.Error.isEmpty()) << m.Error.toStdString();
    EXPECT_DOUBLE_EQ(m.Duration, 60.0);
    ASSERT_EQ(m.Representations.size(), 3u);
    const TDashRepresentation& hi = m.Representations[0];
    EXPECT_EQ(hi.Kind, "video");
    EXPECT_TRUE(hi.Muxed);
    EXPECT_EQ(hi.Width, 640);
    EXPECT_EQ(hi.BaseUrl, "https://cdn2.example/v/");

    // 100..160 in steps of 20 (3), 160 and 185 (2), then steps of 30 s from 210 while they start
    // before 600, the period's end (2).
    THlsMedia v = DashSegments(m, hi);
    ASSERT_TRUE(v.Fault.isEmpty()) << v.Fault.toStdString();
    QStringList urls;
    for (const THlsSegment& seg : v.Segments)
        urls << seg.Url.mid(QStringLiteral("https://cdn2.example/v/hi/900/").size());
    EXPECT_EQ(urls, QStringList({"00003-100.m4s", "00004-120.m4s", "00005-140.m4s", "00006-160.m4s",
                                 "00007-185.m4s", "00008-210.m4s", "00009-510.m4s"}));
    EXPECT_DOUBLE_EQ(v.Segments[3].Duration, 2.5);
    EXPECT_DOUBLE_EQ(v.Segments[5].Duration, 30.0);
    EXPECT_EQ(v.Segments[0].MapUrl, "https://cdn2.example/v/hi/init.mp4");

    // 60 s in segments of 20 s, numbered from 0, the initialisation inherited (and not the set's
    // timeline: a duration of its own replaces it).
    const THlsMedia lo = DashSegments(m, m.Representations[1]);
    ASSERT_EQ(lo.Segments.size(), 3u);
    EXPECT_EQ(lo.Segments[2].Url, "https://cdn2.example/v/lo-2.m4s");
    EXPECT_EQ(lo.Segments[2].MapUrl, "https://cdn2.example/v/lo/init.mp4");

    const TDashRepresentation& a = m.Representations[2];
    EXPECT_EQ(a.Kind, "audio");
    EXPECT_EQ(m.Sets[size_t(a.Set)].Language, "ger");
    EXPECT_TRUE(m.Sets[size_t(a.Set)].Main);
    const THlsMedia list = DashSegments(m, a);
    ASSERT_EQ(list.Segments.size(), 2u);
    EXPECT_EQ(list.Segments[0].Url, "https://cdn.example/show/media/p1/a.mp4");
    EXPECT_EQ(list.Segments[0].Range, (THlsRange{100, 100}));
    EXPECT_EQ(list.Segments[1].Url, "https://cdn.example/show/media/p1/b.mp4");
    EXPECT_EQ(list.Segments[1].Range, (THlsRange{0, 50}));
    EXPECT_EQ(list.Segments[1].MapUrl, "https://cdn.example/show/media/p1/a.mp4");
    EXPECT_EQ(list.Segments[1].MapRange, (THlsRange{0, 100}));
    EXPECT_DOUBLE_EQ(list.Segments[1].Duration, 30.0);
}

// A SegmentBase representation: its index (a version 1 sidx with a first offset) gives the
// byte ranges after the index; what comes before the index is the initialisation section.
TEST(DashManifests, SegmentBaseIndex) {
    const TDashManifest m = ParseDashManifest(
        R"(<MPD type="static" mediaPresentationDuration="PT4S"><Period><AdaptationSet
           mimeType="audio/mp4"><Representation id="a" bandwidth="1"><BaseURL>a.mp4</BaseURL>
           <SegmentBase indexRange="800-863"/></Representation></AdaptationSet></Period></MPD>)",
        "http://h.example/m.mpd");
    ASSERT_EQ(m.Representations.size(), 1u);
    THlsRange range;
    ASSERT_TRUE(DashIndexRange(m.Representations[0], &range));
    EXPECT_EQ(range, (THlsRange{800, 64}));
    auto be = [](quint64 v, int bytes) {
        QByteArray out;
        for (int i = bytes - 1; i >= 0; --i)
            out += char((v >> (8 * i)) & 0xff);
        return out;
    };
    // size, "sidx", version 1, reference id, timescale 1000, earliest time, first offset 10,
    // reserved, 2 references of 5000 and 7000 bytes (2 s each).
    QByteArray sidx = be(64, 4) + "sidx" + be(1, 1) + be(0, 3) + be(1, 4) + be(1000, 4) + be(0, 8) +
                      be(10, 8) + be(0, 2) + be(2, 2);
    for (quint64 size : {5000, 7000})
        sidx += be(size, 4) + be(2000, 4) + be(0x90000000u, 4);
    ASSERT_EQ(sidx.size(), 64);
    const THlsMedia media = DashSegments(m, m.Representations[0], sidx);
    ASSERT_TRUE(media.Fault.isEmpty()) << media.Fault.toStdString();
    ASSERT_EQ(media.Segments.size(), 2u);
    EXPECT_EQ(media.Segments[0].Range, (THlsRange{874, 5000}));
    EXPECT_EQ(media.Segments[1].Range, (THlsRange{5874, 7000}));
    EXPECT_DOUBLE_EQ(media.Segments[1].Duration, 2.0);
    EXPECT_EQ(media.Segments[0].MapUrl, "http://h.example/a.mp4");
    EXPECT_EQ(media.Segments[0].MapRange, (THlsRange{0, 800}));
    // A reference to a further index, and an index cut short, are refused.
    QByteArray nested = sidx;
    nested[40] = char(0x80);
    EXPECT_TRUE(DashSegments(m, m.Representations[0], nested).Fault.contains("further indexes"));
    EXPECT_FALSE(DashSegments(m, m.Representations[0], sidx.left(60)).Fault.isEmpty());
}

// Subtitle segments joined into one document: each segment's map moves its cues, a cue that
// ends before the start is left out, and a segment that is not WebVTT or whose times cannot be
// read fails the join rather than misplacing cues.
TEST(HlsPlaylists, WebVttSegmentsJoined) {
    QByteArray doc;
    QString error;
    ASSERT_TRUE(JoinWebVtt({"WEBVTT\n\n00:00.000 --> 00:00.500\nEarly\n\n"
                            "00:01.000 --> 01:02.000 align:start\nA\n",
                            "WEBVTT - two\nX-TIMESTAMP-MAP=MPEGTS:900000,LOCAL:00:00:02.000\n\n"
                            "STYLE\n::cue { color: red }\n\n"
                            "01:00:00.000 --> 01:00:00.250\nB\nsecond line\n",
                            "WEBVTT\nX-TIMESTAMP-MAP=LOCAL:00:00:05.000,MPEGTS:0\n\n"
                            "00:01.000 --> 00:02.000\nGone\n\n00:04.500 --> 00:06.000\nCut\n"},
                           1.0, &doc, &error))
        << error.toStdString();
    EXPECT_EQ(doc, "WEBVTT\n"
                   "\n00:00:01.000 --> 00:00:01.500\nEarly\n"
                   "\n00:00:02.000 --> 00:01:03.000 align:start\nA\n"
                   "\n01:00:08.000 --> 01:00:08.250\nB\nsecond line\n"
                   "\n00:00:00.000 --> 00:00:01.000\nCut\n")
        << doc.toStdString();
    const char* bad[] = {
        "WEBVTTX\n\n00:00.000 --> 00:01.000\nA\n",
        "<html>not subtitles</html>",
        "WEBVTT\n\n00:00.0x0 --> 00:01.000\nA\n",
        "WEBVTT\n\n00:00.000 --> 00:61.000\nA\n",
        "WEBVTT\nX-TIMESTAMP-MAP=MPEGTS:abc,LOCAL:00:00:00.000\n\n00:00.000 --> 00:01.000\nA\n",
    };
    for (const char* text : bad) {
        error.clear();
        EXPECT_FALSE(JoinWebVtt({"WEBVTT\n", text}, 0, &doc, &error)) << text;
        EXPECT_TRUE(error.startsWith("subtitle segment 2 ")) << error.toStdString();
    }
}

// The stream-map script of the download mode, run unchanged in this host: it
// reads a form-encoded info text and hands back its stream lines through
// Host.Echo. (The parsing of those lines into the stream table is tested with
// the download mode.)

#include "script/MainScriptHost.h"

#include <QObject>
#include <QUrl>
#include <gtest/gtest.h>
#include <ostream>

// Lets gtest show QString values in failed comparisons as quoted text rather than as raw bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace quillet;

namespace {

// The template as the download mode embeds it: 59 lines, the info text's
// placeholder inside the single-quoted literal of line 2, trailing spaces kept.
const char* const kTemplate[] = {
    "function getYouTubeUrl() { ",
    "  var rdata = '%get_video_info'; ",
    "  var params = rdata.split('&'); ",
    "  var succ = 0; ",
    " ",
    "  for (var i = 0; i < params.length; i++) { ",
    "    var param = params[i]; ",
    "    if (param.substr(0, 26) != 'url_encoded_fmt_stream_map') { ",
    "      continue; ",
    "    } ",
    " ",
    "    var r1 = unescape(param.substr(27)); ",
    "    var entries = r1.split(','); ",
    "    var fmt = new Array(); ",
    "    var fmt_url = new Array(); ",
    "    var fmt_sig = new Array(); ",
    " ",
    "    for (var j = 0; j < entries.length; j++) { ",
    "      var fields = entries[j].split('&'); ",
    "      for (var n = 0; n < fields.length; n++) { ",
    "        var field = fields[n]; ",
    "        if (field.substr(0, 5) == 'itag=') { ",
    "          fmt.push(parseInt(field.substr(5), 10)); ",
    "        } else if (field.substr(0, 4) == 'url=') { ",
    "          fmt_url.push(field.substr(4)); ",
    "        } else if (field.substr(0, 4) == 'sig=') { ",
    "          fmt_sig.push(field.substr(4)); ",
    "        } ",
    "      } ",
    "    } ",
    " ",
    "    var dllinks = ''; ",
    "    for (var k = 0; k < fmt.length; k++) { ",
    "      var f = fmt[k]; ",
    "      if (f == 43 || f == 44 || f == 45 || f == 46) { ",
    "        continue; ",
    "      } ",
    "      if (f == 100 || f == 101 || f == 102) { ",
    "        continue; ",
    "      } ",
    "      if (dllinks != '') { ",
    "        dllinks += '<br>'; ",
    "      } ",
    "      dllinks += '<' + f + '>[' + unescape(fmt_url[k]) + ",
    "                 '&signature=' + fmt_sig[k] + ']'; ",
    "    } ",
    " ",
    "    Host.Echo(dllinks); ",
    "    succ = 1; ",
    "  } ",
    " ",
    "  if (succ == 0) { ",
    "    Host.Echo(''); ",
    "  } ",
    " ",
    "  return succ; ",
    "} ",
    " ",
    "getYouTubeUrl(); ",
};

// A value percent-encoded the way the site encodes it ("+" stays as it is).
QString Encoded(const QString& value) {
    // Leaving "+" out of the encoding keeps it literal through both encoding passes. The script's
    // unescape does not turn "+" into a space, so the sig "AB+CD" comes back as "AB+CD".
    return QString::fromLatin1(QUrl::toPercentEncoding(value, "+"));
}

// One stream entry of the map; an empty sig leaves the field out.
QString Entry(const QString& itag, const QString& url, const QString& sig) {
    // The url is encoded here and again with the whole map in InfoText, and the script unescapes
    // twice to match. For example, "x=a%2Fb" becomes "a%252Fb" here and "a%25252Fb" in the map,
    // then "a%252Fb" and finally "a%2Fb". Encoding its "&" and "=" keeps the entry's own split on
    // "&" from cutting the url.
    QString entry = QStringLiteral("itag=") + itag + QStringLiteral("&url=") + Encoded(url);
    if (!sig.isEmpty())
        entry += QStringLiteral("&sig=") + sig;
    // The type field holds spaces, a semicolon and quotes. The script's field loop does not match
    // it, so every entry carries one field that must be skipped.
    return entry + QStringLiteral("&type=") + Encoded(QStringLiteral("video/mp4; codecs=\"avc1\""));
}

// Encoding turns the joining commas into %2C, so the outer split on "&" keeps the map as one
// parameter. substr(27) then drops the 26-letter key and its "=". The trailing title parameter is
// passed over by the prefix check.
QString InfoText(const QStringList& entries) {
    return QStringLiteral("status=ok&url_encoded_fmt_stream_map=") + Encoded(entries.join(',')) +
           QStringLiteral("&title=Clip+one");
}

// Fills the template with the info text and runs it, as the download mode does.
struct TRun {
    // One text for each Host.Echo call, in order.
    QStringList Echoes;
    // Each error the script reports, formatted by ScriptErrorMessage.
    QStringList Errors;
};

TRun RunTemplate(const QString& infoText) {
    QObject window;
    TRun run;
    TJavaScript* script = CreateMainScriptHost(
        &window, 0, [&](const QString& text) { run.Echoes << text; },
        [&](quint32 line, const QString& description) {
            run.Errors << ScriptErrorMessage(line, description);
        });
    QStringList lines;
    for (const char* line : kTemplate)
        lines << QString::fromLatin1(line).replace(QStringLiteral("%get_video_info"), infoText);
    script->SetLines(lines);
    script->Execute();
    return run;
}

} // namespace

// Pins the template's shape: 59 lines, the placeholder in the second line and the call in the
// last.
TEST(test_script_streammap, TemplateHasItsShape) {
    EXPECT_EQ(std::size(kTemplate), 59u);
    EXPECT_EQ(QString::fromLatin1(kTemplate[1]).trimmed(),
              QStringLiteral("var rdata = '%get_video_info';"));
    EXPECT_EQ(QString::fromLatin1(kTemplate[58]).trimmed(), QStringLiteral("getYouTubeUrl();"));
}

TEST(test_script_streammap, StreamsBecomeStreamLines) {
    struct TCase {
        const char* Name;
        QString Info;
        QString Output;
    };
    const QString u22 = QStringLiteral("http://v.example/videoplayback?id=1&itag=22");
    const QString u43 = QStringLiteral("http://v.example/videoplayback?id=1&itag=43");
    const QString u18 = QStringLiteral("http://v.example/videoplayback?id=1&itag=18&x=a%2Fb");
    const QString u5a = QStringLiteral("http://v.example/a");
    const QString u5b = QStringLiteral("http://v.example/b");
    // In the first case format 43 is skipped, so one "<br>" joins 22 and 18. The script fills its
    // itag, url and sig arrays separately, so an entry without a sig takes the next entry's sig,
    // and the last index reads undefined. parseInt of an empty itag gives NaN. With no map, succ
    // stays 0 and one empty text is echoed. With only skipped formats, the map is found but
    // dllinks stays empty.
    const std::vector<TCase> cases = {
        {"formats 22, 43 and 18",
         InfoText({Entry("22", u22, "S22"), Entry("43", u43, "S43"), Entry("18", u18, "AB+CD")}),
         "<22>[" + u22 + "&signature=S22]<br><18>[" + u18 + "&signature=AB+CD]"},
        {"format 5 twice", InfoText({Entry("5", u5a, "A"), Entry("5", u5b, "B")}),
         "<5>[" + u5a + "&signature=A]<br><5>[" + u5b + "&signature=B]"},
        {"missing sig shifts the pairing",
         InfoText({Entry("34", u5a, ""), Entry("35", u5b, "S35")}),
         "<34>[" + u5a + "&signature=S35]<br><35>[" + u5b + "&signature=undefined]"},
        {"empty itag", InfoText({Entry("", u5a, "A")}), "<NaN>[" + u5a + "&signature=A]"},
        {"no stream map", QStringLiteral("status=ok&title=Clip"), QString()},
        {"only skipped formats", InfoText({Entry("100", u5a, "A")}), QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TRun run = RunTemplate(c.Info);
        EXPECT_TRUE(run.Errors.isEmpty()) << run.Errors.join('\n').toStdString();
        // Each run must echo exactly once.
        EXPECT_EQ(run.Echoes, QStringList{c.Output});
    }
}

/*
 * Builds the stream-map script from a fixed template, escapes the info text into the template's
 * single-quoted literal, runs the script in a fresh engine and turns what it echoes into a stream
 * URL table. RunStreamMapScript drives the steps in order: FillStreamMapScript (the template plus
 * EscapeScriptString), then an engine whose Host item passes every echoed text to
 * ParseStreamLines, which fills the result's table directly. Script errors and exceptions that
 * leave Execute are kept as messages in the result instead of being thrown, so the caller still
 * gets whatever the table held when the run ended.
 */
#include "StreamMap.h"

#include "DownloadText.h"
#include "script/HostScriptlet.h"
#include "script/MainScriptHost.h"
#include "script/ScriptHost.h"

#include <exception>
#include <iterator>

namespace quillet {

namespace {

// The template's lines. Plain constant data: a stream-map thread abandoned by a cancel may
// still read them while the program exits, so they must never be destroyed.
// Trailing spaces on some lines are insignificant.
constexpr const char16_t* kTemplateLines[] = {
    u"function getYouTubeUrl() {",
    u"  var rdata = '%get_video_info';",
    u"  var params = rdata.split('&');",
    u"  var succ = 0;",
    u"  for (var i = 0; i < params.length; i++) {",
    u"    var param = params[i];",
    u"    if (param.substr(0, 26) != 'url_encoded_fmt_stream_map') {",
    u"      continue;",
    u"    }",
    u"    // The value after the name and its equals sign.",
    u"    var r1 = unescape(param.substr(27));",
    u"    var entries = r1.split(',');",
    u"    var fmt = new Array();",
    u"    var fmt_url = new Array();",
    u"    var fmt_sig = new Array();",
    u"    for (var j = 0; j < entries.length; j++) {",
    u"      var fields = entries[j].split('&');",
    u"      for (var f = 0; f < fields.length; f++) {",
    u"        var field = fields[f];",
    u"        if (field.substr(0, 5) == 'itag=') {",
    u"          fmt.push(parseInt(field.substr(5), 10));",
    u"        } else if (field.substr(0, 4) == 'url=') {",
    u"          fmt_url.push(field.substr(4));",
    u"        } else if (field.substr(0, 4) == 'sig=') {",
    u"          fmt_sig.push(field.substr(4));",
    u"        }",
    u"      }",
    u"    }",
    u"    // The lists pair up by position only.",
    u"    var dllinks = new Array();",
    u"    for (var k = 0; k < fmt.length; k++) {",
    u"      switch (fmt[k]) {",
    u"        case 43:",
    u"        case 44:",
    u"        case 45:",
    u"        case 46:",
    u"        case 100:",
    u"        case 101:",
    u"        case 102:",
    u"          break;",
    u"        default:",
    u"          // Lines are gathered and joined once: adding each to a growing",
    u"          // string would copy the whole string every time.",
    u"          dllinks.push('<' + fmt[k] + '>[' + unescape(fmt_url[k]) +",
    u"            '&signature=' + fmt_sig[k] + ']');",
    u"",
    u"          break;",
    u"      }",
    u"    }",
    u"    Host.Echo(dllinks.join('<br>'));",
    u"    succ = 1;",
    u"  }",
    u"  if (succ == 0) {",
    u"    Host.Echo('');",
    u"  }",
    u"  return succ;",
    u"}",
    u"",
    u"getYouTubeUrl();",
};

} // namespace

// Each call makes a fresh list of QStrings from the constant UTF-16 lines, so callers may edit
// their copy (FillStreamMapScript replaces the marker in place) without touching the shared data.
QStringList StreamMapScriptTemplate() {
    QStringList lines;
    lines.reserve(qsizetype(std::size(kTemplateLines)));
    for (const char16_t* line : kTemplateLines)
        lines << QString::fromUtf16(line);
    return lines;
}

QString EscapeScriptString(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The backslash is escaped first and in the same pass as the quote, so "a'b" becomes
        // "a\'b" and a backslash already in the text cannot combine with the added one to close
        // the literal early.
        if (u == u'\\' || u == u'\'') {
            out += u'\\';
            out += c;
        } else if (u < 0x20 || u == 0x7F || u == 0x2028 || u == 0x2029) {
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

QStringList FillStreamMapScript(const QString& infoText) {
    const QString value = EscapeScriptString(infoText);
    QStringList lines = StreamMapScriptTemplate();
    for (QString& line : lines)
        line.replace(QStringLiteral("%get_video_info"), value);
    return lines;
}

// Items are handled in order and each goes straight into the table, so a later item with the same
// format number overwrites an earlier one.
void ParseStreamLines(const QString& text, TStreamUrlTable& table) {
    for (const QString& item : SplitText(text, QStringLiteral("<br>"))) {
        const QString number = TextBetween(item, QStringLiteral("<"), QStringLiteral(">"));
        bool ok = false;
        // Spaces around the number are allowed: "< 7 >" gives 7. An empty or non-numeric text such
        // as "<x>" stops the parse with "'x' is not a valid format number".
        const int format = number.trimmed().toInt(&ok);
        if (!ok)
            throw EStreamLineError(
                QStringLiteral("'%1' is not a valid format number").arg(number).toStdString());
        table.Set(format, TextBetween(item, QStringLiteral("["), QStringLiteral("]")));
    }
}

TStreamMapResult RunStreamMapScript(const QString& infoText) {
    TStreamMapResult result;
    TJavaScript script;
    // Captures result by reference. The script lives only inside this function, so the callback
    // never outlives the result it writes to.
    const THostTextEvent output = [&result](IHostScriptlet*, const QString& text) {
        ParseStreamLines(text, result.Table);
    };
    script.RegisterItem(CreateHostItem(output, output));
    // Each error is stored as a message; nothing here stops the run, so one run can gather several
    // messages.
    script.OnError = [&result](TCustomScript*, const TScriptError& error) {
        result.Errors << ScriptErrorMessage(error.Line, error.Description);
    };
    script.SetLines(FillStreamMapScript(infoText));
    // A stream line that fails to parse throws from inside the Host callback. If that exception
    // leaves Execute, it is caught here as a std::exception, and its text becomes one more error
    // next to the table filled so far.
    try {
        script.Execute();
    } catch (const std::exception& e) {
        result.Errors << QString::fromLocal8Bit(e.what());
    }
    return result;
}

} // namespace quillet

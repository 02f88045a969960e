#include "StreamMap.h"

#include "DownloadText.h"
#include "script/HostScriptlet.h"
#include "script/MainScriptHost.h"
#include "script/ScriptHost.h"

#include <exception>

namespace quillet {

const QStringList& StreamMapScriptTemplate() {
    // Trailing spaces on some lines are insignificant.
    static const QStringList lines = {
        QStringLiteral("function getYouTubeUrl() {"),
        QStringLiteral("  var rdata = '%get_video_info';"),
        QStringLiteral("  var params = rdata.split('&');"),
        QStringLiteral("  var succ = 0;"),
        QStringLiteral("  for (var i = 0; i < params.length; i++) {"),
        QStringLiteral("    var param = params[i];"),
        QStringLiteral("    if (param.substr(0, 26) != 'url_encoded_fmt_stream_map') {"),
        QStringLiteral("      continue;"),
        QStringLiteral("    }"),
        QStringLiteral("    // The value after the name and its equals sign."),
        QStringLiteral("    var r1 = unescape(param.substr(27));"),
        QStringLiteral("    var entries = r1.split(',');"),
        QStringLiteral("    var fmt = new Array();"),
        QStringLiteral("    var fmt_url = new Array();"),
        QStringLiteral("    var fmt_sig = new Array();"),
        QStringLiteral("    for (var j = 0; j < entries.length; j++) {"),
        QStringLiteral("      var fields = entries[j].split('&');"),
        QStringLiteral("      for (var f = 0; f < fields.length; f++) {"),
        QStringLiteral("        var field = fields[f];"),
        QStringLiteral("        if (field.substr(0, 5) == 'itag=') {"),
        QStringLiteral("          fmt.push(parseInt(field.substr(5), 10));"),
        QStringLiteral("        } else if (field.substr(0, 4) == 'url=') {"),
        QStringLiteral("          fmt_url.push(field.substr(4));"),
        QStringLiteral("        } else if (field.substr(0, 4) == 'sig=') {"),
        QStringLiteral("          fmt_sig.push(field.substr(4));"),
        QStringLiteral("        }"),
        QStringLiteral("      }"),
        QStringLiteral("    }"),
        QStringLiteral("    // The lists pair up by position only."),
        QStringLiteral("    var dllinks = new Array();"),
        QStringLiteral("    for (var k = 0; k < fmt.length; k++) {"),
        QStringLiteral("      switch (fmt[k]) {"),
        QStringLiteral("        case 43:"),
        QStringLiteral("        case 44:"),
        QStringLiteral("        case 45:"),
        QStringLiteral("        case 46:"),
        QStringLiteral("        case 100:"),
        QStringLiteral("        case 101:"),
        QStringLiteral("        case 102:"),
        QStringLiteral("          break;"),
        QStringLiteral("        default:"),
        QStringLiteral("          // Lines are gathered and joined once: adding each to a growing"),
        QStringLiteral("          // string would copy the whole string every time."),
        QStringLiteral("          dllinks.push('<' + fmt[k] + '>[' + unescape(fmt_url[k]) +"),
        QStringLiteral("            '&signature=' + fmt_sig[k] + ']');"),
        QString(),
        QStringLiteral("          break;"),
        QStringLiteral("      }"),
        QStringLiteral("    }"),
        QStringLiteral("    Host.Echo(dllinks.join('<br>'));"),
        QStringLiteral("    succ = 1;"),
        QStringLiteral("  }"),
        QStringLiteral("  if (succ == 0) {"),
        QStringLiteral("    Host.Echo('');"),
        QStringLiteral("  }"),
        QStringLiteral("  return succ;"),
        QStringLiteral("}"),
        QString(),
        QStringLiteral("getYouTubeUrl();"),
    };
    return lines;
}

QString EscapeScriptString(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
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

void ParseStreamLines(const QString& text, TStreamUrlTable& table) {
    for (const QString& item : SplitText(text, QStringLiteral("<br>"))) {
        const QString number = TextBetween(item, QStringLiteral("<"), QStringLiteral(">"));
        bool ok = false;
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
    const THostTextEvent output = [&result](IHostScriptlet*, const QString& text) {
        ParseStreamLines(text, result.Table);
    };
    script.RegisterItem(CreateHostItem(output, output));
    script.OnError = [&result](TCustomScript*, const TScriptError& error) {
        result.Errors << ScriptErrorMessage(error.Line, error.Description);
    };
    script.SetLines(FillStreamMapScript(infoText));
    try {
        script.Execute();
    } catch (const std::exception& e) {
        result.Errors << QString::fromLocal8Bit(e.what());
    }
    return result;
}

} // namespace quillet

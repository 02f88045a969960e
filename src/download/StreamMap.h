#pragma once

// The stream map: the site's info text lists a video's streams in its parameter
// "url_encoded_fmt_stream_map". A fixed script reads it and echoes one stream line per stream,
// "<format>[url&signature=sig]", joined by "<br>"; ParseStreamLines puts the lines into the
// stream URL table.

#include "Quality.h"

#include <QString>
#include <QStringList>
#include <stdexcept>

namespace quillet {

// The script template: 59 lines, the info text's place marked by "%get_video_info" inside a
// single-quoted string literal on line 2.
QStringList StreamMapScriptTemplate();

// The text as the body of a single-quoted script string: backslash, quote, line breaks and
// other control characters are written as escapes, so that any text stays one string value.
// A form-encoded text holds none of them and comes out unchanged.
QString EscapeScriptString(const QString& text);

// The template with every "%get_video_info" replaced by the escaped info text.
QStringList FillStreamMapScript(const QString& infoText);

// What the script made of one info text: the stream URL table and the script's errors
// ("Error: Line number N, description"), empty when it ran cleanly.
struct TStreamMapResult {
    TStreamUrlTable Table;
    QStringList Errors;
};

// Fills the template with the info text and runs it in an engine of its own whose only named
// item is "Host" (its Echo and Alert texts go to ParseStreamLines). Touches nothing shared, so
// it may run on any thread; its time and memory grow in proportion to the info text.
TStreamMapResult RunStreamMapScript(const QString& infoText);

// A stream line whose format number is not an integer.
class EStreamLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses the script's output into the table: each "<br>"-separated item gives a format number
// (between "<" and ">") and a URL (between "[" and "]"); a known number's slot takes the URL
// (the last item of a number wins), other numbers are ignored. An item whose number is not an
// integer throws EStreamLineError; the items before it have filled their slots.
void ParseStreamLines(const QString& text, TStreamUrlTable& table);

} // namespace quillet

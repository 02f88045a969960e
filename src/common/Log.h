#pragma once

#include <QString>

#include <functional>

namespace quillet {

// The program's log: lines for the user's log window. Engine and subsystem code calls
// AppendLog on the window thread; the window installs the sink that shows the lines.
// Without a sink (command-line use, tests) lines go to standard error.
using LogSink = std::function<void(const QString&)>;
void SetLogSink(LogSink sink);
void AppendLog(const QString& line);

} // namespace quillet

/*
 * One process-wide sink: AppendLog hands each line to it, or writes the line to standard error
 * while none is set.
 */
#include "Log.h"

#include <cstdio>

namespace quillet {

namespace {
LogSink& sinkRef() {
    static LogSink sink;
    return sink;
}
} // namespace

void SetLogSink(LogSink sink) { sinkRef() = std::move(sink); }

void AppendLog(const QString& line) {
    if (sinkRef()) {
        sinkRef()(line);
        return;
    }
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

} // namespace quillet

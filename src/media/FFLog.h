#pragma once

#include "FFBase.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>

// Message levels of the engine, in the order of FFmpeg's AV_LOG_* numbers.
enum TLogLevel : int {
    llQuiet,   // -8
    llPanic,   // 0
    llFatal,   // 8
    llError,   // 16
    llWarning, // 24
    llInfo,    // 32
    llVerbose, // 40
    llDebug,   // 48
};

int LogLevelToFFmpeg(TLogLevel level);
TLogLevel LogLevelFromFFmpeg(int ffmpegLevel);

// The handler receives its own copies of everything; it may keep them. A line queued for the
// main thread may reach the handler after its sender is gone: the sender is an identity
// there, not an object to call.
using TLogEvent = std::function<void(QObject* sender, uint32_t threadId, TLogLevel level,
                                     const QString& message)>;

struct TLogSink;

// Collects FFmpeg's log output and the engine components' messages and hands them, line by
// line, to OnLog. Only one logger exists at a time; it is the engine logger.
//
// Threads: any thread may log. With TriggerEventInMainThread (the default) OnLog runs on the
// main thread: a line logged there is delivered at once; a line of another thread joins a
// bounded queue and the logging thread goes on without waiting. The main thread delivers the
// queue in order as soon as it handles its events. When the queue is full (a flood of FFmpeg
// lines the main thread cannot keep up with) further lines are counted, not kept, and one
// line "N lines left out: ..." follows the kept ones; errors have a reserve beyond the bound.
// Without TriggerEventInMainThread OnLog runs on the logging thread itself.
class TFFLogger : public TFFBaseComponent {
    Q_OBJECT
    Q_PROPERTY(bool TriggerEventInMainThread READ TriggerEventInMainThread WRITE
                   SetTriggerEventInMainThread)
public:
    // Throws std::runtime_error("Allow creating only one instance of TFFLogger.") when a
    // logger created by the program exists already. An auto-created one is replaced.
    explicit TFFLogger(QObject* owner = nullptr);
    ~TFFLogger() override;

    bool TriggerEventInMainThread() const;
    void SetTriggerEventInMainThread(bool on);

    TLogLevel LogLevel() const { return FLogLevel.load(); }
    void SetLogLevel(TLogLevel level);
    // "quiet" ... "debug" (any case) or a decimal FFmpeg level number; anything else throws
    // std::invalid_argument.
    void SetLogLevelByName(const QString& name);

    void SetOnLog(TLogEvent handler);
    bool AutoCreated() const { return FAutoCreated; }

    // The engine components' own messages. A message passes when its level is at most
    // LogLevel; one at llVerbose passes whenever LogLevel is not llQuiet.
    void LogText(QObject* sender, TLogLevel level, const QString& text);
    void LogFormat(QObject* sender, TLogLevel level, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

private:
    friend TFFLogger* EngineLogger();
    friend void InstallEngineLogCallback();
    TFFLogger(QObject* owner, bool autoCreated);

    bool Passes(TLogLevel level) const;
    void ApplyLogLevel();

    std::shared_ptr<TLogSink> FSink;
    std::atomic<TLogLevel> FLogLevel{llInfo}; // read by any thread that logs
    bool FAutoCreated = false;
};

// The logger the engine reports to; creates an ownerless one when none exists.
TFFLogger* EngineLogger();

// Installs the FFmpeg log callback and applies the engine logger's level (the loader calls it
// once libavutil is resolved); the removal puts FFmpeg's default callback back.
void InstallEngineLogCallback();
void RemoveEngineLogCallback();

// The callback handed to av_log_set_callback.
void EngineLogCallback(void* avcl, int level, const char* format, va_list args);

// The FFmpeg-side threshold: messages above it are dropped before any work is done.
int EngineLogThreshold();

// The last error FFmpeg logged on this thread for the given context (a codec, format or
// filter context) since the last call, without its trailing line break; empty when there was
// none. FFmpeg's return codes only say "invalid argument" where its log says why.
QString TakeEngineError(const void* context);

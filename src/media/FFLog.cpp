#include "FFLog.h"

#include "FFFunctions.h"
#include "FFThread.h"
#include "Handover.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

// One line waiting for the main thread.
struct TQueuedLine {
    QObject* Sender; // null: the logger itself, resolved when the line is delivered
    uint32_t ThreadId;
    TLogLevel Level;
    QString Text;
};

// What an event needs after its logger may have gone: the handler, the delivery mode, whether
// the logger is still alive, and the lines that wait for the main thread. Shared between the
// logger and any thread that is about to deliver a line to it.
//
// Threads: any thread that logs appends to Queue (never waiting for the main thread); the main
// thread takes the queue over in DrainQueue, posted by the append that found no drain pending.
struct TLogSink {
    std::mutex Mutex; // guards Handler, Owner
    TLogEvent Handler;
    TFFLogger* Owner = nullptr;
    std::atomic<bool> TriggerInMainThread{true};

    // Bounds of the queue: a flood of lines (FFmpeg at debug level logs per packet) waits in
    // at most this many lines and characters; further lines are counted, not kept, and the
    // count is delivered after the kept lines as one line of its own. Errors get a reserve of
    // their own beyond the bound, so that a flood of chatter does not hide why a task failed.
    static constexpr size_t kMaxLines = 10000;
    static constexpr size_t kMaxChars = 2 * 1024 * 1024;
    static constexpr size_t kErrorReserve = 1000;

    std::mutex QueueMutex; // guards Queue, QueuedChars, Dropped*, DrainPosted
    std::deque<TQueuedLine> Queue;
    size_t QueuedChars = 0;
    int64_t Dropped = 0;              // lines left out since the last drain
    TLogLevel DroppedLevel = llDebug; // the most severe of them
    uint32_t DroppedThread = 0;       // the thread of the last of them
    bool DrainPosted = false;         // a drain is queued to the main thread and has not begun
};

namespace {

// The engine logger, replaced only on the thread that creates or destroys loggers.
std::mutex gEngineMutex; // guards gEngineLogger, gEngineSink
TFFLogger* gEngineLogger = nullptr;
std::shared_ptr<TLogSink> gEngineSink;
// The logger EngineLogger makes when the program has none: one for the whole process, made on
// first use and taken up again whenever no logger of the program exists. It is never deleted,
// since another thread may still hold the pointer EngineLogger gave it.
TFFLogger* gAutoLogger = nullptr;

std::atomic<int> gThreshold{AV_LOG_INFO};

// Line assembly state of the FFmpeg callback, guarded by gCallbackMutex.
std::mutex gCallbackMutex;
std::unordered_map<uint32_t, std::string> gPending; // a thread's line without its line feed
// A line still without its line feed is handed on as a line of its own once it holds this
// much: a caller that logs piece after piece and never ends the line (a hex dump gone wrong, a
// damaged file's endless chatter) must not grow the buffer without bound.
constexpr size_t kMaxPendingChars = 64 * 1024;
std::string gLastRecorded;
int gRepeatCount = 0;

std::shared_ptr<TLogSink> CurrentSink() {
    std::lock_guard<std::mutex> lock(gEngineMutex);
    return gEngineSink;
}

bool OnMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Calls the sink's handler right here. Sender null means the logger itself.
void Deliver(const std::shared_ptr<TLogSink>& sink, QObject* sender, uint32_t threadId,
             TLogLevel level, const QString& text) {
    TLogEvent handler;
    QObject* from = sender;
    {
        std::lock_guard<std::mutex> lock(sink->Mutex);
        handler = sink->Handler;
        if (!from)
            from = sink->Owner;
    }
    // Exceptions of the handler end here: a log line must never break the engine.
    if (handler) {
        try {
            handler(from, threadId, level, text);
        } catch (...) {
        }
    }
}

// Main thread: delivers every queued line in the order they were queued, then the count of
// the lines left out when the queue was full.
void DrainQueue(const std::shared_ptr<TLogSink>& sink) {
    std::deque<TQueuedLine> lines;
    int64_t dropped;
    TLogLevel droppedLevel;
    uint32_t droppedThread;
    {
        std::lock_guard<std::mutex> lock(sink->QueueMutex);
        lines.swap(sink->Queue);
        sink->QueuedChars = 0;
        dropped = sink->Dropped;
        droppedLevel = sink->DroppedLevel;
        droppedThread = sink->DroppedThread;
        sink->Dropped = 0;
        sink->DroppedLevel = llDebug;
        sink->DrainPosted = false;
    }
    for (const TQueuedLine& line : lines)
        Deliver(sink, line.Sender, line.ThreadId, line.Level, line.Text);
    if (dropped > 0)
        Deliver(sink, nullptr, droppedThread, droppedLevel,
                QStringLiteral("%1 lines left out: the engine logged faster than they could "
                               "be shown")
                    .arg(dropped));
}

// Any thread but the main one: queues the line for the main thread and returns at once.
void Enqueue(const std::shared_ptr<TLogSink>& sink, QCoreApplication* app, QObject* sender,
             uint32_t threadId, TLogLevel level, const QString& text) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(sink->QueueMutex);
        const size_t size = sink->Queue.size();
        const size_t chars = sink->QueuedChars + static_cast<size_t>(text.size());
        const bool fits = size < TLogSink::kMaxLines && chars <= TLogSink::kMaxChars;
        const bool reserve = level <= llError &&
                             size < TLogSink::kMaxLines + TLogSink::kErrorReserve &&
                             chars <= TLogSink::kMaxChars + TLogSink::kErrorReserve * 2048;
        if (fits || reserve) {
            sink->Queue.push_back({sender, threadId, level, text});
            sink->QueuedChars = chars;
        } else {
            ++sink->Dropped;
            sink->DroppedLevel = std::min(sink->DroppedLevel, level);
            sink->DroppedThread = threadId;
        }
        post = !sink->DrainPosted;
        sink->DrainPosted = true;
    }
    if (post)
        InvokeLater(app, [sink] { DrainQueue(sink); });
}

// Raises OnLog for one line. With TriggerEventInMainThread the handler runs on the main
// thread: a line logged there is delivered at once, a line of any other thread is queued and
// delivered in order when the main thread gets to it, while the logging thread goes on (the
// engine never waits for the window).
void Raise(const std::shared_ptr<TLogSink>& sink, QObject* sender, uint32_t threadId,
           TLogLevel level, const QString& text) {
    QCoreApplication* app = QCoreApplication::instance();
    if (sink->TriggerInMainThread.load() && app && !OnMainThread())
        Enqueue(sink, app, sender, threadId, level, text);
    else
        Deliver(sink, sender, threadId, level, text);
}

bool HasHandler(const std::shared_ptr<TLogSink>& sink) {
    if (!sink)
        return false;
    std::lock_guard<std::mutex> lock(sink->Mutex);
    return static_cast<bool>(sink->Handler);
}

QString AddressText(const void* address) {
    return QString::asprintf("%0*" PRIXPTR, static_cast<int>(sizeof(void*) * 2),
                             reinterpret_cast<uintptr_t>(address));
}

// "[parent @ address] [name @ address]" for a context with an AVClass, as FFmpeg prints it
// but without the trailing space after the context's own part.
std::string Prefix(void* avcl) {
    if (!avcl)
        return {};
    const AVClass* cls = *static_cast<const AVClass**>(avcl);
    if (!cls)
        return {};
    QString prefix;
    if (cls->version > 0x320F02 && cls->parent_log_context_offset) {
        void* parent =
            *reinterpret_cast<void**>(static_cast<uint8_t*>(avcl) + cls->parent_log_context_offset);
        if (parent) {
            const AVClass* parentClass = *static_cast<const AVClass**>(parent);
            if (parentClass && parentClass->item_name)
                prefix += QStringLiteral("[%1 @ %2] ")
                              .arg(QString::fromUtf8(parentClass->item_name(parent)),
                                   AddressText(parent));
        }
    }
    const char* name = cls->item_name ? cls->item_name(avcl) : "";
    prefix += QStringLiteral("[%1 @ %2]").arg(QString::fromUtf8(name), AddressText(avcl));
    return prefix.toStdString();
}

// Formats into a 2048-byte buffer and, when the text does not fit, into larger ones (2048
// bytes more each time) until it does: a message is never cut.
std::string FormatMessage(const char* format, va_list args) {
    std::vector<char> buffer(2048, '\0');
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.assign(buffer.size() + 2048, '\0');
    }
}

struct TLine {
    int FFLevel;
    std::string Text;
};

} // namespace

int LogLevelToFFmpeg(TLogLevel level) {
    return (static_cast<int>(level) - 1) * 8;
}

TLogLevel LogLevelFromFFmpeg(int ffmpegLevel) {
    int ordinal = ffmpegLevel / 8 + 1; // C++ division truncates toward zero
    if (ordinal < llQuiet)
        ordinal = llQuiet;
    if (ordinal > llDebug)
        ordinal = llDebug;
    return static_cast<TLogLevel>(ordinal);
}

int EngineLogThreshold() {
    return gThreshold.load();
}

TFFLogger::TFFLogger(QObject* owner) : TFFLogger(owner, false) {}

TFFLogger::TFFLogger(QObject* owner, bool autoCreated)
    : TFFBaseComponent(owner), FSink(std::make_shared<TLogSink>()), FAutoCreated(autoCreated) {
    FSink->Owner = this;
    FLogLevel = LogLevelFromFFmpeg(gThreshold.load());
    if (autoCreated)
        return; // EngineLogger registers it
    std::lock_guard<std::mutex> lock(gEngineMutex);
    if (gEngineLogger && !gEngineLogger->FAutoCreated)
        throw std::runtime_error("Allow creating only one instance of TFFLogger.");
    // A replaced auto-created logger stays in gAutoLogger, silent, until it is needed again.
    gEngineLogger = this;
    gEngineSink = FSink;
}

TFFLogger::~TFFLogger() {
    {
        std::lock_guard<std::mutex> lock(gEngineMutex);
        if (gEngineLogger == this) {
            gEngineLogger = nullptr;
            gEngineSink.reset();
        }
    }
    std::lock_guard<std::mutex> lock(FSink->Mutex);
    FSink->Handler = nullptr;
    FSink->Owner = nullptr;
}

TFFLogger* EngineLogger() {
    std::lock_guard<std::mutex> lock(gEngineMutex);
    if (!gEngineLogger) {
        if (!gAutoLogger) {
            gAutoLogger = new TFFLogger(nullptr, true);
        } else {
            // Taken up again as it was first made: no handler, lines to the main thread and
            // the level FFmpeg is at.
            gAutoLogger->SetOnLog(nullptr);
            gAutoLogger->SetTriggerEventInMainThread(true);
            gAutoLogger->FLogLevel = LogLevelFromFFmpeg(gThreshold.load());
        }
        gEngineLogger = gAutoLogger;
        gEngineSink = gEngineLogger->FSink;
    }
    return gEngineLogger;
}

bool TFFLogger::TriggerEventInMainThread() const {
    return FSink->TriggerInMainThread.load();
}

void TFFLogger::SetTriggerEventInMainThread(bool on) {
    FSink->TriggerInMainThread.store(on);
}

void TFFLogger::SetLogLevel(TLogLevel level) {
    if (level == FLogLevel.load())
        return;
    FLogLevel = level;
    ApplyLogLevel();
}

void TFFLogger::ApplyLogLevel() {
    if (FF.av_log_set_level) {
        gThreshold.store(LogLevelToFFmpeg(FLogLevel.load()));
        FF.av_log_set_level(gThreshold.load());
    }
}

void TFFLogger::SetLogLevelByName(const QString& name) {
    static const struct {
        const char* Name;
        int Level;
    } kNames[] = {{"quiet", -8},   {"panic", 0}, {"fatal", 8},    {"error", 16},
                  {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
    for (const auto& entry : kNames) {
        if (name.compare(QLatin1String(entry.Name), Qt::CaseInsensitive) == 0) {
            SetLogLevel(LogLevelFromFFmpeg(entry.Level));
            return;
        }
    }
    bool ok = false;
    const int number = name.toInt(&ok, 10);
    if (!ok)
        throw std::invalid_argument(
            QStringLiteral("'%1' is not a valid integer value").arg(name).toStdString());
    SetLogLevel(LogLevelFromFFmpeg(number));
}

void TFFLogger::SetOnLog(TLogEvent handler) {
    std::lock_guard<std::mutex> lock(FSink->Mutex);
    FSink->Handler = std::move(handler);
}

bool TFFLogger::Passes(TLogLevel level) const {
    const TLogLevel threshold = FLogLevel.load();
    return level <= threshold || (level == llVerbose && threshold != llQuiet);
}

void TFFLogger::LogText(QObject* sender, TLogLevel level, const QString& text) {
    if (!Passes(level) || !HasHandler(FSink))
        return;
    Raise(FSink, sender ? sender : this, CurrentThreadId(), level, text);
}

void TFFLogger::LogFormat(QObject* sender, TLogLevel level, const char* format, ...) {
    if (!Passes(level) || !HasHandler(FSink))
        return;
    va_list args;
    va_start(args, format);
    const std::string text = FormatMessage(format, args);
    va_end(args);
    Raise(FSink, sender ? sender : this, CurrentThreadId(), level, QString::fromUtf8(text));
}

namespace {
// The last error logged on each thread, for the error text of the call that failed.
struct TLastEngineError {
    const void* Context = nullptr;
    std::string Text;
    bool Open = false; // the message's line has not ended yet
};
thread_local TLastEngineError tLastError;
constexpr int kErrorLevel = 16; // AV_LOG_ERROR
} // namespace

QString TakeEngineError(const void* context) {
    TLastEngineError& last = tLastError;
    QString text;
    if (context && last.Context == context)
        text = QString::fromUtf8(last.Text).trimmed();
    last = {};
    return text;
}

void EngineLogCallback(void* avcl, int level, const char* format, va_list args) {
    if (level >= 0)
        level &= 0xff; // FFmpeg may carry colour bits above the level
    if (level >= 0 && level <= kErrorLevel && avcl) {
        // Noted whatever the log level shown, on this thread only: no lock needed.
        TLastEngineError& last = tLastError;
        const std::string piece = FormatMessage(format, args);
        if (last.Open && last.Context == avcl)
            last.Text += piece;
        else
            last = {avcl, piece, false};
        last.Open = !piece.empty() && piece.back() != '\n';
    }
    if (level > gThreshold.load())
        return;

    const uint32_t threadId = CurrentThreadId();
    std::vector<TLine> lines;
    {
        std::lock_guard<std::mutex> lock(gCallbackMutex);
        const std::string prefix = Prefix(avcl);
        const std::string message = FormatMessage(format, args);

        std::string& pending = gPending[threadId];
        std::string recorded;
        if (!pending.empty()) {
            recorded = message;
            pending += message;
        } else {
            recorded = prefix + message;
            pending = recorded;
        }

        if (!recorded.empty() && recorded.back() == '\n' && recorded == gLastRecorded) {
            ++gRepeatCount;
            pending.resize(pending.size() - recorded.size());
        } else {
            if (gRepeatCount > 0) {
                lines.push_back(
                    {level, QString::asprintf("    Last message repeated %d times", gRepeatCount)
                                .toStdString()});
                gRepeatCount = 0;
            }
            gLastRecorded = recorded;
            size_t feed;
            while ((feed = pending.find('\n')) != std::string::npos) {
                lines.push_back({level, pending.substr(0, feed)});
                pending.erase(0, feed + 1);
            }
            if (pending.size() >= kMaxPendingChars) {
                lines.push_back({level, std::move(pending)});
                pending.clear();
            }
        }
        if (pending.empty())
            gPending.erase(threadId);
    }

    // Lines are raised after the lock is released: on the main thread the handler runs right
    // here, and it may itself log through FFmpeg.
    if (lines.empty())
        return;
    std::shared_ptr<TLogSink> sink = CurrentSink();
    if (!HasHandler(sink))
        return;
    for (const TLine& line : lines)
        Raise(sink, nullptr, threadId, LogLevelFromFFmpeg(line.FFLevel),
              QString::fromUtf8(line.Text));
}

void InstallEngineLogCallback() {
    if (!FF.av_log_set_callback)
        return;
    FF.av_log_set_callback(&EngineLogCallback);
    EngineLogger()->ApplyLogLevel();
}

void RemoveEngineLogCallback() {
    if (FF.av_log_set_callback && FF.av_log_default_callback)
        FF.av_log_set_callback(FF.av_log_default_callback);
}

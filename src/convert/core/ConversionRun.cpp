#include "ConversionRun.h"

#include "Handover.h"
#include "Log.h"
#include "OutputNames.h"
#include "Paths.h"
#include "Presets.h"
#include "UserFile.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>

namespace quillet {

// Lets the encoder's threads reach a run that may be going away. A handler announces itself
// in inFlight before it looks at abandoned; the destructor sets abandoned before it waits for
// inFlight to drop to 0 (both sequentially consistent), so either the handler sees the flag
// or the destructor waits for the handler.
struct TConversionRun::Guard {
    std::atomic<bool> abandoned{false};
    std::atomic<int> inFlight{0};
    std::atomic<int> handled{0}; // per-task terminations handled, read by the batch-end thread
};

namespace {

QString NamePart(const QString& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}
QString FolderPart(const QString& path) {
    return path.left(path.lastIndexOf('/') + 1);
}

struct InFlight {
    std::atomic<int>& count;
    explicit InFlight(std::atomic<int>& c) : count(c) { ++count; }
    ~InFlight() { --count; }
};

} // namespace

TRunInput TRunInput::From(const TInputItem& item) {
    return {item.fullPath, item.durationUs, item.width, item.height, item.aspectRatio};
}

QStringList ConversionListCaptions(bool join) {
    if (join)
        return {"Name", "Duration", "Width x Height", "Aspect Ratio", "Path"};
    return {"Name", "Duration", "Status", "Progress", "Path"};
}

QString FormatClockTime(int64_t ms) {
    if (ms < 0)
        ms = 0;
    const int64_t seconds = ms / 1000;
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>((seconds / 3600) % 24),
                             static_cast<long long>((seconds / 60) % 60),
                             static_cast<long long>(seconds % 60));
}

void TRunCounters::Reset() {
    finishedDuration = 0;
    succeeded = 0;
    handled = 0;
    errors.clear();
}

void TRunCounters::TaskSucceeded(int64_t durationUs) {
    ++succeeded;
    if (durationUs > 0)
        finishedDuration += durationUs;
}

TRunCounters::Times TRunCounters::TimesAt(int64_t elapsedMs, int64_t currentUs) const {
    Times t;
    t.elapsedMs = elapsedMs;
    const int64_t done = finishedDuration + std::max<int64_t>(currentUs, 0);
    if (done <= 0 || totalDuration <= 0)
        return t; // nothing to extrapolate from yet
    t.known = true;
    // In floating point: hours of media times hours of work overflow 64-bit integers.
    t.estimatedMs =
        static_cast<int64_t>(static_cast<double>(totalDuration) * static_cast<double>(elapsedMs) /
                             static_cast<double>(done));
    t.leftMs = std::max<int64_t>(t.estimatedMs - elapsedMs, 0);
    return t;
}

TConversionRun::TConversionRun(TFFEncoder& encoder, QObject* parent)
    : QObject(parent), m_encoder(encoder), m_guard(std::make_shared<Guard>()) {
    ResetStatus();
    std::shared_ptr<Guard> guard = m_guard;
    // Progress reports arrive on the main thread (the worker waits meanwhile).
    m_encoder.SetOnProgress([this, guard](QObject*, PProgressInfo info) {
        if (!guard->abandoned.load() && info)
            HandleProgress(*info);
    });
    m_encoder.SetOnTerminate([this, guard](QObject*, const TTerminateInfo& info) {
        InFlight flight(guard->inFlight);
        if (guard->abandoned.load())
            return;
        if (info.TaskIndex >= 0) {
            // One task at a time, on the main thread, and this thread waits for it.
            InvokeAndWait(this, [this, guard, info] {
                if (!guard->abandoned.load())
                    HandleTaskEnd(info);
            });
            return;
        }
        // The batch end: after every task's handling, which the encoder already orders; the
        // count guards that order here as well.
        while (!guard->abandoned.load() && guard->handled.load() < m_queuedTasks)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        InvokeAndWait(this, [this, guard] {
            if (!guard->abandoned.load())
                HandleBatchEnd();
        });
    });
}

TConversionRun::~TConversionRun() {
    m_encoder.SetOnProgress(nullptr);
    m_encoder.SetOnTerminate(nullptr);
    m_guard->abandoned = true;
    if (m_encoder.Working())
        m_encoder.StopTasks(true);
    // A termination thread may be waiting for this thread: let it through.
    while (m_guard->inFlight.load() > 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

QString TConversionRun::currentFileTitle() const {
    return m_join ? QStringLiteral("Output file:") : QStringLiteral("Current file:");
}

void TConversionRun::ResetStatus() {
    m_currentFile = QStringLiteral("...");
    m_progress = 0;
    m_currentTask = -1;
    m_elapsed = m_estimated = m_timeLeft = QStringLiteral("...");
}

void TConversionRun::Fail(const QString& line, const QString& item) {
    AppendLog(line);
    m_preparationErrors << line;
    m_failures.append({item, line});
    m_failureTasks.append(-1);
}

void TConversionRun::Begin(const QList<TRunInput>& inputs, const TSettings& settings, bool join) {
    if (processPendingEvents)
        processPendingEvents();
    m_join = join;
    m_rows.clear();
    m_preparationErrors.clear();
    m_failures.clear();
    m_failureTasks.clear();
    m_counters = TRunCounters();
    m_queuedTasks = 0;
    m_joinDoneUs = 0;
    m_guard->handled = 0;
    m_cancelRequested = false;
    ResetStatus();
    // What a killed run left in the folder goes; a file another run still writes stays.
    if (const int stale = TUserFile::RemoveStale(settings.outputFileDir); stale > 0)
        AppendLog(QStringLiteral("Removed %1 unfinished file(s) of an earlier run from %2")
                      .arg(stale)
                      .arg(settings.outputFileDir));
    m_preparing = true;
    m_pumpClock.start();
    try {
        if (join)
            PrepareJoin(inputs, settings);
        else
            PreparePerFile(inputs, settings);
    } catch (const std::exception& e) {
        // A busy encoder or missing media libraries: nothing of this run can start.
        Fail(QString::fromUtf8(e.what()));
        if (m_encoder.TaskCount() > 0 && !m_encoder.Working())
            m_encoder.ClearTasks();
        m_rows.clear();
    }
    m_preparing = false;
    // Every file given counts: those that could not be queued are failures with their reason
    // at the head of the error list.
    m_counters.totalFiles = join ? 1 : static_cast<int>(inputs.size());
    m_counters.errors = m_preparationErrors;
    if (m_cancelRequested) {
        // Cancelled while preparing: nothing starts, and every file that was not refused is
        // reported as cancelled.
        if (m_encoder.TaskCount() > 0 && !m_encoder.Working())
            m_encoder.ClearTasks();
        m_counters.cancelledRun = true;
        m_counters.cancelled =
            join
                ? 1
                : std::max(m_counters.totalFiles - static_cast<int>(m_preparationErrors.size()), 0);
        AppendLog(QStringLiteral("The conversion was cancelled."));
    }
    m_queuedTasks = m_encoder.Working() ? 0 : m_encoder.TaskCount();
    m_running = true;
    emit listReset();
    emit statusChanged();
    if (m_queuedTasks == 0) {
        // No task means no termination event: the run ends here, after the caller returns,
        // and the preparation's lines stand in for the error list.
        m_rows.clear();
        emit listReset();
        QMetaObject::invokeMethod(
            this, [this] { EndRun(m_counters.errors); }, Qt::QueuedConnection);
        return;
    }
    m_clock.start();
    const int parallel =
        join ? 1
             : (simultaneousTasks > 0 ? simultaneousTasks
                                      : SimultaneousConversions(settings.simultaneousConversions));
    m_encoder.StartTask(parallel);
}

// Lets the window (or the command line's interrupt watch) run every tenth of a second while
// the files are prepared; true once Cancel has been asked for.
bool TConversionRun::PumpDuringPreparation() {
    if (processPendingEvents && m_pumpClock.elapsed() >= preparationPumpMs) {
        processPendingEvents();
        m_pumpClock.restart();
    }
    return m_cancelRequested;
}

void TConversionRun::PreparePerFile(const QList<TRunInput>& inputs, const TSettings& settings) {
    TFFDecoder& probe = *m_encoder.Decoder();
    TOutputNameReserver names;
    for (const TRunInput& input : inputs) {
        if (PumpDuringPreparation())
            return;
        if (!probe.OpenMedia(input.path, QString())) {
            Fail(QStringLiteral("File load error: ") + probe.LastErrorText(), input.path);
            continue;
        }
        QString error;
        const std::optional<TOutputOptions> output =
            BuildFileOutputOptions(settings, probe, names, &error);
        if (!output) {
            Fail(QStringLiteral("Cannot do convert, error: ") + error, input.path);
            probe.CloseMedia();
            continue;
        }
        const TInputOptions in = BuildInputOptions(probe);
        const int task = m_encoder.AddTask(in.FileName.isEmpty() ? input.path : in.FileName, in);
        if (task < 0) {
            Fail(QStringLiteral("Adding file error: ") + m_encoder.LastErrorText(), input.path);
        } else if (m_encoder.SetOutputFile(task, output->FileName, *output)) {
            TFileStreamInfo file;
            probe.GetFileInfo(file);
            const int64_t duration = file.Duration < 0 ? -1 : file.Duration;
            m_rows.append({NamePart(input.path), DurationText(duration),
                           QString::fromLatin1(kStatusWaiting), QString(), FolderPart(input.path),
                           duration, output->FileName});
            if (duration > 0)
                m_counters.totalDuration += duration;
            AppendLog(QStringLiteral("File has been added to convert list."));
        } else {
            const QString reason = m_encoder.LastErrorText();
            m_encoder.RemoveTask(task);
            Fail(QStringLiteral("Cannot do convert, error: ") + reason, input.path);
        }
        probe.CloseMedia();
    }
}

void TConversionRun::PrepareJoin(const QList<TRunInput>& inputs, const TSettings& settings) {
    const TPresetIdentity id = PresetIdentityOf(settings);
    const QString folder = WithTrailingSeparator(settings.outputFileDir);
    TOutputNameReserver names;
    QString error;
    const std::optional<QString> outputName = JoinOutputFileName(id, folder, names, &error);
    for (const TRunInput& input : inputs) {
        if (PumpDuringPreparation())
            return;
        const TInputOptions options;
        const bool added = m_encoder.TaskCount() > 0
                               ? m_encoder.AddInputFile(0, input.path, options)
                               : m_encoder.AddTask(input.path, options) >= 0;
        if (!added) {
            Fail(QStringLiteral("Adding file error: ") + m_encoder.LastErrorText(), input.path);
            continue;
        }
        const int64_t duration = input.durationUs < 0 ? -1 : input.durationUs;
        m_rows.append({NamePart(input.path), DurationText(duration),
                       QStringLiteral("%1x%2").arg(input.width).arg(input.height),
                       QString::number(static_cast<double>(input.aspectRatio), 'g', 15),
                       outputName.value_or(QString()), duration, outputName.value_or(QString())});
        if (duration > 0)
            m_counters.totalDuration += duration;
        AppendLog(QStringLiteral("File has been added to convert list."));
    }
    if (m_encoder.TaskCount() == 0)
        return;
    if (!outputName) {
        m_encoder.RemoveTask(0);
        Fail(QStringLiteral("Cannot do convert, error: ") + error, outputName.value_or(QString()));
        return;
    }
    if (!m_encoder.SetOutputFile(0, *outputName, BuildJoinOutputOptions(settings))) {
        const QString reason = m_encoder.LastErrorText();
        m_encoder.RemoveTask(0);
        Fail(QStringLiteral("Cannot do convert, error: ") + reason, *outputName);
    }
}

void TConversionRun::Cancel() {
    if (m_preparing) {
        m_cancelRequested = true; // seen by the preparation when this event returns
        return;
    }
    if (!m_running || !m_encoder.Working())
        return;
    if (m_counters.handled < m_queuedTasks) {
        m_counters.cancelledRun = true;
        AppendLog(QStringLiteral("The conversion was cancelled."));
    }
    m_encoder.StopTasks(true);
}

QList<int> TConversionRun::runningRows() const {
    QList<int> rows;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].running)
            rows << i;
    }
    return rows;
}

// The current file text, the overall bar and the times, from the finished files and how far
// the running ones have come.
void TConversionRun::UpdateOverall(int64_t elapsedMs) {
    int64_t current = 0;
    if (m_join) {
        current = m_joinDoneUs;
    } else {
        const QList<int> running = runningRows();
        for (int r : running)
            current += m_rows[r].doneUs;
        if (running.size() == 1) {
            const TRunRow& row = m_rows[running.first()];
            m_currentFile = WithTrailingSeparator(row.path) + row.name;
        } else if (running.size() > 1) {
            QStringList names;
            for (int r : running)
                names << m_rows[r].name;
            m_currentFile =
                QStringLiteral("%1 files: %2").arg(running.size()).arg(names.join(", "));
        }
    }
    if (m_counters.totalDuration > 0) {
        const int64_t done = m_counters.finishedDuration + current;
        m_progress =
            static_cast<int>(std::clamp<int64_t>(done * 100 / m_counters.totalDuration, 0, 100));
    } else if (m_queuedTasks > 0) {
        // No duration known at all: the share of the files that have ended.
        m_progress = m_counters.handled * 100 / m_queuedTasks;
    }
    const TRunCounters::Times times = m_counters.TimesAt(elapsedMs, current);
    m_elapsed = FormatClockTime(times.elapsedMs);
    m_estimated = times.known ? FormatClockTime(times.estimatedMs) : QStringLiteral("...");
    m_timeLeft = times.known ? FormatClockTime(times.leftMs) : QStringLiteral("...");
}

void TConversionRun::HandleProgress(const TProgressInfo& info) {
    if (!m_running)
        return;
    const int t = info.TaskIndex;
    const bool haveRow = t >= 0 && t < m_rows.size();
    m_currentTask = t;
    if (m_join) {
        m_joinDoneUs = std::max<int64_t>(info.CurrentDuration, 0);
        if (haveRow)
            m_currentFile = m_rows[t].path;
    } else if (haveRow) {
        TRunRow& row = m_rows[t];
        row.running = true;
        row.doneUs = std::max<int64_t>(info.CurrentDuration, 0);
        if (info.TotalDuration > 0) {
            const int64_t percent =
                std::clamp<int64_t>(info.CurrentDuration * 100 / info.TotalDuration, 0, 100);
            row.fourth = QString::number(percent) + QLatin1Char('%');
            row.third = QString::fromLatin1(kStatusConverting);
        } else {
            row.fourth = QStringLiteral("N/A");
        }
        emit rowChanged(t);
    }
    UpdateOverall(m_clock.elapsed());
    emit statusChanged();
}

void TConversionRun::HandleTaskEnd(const TTerminateInfo& info) {
    const int t = info.TaskIndex;
    const bool haveRow = !m_join && t >= 0 && t < m_rows.size();
    if (info.Finished && !info.OutputFileName.isEmpty()) {
        // The name chosen when queuing may have been taken by another program meanwhile:
        // what is shown and handed on is the name the file actually got.
        for (int i = 0; i < m_rows.size(); ++i) {
            if ((m_join || i == t) && m_rows[i].output != info.OutputFileName) {
                if (i == t || (m_join && i == 0))
                    AppendLog(QStringLiteral("\"%1\" was taken meanwhile; saved as \"%2\"")
                                  .arg(m_rows[i].output, info.OutputFileName));
                m_rows[i].output = info.OutputFileName;
                if (m_join)
                    m_rows[i].path = info.OutputFileName;
            }
        }
    }
    if (haveRow) {
        m_rows[t].running = false;
        m_rows[t].doneUs = 0;
    }
    // A task that did not finish and raised no error was stopped (or never started) by
    // Cancel; after a cancel, every task that did not finish counts as cancelled.
    const bool cancelled = !info.Finished && (!info.ErrorOccurred || m_counters.cancelledRun);
    if (info.Finished) {
        // A join run's one task carries the sum of its inputs.
        m_counters.TaskSucceeded(m_join ? m_counters.totalDuration
                                        : (haveRow ? m_rows[t].durationUs : -1));
        if (m_join)
            m_joinDoneUs = 0;
        if (haveRow) {
            m_rows[t].fourth = QStringLiteral("100%");
            m_rows[t].third = QString::fromLatin1(kStatusFinished);
        }
    } else if (cancelled) {
        ++m_counters.cancelled;
        m_counters.cancelledRun = true;
        if (haveRow)
            m_rows[t].third = QString::fromLatin1(kStatusCancelled);
    } else if (haveRow) {
        m_rows[t].third = QString::fromLatin1(kStatusFailed);
    }
    if (!info.Finished) {
        // The summary names the file: the input of a per-file task, the output of a join.
        QString item;
        if (haveRow)
            item = WithTrailingSeparator(m_rows[t].path) + m_rows[t].name;
        else if (m_join && !m_rows.isEmpty())
            item = m_rows.first().output;
        // Kept in the list's order, whatever order a cancel ends the tasks in; the files that
        // could not be queued come first.
        qsizetype at = m_failures.size();
        while (at > 0 && m_failureTasks[at - 1] > t)
            --at;
        // A task stopped by Cancel ends with the engine's own stop error ("Immediate exit
        // requested"); it was cancelled, and says so, not that it failed.
        m_failures.insert(at, {item, cancelled ? QStringLiteral("the conversion was cancelled")
                                     : !info.ErrorMessage.isEmpty()
                                         ? info.ErrorMessage
                                         : QStringLiteral("the conversion failed")});
        m_failureTasks.insert(at, t);
    }
    ++m_counters.handled;
    if (info.ErrorOccurred && !cancelled)
        m_counters.errors << QStringLiteral("File (%1): %2").arg(t).arg(info.ErrorMessage);
    m_guard->handled = m_counters.handled;
    if (haveRow)
        emit rowChanged(t);
    UpdateOverall(m_clock.elapsed());
    emit statusChanged();
}

void TConversionRun::HandleBatchEnd() {
    // The encoder marks the batch as over just after it hands over the batch end; give it
    // that moment before its tasks are freed.
    for (int attempt = 0;; ++attempt) {
        try {
            m_encoder.ClearTasks();
            break;
        } catch (const EEncoderError&) {
            if (attempt >= 500)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EndRun(m_counters.errors);
}

void TConversionRun::EndRun(const QStringList& errors) {
    m_currentFile = QStringLiteral("...");
    m_progress = 0;
    m_running = false;
    emit statusChanged();
    emit runEnded(m_counters.totalFiles, m_counters.succeeded, errors);
}

} // namespace quillet

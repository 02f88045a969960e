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
#include <mutex>

namespace quillet {

// Lets the encoder's event thread reach a run that may be going away. The termination handler
// holds mutex while it looks at abandoned and queues its call to the main thread; the
// destructor sets abandoned under mutex, so after that no handler touches the run. The
// handler never waits for the main thread, so the destructor never waits long.
struct TConversionRun::Guard {
    std::mutex mutex;
    bool abandoned = false; // guarded by mutex
};

namespace {

QString NamePart(const QString& path) {
    return path.mid(path.lastIndexOf('/') + 1);
}
QString FolderPart(const QString& path) {
    return path.left(path.lastIndexOf('/') + 1);
}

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
    notes.clear();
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
    // Progress reports arrive on the main thread, through the encoder's coalesced queued call
    // (a busy main thread sees each task's latest report; the workers never wait for it).
    m_encoder.SetOnProgress([this](QObject*, PProgressInfo info) {
        if (info)
            HandleProgress(*info);
    });
    // Terminations come on the encoder's event thread, in the order the tasks ended, the batch
    // end last: each is queued to the main thread, which handles them in that order. A task's
    // last progress report was queued before its end, so it is handled first.
    std::shared_ptr<Guard> guard = m_guard;
    m_encoder.SetOnTerminate([this, guard](QObject*, const TTerminateInfo& info) {
        std::lock_guard<std::mutex> lock(guard->mutex);
        if (guard->abandoned)
            return;
        if (info.TaskIndex >= 0)
            InvokeLater(this, [this, info] { HandleTaskEnd(info); });
        else
            InvokeLater(this, [this] { HandleBatchEnd(); });
    });
}

TConversionRun::~TConversionRun() {
    m_encoder.SetOnProgress(nullptr);
    m_encoder.SetOnTerminate(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_guard->mutex);
        m_guard->abandoned = true;
    }
    // A preparation going on stops before its next file; the tasks it queued go with it.
    m_stopPreparation = true;
    if (m_preparation.joinable()) {
        m_preparation.join();
        if (m_encoder.TaskCount() > 0 && !m_encoder.Working())
            m_encoder.ClearTasks();
    }
    // Calls already queued to this thread are skipped once the run is gone.
    if (m_encoder.Working())
        m_encoder.StopTasks(true);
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

// What the preparation thread hands to the main thread when it is done.
struct TConversionRun::Prepared {
    QList<TRunRow> rows;
    int64_t totalDuration = 0; // sum of the known durations of the queued files
    QStringList errors;        // lines of the files that could not be queued
    TRunFailures failures;     // the same files with their reasons
    bool aborted = false;      // nothing of the run can start (a busy encoder, no libraries)
};

// Preparation thread: the line goes to the log (on the main thread, in order, before the end of
// the preparation is handled there), to the preparation's error lines and, with item (the
// input's path), to the failures.
void TConversionRun::Fail(Prepared& prepared, const QString& line, const QString& item) {
    Log(line);
    prepared.errors << line;
    prepared.failures.append({item, line});
}

// Any thread: a line for the run's log, written on the main thread.
void TConversionRun::Log(const QString& line) {
    InvokeLater(this, [line] { AppendLog(line); });
}

void TConversionRun::Begin(const QList<TRunInput>& inputs, const TSettings& settings, bool join) {
    if (m_preparing)
        return; // one preparation at a time; the one going on ends with its own runEnded
    m_join = join;
    m_rows.clear();
    m_preparationErrors.clear();
    m_failures.clear();
    m_failureTasks.clear();
    m_counters = TRunCounters();
    m_queuedTasks = 0;
    m_joinDoneUs = 0;
    m_cancelRequested = false;
    m_stopPreparation = false;
    m_simultaneousSetting = settings.simultaneousConversions;
    ResetStatus();
    m_preparing = true;
    emit listReset();
    emit statusChanged();
    // Opening every file, building its options and the trial opening of its output run on a
    // thread of their own: the window stays live meanwhile, and Cancel is seen between two
    // files. The encoder is left to that thread until FinishPreparation; the main thread calls
    // none of its operations meanwhile. Nothing there waits for the main thread.
    const int files = static_cast<int>(inputs.size());
    m_preparation = std::thread([this, inputs, settings, join, files] {
        auto prepared = std::make_shared<Prepared>();
        // What a killed run left in the folder goes; a file another run still writes stays.
        if (const int stale = TUserFile::RemoveStale(settings.outputFileDir); stale > 0)
            Log(QStringLiteral("Removed %1 unfinished file(s) of an earlier run from %2")
                    .arg(stale)
                    .arg(settings.outputFileDir));
        try {
            if (join)
                PrepareJoin(*prepared, inputs, settings);
            else
                PreparePerFile(*prepared, inputs, settings);
        } catch (const std::exception& e) {
            // A busy encoder or missing media libraries: nothing of this run can start.
            Fail(*prepared, QString::fromUtf8(e.what()));
            prepared->aborted = true;
        }
        InvokeLater(this, [this, prepared, files] { FinishPreparation(*prepared, files); });
    });
}

// Main thread: takes over what the preparation made, and starts the encoder.
void TConversionRun::FinishPreparation(Prepared& prepared, int files) {
    if (m_preparation.joinable())
        m_preparation.join(); // it handed this call over as its last step
    m_preparing = false;
    m_rows = std::move(prepared.rows);
    m_counters.totalDuration = prepared.totalDuration;
    m_preparationErrors = prepared.errors;
    m_failures = prepared.failures;
    for (qsizetype i = 0; i < m_failures.size(); ++i)
        m_failureTasks.append(-1);
    if (prepared.aborted) {
        if (m_encoder.TaskCount() > 0 && !m_encoder.Working())
            m_encoder.ClearTasks();
        m_rows.clear();
    }
    const bool join = m_join;
    // Every file given counts: those that could not be queued are failures with their reason
    // at the head of the error list.
    m_counters.totalFiles = join ? 1 : files;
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
        // No task means no termination event: the run ends here, after this call returns,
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
                                      : SimultaneousConversions(m_simultaneousSetting));
    m_encoder.StartTask(parallel);
}

// Preparation thread. Opens each file with a probe of its own (the encoder's probe belongs to
// the main thread), builds its options and queues its task.
void TConversionRun::PreparePerFile(Prepared& prepared, const QList<TRunInput>& inputs,
                                    const TSettings& settings) {
    TFFDecoder probe;
    TOutputNameReserver names;
    for (qsizetype index = 0; index < inputs.size(); ++index) {
        const TRunInput& input = inputs[index];
        if (m_stopPreparation.load())
            return;
        if (!probe.OpenMedia(input.path, QString())) {
            Fail(prepared, QStringLiteral("File load error: ") + probe.LastErrorText(), input.path);
            continue;
        }
        QString error;
        const std::optional<TOutputOptions> output =
            BuildFileOutputOptions(settings, probe, names, &error);
        if (!output) {
            Fail(prepared, QStringLiteral("Cannot do convert, error: ") + error, input.path);
            probe.CloseMedia();
            continue;
        }
        const TInputOptions in = BuildInputOptions(probe);
        const int task = m_encoder.AddTask(in.FileName.isEmpty() ? input.path : in.FileName, in);
        if (task < 0) {
            Fail(prepared, QStringLiteral("Adding file error: ") + m_encoder.LastErrorText(),
                 input.path);
        } else if (IsStreamCopy(*output) ? m_encoder.SetCopyOutput(task, output->FileName)
                                         : m_encoder.SetOutputFile(task, output->FileName, *output)) {
            TFileStreamInfo file;
            probe.GetFileInfo(file);
            const int64_t duration = file.Duration < 0 ? -1 : file.Duration;
            prepared.rows.append({NamePart(input.path), DurationText(duration),
                                  QString::fromLatin1(kStatusWaiting), QString(),
                                  FolderPart(input.path), duration, output->FileName});
            prepared.rows.last().inputIndex = static_cast<int>(index);
            prepared.rows.last().tracks = m_encoder.TrackLines(task);
            if (duration > 0)
                prepared.totalDuration += duration;
            Log(QStringLiteral("File has been added to convert list."));
            for (const QString& line : prepared.rows.last().tracks)
                Log(line);
        } else {
            const QString reason = m_encoder.LastErrorText();
            m_encoder.RemoveTask(task);
            Fail(prepared, QStringLiteral("Cannot do convert, error: ") + reason, input.path);
        }
        probe.CloseMedia();
    }
}

// Preparation thread.
void TConversionRun::PrepareJoin(Prepared& prepared, const QList<TRunInput>& inputs,
                                 const TSettings& settings) {
    const TPresetIdentity id = PresetIdentityOf(settings);
    const QString folder = WithTrailingSeparator(settings.outputFileDir);
    TOutputNameReserver names;
    QString error;
    const std::optional<QString> outputName = JoinOutputFileName(id, folder, names, &error);
    // The picture of the first file decides a capped preset's size.
    const TSourcePicture first =
        inputs.isEmpty() ? TSourcePicture{} : TSourcePicture{inputs[0].width, inputs[0].height};
    const TOutputOptions output = BuildJoinOutputOptions(settings, first);
    if (IsStreamCopy(output)) {
        // Copied streams of different files cannot follow one another in one file.
        Fail(prepared,
             QStringLiteral("Cannot do convert, error: files are joined only by re-encoding; "
                            "choose a preset other than \"Same as source\""),
             outputName.value_or(folder));
        return;
    }
    for (const TRunInput& input : inputs) {
        if (m_stopPreparation.load())
            return;
        const TInputOptions options;
        const bool added = m_encoder.TaskCount() > 0
                               ? m_encoder.AddInputFile(0, input.path, options)
                               : m_encoder.AddTask(input.path, options) >= 0;
        if (!added) {
            Fail(prepared, QStringLiteral("Adding file error: ") + m_encoder.LastErrorText(),
                 input.path);
            continue;
        }
        const int64_t duration = input.durationUs < 0 ? -1 : input.durationUs;
        prepared.rows.append({NamePart(input.path), DurationText(duration),
                              QStringLiteral("%1x%2").arg(input.width).arg(input.height),
                              QString::number(static_cast<double>(input.aspectRatio), 'g', 15),
                              outputName.value_or(QString()), duration,
                              outputName.value_or(QString())});
        if (duration > 0)
            prepared.totalDuration += duration;
        Log(QStringLiteral("File has been added to convert list."));
    }
    if (m_encoder.TaskCount() == 0)
        return;
    if (!outputName) {
        m_encoder.RemoveTask(0);
        Fail(prepared, QStringLiteral("Cannot do convert, error: ") + error,
             outputName.value_or(QString()));
        return;
    }
    if (!m_encoder.SetOutputFile(0, *outputName, output)) {
        const QString reason = m_encoder.LastErrorText();
        m_encoder.RemoveTask(0);
        Fail(prepared, QStringLiteral("Cannot do convert, error: ") + reason, *outputName);
        return;
    }
    if (!prepared.rows.isEmpty()) {
        prepared.rows.first().tracks = m_encoder.TrackLines(0);
        for (const QString& line : prepared.rows.first().tracks)
            Log(line);
    }
}

void TConversionRun::Cancel() {
    if (m_preparing) {
        // Seen by the preparation thread before its next file; nothing starts then.
        m_cancelRequested = true;
        m_stopPreparation = true;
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
        if (haveRow)
            m_counters.notes += m_rows[t].tracks;
        else if (m_join && !m_rows.isEmpty())
            m_counters.notes += m_rows.first().tracks;
        if (haveRow)
            emit itemFinished(m_rows[t].inputIndex, m_rows[t].output);
        else if (m_join && !m_rows.isEmpty())
            emit itemFinished(-1, m_rows.first().output);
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
    if (haveRow)
        emit rowChanged(t);
    UpdateOverall(m_clock.elapsed());
    emit statusChanged();
}

void TConversionRun::HandleBatchEnd() {
    // The encoder marked the batch as over before it reported its end: the tasks can go.
    try {
        m_encoder.ClearTasks();
    } catch (const EEncoderError& e) {
        AppendLog(QString::fromUtf8(e.what()));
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

#pragma once

// The conversion run: every file of the input list becomes one encoder task (or all of them
// the inputs of one joining task), the encoder runs up to the chosen number of them at once
// (a join run's one task alone), and the run keeps what the progress page shows: the
// conversion list, the running files, the overall percentage and the elapsed, estimated and
// remaining times of the whole run, then the totals and error lines of the summary.
//
// The window and the command line drive the same object. It lives on the main thread; its
// state is read and changed on that thread only, and nothing of the engine waits for it: the
// encoder's progress reports reach it through the encoder's coalesced queued call (a busy
// main thread sees each task's latest report), and each termination event, which comes on the
// encoder's event thread, is queued to the main thread (InvokeLater) in the order the tasks
// ended, the batch end last. So every task's end is handled before the batch end, a task's
// last report before its end, and runEnded is emitted on the main thread after the last
// task's handling.

#include "Catalogue.h"
#include "FFEncode.h"
#include "ProbeItem.h"
#include "RunFailure.h"
#include "Settings.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace quillet {

// What the run reads from an input list row: the path (column 5) and, for the rows of a join
// run, the duration, picture size and aspect ratio (columns 13 to 16).
struct TRunInput {
    QString path;
    int64_t durationUs = -1; // -1 when unknown
    int32_t width = -1;
    int32_t height = -1;
    float aspectRatio = -1.0f;
    static TRunInput From(const TInputItem& item);
};

// One row of the conversion list. In a per-file run the third and fourth columns are the
// status and the progress; in a join run the picture size and the aspect ratio.
struct TRunRow {
    QString name;
    QString duration;
    QString third;
    QString fourth;
    QString path;
    int64_t durationUs = -1; // as read when queued; -1 when unknown
    QString output;          // the output file's full path
    int64_t doneUs = 0;      // how far its conversion has come (while it runs)
    bool running = false;    // between its first progress report and its end
    int inputIndex = -1;     // which of Begin's inputs it is (a per-file run)
    // What its output leaves out of the file's tracks (a join run: of every input, on the
    // first row), a line per input that lost any.
    QStringList tracks{};
};

inline constexpr const char* kStatusWaiting = "Waiting...";
inline constexpr const char* kStatusConverting = "Converting...";
inline constexpr const char* kStatusFinished = "Finish.";
inline constexpr const char* kStatusFailed = "Failed.";
inline constexpr const char* kStatusCancelled = "Cancelled.";

// Captions of the conversion list's five columns for the two forms of a run.
QStringList ConversionListCaptions(bool join);
// Widths of the five columns in pixels.
inline constexpr int kConversionListWidths[5] = {240, 80, 95, 95, 300};

// A time in milliseconds as "h:nn:ss": hours without a leading zero; whole days are not
// shown (the time of day of the value). Negative values show as 0:00:00.
QString FormatClockTime(int64_t milliseconds);

// The counters the estimate comes from, all durations in microseconds.
struct TRunCounters {
    int64_t totalDuration = 0;    // sum of the known durations of the queued files
    int64_t finishedDuration = 0; // sum of the durations of the files converted so far
    int totalFiles = 0;           // every file given to the run (a join run: its one output)
    int succeeded = 0;
    int cancelled = 0; // stopped by Cancel before their end, or never started
    int handled = 0;
    QStringList errors; // files that could not be queued, then the tasks' errors
    QStringList notes;  // the converted files' lines of tracks left out, in the order they ended
    bool cancelledRun = false;

    // Files that could not be queued or failed while converting.
    int failed() const { return std::max(totalFiles - succeeded - cancelled, 0); }

    void Reset();
    // A task ended successfully; durationUs is its input's duration (-1: unknown).
    void TaskSucceeded(int64_t durationUs);

    struct Times {
        bool known = false; // false while nothing is done yet: no estimate then
        int64_t elapsedMs = 0;
        int64_t estimatedMs = 0; // total * elapsed / done
        int64_t leftMs = 0;      // estimated - elapsed
    };
    // The times after elapsedMs of work with the running files at currentUs in all.
    Times TimesAt(int64_t elapsedMs, int64_t currentUs) const;
};

class TConversionRun : public QObject {
    Q_OBJECT
public:
    // Binds the encoder's progress and termination events; the destructor detaches them and
    // stops a running batch.
    explicit TConversionRun(TFFEncoder& encoder, QObject* parent = nullptr);
    ~TConversionRun() override;

    // Files converted at once in a per-file run; 0 takes the settings' choice.
    int simultaneousTasks = 0;

    // BeginConversion: prepares the run from the input rows with the output choice and folder
    // of settings, queues the tasks and starts them. The preparation (opening every file,
    // building its options, the trial opening of its output) runs on a thread of its own and
    // Begin returns at once; when it is done, on this thread, the rows are filled (listReset)
    // and the encoder starts. A run in which nothing could be queued then ends (runEnded
    // follows from the event loop) with the preparation's error lines. A Begin while a
    // preparation goes on is ignored.
    void Begin(const QList<TRunInput>& inputs, const TSettings& settings, bool join);
    // CancelConversion: stops the batch; the run ends through its termination events. During
    // the preparation it stops the preparation instead (before its next file), and the run
    // ends with every file not yet queued counted as cancelled.
    void Cancel();

    // From Begin until the preparation has been handed over and the encoder started.
    bool preparing() const { return m_preparing; }
    bool running() const { return m_running; }
    bool joinRun() const { return m_join; }
    const QList<TRunRow>& rows() const { return m_rows; }
    const TRunCounters& counters() const { return m_counters; }
    // Lines of the files that could not be queued (also written to the log).
    const QStringList& preparationErrors() const { return m_preparationErrors; }
    // Each file of the last run that was not converted, with its reason: the files that
    // could not be queued, then the tasks that failed or were stopped, in their order.
    const TRunFailures& failures() const { return m_failures; }
    // The encoder tasks the last run queued; 0 when nothing could be queued.
    int queuedTasks() const { return m_queuedTasks; }
    QString currentFileTitle() const;
    QString currentFile() const { return m_currentFile; }
    // The task of the last progress report; -1 before the first.
    int currentTask() const { return m_currentTask; }
    // The rows of the files being converted now, in list order.
    QList<int> runningRows() const;
    // The whole run's percentage (work done over the total duration), 0 at rest.
    int progressPosition() const { return m_progress; }
    QString progressText() const { return QString::number(m_progress) + QLatin1Char('%'); }
    QString elapsedText() const { return m_elapsed; }
    QString estimatedText() const { return m_estimated; }
    QString timeLeftText() const { return m_timeLeft; }

signals:
    // The rows were replaced (and the form of the run may have changed).
    void listReset();
    void rowChanged(int row);
    // An output is complete under its final name (output, a full path): input is the index of
    // its file among Begin's inputs, or -1 for a join run's one output. Emitted before the
    // row's rowChanged.
    void itemFinished(int input, const QString& output);
    // The current file, the bar or the times changed.
    void statusChanged();
    // The run is over: total files, files converted successfully, error lines.
    void runEnded(int totalFiles, int succeeded, const QStringList& errors);

private:
    struct Guard;
    struct Prepared;

    // The preparation thread's part: queues the tasks into the encoder, and what the main
    // thread takes over into prepared.
    void PreparePerFile(Prepared& prepared, const QList<TRunInput>& inputs,
                        const TSettings& settings);
    void PrepareJoin(Prepared& prepared, const QList<TRunInput>& inputs, const TSettings& settings);
    void FinishPreparation(Prepared& prepared, int files);
    // line goes to the log and the preparation's error lines; item (the input's path) and
    // line to the failures.
    void Fail(Prepared& prepared, const QString& line, const QString& item = QString());
    void Log(const QString& line);
    void HandleProgress(const TProgressInfo& info);
    void HandleTaskEnd(const TTerminateInfo& info);
    void HandleBatchEnd();
    void EndRun(const QStringList& errors);
    void ResetStatus();
    void UpdateOverall(int64_t elapsedMs);

    TFFEncoder& m_encoder;
    std::shared_ptr<Guard> m_guard;
    bool m_join = false;
    bool m_running = false;
    bool m_preparing = false;
    int64_t m_joinDoneUs = 0; // how far a join run's task has come
    bool m_cancelRequested = false;
    int m_simultaneousSetting = 0; // the settings' choice of files at once, for StartTask
    // The preparation thread: started by Begin, joined by FinishPreparation (or the
    // destructor). While it runs it alone calls the encoder's operations; it reads
    // m_stopPreparation (set by Cancel and the destructor) and reaches this thread only
    // through InvokeLater.
    std::thread m_preparation;
    std::atomic<bool> m_stopPreparation{false};
    int m_queuedTasks = 0;
    QList<TRunRow> m_rows;
    TRunCounters m_counters;
    QStringList m_preparationErrors;
    TRunFailures m_failures;
    QList<int> m_failureTasks; // per failure: its task, -1 for a file that was not queued
    QElapsedTimer m_clock;
    QString m_currentFile = QStringLiteral("...");
    int m_progress = 0;
    int m_currentTask = -1;
    QString m_elapsed, m_estimated, m_timeLeft;
};

} // namespace quillet

#pragma once

// The journal of a run (a conversion or a download, from the window or the command line):
// what was asked and which items are done, kept under $XDG_STATE_HOME/quillet/ (by default
// ~/.local/state/quillet/) so that a run stopped by a crash, a kill, a power cut or a logout
// can be continued by the next start instead of being done again.
//
// One journal per request: its file is named after a hash of the normalized request, so the
// same command finds its own journal and a different one never continues someone else's run;
// no text of the request goes into the name. Every change replaces the whole (small) file
// through the shared writer, flushed to the disk with its folder before the change counts.
// A journal is never trusted blindly: one that cannot be read, is not a regular file, does
// not parse or does not match its request is set aside (renamed "….damaged") with a log
// line, and the run starts afresh.
//
// It lives in common because both the conversion and the download runs keep one. Not
// thread-safe: one object belongs to the thread that drives the run.

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace quillet {

// What a run was asked to do, normalized: absolute paths, the catalogue's own spelling of the
// format, the output folder with its trailing "/". Two requests are the same run when every
// field is equal.
struct TRunRequest {
    // "convert" or "download" (the command line's runs), "window-convert" or
    // "window-download" (the window's, which the window offers to continue at its start)
    QString kind;
    QStringList items;   // the input files (absolute) or links, in the order given
    QString format;      // the format's catalogue name ("AVI"); empty for downloads
    int preset = -1;     // the preset index; -1 when none
    QStringList options; // further choices that change the outputs ("join", "prefer")
    QString folder;      // the output folder, absolute, with a trailing "/"

    // The request as canonical bytes (what the key is made from and the journal keeps).
    QByteArray Canonical() const;
    // 32 hexadecimal digits of the SHA-256 of Canonical().
    QString Key() const;
    bool operator==(const TRunRequest&) const = default;
};

// An item the run finished: its index in the request's items, its output's bare file name in
// the request's folder and that file's size when it was finished.
struct TDoneItem {
    int index = -1;
    QString output;
    qint64 size = -1;
    bool operator==(const TDoneItem&) const = default;
};

class TRunJournal {
public:
    // The folder of the journals: $XDG_STATE_HOME/quillet/ when that variable holds an
    // absolute path, else ~/.local/state/quillet/ (with a trailing "/").
    static QString StateFolder();

    // Looks for the journal of an earlier run of the same request in folder (created, for the
    // user alone, when missing). A journal found there is an interrupted run: its done items
    // whose outputs are still there with their recorded size are offered (earlierDone); the
    // others are done again. A damaged journal is set aside with a log line. When the folder
    // cannot be used, the run goes on without a journal (one log line).
    //
    // While the object lives it holds a lock on its request (a lock file beside the journal),
    // so that the same command started twice at once does not continue or end the other's
    // run: the second one says so in the log and goes on without a journal.
    explicit TRunJournal(const TRunRequest& request, const QString& folder = StateFolder());

    // The requests of the journals of this kind in folder that no living run holds, the most
    // recently changed first: runs that were interrupted (or are damaged: opening one with
    // the constructor sets it aside). A journal that cannot be read as one is set aside here
    // with a log line. Nothing is created or locked.
    static QList<TRunRequest> FindInterrupted(const QString& kind,
                                              const QString& folder = StateFolder());
    ~TRunJournal();
    TRunJournal(const TRunJournal&) = delete;
    TRunJournal& operator=(const TRunJournal&) = delete;

    const TRunRequest& request() const { return m_request; }
    // The journal's full path (empty when the run is not journaled).
    QString path() const { return m_path; }
    // Whether an earlier, interrupted run of this request left its journal.
    bool interrupted() const { return m_interrupted; }
    // The items of that run that are finished and whose outputs are still there.
    const QList<TDoneItem>& earlierDone() const { return m_earlier; }
    bool IsEarlierDone(int index) const;

    // Forgets the earlier run (to start over): nothing of it is offered or kept.
    void ForgetEarlier();
    // Records the start of the run (with the earlier done items it keeps). False, with a log
    // line, when the journal cannot be written; the run then goes on without one.
    bool Start();
    // The outputs the run is about to make (item index, full path in the request's folder),
    // recorded before any of them is written. An output is claimed under its name only when
    // it is complete, but the record of it comes a moment later: when a run is stopped in
    // between, the next one finds the planned output there, made after the plan by this user,
    // and counts the item as finished instead of converting it twice.
    bool Plan(const QList<QPair<int, QString>>& outputs);
    // An item is finished: its output (a full path in the request's folder) is flushed to the
    // disk, then recorded. False, with a log line, when that cannot be recorded.
    bool MarkDone(int index, const QString& outputPath);
    // The run is over (ended or cancelled by the user): the journal goes, nothing is offered
    // next time. A run that is interrupted (killed, or stopped by the session's end) simply
    // never calls this.
    void Finish();

    // The items recorded so far (earlier and in this run).
    const QList<TDoneItem>& done() const { return m_done; }

private:
    bool Lock(const QString& lockPath);
    void Load();
    bool Write();
    void SetAside(const QString& reason);

    TRunRequest m_request;
    QString m_path;
    bool m_interrupted = false;
    bool m_writable = false; // false once a write failed: one log line, then silence
    int m_lockFd = -1;
    QString m_lockPath;
    QList<TDoneItem> m_earlier;
    QList<TDoneItem> m_done;
    QList<TDoneItem> m_planned; // size unused
    qint64 m_plannedAtMs = 0;   // when the plan was recorded (ms since the epoch)
};

} // namespace quillet

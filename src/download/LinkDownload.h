#pragma once

// One link of a download run, behind the small interface the run drives (TLinkDownload), and
// what a link may use of its run (TLinkHost). There is one class per kind of link:
//
//   TWatchLinkDownload   a watch link of the video site: page, info text, stream map, then the
//                        streams in the order of the quality preference
//   TLinkProbe           any other web link, asked what it is (a GET of its first bytes); it
//                        hands over to one of the two below, or fails the link
//   TDirectFileDownload  a media file, downloaded as it is; continues a kept part
//   TPlaylistDownload    an HLS playlist or a DASH manifest, its streams copied into one file
//
// A link lives on the main thread and reports exactly one outcome to its host: saved, failed,
// stopped (after the run's cancel) or handed over to another link. The host then lets it go
// (Discard): from then on nothing the link started calls back into the host, and the link is
// deleted later. Work that grows with what a server sent runs on threads of its own and hands
// its result back through the main thread's event queue (RunAside); nothing waits for it.

#include "DownloadView.h"
#include "Handover.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <thread>

class TCustomWinHTTP;
class TWinHTTP;

namespace quillet {

struct TSettings;
class TStreamUrlTable;
class TLinkDownload;

// What a link may use of its run. Every call on the main thread.
class TLinkHost {
public:
    virtual ~TLinkHost() = default;
    // The download folder, with a trailing separator.
    virtual const QString& Folder() const = 0;
    // The prefer flag and the quality order, read while the link goes on.
    virtual const TSettings& Settings() const = 0;
    virtual bool CancelRequested() const = 0;
    // The pause after the stream-map script.
    virtual int PauseAfterScriptMs() const = 0;
    virtual TStreamUrlTable& SiteStreamTable() = 0;
    virtual void SetStreamMapRunning(bool running) = 0;
    // The link's row of the download list: change it, then RowChanged shows it.
    virtual TDownloadRow& Row() = 0;
    virtual void RowChanged() = 0;
    virtual void SetLabel(TDownloadLabel label, const QString& text) = 0;
    // The progress bar and the percent label back to 0.
    virtual void ResetProgress() = 0;
    // Shows the link's progress in its row and the status area: status and speed when not
    // empty, size, percent and elapsed seconds when not 0, the time left when above 0 and
    // "Unknown" when below.
    virtual void ShowProgress(const QString& status, qint64 size, const QString& speed, int percent,
                              qint64 elapsed, qint64 secondsLeft) = 0;

    // Outcomes, one per link. percent: what the row shows at the end (0 leaves it).
    virtual void LinkSaved(const QString& path, qint64 bytes, double seconds, int percent) = 0;
    virtual void LinkFailed(const QString& reason) = 0;
    // The link stopped after CancelRequested(); nothing was saved.
    virtual void LinkStopped() = 0;
    // The link turned out to be of another kind: next goes on in its place.
    virtual void HandOver(std::unique_ptr<TLinkDownload> next) = 0;
};

class TLinkDownload : public QObject {
    Q_OBJECT
public:
    explicit TLinkDownload(TLinkHost& host) : host_(host) {}
    // Stops any transfer still running and removes its partial file.
    ~TLinkDownload() override;

    virtual void Start() = 0;
    // Stops the link after the run's cancel. True when the link will report once it has
    // stopped (LinkStopped, or the outcome it reached meanwhile); false when nothing was
    // running, so the run ends at once.
    virtual bool Cancel() = 0;
    // The run has let the link go: nothing calls back into the host from now on.
    virtual void Discard();

protected:
    TLinkHost& host_;
    bool discarded_ = false;

    // Runs step later on the main thread (after delayMs on a timer, or from the event queue),
    // unless the link has been let go by then.
    void Post(std::function<void()> step, int delayMs = -1);

    // Runs work on a thread of its own and hands its result to done on the main thread,
    // unless the link has been let go by then.
    template <typename Work, typename Done> void RunAside(Work work, Done done);

    // A transfer of this link, set up for the site: any content type, the program's agent, kept
    // connections. keepHeaders: the raw headers of its final response are kept in headers_.
    TWinHTTP* NewTransfer(bool keepHeaders);
    // Starts http as the transfer whose outcome the link waits for; false when it did not start.
    bool Start(TWinHTTP* http);
    // The first outcome event of the awaited transfer settles it (true); later ones, and events
    // of a transfer the link no longer waits for, are dropped.
    bool Settle(TCustomWinHTTP* sender);
    // Aborts the awaited transfer (its OnAborted follows); false when none runs.
    bool AbortActive(bool deleteFile);
    // Why the last transfer failed, for the log.
    QString FailureText(TCustomWinHTTP* http) const;

    // A transfer whose body goes into a file of the download folder (OutputFileName), read
    // bufferBytes at a time. Its progress shows as "Downloading..." (after FileProgress, for a
    // label of the kind's own). A complete file is reported saved (after FileComplete); a body
    // left in memory means the file could not be created and fails the link. A failure is
    // logged and comes to FileFailed, posted: it runs after the transfer's completion has
    // returned, when an output-file error raised right after the failure is known too.
    TWinHTTP* NewFileTransfer(bool keepHeaders, int bufferBytes);
    // Starts a file transfer; a start that fails comes to FileFailed as well.
    void StartFile(TWinHTTP* http);
    virtual void FileProgress() {}
    virtual void FileComplete(TWinHTTP* /*http*/, const QString& /*saved*/) {}
    virtual void FileFailed() {}
    // What every kind does first with a failed file transfer: true when the link ended here,
    // stopped after a cancel, or failed because the folder cannot take the file (full,
    // read-only, failing), which other attempts would meet as well.
    bool FileFailureEndsLink();

    TCustomWinHTTP* active_ = nullptr;
    QString fileError_;            // why the last file transfer failed, for the link's log line
    bool fileOutputError_ = false; // ... because of the folder
    qint64 fileStartMs_ = 0;
    int status_ = 0;  // the awaited transfer's failure status (0: none)
    QString headers_; // raw headers of the awaited transfer's final response (keepHeaders)
};

template <typename Work, typename Done> void TLinkDownload::RunAside(Work work, Done done) {
    // The pointer is shared so that the worker thread only copies the shared pointer; the
    // QPointer itself is read on the main thread only.
    auto self = std::make_shared<QPointer<TLinkDownload>>(this);
    std::thread([self, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        InvokeLater(QCoreApplication::instance(),
                    [self, done = std::move(done), result = std::move(result)]() mutable {
                        if (TLinkDownload* link = self->data(); link && !link->discarded_)
                            done(result);
                    });
    }).detach();
}

} // namespace quillet

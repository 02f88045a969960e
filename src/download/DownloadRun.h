#pragma once

// The download run: takes each link of the list, in order, through the class of its kind
// (LinkDownload.h: a watch link of the site, a media file, a playlist), then reports the
// totals. The run queues the links, keeps the rows, the failures and the saved files, shows
// the link's progress through its TDownloadView and hands the saved files over; a link does
// its own transfers. Qt Core only: the window, the command line and the tests show the run
// through their own TDownloadView.
//
// Per link: next-link step -> the link's own steps -> "Finish." or "Failed." -> next-link step.
// At most one link, and one transfer of it, runs at any moment; each link reports one outcome.
//
// Every file is written while it arrives to a temporary file in the download folder (the
// shared writer's ".NAME.<random>.quillet-part") and gets its final name, or the next free
// numbered one, only when it is complete, never over an existing file or link; memory stays
// small whatever the size of the video.

#include "DownloadText.h"
#include "DownloadView.h"
#include "LinkDownload.h"
#include "Quality.h"
#include "RunFailure.h"
#include "StreamMap.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace quillet {

class Dialogs;
struct TSettings;

class TDownloadRun : public QObject, private TLinkHost {
    Q_OBJECT
public:
    // settings: the prefer flag and the order are read from it while the run goes on.
    TDownloadRun(TDownloadView& view, TSettings& settings, QObject* owner = nullptr);
    ~TDownloadRun() override;

    // Stream lines of a script's output: fills the stream URL table. Throws EStreamLineError
    // for an item without an integer format number (the script then ends with a run-time
    // error). The run's own stream-map step fills the table by itself.
    void ParseStreamLines(const QString& text);
    // True while the stream-map script of the current link runs (on its own thread).
    bool StreamMapRunning() const { return streamMapRunning_; }

    // Starts a run over the links into folder (created by the caller). False, changing
    // nothing, while a run is going on.
    bool BeginDownload(const QStringList& links, const QString& folder);
    // Stops the run: the running transfer is aborted and its partial file removed (a direct
    // file keeps it for a later run); the run ends (RunEnded) once the transfer has stopped,
    // or at once when none is running.
    void CancelDownload();
    bool Running() const { return running_; }
    // The links and the folder (with its trailing separator) of the last run.
    const QStringList& Links() const { return links_; }
    const QString& DownloadFolder() const { return folder_; }

    // The files saved by the last run, in the order they were saved.
    const QStringList& DownloadedFiles() const { return downloaded_; }
    void ClearDownloadedFiles() { downloaded_.clear(); }
    // "Convert the downloaded file(s) now! ": hands the saved files to OnConvertDownloaded, or
    // shows the notice "No file downloaded! Please try again." when there are none.
    void ConvertDownloaded(Dialogs& dialogs);
    std::function<void(const QStringList& files)> OnConvertDownloaded;

    // Run state, for the views and the tests.
    int Total() const { return total_; }
    int CurrentIndex() const { return current_; }
    int Succeeded() const { return succeeded_; }
    const QList<TDownloadRow>& Rows() const { return rows_; }
    // The links of the last run that failed, each with its reason, in their order; after a
    // cancel also the links it did not get to.
    const TRunFailures& Failures() const { return failures_; }
    const TStreamUrlTable& StreamTable() const { return table_; }
    // Bytes and seconds of the last stream that completed (for the command line's figures).
    qint64 LastStreamBytes() const { return lastStreamBytes_; }
    double LastStreamSeconds() const { return lastStreamSeconds_; }

    // The pause after the stream-map script, on a timer (the window stays live).
    int PauseMs = 1500;

signals:
    // A link's file is complete under its final name (path, in the run's folder): link is the
    // link's index in BeginDownload's list. What a run journal records as done.
    void linkSaved(int link, const QString& path);

private:
    // TLinkHost
    const QString& Folder() const override { return folder_; }
    const TSettings& Settings() const override { return settings_; }
    bool CancelRequested() const override { return cancelRequested_; }
    int PauseAfterScriptMs() const override { return PauseMs; }
    TStreamUrlTable& SiteStreamTable() override { return table_; }
    void SetStreamMapRunning(bool running) override { streamMapRunning_ = running; }
    TDownloadRow& Row() override { return rows_[current_]; }
    void RowChanged() override;
    void SetLabel(TDownloadLabel label, const QString& text) override;
    void ResetProgress() override;
    void ShowProgress(const QString& status, qint64 size, const QString& speed, int percent,
                      qint64 elapsed, qint64 secondsLeft) override;
    void LinkSaved(const QString& path, qint64 bytes, double seconds, int percent) override;
    void LinkFailed(const QString& reason) override;
    void LinkStopped() override;
    void HandOver(std::unique_ptr<TLinkDownload> next) override;

    void Post(std::function<void()> step);
    void StartLink();
    void StartLinkDownload(TLinkDownload* link);
    void DiscardLink();
    void AdvanceToNextLink();
    void EndRun();
    QString CurrentTitle() const;

    TDownloadView& view_;
    TSettings& settings_;

    bool running_ = false;
    bool streamMapRunning_ = false;
    bool cancelRequested_ = false;
    // Bumped when a run begins or ends: steps posted for an older state do nothing.
    quint64 generation_ = 0;
    // The current link's download; null between links.
    TLinkDownload* link_ = nullptr;

    int total_ = 0;
    int current_ = 0;
    int succeeded_ = 0;
    QList<TDownloadRow> rows_;
    QStringList links_;
    TRunFailures failures_;
    QList<bool> linkEnded_; // per link: finished or failed (a cancel lists the others)
    TStreamUrlTable table_;
    QString folder_;
    QStringList downloaded_;
    qint64 lastStreamBytes_ = 0;
    double lastStreamSeconds_ = 0;
};

} // namespace quillet

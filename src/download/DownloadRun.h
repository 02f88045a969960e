#pragma once

// The download run: takes each link of the list, in order, through the watch page, the info
// text and the stream-map script, chooses a stream by the quality preference, downloads it
// into the download folder and moves on; then reports the totals. Qt Core only: the window,
// the command line and the tests show the run through their own TDownloadView.
//
// Per link: next-link step -> page fetch -> page done -> info fetch -> info done -> script
// -> a pause of PauseMs on a timer -> one or more stream attempts -> "Finish." or "Failed."
// -> next-link step. At most one of the three transfers runs at any moment, and each transfer
// moves the run on once, however many outcome events it raises.
//
// What the site sends is untrusted: the page and the info text are capped (kMaxPageBytes,
// kMaxInfoBytes), the stream-map script runs on a thread of its own in an engine of its own
// (the window stays live and Cancel ends the link at once; a late result is dropped), and a
// stream URL is fetched only over http or https; any other is logged and counts as a failed
// attempt.
//
// A link that is not a watch link is first asked what it is (a GET of its first bytes by the
// probe): a media file is downloaded like a stream, under the server's suggested name or the
// URL's last path part; an HLS playlist or a DASH manifest has its streams copied into one
// file by the media engine on a thread of its own (best or first variant by the quality
// preference, the next one when a variant fails); anything else fails the link with "No
// media found at this link".
//
// An interrupted direct download (cut, failed after some bytes, or cancelled) keeps its bytes
// as a kept file of the shared writer with a small record of the link and the server's
// validators beside it (DirectLink.h); a later run of the same link into the same folder
// continues it with a Range request when the validators and the length still match, and
// starts over otherwise.
//
// The stream is written while it arrives to a temporary file in the download folder (the
// shared writer's ".NAME.<random>.quillet-part") and gets its final name, or the next free
// numbered one, only when it is complete, never over an existing file or link; a failed or
// cancelled attempt leaves nothing behind, and memory stays small whatever the size of the
// video. A write that fails because of the folder (full disk, read-only) fails the link at
// once with the system's reason: other streams would meet the same folder.

#include "DownloadText.h"
#include "FFRemux.h"
#include "Quality.h"
#include "RunFailure.h"
#include "StreamMap.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class TWinHTTP;
class TCustomWinHTTP;

namespace quillet {

class Dialogs;
struct TSettings;

// One row of the download list.
struct TDownloadRow {
    QString Name; // the link, then the video's title
    QString Status = QStringLiteral("Waiting...");
    QString Size = QStringLiteral("0 KB");
    QString Speed = QStringLiteral("0 KB/s");
    QString Progress = QStringLiteral("0%");
    QString URL = QStringLiteral("..."); // then the video's info URL
};

// The status area of the download progress page.
enum class TDownloadLabel { CurrentFile, Status, Speed, ElapsedTime, TimeLeft, Quality, Percent };

inline constexpr const char* kStatusGettingUrls = "Getting YouTube URLs, please wait...";
inline constexpr const char* kStatusAnalyzed = "Analyzing finished, ready to download...";
inline constexpr const char* kStatusDownloading = "Downloading...";
inline constexpr const char* kStatusAskingLink = "Asking the server what the link is...";
inline constexpr const char* kStatusFinish = "Finish.";
inline constexpr const char* kLinkFailed = "Failed.";
inline constexpr const char* kTimeLeftUnknown = "Unknown";
inline constexpr const char* kNoFileDownloadedText = "No file downloaded! Please try again.";

// The most of a watch page and of an info text the run takes. Real watch pages are a few
// hundred kilobytes and info texts tens of kilobytes; a larger body fails the link.
inline constexpr qint64 kMaxPageBytes = 4 * 1024 * 1024;
inline constexpr qint64 kMaxInfoBytes = 2 * 1024 * 1024;

// Where the run shows itself. Every call comes on the main thread.
class TDownloadView {
public:
    virtual ~TDownloadView() = default;
    virtual void ResetRows(const QList<TDownloadRow>& rows) = 0;
    virtual void UpdateRow(int index, const TDownloadRow& row) = 0;
    virtual void SetLabel(TDownloadLabel label, const QString& text) = 0;
    virtual void SetProgressPosition(int percent) = 0;
    // A link has ended; file is the saved file's full path (empty when it failed).
    virtual void LinkEnded(int /*index*/, bool /*succeeded*/, const QString& /*file*/) {}
    // The run has ended, finished or cancelled: the window shows the download summary.
    virtual void RunEnded(int total, int succeeded) = 0;
};

class TDownloadRun : public QObject {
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
    // Stops the run: the running transfer is aborted and its partial file removed; the run
    // ends (RunEnded) once the transfer has stopped, or at once when none is running.
    void CancelDownload();
    bool Running() const { return running_; }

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
    int Position() const { return position_; }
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

    // The three transfers: page fetcher, info fetcher, stream downloader.
    TWinHTTP* WinHTTPGetInfoFileURL = nullptr;
    TWinHTTP* WinHTTPDownloadInfoFile = nullptr;
    TWinHTTP* WinHTTPDownload = nullptr;
    // Asks a direct link what it is.
    TWinHTTP* WinHTTPProbe = nullptr;

    // The first bytes the probe takes of a direct link.
    static constexpr qint64 kProbeBytes = 64 * 1024;
    // Bytes per read of a site stream and of a direct file.
    static constexpr int kStreamBufferBytes = 256 * 1024;
    static constexpr int kDirectBufferBytes = 2 * 1024 * 1024;

private:
    enum class TLinkMode { Watch, Direct, Stream };
    struct TProbeRecord; // what the probe learnt of the link
    void StartProbe(const QString& link);
    void ProbeDone(const QString& contentType, QIODevice* stream);
    void StartDirect(const QString& link, const QString& name, qint64 resumeFrom,
                     const QString& validator);
    void KeepForResume();
    void ForgetKept(const QString& link);
    void StartStreamCopy(TNetStreamKind kind, const QString& url);
    void StreamCopyProgress(qint64 done, qint64 total, qint64 bytes);
    void StreamCopyReturned(quint64 generation, const TNetStreamResult& result);

    void Post(std::function<void()> step, int delayMs = -1);
    bool Start(TWinHTTP* http);
    bool Settle(TCustomWinHTTP* sender);
    void ShowRowProgress(const QString& status, qint64 size, const QString& speed, int percent,
                         const QString& url, qint64 elapsed, qint64 secondsLeft);
    void StartLink();
    void PageProgress(qint64 dataSize, qint64 bytesRead, int elapsed);
    void PageDone(QIODevice* stream);
    void InfoDone(QIODevice* stream);
    void StreamMapReturned(quint64 generation, const TStreamMapResult& result);
    void AnalysisFinished();
    QString ChooseFirstStream();
    void TryNextQuality();
    void StartStream(const QString& url);
    void StreamProgress(qint64 dataSize, qint64 bytesRead, int elapsed, int left, int percent);
    void StreamDone(qint64 fileSize, QIODevice* stream);
    void StreamFailed();
    void FailLink(const QString& reason);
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
    // The transfer whose outcome the run waits for; its first outcome settles it.
    TCustomWinHTTP* active_ = nullptr;
    TLinkMode mode_ = TLinkMode::Watch;
    std::shared_ptr<TProbeRecord> probe_;
    QString directHeaders_; // the direct download's response headers
    // Set to stop the running stream copy; copyRunning_ until its result has come back.
    std::shared_ptr<std::atomic<bool>> copyStop_;
    bool copyRunning_ = false;
    bool outputFileError_ = false;
    QString lastStreamError_; // why the last stream attempt failed, for the link's log line
    qint64 streamStartMs_ = 0;

    int total_ = 0;
    int current_ = 0;
    int succeeded_ = 0;
    int position_ = 0;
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

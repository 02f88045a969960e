#pragma once
// The promotion download library's downloader: fetches one address into a local file on a
// thread of its own, in ranged parts in parallel when the server allows ranges and in one
// stream when it does not, and answers resource-information requests without downloading.
//
// Threads: the owner (the window thread) sets the properties, starts, stops and destroys the
// downloader; every signal is emitted on the owner's thread. One control thread per operation
// runs the transfers through the net component (TRangedFetch: the parts of a parallel download
// side by side on one multi handle). It shares only the job record (atomics and the output file
// descriptor) with the owner; it never touches the QObject except to post queued calls to it,
// and the destructor stops and joins it before it returns.
//
// Files: the body is written to a temporary file of the shared writer beside LocalFile and
// renamed over LocalFile only after a complete, verified transfer, so a failed or stopped
// download never replaces or damages an existing file, and no link planted in the folder is
// followed. Files get mode 0644: nothing downloaded is ever executable.

#include <QObject>
#include <QString>
#include <memory>

namespace quillet {

enum class TProcessStatus {
    psReady,       // nothing started yet
    psConnecting,  // request sent, no body yet
    psDownloading, // body arriving
    psSuccess,     // the whole body is in LocalFile
    psFailure,     // the transfer failed; LocalFile is as it was
    psStopped,     // Stop was called; LocalFile is as it was
};
const char* ProcessStatusName(TProcessStatus status);

// A browser-like identification sent by the library's requests.
inline constexpr const char* kPromoUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) QuilletDownload/1.0";

struct TDownloadJob;

class TDownloader : public QObject {
    Q_OBJECT
public:
    explicit TDownloader(QObject* parent = nullptr);
    ~TDownloader() override;

    // Properties, read when an operation starts.
    QString Url;          // http or https only; redirects are followed (http and https only)
    QString LocalFile;    // where a download goes
    int ThreadCount = 1;  // parts fetched at once when the server allows ranges (1 to 16)
    int BlockSize = 4096; // bytes read at a time, at least 1024
    qint64 MaxSize = 0;   // a larger body fails the download; 0 means no limit
    QString Agent = QString::fromLatin1(kPromoUserAgent);
    QString CaInfo;         // extra certificate authority file for https (tests); empty: system's
    bool HttpsOnly = false; // refuse http, also as the target of a redirect
    int ConnectTimeoutMs = 15000;
    int StallTimeoutS = 30;          // a transfer that moves no byte for this long fails
    qint64 MinPartSize = 256 * 1024; // smaller bodies are fetched in fewer parts

    // Asks for the size of Url without downloading it; answered by resourceInfo. False, doing
    // nothing, while busy.
    bool RequestInfo();
    // Downloads Url into LocalFile; answered by statusChanged and processCompleted. False,
    // doing nothing, while busy or when Url or LocalFile is empty.
    bool Start();
    // Asks the running operation to stop; it ends promptly with psStopped (or, for an
    // information request, with no information). Does nothing when not busy.
    void Stop();
    // From RequestInfo or Start until the operation's final signal has been emitted.
    bool Busy() const { return static_cast<bool>(job_); }

    TProcessStatus Status() const { return status_; }
    qint64 BytesDone() const { return done_; }
    qint64 TotalSize() const { return total_; } // -1 when unknown
    // How the last download ran: the number of ranged parts (0 for one plain stream).
    int PartsUsed() const { return partsUsed_; }
    // Why the last operation failed, for the log; empty after success.
    QString LastError() const { return lastError_; }

signals:
    // hasInfo false: the server gave no size (error, no length, unreachable, stopped).
    void resourceInfo(bool hasInfo, qint64 remoteSize);
    void statusChanged(TProcessStatus status);
    void progress(qint64 bytesDone, qint64 totalSize);
    // After the final statusChanged of a download.
    void processCompleted();

private:
    friend struct TDownloadJob;
    void launch(bool infoOnly);
    void deliverStatus(quint64 id, TProcessStatus status);
    void deliverProgress(quint64 id, qint64 done, qint64 total);
    void finish(quint64 id);

    std::shared_ptr<TDownloadJob> job_; // the running operation, window thread only
    quint64 nextId_ = 0;
    TProcessStatus status_ = TProcessStatus::psReady;
    qint64 done_ = 0;
    qint64 total_ = -1;
    int partsUsed_ = 0;
    QString lastError_;
};

} // namespace quillet

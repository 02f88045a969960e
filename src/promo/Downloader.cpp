/*
 * Downloads one URL into LocalFile, or only asks its size, on one control thread per operation,
 * and reports to the component's thread through queued calls. launch copies the settings into a
 * shared TDownloadJob and starts the thread; RunInfo or RunDownload fills the job's results, and
 * the thread posts finish as its last act. deliverStatus, deliverProgress and finish ignore any
 * call whose id is not the current job's. Stop only sets the job's stop flag, which the fetch and
 * the run steps poll; the destructor sets it and joins.
 */
#include "Downloader.h"

#include "Handover.h"
#include "RangedFetch.h"
#include "UserFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillet {

// Maps a status to its name by its value; any value past the table gives "?".
const char* ProcessStatusName(TProcessStatus status) {
    // In the order of the enumeration.
    static const char* const kNames[] = {"psReady",   "psConnecting", "psDownloading",
                                         "psSuccess", "psFailure",    "psStopped"};
    const auto index = static_cast<size_t>(status);
    return index < std::size(kNames) ? kNames[index] : "?";
}

// Everything one operation's threads share. Inputs are copied at launch; the results are
// written by the control thread before it posts the finish call and read by the window thread
// after joining it.
struct TDownloadJob {
    // Ties each queued call to its job; ids come from ++nextId_, so the first is 1.
    quint64 id = 0;
    bool infoOnly = false;
    TDownloader* owner = nullptr; // only for posting queued calls

    std::string url, localFile, agent, caInfo;
    bool httpsOnly = false;
    int threads = 1;
    long blockSize = 4096;
    qint64 maxSize = 0;
    long connectTimeoutMs = 15000;
    long stallS = 30;
    qint64 minPart = 256 * 1024;

    // Atomic because the body callback adds to done and sets these while posted calls and the
    // component read or set them from other places.
    std::atomic<bool> stop{false};
    std::atomic<bool> bodyStarted{false};
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{-1};
    // Time of the last posted progress report, which throttles reports to one per 100 ms.
    std::atomic<qint64> lastProgressMs{0};
    std::thread control;

    // Failure by default, so every early return in RunDownload that sets no result ends as
    // psFailure.
    TProcessStatus result = TProcessStatus::psFailure;
    bool hasInfo = false;
    qint64 remoteSize = -1;
    int parts = 0;
    std::string error;

    // Queued calls to the owner; skipped when the owner is gone, and the owner joins the
    // control thread before it goes, so none outlives it.
    void PostStatus(TProcessStatus status) {
        TDownloader* o = owner;
        const quint64 i = id;
        InvokeLater(o, [o, i, status] { o->deliverStatus(i, status); });
    }
    void PostProgress(bool force) {
        const qint64 now = NowMs();
        qint64 last = lastProgressMs.load();
        // Unforced reports within 100 ms of the last are dropped, and of racing callers only the
        // one whose compare-exchange wins posts; e.g. last 1000 and now 1050 returns, now 1120
        // stores 1120 and posts. A forced report posts without touching lastProgressMs.
        if (!force && (now - last < 100 || !lastProgressMs.compare_exchange_strong(last, now)))
            return;
        TDownloader* o = owner;
        const quint64 i = id;
        const qint64 d = done.load();
        const qint64 t = total.load();
        InvokeLater(o, [o, i, d, t] { o->deliverProgress(i, d, t); });
    }
    void PostFinish() {
        TDownloader* o = owner;
        const quint64 i = id;
        InvokeLater(o, [o, i] { o->finish(i); });
    }
    static qint64 NowMs() {
        using namespace std::chrono;
        // Steady clock, so a change of the wall clock cannot stall or flood the throttle.
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

// ---- the control thread ------------------------------------------------------------------

namespace {

// The transfers of one operation, on the control thread; bytes written count as progress.
TRangedFetch Fetcher(TDownloadJob& job) {
    TRangedFetchSettings settings;
    settings.agent = QByteArray::fromStdString(job.agent);
    settings.caInfo = QByteArray::fromStdString(job.caInfo);
    settings.httpsOnly = job.httpsOnly;
    settings.connectTimeoutMs = job.connectTimeoutMs;
    // Seconds to milliseconds, e.g. 30 gives 30000.
    settings.stallMs = job.stallS * 1000;
    settings.bufferSize = job.blockSize;
    settings.maxSize = job.maxSize;
    TRangedFetch fetch(settings, job.stop);
    // Captures the job by reference, which holds because the fetch is a local of RunInfo or
    // RunDownload. exchange returns false only for the first body bytes, so psDownloading is
    // posted once.
    fetch.OnBody = [&job](qint64 bytes) {
        job.done += bytes;
        if (!job.bodyStarted.exchange(true))
            job.PostStatus(TProcessStatus::psDownloading);
        job.PostProgress(false);
    };
    return fetch;
}

void RunInfo(TDownloadJob& job) {
    const THeadAnswer r = Fetcher(job).Head(job.url);
    // Needs a transported 2xx answer with a known length and no stop; e.g. 200 with length -1
    // fails with "no size for status 200".
    job.hasInfo =
        r.transported && r.code >= 200 && r.code <= 299 && r.length >= 0 && !job.stop.load();
    job.remoteSize = job.hasInfo ? r.length : -1;
    // A stop outranks success and failure.
    job.result = job.stop.load() ? TProcessStatus::psStopped
                 : job.hasInfo   ? TProcessStatus::psSuccess
                                 : TProcessStatus::psFailure;
    if (!job.hasInfo)
        job.error = !r.error.empty() ? r.error
                    : r.transported  ? "no size for status " + std::to_string(r.code)
                                     : "no answer";
}

void RunDownload(TDownloadJob& job) {
    TRangedFetch fetch = Fetcher(job);
    // The HEAD answer gives the size, the final URL and whether ranges are offered.
    const THeadAnswer head = fetch.Head(job.url);
    if (job.stop.load()) {
        job.result = TProcessStatus::psStopped;
        return;
    }
    // Without a usable HEAD answer the plain GET below gives the real outcome.
    const bool headOk = head.transported && head.code >= 200 && head.code <= 299;
    const qint64 size = headOk ? head.length : -1;
    const std::string url = headOk && !head.effectiveUrl.empty() ? head.effectiveUrl : job.url;
    // A MaxSize of 0 sets no limit; only a size the HEAD reported is checked here.
    if (size >= 0 && job.maxSize > 0 && size > job.maxSize) {
        job.error = "the file is larger than allowed (" + std::to_string(size) + " bytes)";
        return;
    }
    // -1 while the size is unknown.
    job.total = size;

    // The body goes to a temporary file of the shared writer beside LocalFile: created
    // exclusively under an unpredictable name, so no link planted in the folder is followed.
    TUserFile file;
    QString reason;
    if (!file.CreateFor(QString::fromStdString(job.localFile), &reason)) {
        job.error = reason.toStdString();
        return;
    }
    const int fd = file.Fd();
    ::fchmod(fd, 0644);
    bool ok = false;
    bool refused = false;
    int parts = 0;
    // Parts only when ranges are offered, the size is known and at least two minimum parts fit;
    // parts = min(threads, size/minPart), e.g. 1 MiB with 256 KiB parts and 8 threads gives 4.
    if (headOk && head.acceptRanges && size > 0 && job.threads > 1 && size >= 2 * job.minPart) {
        parts = int(std::min<qint64>(job.threads, size / job.minPart));
        // Sizes the file to the full length first, so each part has its range to write into.
        if (::ftruncate(fd, size) != 0) {
            job.error = std::string("cannot size the file: ") + std::strerror(errno);
        } else {
            ok = fetch.FetchParts(fd, url, size, parts, &refused, &job.error);
        }
    }
    // A failed sizing leaves parts nonzero and refused false, so it ends as a failure without this
    // fallback. Otherwise the stream restarts from zero: counts are reset and the file is
    // truncated so no bytes of a part remain.
    if (parts == 0 || (refused && !job.stop.load())) {
        // One plain stream: ranges are not offered, or the server did not keep its word.
        parts = 0;
        job.error.clear();
        job.done = 0;
        job.total = size;
        if (::ftruncate(fd, 0) != 0) {
            job.error = std::string("cannot reset the file: ") + std::strerror(errno);
        } else {
            qint64 written = 0;
            ok = fetch.FetchStream(fd, url, &written, &job.error);
            // With no known size, the bytes written become the total.
            if (ok && size < 0)
                job.total = written;
        }
    }
    job.parts = parts;
    // Flushes the body before the commit, so a replaced LocalFile holds the whole of it.
    if (ok && ::fsync(fd) != 0) {
        job.error = std::string("cannot write the file: ") + std::strerror(errno);
        ok = false;
    }
    // A stop that arrives after the body was written still keeps the old LocalFile.
    if (ok && job.stop.load())
        ok = false;
    // LocalFile is the program's own file: a complete body replaces it atomically.
    if (ok && !file.Commit(TClaim::Replace, &reason)) {
        job.error = reason.toStdString();
        ok = false;
    }
    if (!ok)
        file.Discard();
    job.result = job.stop.load() ? TProcessStatus::psStopped
                 : ok            ? TProcessStatus::psSuccess
                                 : TProcessStatus::psFailure;
    if (job.result == TProcessStatus::psStopped)
        job.error = "stopped";
    if (ok)
        job.PostProgress(true);
}

} // namespace

// ---- the component -----------------------------------------------------------------------

TDownloader::TDownloader(QObject* parent) : QObject(parent) {}

TDownloader::~TDownloader() {
    // The control thread points at this object, so it must end first; the stop flag makes the
    // fetch return early.
    if (job_) {
        job_->stop = true;
        if (job_->control.joinable())
            job_->control.join();
    }
}

bool TDownloader::RequestInfo() {
    if (Busy() || Url.isEmpty())
        return false;
    launch(true);
    return true;
}

bool TDownloader::Start() {
    if (Busy() || Url.isEmpty() || LocalFile.isEmpty())
        return false;
    launch(false);
    return true;
}

void TDownloader::Stop() {
    if (job_)
        job_->stop = true;
}

// Copies every setting into the job, clamped: threads to 1..16, blockSize to at least 1024,
// timeouts and minPart to at least 1, so the control thread never reads the component.
void TDownloader::launch(bool infoOnly) {
    auto job = std::make_shared<TDownloadJob>();
    job->id = ++nextId_;
    job->infoOnly = infoOnly;
    job->owner = this;
    job->url = Url.toStdString();
    job->localFile = LocalFile.toStdString();
    job->agent = Agent.toStdString();
    job->caInfo = CaInfo.toStdString();
    job->httpsOnly = HttpsOnly;
    job->threads = std::clamp(ThreadCount, 1, 16);
    job->blockSize = std::max(BlockSize, 1024);
    job->maxSize = MaxSize;
    job->connectTimeoutMs = std::max(ConnectTimeoutMs, 1);
    job->stallS = std::max(StallTimeoutS, 1);
    job->minPart = std::max<qint64>(MinPartSize, 1);
    job_ = job;
    lastError_.clear();
    // An info request leaves the status and counts of the last download untouched.
    if (!infoOnly) {
        done_ = 0;
        total_ = -1;
        partsUsed_ = 0;
        status_ = TProcessStatus::psConnecting;
        emit statusChanged(status_);
    }
    // The thread gets a raw pointer: job_ keeps the job alive until finish joins the thread, and
    // the destructor joins as well.
    TDownloadJob* raw = job.get();
    job->control = std::thread([raw] {
        if (raw->infoOnly)
            RunInfo(*raw);
        else
            RunDownload(*raw);
        raw->PostFinish();
    });
}

void TDownloader::deliverStatus(quint64 id, TProcessStatus status) {
    // Drops calls of a job that was replaced or already finished, and every status of an info
    // request.
    if (!job_ || job_->id != id || job_->infoOnly)
        return;
    status_ = status;
    emit statusChanged(status);
}

void TDownloader::deliverProgress(quint64 id, qint64 done, qint64 total) {
    if (!job_ || job_->id != id)
        return;
    done_ = done;
    total_ = total;
    emit progress(done, total);
}

void TDownloader::finish(quint64 id) {
    if (!job_ || job_->id != id)
        return;
    // The control thread posted this as its last act; joining only waits for it to return.
    std::shared_ptr<TDownloadJob> job = std::move(job_);
    if (job->control.joinable())
        job->control.join();
    lastError_ = QString::fromStdString(job->error);
    if (job->infoOnly) {
        emit resourceInfo(job->hasInfo, job->remoteSize);
        return;
    }
    partsUsed_ = job->parts;
    // After a failure or stop, done_ and total_ keep the last delivered progress.
    if (job->result == TProcessStatus::psSuccess) {
        done_ = job->done.load();
        total_ = job->total.load();
    }
    status_ = job->result;
    emit statusChanged(status_);
    emit processCompleted();
}

} // namespace quillet

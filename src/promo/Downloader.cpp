#include "Downloader.h"

#include "Handover.h"
#include "UserFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillet {

const char* ProcessStatusName(TProcessStatus status) {
    switch (status) {
    case TProcessStatus::psReady:
        return "psReady";
    case TProcessStatus::psConnecting:
        return "psConnecting";
    case TProcessStatus::psDownloading:
        return "psDownloading";
    case TProcessStatus::psSuccess:
        return "psSuccess";
    case TProcessStatus::psFailure:
        return "psFailure";
    case TProcessStatus::psStopped:
        return "psStopped";
    }
    return "?";
}

// Everything one operation's threads share. Inputs are copied at launch; the results are
// written by the control thread before it posts the finish call and read by the window thread
// after joining it.
struct TDownloadJob {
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

    std::atomic<bool> stop{false};
    std::atomic<bool> partFailed{false}; // one part failed: the others end too
    std::atomic<bool> bodyStarted{false};
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{-1};
    std::atomic<qint64> lastProgressMs{0};
    std::thread control;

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
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

namespace {

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

int XferInfo(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* job = static_cast<TDownloadJob*>(data);
    return job->stop.load() || job->partFailed.load() ? 1 : 0;
}

CURL* NewEasy(TDownloadJob& job, const std::string& url) {
    CURL* c = curl_easy_init();
    if (!c)
        return nullptr;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, job.agent.c_str());
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    const char* protocols = job.httpsOnly ? "https" : "http,https";
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, job.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, job.stallS);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, XferInfo);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &job);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, job.blockSize);
    if (!job.caInfo.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, job.caInfo.c_str());
    return c;
}

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return s;
}

// ---- resource information (HEAD) ---------------------------------------------------------

struct HeadResult {
    bool transported = false; // a response arrived
    long code = 0;
    qint64 length = -1;
    bool acceptRanges = false;
    std::string effectiveUrl;
    std::string error;
};

size_t HeadHeader(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<HeadResult*>(user);
    const std::string line = Lower(std::string(data, size * count));
    if (line.rfind("http/", 0) == 0)
        r->acceptRanges = false; // a new response (after a redirect) starts afresh
    else if (line.rfind("accept-ranges:", 0) == 0)
        r->acceptRanges = line.find("bytes") != std::string::npos;
    return size * count;
}

HeadResult Head(TDownloadJob& job) {
    HeadResult r;
    CURL* c = NewEasy(job, job.url);
    if (!c) {
        r.error = "cannot create a transfer";
        return r;
    }
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HeadHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) {
        r.transported = true;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.code);
        curl_off_t len = -1;
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
        r.length = len;
        char* eff = nullptr;
        curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &eff);
        r.effectiveUrl = eff ? eff : job.url;
    } else {
        r.error = curl_easy_strerror(rc);
    }
    curl_easy_cleanup(c);
    return r;
}

// ---- body transfers ----------------------------------------------------------------------

struct Part {
    TDownloadJob* job = nullptr;
    CURL* curl = nullptr;
    int fd = -1;
    qint64 offset = 0;    // where the body goes in the file
    qint64 expected = -1; // bytes this part must bring, -1 when unknown
    qint64 written = 0;
    bool ranged = false;
    bool checked = false;      // the response was checked at its first body byte
    bool rangeRefused = false; // a ranged part got a whole body or another range
    bool tooLarge = false;
    bool writeError = false;
    std::string contentRange;
};

size_t PartHeader(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Part*>(user);
    const std::string line = Lower(std::string(data, size * count));
    if (line.rfind("http/", 0) == 0)
        p->contentRange.clear();
    else if (line.rfind("content-range:", 0) == 0)
        p->contentRange = line.substr(14);
    return size * count;
}

size_t PartWrite(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Part*>(user);
    const size_t n = size * count;
    if (!p->checked) {
        p->checked = true;
        if (p->ranged) {
            long code = 0;
            curl_easy_getinfo(p->curl, CURLINFO_RESPONSE_CODE, &code);
            // "bytes a-b/total" exactly as asked: another range, or a file whose size changed
            // since the size was asked, would mix bytes of different versions.
            const std::string want = "bytes " + std::to_string(p->offset) + "-" +
                                     std::to_string(p->offset + p->expected - 1) + "/" +
                                     std::to_string(p->job->total.load());
            if (code != 206 || p->contentRange.find(want) == std::string::npos) {
                p->rangeRefused = true;
                return 0;
            }
        }
    }
    const qint64 max = p->job->maxSize;
    if ((p->expected >= 0 && p->written + qint64(n) > p->expected) ||
        (!p->ranged && max > 0 && p->written + qint64(n) > max)) {
        p->tooLarge = true;
        return 0;
    }
    size_t off = 0;
    while (off < n) {
        const ssize_t w = pwrite(p->fd, data + off, n - off, p->offset + p->written + qint64(off));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            p->writeError = true;
            return 0;
        }
        off += size_t(w);
    }
    p->written += qint64(n);
    p->job->done += qint64(n);
    if (!p->job->bodyStarted.exchange(true))
        p->job->PostStatus(TProcessStatus::psDownloading);
    p->job->PostProgress(false);
    return n;
}

// Runs one transfer into the file; true when it brought exactly what was asked for.
bool RunPart(Part& p, const std::string& url, std::string* error) {
    TDownloadJob& job = *p.job;
    p.curl = NewEasy(job, url);
    if (!p.curl) {
        *error = "cannot create a transfer";
        return false;
    }
    std::string range;
    if (p.ranged) {
        range = std::to_string(p.offset) + "-" + std::to_string(p.offset + p.expected - 1);
        curl_easy_setopt(p.curl, CURLOPT_RANGE, range.c_str());
    }
    curl_easy_setopt(p.curl, CURLOPT_HEADERFUNCTION, PartHeader);
    curl_easy_setopt(p.curl, CURLOPT_HEADERDATA, &p);
    curl_easy_setopt(p.curl, CURLOPT_WRITEFUNCTION, PartWrite);
    curl_easy_setopt(p.curl, CURLOPT_WRITEDATA, &p);
    const CURLcode rc = curl_easy_perform(p.curl);
    long code = 0;
    curl_easy_getinfo(p.curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t announced = -1;
    curl_easy_getinfo(p.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_easy_cleanup(p.curl);
    p.curl = nullptr;

    if (rc != CURLE_OK) {
        if (p.rangeRefused)
            *error = "the server did not honour a range request";
        else if (p.tooLarge)
            *error = "the server sent more than expected";
        else if (p.writeError)
            *error = std::string("cannot write the file: ") + std::strerror(errno);
        else
            *error = curl_easy_strerror(rc);
        return false;
    }
    if (p.ranged) {
        if (code != 206 || !p.checked) {
            p.rangeRefused = code == 200;
            *error = "HTTP status " + std::to_string(code) + " for a range";
            return false;
        }
    } else if (code < 200 || code > 299 || code == 206) {
        *error = "HTTP status " + std::to_string(code);
        return false;
    }
    if (p.expected >= 0 && p.written != p.expected) {
        *error = "the body was cut short";
        return false;
    }
    if (!p.ranged && announced >= 0 && p.written != announced) {
        *error = "the body was cut short";
        return false;
    }
    return true;
}

} // namespace

// ---- the control thread ------------------------------------------------------------------

namespace {

void RunInfo(TDownloadJob& job) {
    const HeadResult r = Head(job);
    job.hasInfo =
        r.transported && r.code >= 200 && r.code <= 299 && r.length >= 0 && !job.stop.load();
    job.remoteSize = job.hasInfo ? r.length : -1;
    job.result = job.stop.load() ? TProcessStatus::psStopped
                 : job.hasInfo   ? TProcessStatus::psSuccess
                                 : TProcessStatus::psFailure;
    if (!job.hasInfo)
        job.error = !r.error.empty() ? r.error
                    : r.transported  ? "no size for status " + std::to_string(r.code)
                                     : "no answer";
}

// Fetches [0, size) in ranged parts on threads of their own. False with *refused set when
// the server answered a range with something else, so that one plain stream can follow.
bool RunParallel(TDownloadJob& job, int fd, const std::string& url, qint64 size, int count,
                 bool* refused) {
    std::vector<Part> parts(static_cast<size_t>(count));
    std::vector<std::string> errors(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    const qint64 step = size / count;
    for (int i = 0; i < count; ++i) {
        Part& p = parts[size_t(i)];
        p.job = &job;
        p.fd = fd;
        p.ranged = true;
        p.offset = step * i;
        p.expected = i + 1 == count ? size - p.offset : step;
    }
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            if (!RunPart(parts[size_t(i)], url, &errors[size_t(i)]))
                job.partFailed = true;
        });
    }
    for (auto& t : threads)
        t.join();
    *refused = false;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        const Part& p = parts[size_t(i)];
        const bool partOk = errors[size_t(i)].empty();
        if (p.rangeRefused)
            *refused = true;
        // The first real fault names the failure; parts that merely followed it say less.
        if (!partOk && ok && (job.error.empty() || p.rangeRefused))
            job.error = errors[size_t(i)];
        ok = ok && partOk;
    }
    return ok;
}

void RunDownload(TDownloadJob& job) {
    const HeadResult head = Head(job);
    if (job.stop.load()) {
        job.result = TProcessStatus::psStopped;
        return;
    }
    // Without a usable HEAD answer the plain GET below gives the real outcome.
    const bool headOk = head.transported && head.code >= 200 && head.code <= 299;
    const qint64 size = headOk ? head.length : -1;
    const std::string url = headOk && !head.effectiveUrl.empty() ? head.effectiveUrl : job.url;
    if (size >= 0 && job.maxSize > 0 && size > job.maxSize) {
        job.error = "the file is larger than allowed (" + std::to_string(size) + " bytes)";
        return;
    }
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
    if (headOk && head.acceptRanges && size > 0 && job.threads > 1 && size >= 2 * job.minPart) {
        parts = int(std::min<qint64>(job.threads, size / job.minPart));
        if (::ftruncate(fd, size) != 0) {
            job.error = std::string("cannot size the file: ") + std::strerror(errno);
        } else {
            ok = RunParallel(job, fd, url, size, parts, &refused);
        }
    }
    if (parts == 0 || (refused && !job.stop.load())) {
        // One plain stream: ranges are not offered, or the server did not keep its word.
        parts = 0;
        job.partFailed = false;
        job.error.clear();
        job.done = 0;
        job.total = size;
        if (::ftruncate(fd, 0) != 0) {
            job.error = std::string("cannot reset the file: ") + std::strerror(errno);
        } else {
            Part p;
            p.job = &job;
            p.fd = fd;
            ok = RunPart(p, url, &job.error);
            if (ok && size < 0)
                job.total = p.written;
        }
    }
    job.parts = parts;
    if (ok && ::fsync(fd) != 0) {
        job.error = std::string("cannot write the file: ") + std::strerror(errno);
        ok = false;
    }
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

TDownloader::TDownloader(QObject* parent) : QObject(parent) {
    GlobalInit();
}

TDownloader::~TDownloader() {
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
    if (!infoOnly) {
        done_ = 0;
        total_ = -1;
        partsUsed_ = 0;
        status_ = TProcessStatus::psConnecting;
        emit statusChanged(status_);
    }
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
    if (job->result == TProcessStatus::psSuccess) {
        done_ = job->done.load();
        total_ = job->total.load();
    }
    status_ = job->result;
    emit statusChanged(status_);
    emit processCompleted();
}

} // namespace quillet

#include "RangedFetch.h"

#include "CurlRules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace quillet {

using net::TStallClock;

namespace {

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return s;
}

} // namespace

// One transfer of the object: a HEAD, one ranged part, or the plain stream.
struct TRangedFetch::Part {
    CURL* curl = nullptr;
    const std::function<void(qint64)>* onBody = nullptr;
    TStallClock stall;
    CURLcode result = CURLE_OK;
    bool finished = false;
    bool stalled = false;
    // HEAD
    bool head = false;
    bool acceptRanges = false;
    // body
    int fd = -1;
    qint64 offset = 0;    // where the body goes in the file
    qint64 fileBase = 0;  // ... less this (a range written from the file's start)
    qint64 expected = -1; // bytes this part must bring, -1 when unknown
    qint64 total = -1;    // the whole body's size, for a ranged part
    qint64 maxSize = 0;   // a plain stream longer than this fails; 0: no limit
    qint64 written = 0;
    bool ranged = false;
    bool checked = false;      // the response was checked at its first body byte
    bool rangeRefused = false; // a ranged part got a whole body or another range
    bool tooLarge = false;
    int writeErrno = 0;
    std::string contentRange;
    std::string range;

    ~Part() {
        if (curl)
            curl_easy_cleanup(curl);
    }
};

namespace {

using Part = TRangedFetch::Part;

int PartProgress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* p = static_cast<Part*>(data);
    p->stall.Note(dlnow, ulnow);
    return 0;
}

int PartPrereq(void* data, char*, char*, int, int) {
    static_cast<Part*>(data)->stall.Connected();
    return CURL_PREREQFUNC_OK;
}

size_t PartHeader(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Part*>(user);
    p->stall.Touch();
    const std::string line = Lower(std::string(data, size * count));
    if (line.rfind("http/", 0) == 0) {
        // A new response (after a redirect) starts afresh.
        p->acceptRanges = false;
        p->contentRange.clear();
    } else if (line.rfind("accept-ranges:", 0) == 0) {
        p->acceptRanges = line.find("bytes") != std::string::npos;
    } else if (line.rfind("content-range:", 0) == 0) {
        p->contentRange = line.substr(14);
    }
    return size * count;
}

// Body bytes of one part: checked against the range asked for at the first byte, written at
// the part's place in the file.
size_t PartWrite(char* data, size_t size, size_t count, void* user) {
    auto* p = static_cast<Part*>(user);
    const size_t n = size * count;
    p->stall.Touch();
    if (!p->checked) {
        p->checked = true;
        if (p->ranged) {
            long code = 0;
            curl_easy_getinfo(p->curl, CURLINFO_RESPONSE_CODE, &code);
            // "bytes a-b/total" exactly as asked: another range, or a file whose size changed
            // since the size was asked, would mix bytes of different versions.
            // (A total of -1 is not known beforehand: any total goes.)
            const std::string want = "bytes " + std::to_string(p->offset) + "-" +
                                     std::to_string(p->offset + p->expected - 1) + "/" +
                                     (p->total >= 0 ? std::to_string(p->total) : std::string());
            if (code != 206 || p->contentRange.find(want) == std::string::npos) {
                p->rangeRefused = true;
                return 0;
            }
        }
    }
    const qint64 max = p->maxSize;
    if ((p->expected >= 0 && p->written + qint64(n) > p->expected) ||
        (!p->ranged && max > 0 && p->written + qint64(n) > max)) {
        p->tooLarge = true;
        return 0;
    }
    size_t off = 0;
    while (off < n) {
        const ssize_t w = pwrite(p->fd, data + off, n - off,
                                 p->offset - p->fileBase + p->written + qint64(off));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            p->writeErrno = errno;
            return 0;
        }
        off += size_t(w);
    }
    p->written += qint64(n);
    if (*p->onBody)
        (*p->onBody)(qint64(n));
    return n;
}

} // namespace

TRangedFetch::TRangedFetch(TRangedFetchSettings settings, const std::atomic<bool>& stop)
    : settings_(std::move(settings)), stop_(stop) {}

// Runs the prepared transfers on one multi handle until each has ended. A stop request, a
// stalled transfer or a failed part ends the others; false when libcurl could not run them.
bool TRangedFetch::Run(Part* parts, int count, const std::string& url) {
    net::TCurlRules rules;
    rules.agent = settings_.agent;
    rules.caInfo = settings_.caInfo;
    rules.httpsOnly = settings_.httpsOnly;
    rules.connectTimeoutMs = settings_.connectTimeoutMs;
    rules.bufferSize = settings_.bufferSize;
    CURLM* multi = curl_multi_init();
    if (!multi)
        return false;
    bool ok = true;
    for (int i = 0; i < count && ok; ++i) {
        Part& p = parts[i];
        p.onBody = &OnBody;
        p.maxSize = settings_.maxSize;
        p.curl = net::NewEasy(rules);
        if (!p.curl) {
            ok = false;
            break;
        }
        curl_easy_setopt(p.curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(p.curl, CURLOPT_PRIVATE, &p);
        curl_easy_setopt(p.curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(p.curl, CURLOPT_XFERINFOFUNCTION, PartProgress);
        curl_easy_setopt(p.curl, CURLOPT_XFERINFODATA, &p);
        curl_easy_setopt(p.curl, CURLOPT_PREREQFUNCTION, PartPrereq);
        curl_easy_setopt(p.curl, CURLOPT_PREREQDATA, &p);
        curl_easy_setopt(p.curl, CURLOPT_HEADERFUNCTION, PartHeader);
        curl_easy_setopt(p.curl, CURLOPT_HEADERDATA, &p);
        if (p.head) {
            curl_easy_setopt(p.curl, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(p.curl, CURLOPT_WRITEFUNCTION, PartWrite);
            curl_easy_setopt(p.curl, CURLOPT_WRITEDATA, &p);
        }
        if (p.ranged) {
            p.range = std::to_string(p.offset) + "-" + std::to_string(p.offset + p.expected - 1);
            curl_easy_setopt(p.curl, CURLOPT_RANGE, p.range.c_str());
        }
        curl_multi_add_handle(multi, p.curl);
    }
    if (ok) {
        const CURLcode end = net::DriveMulti(
            multi,
            [&]() -> CURLcode {
                if (stop_.load() || partFailed_)
                    return CURLE_ABORTED_BY_CALLBACK;
                for (int i = 0; i < count; ++i) {
                    Part& p = parts[i];
                    if (!p.finished && p.stall.Expired(settings_.stallMs)) {
                        p.stalled = true;
                        return CURLE_OPERATION_TIMEDOUT;
                    }
                }
                return CURLE_OK;
            },
            [&](CURL* easy, CURLcode result) {
                Part* p = nullptr;
                curl_easy_getinfo(easy, CURLINFO_PRIVATE, &p);
                p->finished = true;
                p->result = result;
                if (result != CURLE_OK)
                    partFailed_ = true;
            });
        ok = end != CURLE_FAILED_INIT;
        // Transfers that had not ended get the reason the drive ended.
        for (int i = 0; i < count; ++i)
            if (!parts[i].finished) {
                parts[i].finished = true;
                parts[i].result = parts[i].stalled  ? CURLE_OPERATION_TIMEDOUT
                                  : end == CURLE_OK ? CURLE_ABORTED_BY_CALLBACK
                                                    : end;
            }
    }
    for (int i = 0; i < count; ++i)
        if (parts[i].curl)
            curl_multi_remove_handle(multi, parts[i].curl);
    curl_multi_cleanup(multi);
    return ok;
}

THeadAnswer TRangedFetch::Head(const std::string& url) {
    THeadAnswer r;
    Part p;
    p.head = true;
    if (!Run(&p, 1, url)) {
        r.error = "cannot create a transfer";
        return r;
    }
    if (p.result != CURLE_OK) {
        r.error = curl_easy_strerror(p.result);
        return r;
    }
    r.transported = true;
    curl_easy_getinfo(p.curl, CURLINFO_RESPONSE_CODE, &r.code);
    curl_off_t len = -1;
    curl_easy_getinfo(p.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    r.length = len;
    r.acceptRanges = p.acceptRanges;
    char* eff = nullptr;
    curl_easy_getinfo(p.curl, CURLINFO_EFFECTIVE_URL, &eff);
    r.effectiveUrl = eff ? eff : url;
    return r;
}

namespace {

// The verdict on one ended body transfer; true when it brought exactly what was asked for.
bool PartVerdict(const Part& cp, std::string* error) {
    Part& p = const_cast<Part&>(cp);
    long code = 0;
    curl_easy_getinfo(p.curl, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t announced = -1;
    curl_easy_getinfo(p.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (p.result != CURLE_OK) {
        if (p.rangeRefused)
            *error = "the server did not honour a range request";
        else if (p.tooLarge)
            *error = "the server sent more than expected";
        else if (p.writeErrno != 0)
            *error = std::string("cannot write the file: ") + std::strerror(p.writeErrno);
        else
            *error = curl_easy_strerror(p.result);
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

bool TRangedFetch::FetchParts(int fd, const std::string& url, qint64 size, int count, bool* refused,
                              std::string* error) {
    *refused = false;
    partFailed_ = false;
    std::vector<Part> parts(static_cast<size_t>(count));
    const qint64 step = size / count;
    for (int i = 0; i < count; ++i) {
        Part& p = parts[size_t(i)];
        p.fd = fd;
        p.total = size;
        p.ranged = true;
        p.offset = step * i;
        p.expected = i + 1 == count ? size - p.offset : step;
    }
    if (!Run(parts.data(), count, url)) {
        *error = "cannot create a transfer";
        return false;
    }
    bool ok = true;
    for (Part& p : parts) {
        std::string why;
        const bool partOk = PartVerdict(p, &why);
        if (p.rangeRefused)
            *refused = true;
        // The first real fault names the failure; parts that merely followed it say less.
        if (!partOk && ok && (error->empty() || p.rangeRefused))
            *error = why;
        ok = ok && partOk;
    }
    return ok;
}

bool TRangedFetch::FetchRange(int fd, const std::string& url, qint64 from, qint64 length,
                              std::string* error) {
    partFailed_ = false;
    Part p;
    p.fd = fd;
    p.ranged = true;
    p.offset = from;
    p.fileBase = from;
    p.expected = length;
    if (!Run(&p, 1, url)) {
        *error = "cannot create a transfer";
        return false;
    }
    return PartVerdict(p, error);
}

bool TRangedFetch::FetchStream(int fd, const std::string& url, qint64* written,
                               std::string* error) {
    partFailed_ = false;
    Part p;
    p.fd = fd;
    if (!Run(&p, 1, url)) {
        *error = "cannot create a transfer";
        return false;
    }
    *written = p.written;
    return PartVerdict(p, error);
}

} // namespace quillet

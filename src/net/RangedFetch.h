#pragma once
// Ranged parallel download: the size and range support of an http or https address (a HEAD
// request), then its body into an open file, either in ranged parts fetched at once on one
// libcurl multi handle, or in one plain stream. Runs on the calling thread (a worker of the
// caller's) and follows the same rules as every other transfer of the program (CurlRules.h):
// http and https only, also for redirects, the same redirect limit, TLS checks, stall timeout
// and proxy variables.
//
// Threads: one object per calling thread; OnBody is called on that thread, from inside
// libcurl's callbacks, and must only record and notify. The stop flag may be set from any
// thread: every transfer then ends within a fraction of a second.

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <string>

namespace quillet {

struct TRangedFetchSettings {
    QByteArray agent;
    QByteArray caInfo;      // extra certificate authorities for https; empty: the system's
    bool httpsOnly = false; // refuse http, also as the target of a redirect
    long connectTimeoutMs = 15000;
    long stallMs = 30000;   // a transfer that moves no byte for this long fails
    long bufferSize = 4096; // bytes per read
    qint64 maxSize = 0;     // a plain stream longer than this fails; 0: no limit
};

// What a HEAD request told.
struct THeadAnswer {
    bool transported = false; // a response arrived
    long code = 0;
    qint64 length = -1; // -1: none announced
    bool acceptRanges = false;
    std::string effectiveUrl; // where redirects led
    std::string error;        // why no response arrived
};

class TRangedFetch {
public:
    TRangedFetch(TRangedFetchSettings settings, const std::atomic<bool>& stop);

    THeadAnswer Head(const std::string& url);

    // Fetches [0, size) of url into fd in `count` ranged parts (the last one takes the rest),
    // each written at its own offset. True when every part brought exactly its range. On
    // failure *error names the first real fault; *refused tells that the server answered a
    // range with something else (another range, or the whole body), so that one plain stream
    // can follow. The first failing part ends the others.
    bool FetchParts(int fd, const std::string& url, qint64 size, int count, bool* refused,
                    std::string* error);

    // Fetches bytes [from, from + length) of url into fd from offset 0 (a resource's part, as
    // playlists address them). True when exactly that range arrived (206 with that range).
    bool FetchRange(int fd, const std::string& url, qint64 from, qint64 length,
                    std::string* error);

    // Fetches the whole body of url into fd from offset 0 in one stream. True when it arrived
    // complete (as long as announced, when announced); *written tells how much came.
    bool FetchStream(int fd, const std::string& url, qint64* written, std::string* error);

    // Body bytes written to the file (on the calling thread, inside libcurl's callbacks).
    std::function<void(qint64 bytes)> OnBody;

    struct Part; // one transfer (defined in the source)

private:
    bool Run(Part* parts, int count, const std::string& url);

    TRangedFetchSettings settings_;
    const std::atomic<bool>& stop_;
    bool partFailed_ = false;
};

} // namespace quillet

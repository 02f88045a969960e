#pragma once
// One transfer of the HTTP request component (WinHTTP.h): the settings copied when it starts,
// the worker thread's routine on libcurl, and the state the worker hands to the main thread.
// Private to src/net: only WinHTTP.cpp and WinHTTPTransfer.cpp include it.

#include "CurlRules.h"
#include "UserFile.h"
#include "WinHTTP.h"

#include <QByteArray>
#include <QFile>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace quillet::net {

// The attribute set that leaves a file as it was created.
inline const TWinHTTPFileAttributes kArchiveOnly{TWinHTTPFileAttribute::atrArchive};

// Applies output-file attributes through the open file, never by name: the name may lead
// elsewhere by then.
void ApplyFileAttributes(int fd, const TWinHTTPFileAttributes& attrs);

} // namespace quillet::net

// One transfer. The settings are copied when it starts; the rest is written by the worker and
// read on the main thread by the calls the worker posts there, each after the worker wrote what
// it reads (the worker never waits for them). The answers of the main thread's handlers
// (continue, try again, new credentials) are written there and read by the worker at its next
// check point or by the completion. The output stream, which the main thread may read, close or
// settle while the worker writes, is guarded by outMutex.
struct TWinHTTPTransfer {
    enum class Halt { None, Interrupted, NoOutput, Stopped };

    TCustomWinHTTP* owner; // dereferenced only on the main thread, never once abandoned

    TWinHTTPTransfer(TCustomWinHTTP* Owner, const TWinHTTPSettings& Settings)
        : owner(Owner), set(Settings), postData(set.POSTData.toUtf8()),
          bufSize(std::max(255, set.TransferBufferSize)),
          maxMemoryBody(std::max<qint64>(0, set.MaxMemoryBody)),
          stopAfter(std::max<qint64>(0, set.StopAfterBytes)),
          resumeFrom(std::max<qint64>(0, set.ResumeFrom)) {}

    // Settings, and the figures taken from them.
    TWinHTTPSettings set;
    const QByteArray postData;
    const int bufSize;
    const qint64 maxMemoryBody;
    const qint64 stopAfter;
    const qint64 resumeFrom;
    QString username, password;
    bool hasProgress = false, hasHeaderInfo = false, hasPasswordRequest = false,
         hasProxyAuth = false;
    TCustomWinHTTP::TWinHTTPBeforeSendRequest onBeforeSendRequest;
    TCustomWinHTTP::TWinHTTPRedirected onRedirected;
    TCustomWinHTTP::TWinHTTPStatusEvent onStatus;

    // Worker state.
    int status = -1;
    bool ok = false;
    // Answers of the main thread's handlers.
    std::atomic<bool> retry{false};       // a password or proxy handler asked to try again
    std::atomic<bool> continueFlag{true}; // cleared by OnHeaderInfo: the body is not wanted
    bool credentialsFromHandler = false;  // a retry: username and password beat the URL's
    qint64 dataSize = 0;
    qint64 bytesRead = 0;
    qint64 reportedBytes = 0; // bytesRead at the last progress report
    std::chrono::steady_clock::time_point start;
    QString rawHeaders, contentType, contentLanguage, contentEncoding, location, etag;
    TDateTime date = 0, lastModified = 0, expires = 0;
    uint8_t percentsDone = 0;
    int elapsedTime = 0, estimatedTimeLeft = 0;
    float transferRate = 0;
    bool headersDone = false;
    bool transportFailed = false;
    Halt halt = Halt::None;
    QString errorText;
    QByteArray headerBlock;
    CURL* curl = nullptr;
    quillet::net::TStallClock stall;
    bool stalled = false;
    std::unique_ptr<QFile> localFile; // file URLs

    // Recursive: a progress handler runs under it and may abort the transfer, which settles the
    // output under it again.
    std::recursive_mutex outMutex;
    std::unique_ptr<QIODevice> output; // guarded by outMutex
    bool fileOutput = false;           // guarded by outMutex
    // The output file's writer (a temporary file in OutputFileName's folder); the body is
    // written to its descriptor. Guarded by outMutex.
    std::unique_ptr<quillet::TUserFile> file;
    // A write failed for a reason of the folder's device (full, read-only, failing): the
    // transfer ends as an output-file error, not as a lost connection.
    bool folderError = false;
    // StopAfterBytes were received: the transfer ends here as a complete one.
    bool enough = false;
    // The kept file being continued, until the response tells whether it fits (worker only);
    // resumed once the body is appended to it.
    std::unique_ptr<quillet::TUserFile> resumeWriter;
    bool resumed = false;

    ~TWinHTTPTransfer() {
        // The last owner may be either thread; the stream is released under its lock. A file
        // still here belonged to an abandoned transfer: it is removed.
        std::lock_guard<std::recursive_mutex> lock(outMutex);
        output.reset();
        file.reset();
        // A kept file that was taken back but not written to stays as it was.
        if (resumeWriter)
            resumeWriter->Release();
    }

    // Worker-thread routines.
    void Run();
    bool Stopped();
    void HeaderPhase();
    void AskForCredentials(bool proxy, const QString& realm);
    bool OpenOutput();
    bool WriteBlock(const char* data, qint64 size);
    void RaiseProgress();
    void FlushProgress();
    bool StallCheck();
    CURLcode Perform(CURLM* multi);
    void FileTransfer(const QByteArray& path);
};

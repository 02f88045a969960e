#include "WinHTTP.h"

#include "CurlRules.h"
#include "UserFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;
using quillet::net::kDefaultStallMs;

constexpr qint64 kMaxPresize = 64 * 1024 * 1024; // never trust a length blindly

// First value of a header (name without colon, any case) in a block of header lines.
bool FindHeader(const QByteArray& block, const QByteArray& name, QByteArray& value) {
    const QList<QByteArray> lines = block.split('\n');
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
            value = line.mid(colon + 1).trimmed();
            return true;
        }
    }
    return false;
}

// An extra request header must be one "Name: value" line.
bool ValidHeaderLine(const QString& line) {
    if (line.contains('\r') || line.contains('\n'))
        return false;
    const int colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    for (int i = 0; i < colon; ++i)
        if (line[i] <= QChar(' ') || line[i].unicode() >= 127)
            return false;
    return true;
}

// Applied through the open file, never by name: the name may lead elsewhere by then.
void ApplyAttributes(int fd, const TWinHTTPFileAttributes& attrs) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return;
    mode_t mode = st.st_mode & 07777;
    if (attrs.Has(TWinHTTPFileAttribute::atrReadOnly))
        mode &= ~mode_t(0222);
    else
        mode |= S_IWUSR;
    ::fchmod(fd, mode);
}

const TWinHTTPFileAttributes kArchiveOnly{TWinHTTPFileAttribute::atrArchive};

} // namespace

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
    Clock::time_point start;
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
    void AskToRetry(std::function<void(bool& TryAgain)> Ask);
    bool OpenOutput();
    bool WriteBlock(const char* data, qint64 size);
    void RaiseProgress();
    void FlushProgress();
    bool StallCheck();
    CURLcode Perform(CURLM* multi);
    void FileTransfer(const QByteArray& path);
};

// ---------------------------------------------------------------------------------------------
// Worker side

// A check point: true when the routine must return now. After a stop request the abort
// clean-up runs on the main thread and the worker ends itself; after abandonment nothing runs.
bool TWinHTTPTransfer::Stopped() {
    if (!TCustomWinThread::CurrentWorkerStopped())
        return false;
    if (!TCustomWinThread::CurrentWorkerAbandoned()) {
        // The libcurl handles are released when the routine unwinds (this may run inside one
        // of libcurl's callbacks).
        TCustomWinHTTP* o = owner;
        TWinHTTPTransfer* self = this;
        TCustomWinThread::PostFromCurrentWorker([o, self] { o->AbortCleanUp(*self, false); });
        TCustomWinThread::EndCurrentWorker();
    }
    halt = Halt::Stopped;
    return true;
}

bool TWinHTTPTransfer::StallCheck() {
    const bool sending =
        !headersDone && stall.Uploaded() < static_cast<curl_off_t>(postData.size());
    const long limit =
        sending
            ? (set.Timeouts.SendTimeout ? long(set.Timeouts.SendTimeout) : kDefaultStallMs)
            : (set.Timeouts.ReceiveTimeout ? long(set.Timeouts.ReceiveTimeout) : kDefaultStallMs);
    if (stall.Expired(limit)) {
        stalled = true;
        return true;
    }
    return false;
}

void TWinHTTPTransfer::RaiseProgress() {
    reportedBytes = bytesRead;
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    elapsedTime = int(ms / 1000);
    percentsDone =
        dataSize != 0
            ? uint8_t(std::min(255.0, std::nearbyint(100.0 * double(bytesRead) / double(dataSize))))
            : uint8_t(0);
    estimatedTimeLeft =
        bytesRead > 0
            ? int(std::nearbyint(double(elapsedTime) * double(dataSize) / double(bytesRead))) -
                  elapsedTime
            : 0;
    transferRate = float(double(bytesRead) / 1024.0);
    if (elapsedTime != 0)
        transferRate = float(double(transferRate) / elapsedTime);
    TCustomWinHTTP* o = owner;
    TWinHTTPTransfer* j = this;
    TCustomWinThread::PostFromCurrentWorker(
        [o, j, type = contentType, size = dataSize, read = bytesRead, elapsed = elapsedTime,
         left = estimatedTimeLeft, percent = percentsDone, rate = transferRate] {
            // Not for a body that turned out unwanted (OnHeaderInfo said stop, a handler asked
            // to try again), nor after a stop request.
            if (!o->OnProgress || j->retry || !j->continueFlag || o->job_.get() != j ||
                o->thread_->Terminated())
                return;
            // The handler may read the stream while the worker goes on writing to it.
            std::lock_guard<std::recursive_mutex> lock(j->outMutex);
            o->OnProgress(o, type, size, read, elapsed, left, percent, rate, j->output.get());
        });
}

// Reports what arrived since the last report, when anything did.
void TWinHTTPTransfer::FlushProgress() {
    if (hasProgress && bytesRead != reportedBytes && !TCustomWinThread::CurrentWorkerAbandoned() &&
        !TCustomWinThread::CurrentWorkerStopped())
        RaiseProgress();
}

// Writes one received block and reports it. False when the transfer must not go on.
bool TWinHTTPTransfer::WriteBlock(const char* data, qint64 size) {
    qint64 offset = 0;
    while (offset < size) {
        if (Stopped())
            return false;
        if (!continueFlag) {
            // OnHeaderInfo did not want the body.
            halt = Halt::Interrupted;
            return false;
        }
        // Progress is reported once per block of at most bufSize bytes: a full block at once,
        // and whatever arrived short of one when the socket has nothing more for now
        // (FlushProgress), so that a fast body is not reported per 16 KiB piece that libcurl
        // hands over while a slow one is still reported as it comes.
        qint64 n = hasProgress
                       ? std::min<qint64>(bufSize - (bytesRead - reportedBytes), size - offset)
                       : size - offset;
        if (stopAfter > 0)
            n = std::min(n, stopAfter - bytesRead);
        if (n <= 0) {
            enough = true;
            return false;
        }
        {
            std::lock_guard<std::recursive_mutex> lock(outMutex);
            if (TCustomWinThread::CurrentWorkerAbandoned() || !output)
                return false;
            if (!fileOutput && output->size() + n > maxMemoryBody) {
                errorText = QStringLiteral("The response is larger than %1 bytes, the most kept "
                                           "in memory")
                                .arg(maxMemoryBody);
                transportFailed = true;
                return false;
            }
            if (fileOutput) {
                int err = 0;
                if (!file || !quillet::TUserFile::WriteAll(file->Fd(), data + offset, n, &err)) {
                    errorText = QStringLiteral("Cannot write to \"%1\": %2")
                                    .arg(file ? file->TempPath() : set.OutputFileName,
                                         quillet::TUserFile::ErrorText(file ? err : EBADF));
                    folderError = quillet::TUserFile::IsFolderError(err);
                    transportFailed = true;
                    return false;
                }
            } else if (output->write(data + offset, n) != n) {
                errorText = QStringLiteral("Cannot write to memory: %1").arg(output->errorString());
                transportFailed = true;
                return false;
            }
        }
        bytesRead += n;
        offset += n;
        stall.Touch();
        if (hasProgress && bytesRead - reportedBytes >= bufSize)
            RaiseProgress();
        if (stopAfter > 0 && bytesRead >= stopAfter) {
            enough = true;
            return false;
        }
    }
    return !Stopped();
}

// Creates the output target (memory or the partial output file). False when the transfer ends
// here without one.
bool TWinHTTPTransfer::OpenOutput() {
    if ((status == 200 || status == 206) && !set.OutputFileName.isEmpty()) {
        std::unique_ptr<quillet::TUserFile> writer;
        if (resumeWriter) {
            QByteArray contentRange;
            const bool fits =
                status == 206 && FindHeader(headerBlock, "Content-Range", contentRange) &&
                contentRange.startsWith("bytes " + QByteArray::number(resumeFrom) + "-");
            if (fits) {
                writer = std::move(resumeWriter);
                resumed = true;
            } else if (status == 206) {
                // Bytes from another offset cannot be appended, nor stand alone.
                errorText = QStringLiteral("The server sent another part than the one asked for");
                halt = Halt::NoOutput;
                return false;
            } else {
                // The resource changed: the kept bytes no longer belong to it.
                resumeWriter->Discard();
                resumeWriter.reset();
            }
        }
        // Otherwise a new temporary file beside the output; it gets the output's name when
        // complete.
        QString reason;
        if (!writer) {
            writer = std::make_unique<quillet::TUserFile>();
            if (!writer->CreateFor(QFileInfo(set.OutputFileName).absoluteFilePath(), &reason))
                writer.reset();
        }
        if (writer) {
            // The stream the events hand out reads the same file; writes go to the descriptor.
            auto stream = std::make_unique<QFile>();
            stream->open(writer->Fd(), QIODevice::ReadWrite | QIODevice::Unbuffered,
                         QFileDevice::DontCloseHandle);
            if (!(set.OutputFileAttributes.Incomplete == kArchiveOnly))
                ApplyAttributes(writer->Fd(), set.OutputFileAttributes.Incomplete);
            std::lock_guard<std::recursive_mutex> lock(outMutex);
            output = std::move(stream);
            file = std::move(writer);
            fileOutput = true;
            return true;
        }
        errorText = QStringLiteral("Cannot create file \"%1\": %2")
                        .arg(QFileInfo(set.OutputFileName).absoluteFilePath(), reason);
        if (ok) {
            halt = Halt::NoOutput;
            return false;
        }
    }
    auto buffer = std::make_unique<QBuffer>();
    if (ok && dataSize > 0)
        buffer->buffer().reserve(qsizetype(std::min({dataSize, kMaxPresize, maxMemoryBody})));
    buffer->open(QIODevice::ReadWrite);
    std::lock_guard<std::recursive_mutex> lock(outMutex);
    output = std::move(buffer);
    return true;
}

// Posts an authentication question to the main thread; a "try again" is kept in retry.
void TWinHTTPTransfer::AskToRetry(std::function<void(bool& TryAgain)> Ask) {
    TWinHTTPTransfer* j = this;
    TCustomWinThread::PostFromCurrentWorker([j, Ask = std::move(Ask)] {
        bool tryAgain = false;
        Ask(tryAgain);
        if (tryAgain)
            j->retry = true;
    });
}

// Everything between the end of the final response's headers and its body: authentication
// prompts, header figures, OnHeaderInfo and the output target.
void TWinHTTPTransfer::HeaderPhase() {
    headersDone = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    status = code > 0 ? int(code) : -1;
    ok = true;
    const bool noAuth = set.InternetOptions.Has(TInternetOption::ioNoAuthentication);
    TCustomWinHTTP* o = owner;
    TWinHTTPTransfer* j = this;

    // An authentication handler answers on the main thread while this response's body
    // arrives; when it asks to try again, the completion sends the request anew.
    if (status == 401 && hasPasswordRequest && !noAuth) {
        QByteArray header;
        QString realm;
        if (FindHeader(headerBlock, "WWW-Authenticate", header)) {
            const int at = header.indexOf("=\"");
            realm = QString::fromLatin1(at >= 0 ? header.mid(at + 2).chopped(1) : header);
        }
        AskToRetry([o, j, realm](bool& tryAgain) {
            if (!o->OnPasswordRequest)
                return;
            o->OnPasswordRequest(o, realm, tryAgain);
            j->username = o->Username();
            j->password = o->Password();
        });
    } else if (status == 407 && hasProxyAuth) {
        AskToRetry([o, j](bool& tryAgain) {
            if (!o->OnProxyAuthenticationRequest)
                return;
            o->OnProxyAuthenticationRequest(o, o->Proxy.ProxyUsername, o->Proxy.ProxyPassword,
                                            tryAgain);
            j->set.Proxy.ProxyUsername = o->Proxy.ProxyUsername;
            j->set.Proxy.ProxyPassword = o->Proxy.ProxyPassword;
        });
    }

    QByteArray value;
    if (FindHeader(headerBlock, "Content-Type", value))
        contentType = QString::fromLatin1(value);
    if (FindHeader(headerBlock, "Content-Length", value)) {
        bool numeric = false;
        dataSize = value.toLongLong(&numeric);
        if (!numeric || dataSize < 0)
            dataSize = 0;
        ok = true;
    } else {
        dataSize = 0;
        ok = false;
    }
    if (onStatus)
        onStatus(o, 41, StatusText(41));

    if (hasHeaderInfo) {
        auto text = [this](const char* name) {
            QByteArray v;
            return FindHeader(headerBlock, name, v) ? QString::fromLatin1(v) : QString();
        };
        auto dateOf = [&](const char* name) {
            const QString t = text(name);
            return t.isEmpty() ? TDateTime(0) : HTTPDateToLocal(t);
        };
        rawHeaders = QString::fromLatin1(headerBlock);
        contentLanguage = text("Content-Language");
        contentEncoding = text("Content-Encoding");
        location = text("Location");
        etag = text("ETag");
        date = dateOf("Date");
        lastModified = dateOf("Last-Modified");
        expires = dateOf("Expires");
        // The answer comes back through continueFlag; the worker goes on meanwhile, and the
        // completion drops whatever arrived when the handler did not want the body.
        TCustomWinThread::PostFromCurrentWorker([o, j] {
            if (j->retry || !o->OnHeaderInfo)
                return;
            bool cont = true;
            o->OnHeaderInfo(o, j->status, j->rawHeaders, j->contentType, j->contentLanguage,
                            j->contentEncoding, j->dataSize, j->location, j->date, j->lastModified,
                            j->expires, j->etag, cont);
            if (!cont)
                j->continueFlag = false;
        });
    }
    if (Stopped())
        return;
    OpenOutput();
}

namespace {

size_t HeaderCallback(char* buffer, size_t size, size_t nitems, void* userdata) {
    auto* j = static_cast<TWinHTTPTransfer*>(userdata);
    const size_t n = size * nitems;
    if (TCustomWinThread::CurrentWorkerAbandoned())
        return 0;
    const QByteArray line(buffer, qsizetype(n));
    j->stall.Touch();
    if (line.startsWith("HTTP/"))
        j->headerBlock = line; // a new response (redirect, authentication, 1xx) starts over
    else
        j->headerBlock += line;
    if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(j->curl, CURLINFO_RESPONSE_CODE, &code);
        QByteArray location;
        char* current = nullptr;
        if (code / 100 == 3 && !j->set.InternetOptions.Has(TInternetOption::ioNoAutoRedirect) &&
            FindHeader(j->headerBlock, "Location", location) && !location.isEmpty() &&
            curl_easy_getinfo(j->curl, CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK && current) {
            // Where libcurl goes next: the Location resolved against the current URL.
            const QString newUrl = QUrl(QString::fromUtf8(current))
                                       .resolved(QUrl::fromEncoded(location))
                                       .toString(QUrl::FullyEncoded);
            if (j->onStatus)
                j->onStatus(j->owner, 110, StatusText(110));
            if (j->onRedirected)
                j->onRedirected(j->owner, newUrl);
        }
    }
    return n;
}

size_t WriteCallback(char* ptr, size_t size, size_t nmemb, void* userdata) {
    auto* j = static_cast<TWinHTTPTransfer*>(userdata);
    const size_t n = size * nmemb;
    if (!j->headersDone) {
        j->HeaderPhase();
        if (j->halt != TWinHTTPTransfer::Halt::None || TCustomWinThread::CurrentWorkerAbandoned())
            return 0;
    }
    return j->WriteBlock(ptr, qint64(n)) ? n : 0;
}

int XferInfoCallback(void* clientp, curl_off_t /*dltotal*/, curl_off_t dlnow,
                     curl_off_t /*ultotal*/, curl_off_t ulnow) {
    auto* j = static_cast<TWinHTTPTransfer*>(clientp);
    if (TCustomWinThread::CurrentWorkerStopped())
        return 1;
    j->stall.Note(dlnow, ulnow);
    return j->StallCheck() ? 1 : 0;
}

int PrereqCallback(void* clientp, char*, char*, int, int) {
    auto* j = static_cast<TWinHTTPTransfer*>(clientp);
    j->stall.Connected();
    if (j->onStatus)
        j->onStatus(j->owner, 30, StatusText(30));
    return CURL_PREREQFUNC_OK;
}

} // namespace

// Drives the easy handle through a private multi handle, so that a stop request or a silent
// server is noticed within net::kPollMs however long the server stays silent.
CURLcode TWinHTTPTransfer::Perform(CURLM* multi) {
    curl_multi_add_handle(multi, curl);
    CURLcode result = CURLE_OK;
    const CURLcode end = quillet::net::DriveMulti(
        multi,
        [this]() -> CURLcode {
            // What this round read is reported before waiting for more.
            if (headersDone && halt == Halt::None)
                FlushProgress();
            if (TCustomWinThread::CurrentWorkerStopped())
                return CURLE_ABORTED_BY_CALLBACK;
            return StallCheck() ? CURLE_OPERATION_TIMEDOUT : CURLE_OK;
        },
        [&result](CURL*, CURLcode done) { result = done; });
    curl_multi_remove_handle(multi, curl);
    return end != CURLE_OK ? end : result;
}

void TWinHTTPTransfer::FileTransfer(const QByteArray& path) {
    localFile = std::make_unique<QFile>(QString::fromUtf8(path));
    // Only a regular file: opening a FIFO would block the worker beyond any stop request,
    // and a device such as /dev/zero never ends.
    const QFileInfo info(localFile->fileName());
    if (!info.isFile() || !localFile->open(QIODevice::ReadOnly)) {
        localFile.reset();
        status = 404;
        dataSize = 0;
    } else {
        status = 200;
        dataSize = localFile->size();
    }
    ok = false; // a file announces no length
    if (Stopped() || !OpenOutput())
        return;
    bytesRead = 0;
    reportedBytes = 0;
    QByteArray buffer(bufSize, Qt::Uninitialized);
    while (localFile) {
        if (Stopped())
            return;
        const qint64 n = localFile->read(buffer.data(), bufSize);
        if (n <= 0)
            break;
        if (!WriteBlock(buffer.constData(), n))
            return;
    }
    FlushProgress();
    ok = status == 200 || status == 206;
    if (ok && dataSize != 0 && output)
        ok = bytesRead == dataSize;
}

void TWinHTTPTransfer::Run() {
    status = -1;
    contentType.clear();
    start = Clock::now();
    continueFlag = true;

    TRequestURLParts parts;
    const bool split = SplitRequestURL(set.URL, parts);
    const QByteArray query = EscapeQueryText(parts.Query);
    if (parts.UserName.isEmpty() || credentialsFromHandler)
        parts.UserName = username.toUtf8();
    if (parts.Password.isEmpty() || credentialsFromHandler)
        parts.Password = password.toUtf8();
    if (Stopped())
        return;
    const QByteArray scheme = parts.Scheme.toLower();
    if (split && scheme == "file" && set.URLFromUser) {
        FileTransfer(parts.Path);
        return;
    }

    // A URL from a server is fetched over http or https only (libcurl is held to the same
    // protocols below, redirects included).
    if (split && scheme != "http" && scheme != "https") {
        errorText = QStringLiteral("Refused \"%1\": only http and https addresses are fetched")
                        .arg(set.URL);
        ok = false;
        return;
    }
    // Session: a missing host cannot be reached.
    if (!split) {
        errorText = QStringLiteral("Cannot open \"%1\"").arg(set.URL);
        ok = false;
        return;
    }
    if (set.WorkOffline) {
        errorText = QStringLiteral("Working offline");
        ok = false;
        return;
    }
    quillet::net::TCurlRules rules;
    rules.agent = set.Agent.toUtf8();
    rules.caInfo = set.CaInfo.toUtf8();
    rules.followRedirects = !set.InternetOptions.Has(TInternetOption::ioNoAutoRedirect);
    rules.verifyHost = !set.InternetOptions.Has(TInternetOption::ioIgnoreCertificateInvalid);
    rules.verifyPeer =
        !set.InternetOptions.Has(TInternetOption::ioIgnoreUnknownCertificateAuthority);
    rules.connectTimeoutMs = long(set.Timeouts.ConnectTimeout);
    rules.bufferSize = bufSize;
    curl = quillet::net::NewEasy(rules);
    CURLM* multi = curl_multi_init();
    struct Cleanup {
        TWinHTTPTransfer* j;
        CURLM* m;
        curl_slist* headers = nullptr;
        ~Cleanup() {
            if (j->curl)
                curl_easy_cleanup(j->curl);
            j->curl = nullptr;
            if (m)
                curl_multi_cleanup(m);
            curl_slist_free_all(headers);
        }
    } cleanup{this, multi};
    ok = curl != nullptr && multi != nullptr;
    if (!ok)
        return;
    if (Stopped())
        return;

    QByteArray path = EscapeQueryText(parts.Path);
    if (path.isEmpty())
        path = "/";
    const QByteArray fullUrl =
        parts.Scheme + "://" + parts.Host + ":" + QByteArray::number(parts.Port) + path + query;
    thread_local char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = 0;

    curl_easy_setopt(curl, CURLOPT_URL, fullUrl.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    const QByteArray refererBytes = set.Referer.toUtf8();
    if (!refererBytes.isEmpty())
        curl_easy_setopt(curl, CURLOPT_REFERER, refererBytes.constData());
    if (!set.InternetOptions.Has(TInternetOption::ioNoCookies))
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""); // cookies kept across redirects

    // Proxy.
    QByteArray proxyName, bypass, proxyUser, proxyPass;
    switch (set.Proxy.AccessType) {
    case TWinHTTPAccessType::atPreconfig:
        break; // libcurl reads the proxy environment variables itself
    case TWinHTTPAccessType::atDirect:
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        break;
    case TWinHTTPAccessType::atUseProxy:
        proxyName = (set.Proxy.ProxyServer + ':' + QString::number(set.Proxy.ProxyPort)).toUtf8();
        curl_easy_setopt(curl, CURLOPT_PROXY, proxyName.constData());
        bypass = set.Proxy.ProxyBypass.toUtf8().replace(';', ',');
        while (bypass.endsWith(','))
            bypass.chop(1);
        curl_easy_setopt(curl, CURLOPT_NOPROXY, bypass.isEmpty() ? "" : bypass.constData());
        break;
    }
    if (Stopped())
        return;

    const bool post =
        set.RequestMethod == TWinHTTPRequestMethod::rmPOST ||
        (set.RequestMethod == TWinHTTPRequestMethod::rmAutoDetect && !postData.isEmpty());

    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, XferInfoCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, PrereqCallback);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, this);

    if (onBeforeSendRequest && !TCustomWinThread::CurrentWorkerAbandoned())
        onBeforeSendRequest(owner, curl);

    // Extra headers: each must be one "Name: value" line.
    bool headersOk = true;
    QList<QByteArray> lines;
    for (const QString& h : set.AddHeaders) {
        if (!ValidHeaderLine(h)) {
            headersOk = false;
            break;
        }
        lines << h.toUtf8();
    }
    if (resumeFrom > 0 && !set.OutputFileName.isEmpty()) {
        const QFileInfo target(set.OutputFileName);
        auto kept = std::make_unique<quillet::TUserFile>();
        QString why;
        if (kept->Adopt(target.absolutePath(), set.ResumeFileName, target.fileName(), resumeFrom,
                        &why)) {
            resumeWriter = std::move(kept);
            lines << "Range: bytes=" + QByteArray::number(resumeFrom) + "-";
            if (!set.ResumeValidator.isEmpty())
                lines << "If-Range: " + set.ResumeValidator.toUtf8();
        }
    } else if (set.Range.StartRange != 0 || set.Range.EndRange != 0) {
        QByteArray r = "RANGE: bytes=" + QByteArray::number(set.Range.StartRange) + "-";
        if (set.Range.EndRange != 0)
            r += QByteArray::number(set.Range.EndRange);
        lines << r;
    }
    if (!headersOk) {
        errorText = QStringLiteral("Invalid extra header line");
        return; // ok stays set: reported as an output error
    }
    if (!set.AcceptTypes.isEmpty())
        lines.prepend("Accept: " + set.AcceptTypes.toUtf8());
    if (set.CacheOptions.Has(TCacheOption::coPragmaNoCache))
        lines << "Pragma: no-cache";
    if (post) {
        lines << "Content-Type: application/x-www-form-urlencoded";
        lines << "Expect:"; // send the body at once, do not wait for 100-continue
    }
    for (const QByteArray& l : lines)
        cleanup.headers = curl_slist_append(cleanup.headers, l.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.headers);
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(postData.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postData.constData());
    }

    if (Stopped())
        return;
    const QByteArray userBytes = parts.UserName, passBytes = parts.Password;
    if (!set.InternetOptions.Has(TInternetOption::ioNoAuthentication) &&
        (!userBytes.isEmpty() || !passBytes.isEmpty())) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, userBytes.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, passBytes.constData());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
    }
    proxyUser = set.Proxy.ProxyUsername.toUtf8();
    proxyPass = set.Proxy.ProxyPassword.toUtf8();
    if (set.Proxy.AccessType != TWinHTTPAccessType::atDirect && !proxyUser.isEmpty() &&
        !proxyPass.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxyUser.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxyPass.constData());
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
    }
    const CURLcode result = Perform(multi);
    if (TCustomWinThread::CurrentWorkerAbandoned() || halt == Halt::Stopped)
        return;
    if (Stopped())
        return;
    if (!headersDone) {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        if (code <= 0) {
            status = -1;
            ok = false;
            errorText = QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(result));
            return;
        }
        HeaderPhase();
        if (TCustomWinThread::CurrentWorkerAbandoned() || halt == Halt::Stopped)
            return;
    }
    if (halt == Halt::Interrupted || halt == Halt::NoOutput)
        return;
    FlushProgress();
    if (result != CURLE_OK && !enough) {
        // The status arrived but the exchange failed afterwards (cut short, timed out, too
        // many redirects, a write that failed).
        transportFailed = true;
        if (errorText.isEmpty())
            errorText = stalled
                            ? QStringLiteral("No data received within the timeout")
                            : QString::fromUtf8(errbuf[0] ? errbuf : curl_easy_strerror(result));
    }
    if (onStatus)
        onStatus(owner, 100, StatusText(100));

    // Verdict.
    ok = status == 200 || status == 206;
    bool haveOutput;
    {
        std::lock_guard<std::recursive_mutex> lock(outMutex);
        haveOutput = output != nullptr;
    }
    if (ok && dataSize != 0 && haveOutput && !enough)
        ok = bytesRead == dataSize;
    // Without an announced length only the transport can tell that the body was cut short
    // (a chunked body without its last chunk, a reset connection).
    if (ok && transportFailed)
        ok = false;
}

// ---------------------------------------------------------------------------------------------
// Main-thread side

QByteArray TWinLoginComponent::LoginInfo() const {
    return EncodeLoginInfo(username_.toUtf8(), password_.toUtf8());
}

bool TWinLoginComponent::SetLoginInfo(const QByteArray& Value) {
    QByteArray user, pass;
    if (!DecodeLoginInfo(Value, user, pass))
        return false;
    username_ = QString::fromUtf8(user);
    password_ = QString::fromUtf8(pass);
    return true;
}

TCustomWinHTTP::TCustomWinHTTP(QObject* Owner) : TWinLoginComponent(Owner) {
    quillet::net::InitCurl();
    thread_ = new TCustomWinThread(this);
    thread_->OnException = [this] { RaiseAnyError(); };
    thread_->OnFinish = [this] {
        // Held here: the completion may replace job_ (a retry, a start from a handler).
        if (const std::shared_ptr<TWinHTTPTransfer> job = job_)
            Completion(*job);
    };
    thread_->OnWaitTimeoutExpired = [this](TCustomWinThread*, bool& terminate) {
        if (OnWaitTimeoutExpired)
            OnWaitTimeoutExpired(this, terminate);
        if (terminate && job_) {
            std::lock_guard<std::recursive_mutex> lock(job_->outMutex);
            job_->localFile.reset();
        }
        if (terminate && job_)
            CleanUp(*job_);
    };
}

TCustomWinHTTP::~TCustomWinHTTP() {
    destroying_ = true;
    // Abandons a running worker: it raises nothing more and stops within net::kPollMs.
    delete thread_;
    thread_ = nullptr;
    // An abandoned worker may still hold the transfer; its stream goes with the last owner.
}

bool TCustomWinHTTP::Busy() const {
    return thread_->Busy();
}
TThreadPriority TCustomWinHTTP::ThreadPriority() const {
    return thread_->Priority();
}
void TCustomWinHTTP::SetThreadPriority(TThreadPriority Value) {
    thread_->SetPriority(Value);
}
bool TCustomWinHTTP::WaitThread() const {
    return thread_->WaitThread;
}
void TCustomWinHTTP::SetWaitThread(bool Value) {
    thread_->WaitThread = Value;
}
int TCustomWinHTTP::WaitTimeout() const {
    return thread_->WaitTimeout;
}
void TCustomWinHTTP::SetWaitTimeout(int Value) {
    thread_->WaitTimeout = Value;
}

bool TCustomWinHTTP::StartTransfer(bool Wait) {
    if (startGuard_)
        return false;
    startGuard_ = true;
    transferFlag_ = true;
    lastError_.clear();
    savedFileName_.clear();
    resumed_ = false;

    Launch(std::make_shared<TWinHTTPTransfer>(this, *this), Username(), Password());
    const bool previous = thread_->WaitThread;
    if (Wait)
        thread_->WaitThread = true;
    const bool result = thread_->Start();
    thread_->WaitThread = previous;
    return result;
}

// Makes Job the current transfer and the work of the next worker.
void TCustomWinHTTP::Launch(const std::shared_ptr<TWinHTTPTransfer>& Job, const QString& User,
                            const QString& Pass) {
    Job->username = User;
    Job->password = Pass;
    Job->hasProgress = bool(OnProgress);
    Job->hasHeaderInfo = bool(OnHeaderInfo);
    Job->hasPasswordRequest = bool(OnPasswordRequest);
    Job->hasProxyAuth = bool(OnProxyAuthenticationRequest);
    Job->onBeforeSendRequest = OnBeforeSendRequest;
    Job->onRedirected = OnRedirected;
    Job->onStatus = OnStatus;
    job_ = Job;
    // The worker keeps the transfer alive by itself; it never reaches back into `this`
    // except through calls handed to the main thread.
    thread_->OnExecute = [Job] { Job->Run(); };
}

void TCustomWinHTTP::AbortTransfer(bool DeleteFile, bool Forced) {
    if (!Busy())
        return;
    deleteOnAbort_ = DeleteFile;
    thread_->Stop(Forced);
    if (Forced && job_)
        AbortCleanUp(*job_, true);
}

void TCustomWinHTTP::RaiseAnyError() {
    if (OnAnyError && !destroying_)
        OnAnyError(this);
}

// Settles the output file: a complete body gets the output's name (replacing what is there, or
// with OutputFileNumbered the next free numbered name); an incomplete one is kept as
// OutputFileName + ".part" (never over an existing file) when KeepIncompleteFile is set, and
// removed otherwise or when asked to. False with lastError_ when a complete body could not be
// named.
bool TCustomWinHTTP::SettleFile(TWinHTTPTransfer& Job, TFileOutcome Outcome) {
    std::unique_ptr<quillet::TUserFile> file;
    {
        std::lock_guard<std::recursive_mutex> lock(Job.outMutex);
        file = std::move(Job.file);
    }
    if (!file || !file->IsOpen())
        return true;
    QString error;
    switch (Outcome) {
    case TFileOutcome::Complete: {
        if (!(Job.set.OutputFileAttributes.Complete == Job.set.OutputFileAttributes.Incomplete) ||
            !(Job.set.OutputFileAttributes.Complete == kArchiveOnly))
            ApplyAttributes(file->Fd(), Job.set.OutputFileAttributes.Complete);
        const auto claimed = file->Commit(
            OutputFileNumbered ? quillet::TClaim::NoReplace : quillet::TClaim::Replace, &error);
        if (!claimed) {
            lastError_ = error;
            return false;
        }
        savedFileName_ = *claimed;
        return true;
    }
    case TFileOutcome::Incomplete:
        if (KeepIncompleteFile) {
            // Under the program's own name the kept file replaces an older one; the visible
            // ".part" name never replaces a file.
            const bool own = !Job.set.IncompleteFileName.isEmpty();
            if (const auto kept = file->Commit(
                    own ? quillet::TClaim::Replace : quillet::TClaim::NoReplace, &error,
                    own ? Job.set.IncompleteFileName : file->Name() + QStringLiteral(".part")))
                savedFileName_ = *kept;
            return true;
        }
        [[fallthrough]];
    case TFileOutcome::Delete:
        file->Discard();
        return true;
    }
    return true;
}

void TCustomWinHTTP::CleanUp(TWinHTTPTransfer& Job) {
    {
        std::lock_guard<std::recursive_mutex> lock(Job.outMutex);
        Job.output.reset();
        Job.fileOutput = false;
    }
    SettleFile(Job, TFileOutcome::Incomplete);
    transferFlag_ = false;
    startGuard_ = false;
}

void TCustomWinHTTP::AbortCleanUp(TWinHTTPTransfer& Job, bool /*RaiseDirectly*/) {
    Job.localFile.reset();
    if (deleteOnAbort_)
        SettleFile(Job, TFileOutcome::Delete);
    CleanUp(Job);
    // Both the forced case (called here by AbortTransfer) and the cooperative one (handed over
    // by the worker) run on the main thread, so the event is raised directly.
    if (!destroying_ && OnAborted) {
        try {
            OnAborted(this);
        } catch (...) {
        }
    }
}

void TCustomWinHTTP::Completion(TWinHTTPTransfer& Job) {
    // An exception in a handler must not keep the component from cleaning up: each event is
    // raised through this guard, which drops it.
    auto raise = [](auto&& fn) {
        try {
            fn();
        } catch (...) {
        }
    };
    Job.localFile.reset();
    QIODevice* stream = nullptr;
    bool fileOutput = false;
    {
        std::lock_guard<std::recursive_mutex> lock(Job.outMutex);
        stream = Job.output.get();
        fileOutput = Job.fileOutput;
    }
    if (stream)
        stream->seek(0);
    transferFlag_ = false;
    lastError_ = Job.errorText;
    resumed_ = Job.resumed;

    if (Job.retry) {
        // An authentication handler asked to try again: the same request goes out anew, with
        // the credentials it supplied, as the continuation of this transfer; what the refusal
        // brought is dropped.
        {
            std::lock_guard<std::recursive_mutex> lock(Job.outMutex);
            Job.output.reset();
            Job.fileOutput = false;
        }
        auto next = std::make_shared<TWinHTTPTransfer>(this, Job.set);
        next->credentialsFromHandler = true;
        Launch(next, Job.username, Job.password);
        thread_->Continue();
        return;
    }
    if (!Job.continueFlag) {
        // The body may have arrived before the handler's answer: none of it is kept.
        SettleFile(Job, TFileOutcome::Delete);
        CleanUp(Job);
        if (OnDoneInterrupted)
            raise([&] { OnDoneInterrupted(this); });
        return;
    }
    if (Job.folderError) {
        // The folder cannot take the file (full, read-only, failing): an output-file error,
        // and what was written of it goes.
        SettleFile(Job, TFileOutcome::Delete);
        if (OnAnyError)
            raise([&] { OnAnyError(this); });
        if (OnOutputFileError)
            raise([&] { OnOutputFileError(this); });
        CleanUp(Job);
        return;
    }
    if (Job.ok) {
        if (!stream) {
            if (OnAnyError)
                raise([&] { OnAnyError(this); });
            if (OnOutputFileError)
                raise([&] { OnOutputFileError(this); });
            startGuard_ = false;
            return;
        }
        if (fileOutput) {
            // The body is complete: only now does it get the name the caller asked for.
            const bool named = SettleFile(Job, TFileOutcome::Complete);
            CleanUp(Job);
            if (!named) {
                if (OnAnyError)
                    raise([&] { OnAnyError(this); });
                if (OnOutputFileError)
                    raise([&] { OnOutputFileError(this); });
                return;
            }
            if (OnDone)
                raise([&] { OnDone(this, Job.contentType, Job.bytesRead, nullptr); });
            return;
        }
        if (OnDone)
            raise([&] { OnDone(this, Job.contentType, Job.bytesRead, stream); });
        CleanUp(Job);
        return;
    }
    const int status = Job.status;
    if (status == 200 || status == 206) {
        if (OnConnLost)
            raise([&] { OnConnLost(this, Job.contentType, Job.dataSize, Job.bytesRead, stream); });
    } else if (status == -1) {
        if (OnHostUnreachable)
            raise([&] { OnHostUnreachable(this); });
    } else {
        if (OnHTTPError)
            raise([&] { OnHTTPError(this, status, stream); });
    }
    if (OnAnyError)
        raise([&] { OnAnyError(this); });
    if (fileOutput && status != 200 && status != 206)
        SettleFile(Job, TFileOutcome::Delete);
    CleanUp(Job);
}

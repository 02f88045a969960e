#include "WinHTTPTransfer.h"

#include <QBuffer>
#include <QFileInfo>
#include <QUrl>
#include <cmath>
#include <sys/stat.h>

namespace {

using Clock = std::chrono::steady_clock;
using quillet::net::kArchiveOnly;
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

} // namespace

void quillet::net::ApplyFileAttributes(int fd, const TWinHTTPFileAttributes& attrs) {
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
                quillet::net::ApplyFileAttributes(writer->Fd(),
                                                  set.OutputFileAttributes.Incomplete);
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

// Posts an authentication question to the main thread: the server's (401) or the proxy's
// (407). The credentials the handler leaves on the component go with the next request; a "try
// again" is kept in retry.
void TWinHTTPTransfer::AskForCredentials(bool proxy, const QString& realm) {
    TCustomWinHTTP* o = owner;
    TWinHTTPTransfer* j = this;
    TCustomWinThread::PostFromCurrentWorker([o, j, proxy, realm] {
        bool tryAgain = false;
        if (proxy && o->OnProxyAuthenticationRequest) {
            o->OnProxyAuthenticationRequest(o, o->Proxy.ProxyUsername, o->Proxy.ProxyPassword,
                                            tryAgain);
            j->set.Proxy.ProxyUsername = o->Proxy.ProxyUsername;
            j->set.Proxy.ProxyPassword = o->Proxy.ProxyPassword;
        } else if (!proxy && o->OnPasswordRequest) {
            o->OnPasswordRequest(o, realm, tryAgain);
            j->username = o->Username();
            j->password = o->Password();
        }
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
        AskForCredentials(false, realm);
    } else if (status == 407 && hasProxyAuth) {
        AskForCredentials(true, QString());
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

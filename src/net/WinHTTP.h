#pragma once
// HTTP request component: fetches one URL at a time on its own worker thread (libcurl) and
// delivers the body into memory or into a file. Every event the application handles is raised
// on the main thread, except OnBeforeSendRequest, OnRedirected and OnStatus, which run on the
// worker thread and must not touch any window. The worker posts the events and never waits for
// the main thread: an answer given through a handler's reference argument takes effect at the
// worker's next step (ContinueDownload) or when the transfer completes (TryAgain of the password
// and proxy requests: the request is then sent again). OnProgress runs while the worker may
// still be receiving; its stream is locked against the worker's writes meanwhile.
//
// Outcome events, in order, for each way a transfer ends:
//   body received, status 200/206, length matching or none announced ... OnDone
//   OnHeaderInfo cleared ContinueDownload ............................... OnDoneInterrupted
//   status 200/206 but the body was cut short ........................... OnConnLost, OnAnyError
//   no status (connect, send or receive of the status failed) .......... OnHostUnreachable,
//   OnAnyError any other status (404, 5xx, unfollowed 3xx, 401/407 without retry) . OnHTTPError,
//   OnAnyError output file not creatable with a length announced, bad extra header . OnAnyError,
//   OnOutputFileError AbortTransfer ........................................................
//   OnAborted only
//
// With OutputFileName set, a 200/206 body is written through the shared file writer to a
// temporary file in OutputFileName's folder (created exclusively under an unpredictable name)
// and named OutputFileName only when the transfer succeeded: atomically replacing a file of
// that name, or with OutputFileNumbered taking the next free "name(n).ext" instead;
// SavedFileName() tells which. A cut-short transfer keeps its bytes as OutputFileName +
// ".part" (never over an existing file) unless KeepIncompleteFile is false, so nothing that
// looks complete is ever left behind. A write that fails because of the folder's device
// (full, over quota, read-only, failing) ends as OnAnyError, OnOutputFileError with the
// system's reason in LastErrorText, and removes what was written.
//
// Stream arguments belong to the component and are valid only during the handler.
//
// Notes for this platform (libcurl on Linux):
//   - each transfer uses a fresh easy handle on its worker, without signals, following at
//     most 10 redirects and only to http and https;
//   - only http and https URLs are fetched, unless URLFromUser is set, which also lets a
//     file: URL the user chose read that local file (a regular file only, never a device or a
//     FIFO); any other scheme fails with a "Refused" error text;
//   - a stop request or a silent server is noticed within 100 ms (the worker polls);
//   - ReceiveTimeout/SendTimeout bound a stretch without any data moving once connected;
//   - cookies live for one transfer (across its redirects) unless ioNoCookies;
//   - ioIgnoreCertificateInvalid skips the host name check, ioIgnoreUnknownCertificateAuthority
//     the chain check; the date-only and redirect-zone options have no libcurl counterpart;
//   - there is no cache: of the CacheOptions only coPragmaNoCache has an effect (a
//     "Pragma: no-cache" line); WorkOffline therefore reaches no host (OnHostUnreachable);
//   - ShowGoOnlineMessage has no counterpart and is kept only as a property;
//   - OnStatus reports 30 (request being sent), 41 (response headers), 110 (redirect) and
//     100 (complete);
//   - sizes and counts are 64-bit.

#include "HttpText.h"
#include "WinThread.h"

#include <QIODevice>
#include <QObject>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

enum class TWinHTTPRequestMethod { rmAutoDetect, rmGET, rmPOST };
enum class TWinHTTPAccessType { atPreconfig, atDirect, atUseProxy };
enum class TCacheOption {
    coAlwaysReload,
    coReloadIfNoExpireInformation,
    coReloadUpdatedObjects,
    coPragmaNoCache,
    coNoCacheWrite,
    coCreateTempFilesIfCantCache,
    coUseCacheIfNetFail
};
enum class TInternetOption {
    ioIgnoreCertificateInvalid,
    ioIgnoreCertificateDateInvalid,
    ioIgnoreUnknownCertificateAuthority,
    ioIgnoreRedirectToHTTP,
    ioIgnoreRedirectToHTTPS,
    ioKeepConnection,
    ioNoAuthentication,
    ioNoAutoRedirect,
    ioNoCookies
};
enum class TWinHTTPFileAttribute {
    atrArchive,
    atrHidden,
    atrReadOnly,
    atrSystem,
    atrTemporary,
    atrOffline
};

// A set of enumeration values (ordinals below 32).
template <typename E> class TEnumSet {
public:
    constexpr TEnumSet() = default;
    constexpr TEnumSet(std::initializer_list<E> Values) {
        for (E e : Values)
            bits_ |= Bit(e);
    }
    constexpr bool Has(E e) const { return (bits_ & Bit(e)) != 0; }
    constexpr TEnumSet& Include(E e) {
        bits_ |= Bit(e);
        return *this;
    }
    constexpr TEnumSet& Exclude(E e) {
        bits_ &= ~Bit(e);
        return *this;
    }
    constexpr bool operator==(const TEnumSet&) const = default;

private:
    static constexpr uint32_t Bit(E e) { return uint32_t(1) << static_cast<unsigned>(e); }
    uint32_t bits_ = 0;
};
using TCacheOptions = TEnumSet<TCacheOption>;
using TInternetOptions = TEnumSet<TInternetOption>;
using TWinHTTPFileAttributes = TEnumSet<TWinHTTPFileAttribute>;

// Proxy choice. atPreconfig: the system's settings, on Linux the http_proxy, https_proxy,
// all_proxy and no_proxy environment variables; atDirect: no proxy at all; atUseProxy:
// ProxyServer:ProxyPort, bypassed for the hosts in ProxyBypass (";"-separated).
struct TWinHTTPProxy {
    TWinHTTPAccessType AccessType = TWinHTTPAccessType::atPreconfig;
    int ProxyPort = 8080;
    QString ProxyServer;
    QString ProxyBypass = QStringLiteral("127.0.0.1;");
    QString ProxyUsername;
    QString ProxyPassword;
    // Copies Source, or resets to the defaults when Source is null.
    void Assign(const TWinHTTPProxy* Source) { *this = Source ? *Source : TWinHTTPProxy{}; }
};

// Byte range to request; both 0 means the whole body.
struct TWinHTTPRange {
    uint32_t StartRange = 0;
    uint32_t EndRange = 0;
    void Assign(const TWinHTTPRange* Source) { *this = Source ? *Source : TWinHTTPRange{}; }
};

// Milliseconds; 0 means the defaults (connect 60 s, receive and send 30 s without any data
// moving).
struct TWinHTTPTimeouts {
    uint32_t ConnectTimeout = 0;
    uint32_t ReceiveTimeout = 0;
    uint32_t SendTimeout = 0;
    void Assign(const TWinHTTPTimeouts* Source) { *this = Source ? *Source : TWinHTTPTimeouts{}; }
};

// Attributes of the output file. Linux has only one of them: atrReadOnly removes the write
// permissions. An incomplete file is marked by its ".part" name instead.
struct TWinHTTPOutputFileAttributes {
    TWinHTTPFileAttributes Complete{TWinHTTPFileAttribute::atrArchive};
    TWinHTTPFileAttributes Incomplete{TWinHTTPFileAttribute::atrArchive,
                                      TWinHTTPFileAttribute::atrTemporary};
    void Assign(const TWinHTTPOutputFileAttributes* Source) {
        *this = Source ? *Source : TWinHTTPOutputFileAttributes{};
    }
};

// Holds a user name and password and stores them as the "LInfo" value (never in plain text).
class TWinLoginComponent : public QObject {
    Q_OBJECT
public:
    explicit TWinLoginComponent(QObject* Owner = nullptr) : QObject(Owner) {}

    QString Username() const { return username_; }
    void SetUsername(const QString& Value) { username_ = Value; }
    QString Password() const { return password_; }
    void SetPassword(const QString& Value) { password_ = Value; }

    // The stored form; empty when both are empty (nothing to store).
    QByteArray LoginInfo() const;
    // Reads a stored form; false, changing nothing, when it is malformed.
    bool SetLoginInfo(const QByteArray& Value);

private:
    QString username_;
    QString password_;
};

struct TWinHTTPTransfer;

// The properties of a request, copied as one record when a transfer starts.
struct TWinHTTPSettings {
    QString AcceptTypes = QStringLiteral("text/html, */*");
    QStringList AddHeaders;
    QString Agent = QStringLiteral("Quillet-HTTP/1.0");
    TWinHTTPProxy Proxy;
    QString URL;
    TCacheOptions CacheOptions{TCacheOption::coReloadIfNoExpireInformation,
                               TCacheOption::coReloadUpdatedObjects,
                               TCacheOption::coCreateTempFilesIfCantCache};
    TInternetOptions InternetOptions{TInternetOption::ioKeepConnection};
    QString OutputFileName;
    // A complete body never replaces a file: it takes the next free numbered name.
    bool OutputFileNumbered = false;
    // A cut-short or aborted (without deletion) body is kept as OutputFileName + ".part", or
    // under IncompleteFileName (in the same folder, replacing it) when that is set.
    bool KeepIncompleteFile = true;
    QString IncompleteFileName;
    // Continuing a kept partial file (see TUserFile::Adopt): when ResumeFrom > 0, the transfer
    // takes back ResumeFileName, a kept file of exactly ResumeFrom bytes in OutputFileName's
    // folder, and asks only for the rest ("Range: bytes=ResumeFrom-", with "If-Range:
    // ResumeValidator" when given). A 206 from that offset is appended to the kept file, which
    // is then named like any complete output; a 200 (the resource changed) starts over in a new
    // temporary file and the kept file goes; a 206 from another offset fails as an output-file
    // error. When the kept file cannot be taken back, the whole body is asked for. Resumed()
    // tells whether the last transfer continued the kept file.
    QString ResumeFileName;
    qint64 ResumeFrom = 0;
    QString ResumeValidator;
    TWinHTTPOutputFileAttributes OutputFileAttributes;
    QString POSTData;
    TWinHTTPRange Range;
    QString Referer;
    bool ShowGoOnlineMessage = false;
    TWinHTTPRequestMethod RequestMethod = TWinHTTPRequestMethod::rmAutoDetect;
    TWinHTTPTimeouts Timeouts;
    int TransferBufferSize = 4096; // bytes per read, at least 255
    // A body received into memory (no OutputFileName) larger than this ends the transfer as a
    // failed one: a server that never stops sending cannot fill the memory.
    qint64 MaxMemoryBody = 64 * 1024 * 1024;
    // When above 0, the transfer ends as a complete one (OnDone) once this many body bytes
    // have arrived, whatever length the server announced: a look at a body's first bytes.
    qint64 StopAfterBytes = 0;
    bool WorkOffline = false;
    // The URL was typed, pasted or chosen by the user. Leave it false for every URL that came
    // from a server (a page, an info text, a stream map, a promotion file): such a transfer
    // fetches http and https only.
    bool URLFromUser = false;
    // A file of certificate authorities trusted for https besides the system's (for a private
    // server, and for tests); empty: the system's only.
    QString CaInfo;
};

class TCustomWinHTTP : public TWinLoginComponent, public TWinHTTPSettings {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(TCustomWinHTTP* Sender)>;
    using TWinHTTPBeforeSendRequest = std::function<void(TCustomWinHTTP* Sender, void* hRequest)>;
    using TWinHTTPHeaderInfoEvent = std::function<void(
        TCustomWinHTTP* Sender, int ErrorCode, const QString& RawHeadersCRLF,
        const QString& ContentType, const QString& ContentLanguage, const QString& ContentEncoding,
        qint64 ContentLength, const QString& Location, TDateTime Date, TDateTime LastModified,
        TDateTime Expires, const QString& ETag, bool& ContinueDownload)>;
    using TWinHTTPDoneEvent = std::function<void(TCustomWinHTTP* Sender, const QString& ContentType,
                                                 qint64 FileSize, QIODevice* Stream)>;
    using TWinHTTPProgressEvent =
        std::function<void(TCustomWinHTTP* Sender, const QString& ContentType, qint64 DataSize,
                           qint64 BytesRead, int ElapsedTime, int EstimatedTimeLeft,
                           uint8_t PercentsDone, float TransferRate, QIODevice* Stream)>;
    using TWinHTTPRedirected = std::function<void(TCustomWinHTTP* Sender, const QString& NewURL)>;
    using TWinHTTPConnLostEvent =
        std::function<void(TCustomWinHTTP* Sender, const QString& ContentType, qint64 FileSize,
                           qint64 BytesRead, QIODevice* Stream)>;
    using TWinHTTPErrorEvent =
        std::function<void(TCustomWinHTTP* Sender, int ErrorCode, QIODevice* Stream)>;
    using TWinHTTPPasswordRequestEvent =
        std::function<void(TCustomWinHTTP* Sender, const QString& Realm, bool& TryAgain)>;
    using TWinHTTPProxyAuthenticationEvent = std::function<void(
        TCustomWinHTTP* Sender, QString& ProxyUsername, QString& ProxyPassword, bool& TryAgain)>;
    using TWinHTTPWaitTimeoutExpired =
        std::function<void(TCustomWinHTTP* Sender, bool& TerminateThread)>;
    using TWinHTTPStatusEvent =
        std::function<void(TCustomWinHTTP* Sender, int Code, const QString& Text)>;

    explicit TCustomWinHTTP(QObject* Owner = nullptr);
    ~TCustomWinHTTP() override;

    // Starts fetching URL on a fresh worker. Returns false when a transfer of this component is
    // still in progress (including while its completion events are being raised, until the
    // clean-up: see the class comment of each event), and false when Wait (or WaitThread) was
    // given and the wait timed out with TerminateThread left true. Main thread only.
    bool StartTransfer(bool Wait = false);
    // Does nothing unless Busy. Forced false: the worker stops at its next check point (also
    // while the server is silent, within a fraction of a second) and raises OnAborted. Forced
    // true: the worker is abandoned and OnAborted is raised here before returning. DeleteFile
    // removes the partial output file; otherwise it is kept under its ".part" name.
    void AbortTransfer(bool DeleteFile = false, bool Forced = false);
    // The worker is running, including while it raises the completion events. After a
    // cooperative abort it stays true until the next StartTransfer.
    bool Busy() const;

    TThreadPriority ThreadPriority() const;
    void SetThreadPriority(TThreadPriority Value);
    bool WaitThread() const;
    void SetWaitThread(bool Value);
    int WaitTimeout() const;
    void SetWaitTimeout(int Value);

    // Last transport error text (libcurl's), for logs; empty after a clean transfer.
    QString LastErrorText() const { return lastError_; }
    // The full path the last transfer's output file got (see OutputFileNumbered and
    // KeepIncompleteFile); empty when none was saved.
    QString SavedFileName() const { return savedFileName_; }
    // Whether the last transfer continued the kept file (see ResumeFileName).
    bool Resumed() const { return resumed_; }

    // Events.
    TWinHTTPBeforeSendRequest OnBeforeSendRequest; // worker thread; hRequest is the CURL handle
    TWinHTTPHeaderInfoEvent OnHeaderInfo;
    TWinHTTPDoneEvent OnDone;
    TNotifyEvent OnDoneInterrupted;
    TNotifyEvent OnOutputFileError;
    TWinHTTPProgressEvent OnProgress;
    TWinHTTPRedirected OnRedirected; // worker thread
    TNotifyEvent OnAnyError;
    TNotifyEvent OnAborted;
    TWinHTTPConnLostEvent OnConnLost;
    TWinHTTPErrorEvent OnHTTPError;
    TNotifyEvent OnHostUnreachable;
    TWinHTTPPasswordRequestEvent OnPasswordRequest;
    TWinHTTPProxyAuthenticationEvent OnProxyAuthenticationRequest;
    TWinHTTPWaitTimeoutExpired OnWaitTimeoutExpired;

protected:
    // Status notifications (codes and texts of StatusText), worker thread; not published.
    TWinHTTPStatusEvent OnStatus;

private:
    friend struct TWinHTTPTransfer;
    void TransferRoutine(const std::shared_ptr<TWinHTTPTransfer>& Job);
    void Launch(const std::shared_ptr<TWinHTTPTransfer>& Job, const QString& User,
                const QString& Pass);
    void Completion(TWinHTTPTransfer& Job);
    void ReleaseOutput(TWinHTTPTransfer& Job);
    void CleanUp(TWinHTTPTransfer& Job);
    void AbortCleanUp(TWinHTTPTransfer& Job, bool RaiseDirectly);
    enum class TFileOutcome { Complete, Incomplete, Delete };
    bool SettleFile(TWinHTTPTransfer& Job, TFileOutcome Outcome);
    void RaiseAnyError();

    TCustomWinThread* thread_ = nullptr;
    std::shared_ptr<TWinHTTPTransfer> job_; // main thread only
    bool transferFlag_ = false;             // main thread only
    bool startGuard_ = false;               // main thread only
    bool deleteOnAbort_ = false;            // main thread only
    bool destroying_ = false;
    QString lastError_;
    QString savedFileName_;
    bool resumed_ = false;
};

// The published form. Properties can also be read and written by name.
class TWinHTTP : public TCustomWinHTTP {
    Q_OBJECT
    Q_PROPERTY(QString AcceptTypes MEMBER AcceptTypes)
    Q_PROPERTY(QStringList AddHeaders MEMBER AddHeaders)
    Q_PROPERTY(QString Agent MEMBER Agent)
    Q_PROPERTY(QString URL MEMBER URL)
    Q_PROPERTY(QString Username READ Username WRITE SetUsername)
    Q_PROPERTY(QString OutputFileName MEMBER OutputFileName)
    Q_PROPERTY(QString Password READ Password WRITE SetPassword)
    Q_PROPERTY(QString POSTData MEMBER POSTData)
    Q_PROPERTY(QString Referer MEMBER Referer)
    Q_PROPERTY(bool ShowGoOnlineMessage MEMBER ShowGoOnlineMessage)
    Q_PROPERTY(int TransferBufferSize MEMBER TransferBufferSize)
    Q_PROPERTY(bool WaitThread READ WaitThread WRITE SetWaitThread)
    Q_PROPERTY(int WaitTimeout READ WaitTimeout WRITE SetWaitTimeout)
    Q_PROPERTY(bool WorkOffline MEMBER WorkOffline)
public:
    using TCustomWinHTTP::TCustomWinHTTP;
};

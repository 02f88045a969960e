/*
 * The machinery every link kind shares: it builds transfers whose events count only while that
 * transfer is the awaited one (active_), starts them, settles their first outcome, and routes
 * file-transfer outcomes to the host or to the kind's hooks. Start sets active_ and Settle clears
 * it, so duplicate outcome events and events of transfers the link no longer waits for are
 * dropped. discarded_, set by Discard or the destructor, silences posted steps. File transfers
 * report progress and completion at once, but failures are posted, so FileFailed also sees an
 * output-file error raised after OnAnyError.
 */
#include "LinkDownload.h"

#include "DownloadText.h"
#include "Log.h"
#include "WinHTTP.h"

#include <QDateTime>
#include <QTimer>
#include <algorithm>

namespace quillet {

// Every transfer is created with this link as its parent, so direct children are all of them;
// OnAborted is cleared before aborting so the abort cannot call back into a link being destroyed.
TLinkDownload::~TLinkDownload() {
    discarded_ = true;
    active_ = nullptr;
    for (TWinHTTP* http : findChildren<TWinHTTP*>(Qt::FindDirectChildrenOnly)) {
        http->OnAborted = nullptr;
        http->AbortTransfer(true, true);
    }
}

void TLinkDownload::Discard() {
    discarded_ = true;
    active_ = nullptr;
}

// discarded_ is checked when the step runs, not when it is posted; both paths use this as context,
// so a step of a deleted link never runs. A delay of 0 still goes through the timer.
void TLinkDownload::Post(std::function<void()> step, int delayMs) {
    auto guarded = [this, step = std::move(step)] {
        if (!discarded_)
            step();
    };
    if (delayMs < 0)
        QMetaObject::invokeMethod(this, guarded, Qt::QueuedConnection);
    else
        QTimer::singleShot(delayMs, this, guarded);
}

TWinHTTP* TLinkDownload::NewTransfer(bool keepHeaders) {
    auto* http = new TWinHTTP(this);
    http->AcceptTypes = QStringLiteral("*/*");
    http->Agent = QStringLiteral("[Quenfold]");
    http->InternetOptions = TInternetOptions{TInternetOption::ioIgnoreCertificateInvalid,
                                             TInternetOption::ioKeepConnection};
    http->ShowGoOnlineMessage = true;
    // The failure status comes just before OnAnyError, for the log line of a failed link.
    http->OnHTTPError = [this](TCustomWinHTTP* sender, int code, QIODevice*) {
        if (sender == active_)
            status_ = code;
    };
    if (keepHeaders)
        http->OnHeaderInfo = [this](TCustomWinHTTP* sender, int, const QString& raw, const QString&,
                                    const QString&, const QString&, qint64, const QString&,
                                    TDateTime, TDateTime, TDateTime, const QString&, bool&) {
            if (sender == active_)
                headers_ = raw;
        };
    return http;
}

TWinHTTP* TLinkDownload::NewFileTransfer(bool keepHeaders, int bufferBytes) {
    TWinHTTP* http = NewTransfer(keepHeaders);
    http->TransferBufferSize = bufferBytes;
    // A complete file takes its name, or the next free numbered one, never replacing a file.
    http->OutputFileNumbered = true;
    http->OnProgress = [this](TCustomWinHTTP* sender, const QString&, qint64 dataSize,
                              qint64 bytesRead, int elapsed, int left, uint8_t percent, float,
                              QIODevice*) {
        // A sender other than active_ is a transfer the link no longer waits for; its progress is
        // ignored.
        if (sender != active_)
            return;
        FileProgress();
        // secondsLeft -1 makes the row show "Unknown" when the size is not known; a negative
        // estimate is shown as 0.
        host_.ShowProgress(QString::fromLatin1(kStatusDownloading), dataSize,
                           FormatSpeed(bytesRead, elapsed), percent, elapsed,
                           dataSize > 0 ? std::max(left, 0) : -1);
    };
    http->OnDone = [this, http](TCustomWinHTTP* sender, const QString&, qint64 fileSize,
                                QIODevice* stream) {
        if (!Settle(sender))
            return;
        const QString saved = http->SavedFileName();
        // A body left in a stream means no file was created.
        if (stream || saved.isEmpty()) {
            const QString reason = http->LastErrorText();
            return host_.LinkFailed(reason.isEmpty()
                                        ? QStringLiteral("cannot write into %1").arg(host_.Folder())
                                        : reason);
        }
        FileComplete(http, saved);
        // Seconds run from fileStartMs_, set by StartFile; percent 0 leaves the row as the last
        // progress left it.
        host_.LinkSaved(saved, fileSize,
                        double(QDateTime::currentMSecsSinceEpoch() - fileStartMs_) / 1000.0, 0);
    };
    // Not gated by Settle: the flag must be recorded even after OnAnyError has settled the
    // transfer.
    http->OnOutputFileError = [this](TCustomWinHTTP*) { fileOutputError_ = true; };
    http->OnAnyError = [this](TCustomWinHTTP* sender) {
        if (!Settle(sender))
            return;
        fileError_ = FailureText(sender);
        AppendLog(QStringLiteral("Stream of \"%1\" failed: %2").arg(host_.Row().Name, fileError_));
        Post([this] { FileFailed(); });
    };
    return http;
}

// Failure state is reset on each attempt so an earlier attempt's error cannot end this one.
void TLinkDownload::StartFile(TWinHTTP* http) {
    fileOutputError_ = false;
    fileError_.clear();
    fileStartMs_ = QDateTime::currentMSecsSinceEpoch();
    if (!Start(http))
        Post([this] { FileFailed(); });
}

bool TLinkDownload::FileFailureEndsLink() {
    // Cancel is checked before the folder error, so a cancelled run reports stopped even when
    // writing also failed.
    if (host_.CancelRequested()) {
        host_.LinkStopped();
        return true;
    }
    if (!fileOutputError_)
        return false;
    host_.LinkFailed(fileError_.isEmpty()
                         ? QStringLiteral("cannot write into %1").arg(host_.Folder())
                         : fileError_);
    return true;
}

bool TLinkDownload::Start(TWinHTTP* http) {
    // Status and headers are cleared so values of an earlier transfer cannot be read for this one;
    // active_ is set before the start so every event of this transfer matches it.
    status_ = 0;
    headers_.clear();
    active_ = http;
    if (http->StartTransfer(false))
        return true;
    // A transfer that did not start must not be settled by a stray event.
    active_ = nullptr;
    return false;
}

bool TLinkDownload::Settle(TCustomWinHTTP* sender) {
    if (discarded_ || sender != active_)
        return false;
    active_ = nullptr;
    return true;
}

bool TLinkDownload::AbortActive(bool deleteFile) {
    if (!active_)
        return false;
    // active_ stays set so that the following OnAborted settles the transfer.
    active_->AbortTransfer(deleteFile, false);
    return true;
}

QString TLinkDownload::FailureText(TCustomWinHTTP* http) const {
    // An HTTP status wins over the library's error text, e.g. 404 gives "HTTP status 404".
    if (status_ > 0)
        return QStringLiteral("HTTP status %1").arg(status_);
    const QString text = http->LastErrorText();
    return text.isEmpty() ? QStringLiteral("the transfer failed") : text;
}

} // namespace quillet

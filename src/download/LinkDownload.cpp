#include "LinkDownload.h"

#include "WinHTTP.h"

#include <QTimer>

namespace quillet {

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

bool TLinkDownload::Start(TWinHTTP* http) {
    status_ = 0;
    headers_.clear();
    active_ = http;
    if (http->StartTransfer(false))
        return true;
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
    active_->AbortTransfer(deleteFile, false);
    return true;
}

QString TLinkDownload::FailureText(TCustomWinHTTP* http) const {
    if (status_ > 0)
        return QStringLiteral("HTTP status %1").arg(status_);
    const QString text = http->LastErrorText();
    return text.isEmpty() ? QStringLiteral("the transfer failed") : text;
}

} // namespace quillet

#include "HttpClient.h"

#include "Downloader.h"
#include "PromoRules.h"
#include "WinHTTP.h"

namespace quillet {

THttpClient::THttpClient(QObject* parent) : QObject(parent), http_(new TWinHTTP(this)) {
    http_->Agent = QString::fromLatin1(kPromoUserAgent);
    http_->AcceptTypes = QStringLiteral("*/*");
    // A body without an announced length is held to the limit by the worker itself.
    http_->MaxMemoryBody = MaxBodySize;
    // The answer goes through answer() only: each Get gets exactly one of the two signals.
    http_->OnHeaderInfo = [this](TCustomWinHTTP*, int, const QString&, const QString&,
                                 const QString&, const QString&, qint64 ContentLength,
                                 const QString&, TDateTime, TDateTime, TDateTime, const QString&,
                                 bool& ContinueDownload) {
        if (ContentLength > MaxBodySize)
            ContinueDownload = false;
    };
    http_->OnProgress = [this](TCustomWinHTTP* Sender, const QString&, qint64, qint64 BytesRead,
                               int, int, uint8_t, float, QIODevice*) {
        // Without an announced length the size is only known as it grows.
        if (BytesRead > MaxBodySize)
            Sender->AbortTransfer(false, false);
    };
    // Worker thread: only notes where the answer now comes from.
    http_->OnRedirected = [note = note_](TCustomWinHTTP*, const QString& NewURL) {
        std::lock_guard<std::mutex> lock(note->lock);
        note->address = NewURL;
    };
    http_->OnDone = [this](TCustomWinHTTP*, const QString&, qint64, QIODevice* Stream) {
        answer(true, SplitDataLines(Stream ? Stream->readAll() : QByteArray()), QString());
    };
    http_->OnDoneInterrupted = [this](TCustomWinHTTP*) {
        answer(false, {}, QStringLiteral("the answer is too large"));
    };
    http_->OnAborted = [this](TCustomWinHTTP*) {
        answer(false, {}, QStringLiteral("the answer is too large"));
    };
    http_->OnHTTPError = [this](TCustomWinHTTP*, int ErrorCode, QIODevice*) {
        answer(false, {}, QStringLiteral("HTTP status %1").arg(ErrorCode));
    };
    http_->OnAnyError = [this](TCustomWinHTTP* Sender) {
        const QString why = Sender->LastErrorText();
        answer(false, {}, why.isEmpty() ? QStringLiteral("the transfer failed") : why);
    };
}

THttpClient::~THttpClient() {
    // The request component ends its worker when it is destroyed; nothing must answer now.
    http_->OnDone = nullptr;
    http_->OnDoneInterrupted = nullptr;
    http_->OnAborted = nullptr;
    http_->OnHTTPError = nullptr;
    http_->OnAnyError = nullptr;
}

bool THttpClient::Get(const QString& address) {
    if (busy_ || !IsWebPageAddress(address))
        return false;
    http_->URL = address;
    http_->CaInfo = CaInfo;
    http_->MaxMemoryBody = MaxBodySize;
    {
        std::lock_guard<std::mutex> lock(note_->lock);
        note_->address = address;
    }
    if (!http_->StartTransfer(false))
        return false;
    busy_ = true;
    return true;
}

QString THttpClient::FinalAddress() const {
    std::lock_guard<std::mutex> lock(note_->lock);
    return note_->address;
}

void THttpClient::Close() {
    if (!busy_)
        return;
    busy_ = false; // no answer after a close
    http_->AbortTransfer(false, false);
}

void THttpClient::answer(bool ok, const QStringList& lines, const QString& reason) {
    if (!busy_)
        return;
    busy_ = false;
    if (ok)
        emit linesReady(lines);
    else
        emit failed(reason);
}

} // namespace quillet

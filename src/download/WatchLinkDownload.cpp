#include "WatchLinkDownload.h"

#include "DownloadText.h"
#include "Log.h"
#include "Quality.h"
#include "Settings.h"
#include "StreamMap.h"
#include "WinHTTP.h"

namespace quillet {

TWatchLinkDownload::TWatchLinkDownload(TLinkHost& host, const QString& link)
    : TLinkDownload(host), link_(link) {
    page_ = NewTransfer(false);
    info_ = NewTransfer(false);
    // Large reads keep the hand-over of each block to the main thread from limiting the
    // stream's speed; the page and the info text are small.
    stream_ = NewFileTransfer(false, kStreamBufferBytes);
    // The watch link is the user's; the info URL is built here, the stream URLs come from the
    // site.
    page_->URLFromUser = true;
    page_->MaxMemoryBody = kMaxPageBytes;
    info_->MaxMemoryBody = kMaxInfoBytes;
    // Nothing of a failed attempt stays.
    stream_->KeepIncompleteFile = false;

    page_->OnProgress = [this](TCustomWinHTTP* sender, const QString&, qint64 dataSize,
                               qint64 bytesRead, int elapsed, int, uint8_t, float, QIODevice*) {
        if (sender == active_)
            host_.ShowProgress(QString::fromLatin1(kStatusGettingUrls), dataSize,
                               FormatSpeed(bytesRead, elapsed), 0, 0, 0);
    };
    page_->OnDone = [this](TCustomWinHTTP* sender, const QString&, qint64, QIODevice* stream) {
        if (Settle(sender))
            PageDone(stream);
    };
    info_->OnDone = [this](TCustomWinHTTP* sender, const QString&, qint64, QIODevice* stream) {
        if (Settle(sender))
            InfoDone(stream);
    };
    for (TWinHTTP* fetcher : {page_, info_}) {
        const QString what =
            fetcher == page_ ? QStringLiteral("the watch page") : QStringLiteral("the info text");
        fetcher->OnAnyError = [this, what](TCustomWinHTTP* sender) {
            if (Settle(sender))
                host_.LinkFailed(what + QStringLiteral(" could not be fetched: ") +
                                 FailureText(sender));
        };
    }
    for (TWinHTTP* http : {page_, info_, stream_})
        http->OnAborted = [this](TCustomWinHTTP* sender) {
            if (Settle(sender))
                host_.LinkStopped();
        };
}

QString TWatchLinkDownload::Title() const {
    return host_.Row().Name;
}

QString TWatchLinkDownload::PositionText() const {
    return PositionLabel(host_.Settings().preferYouTube, position_);
}

void TWatchLinkDownload::Start() {
    page_->URL = link_;
    if (!TLinkDownload::Start(page_))
        host_.LinkFailed(QStringLiteral("the page fetch could not start"));
}

void TWatchLinkDownload::PageDone(QIODevice* stream) {
    if (host_.CancelRequested())
        return host_.LinkStopped();
    // The page's bytes are the system's 8-bit text, UTF-8 here.
    const QByteArray page = stream ? stream->readAll() : QByteArray();
    TDownloadRow& row = host_.Row();
    row.Name = HtmlDecode(ExtractPageTitle(page));
    host_.SetLabel(TDownloadLabel::CurrentFile, row.Name);
    row.URL = MakeInfoUrl(page);
    host_.RowChanged();
    info_->URL = row.URL;
    if (!TLinkDownload::Start(info_))
        host_.LinkFailed(QStringLiteral("the info fetch could not start"));
}

void TWatchLinkDownload::InfoDone(QIODevice* stream) {
    if (host_.CancelRequested())
        return host_.LinkStopped();
    const QString info = QString::fromUtf8(stream ? stream->readAll() : QByteArray());
    // The script's time grows with the info text. A cancel ends the run at once, and a result
    // for a link the run has let go is dropped (the thread ends by itself, its work bounded by
    // the info cap and the engine's heap cap).
    host_.SetStreamMapRunning(true);
    RunAside([info] { return RunStreamMapScript(info); },
             [this](const TStreamMapResult& result) { StreamMapReturned(result); });
}

void TWatchLinkDownload::StreamMapReturned(const TStreamMapResult& result) {
    host_.SetStreamMapRunning(false);
    for (const QString& error : result.Errors)
        AppendLog(QStringLiteral("Stream map of \"%1\": %2").arg(Title(), error));
    host_.SiteStreamTable() = result.Table;
    // The pause runs on a timer: the window keeps reacting, and a cancel ends the run.
    Post([this] { AnalysisFinished(); }, host_.PauseAfterScriptMs());
}

void TWatchLinkDownload::AnalysisFinished() {
    host_.ShowProgress(QString::fromLatin1(kStatusAnalyzed), 0, QString(), 0, 0, 0);
    host_.ResetProgress();
    StartStream(ChooseFirstStream());
}

QString TWatchLinkDownload::ChooseFirstStream() {
    const TSettings& settings = host_.Settings();
    if (settings.preferYouTubeQuality) {
        position_ = 1;
        host_.SetLabel(TDownloadLabel::Quality, Describe(PositionText()));
        return host_.SiteStreamTable().StreamUrlFor(settings.preferYouTube[0]);
    }
    position_ = 0;
    host_.SetLabel(TDownloadLabel::Quality, QString::fromLatin1(kDefaultDescription));
    return host_.SiteStreamTable().Get(kDefaultFormat);
}

void TWatchLinkDownload::TryNextQuality() {
    const int old = position_;
    ++position_;
    if (position_ > 8)
        return host_.LinkFailed(QStringLiteral("no preferred stream could be downloaded"));
    const TQualityOrder& order = host_.Settings().preferYouTube;
    host_.SetLabel(TDownloadLabel::Quality, PositionLabel(order, old) +
                                                QStringLiteral(" failed, try next: ") +
                                                PositionLabel(order, position_));
    host_.ResetProgress();
    StartStream(host_.SiteStreamTable().StreamUrlFor(order[size_t(position_ - 1)]));
}

void TWatchLinkDownload::FileProgress() {
    host_.SetLabel(TDownloadLabel::Quality, Describe(PositionText()));
}

void TWatchLinkDownload::StartStream(const QString& url) {
    fileOutputError_ = false;
    fileError_.clear();
    if (url.isEmpty()) {
        // The video does not offer this stream: the attempt fails without a request.
        AppendLog(QStringLiteral("\"%1\" offers no stream for %2").arg(Title(), PositionText()));
        Post([this] { FileFailed(); });
        return;
    }
    if (!IsWebUrl(url)) {
        // A stream URL is the site's text: only http and https are fetched from it.
        AppendLog(QStringLiteral("Refused the stream URL \"%1\" of \"%2\" for %3: only http and "
                                 "https addresses are fetched")
                      .arg(url, Title(), PositionText()));
        Post([this] { FileFailed(); });
        return;
    }
    stream_->OutputFileName =
        host_.Folder() +
        MakeDownloadFileName(Title(), PositionExtension(host_.Settings().preferYouTube, position_));
    stream_->URL = url;
    StartFile(stream_);
}

void TWatchLinkDownload::FileFailed() {
    if (FileFailureEndsLink())
        return;
    if (host_.Settings().preferYouTubeQuality)
        TryNextQuality();
    else
        host_.LinkFailed(QStringLiteral("the default stream could not be downloaded"));
}

} // namespace quillet

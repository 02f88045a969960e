#include "DownloadRun.h"

#include "Dialogs.h"
#include "Log.h"
#include "Paths.h"
#include "Settings.h"
#include "StreamMap.h"
#include "UserFile.h"
#include "WinHTTP.h"
#include "script/ScriptHost.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <exception>

namespace quillet {

namespace {

void Configure(TWinHTTP* http) {
    http->AcceptTypes = QStringLiteral("*/*");
    http->Agent = QStringLiteral("[Quenfold]");
    http->InternetOptions = TInternetOptions{TInternetOption::ioIgnoreCertificateInvalid,
                                             TInternetOption::ioKeepConnection};
    http->ShowGoOnlineMessage = true;
}

// Why the last transfer failed, for the log.
QString FailureText(TCustomWinHTTP* http, int status) {
    if (status > 0)
        return QStringLiteral("HTTP status %1").arg(status);
    const QString text = http->LastErrorText();
    return text.isEmpty() ? QStringLiteral("the transfer failed") : text;
}

} // namespace

TDownloadRun::TDownloadRun(TDownloadView& view, TSettings& settings, QObject* owner)
    : QObject(owner), view_(view), settings_(settings) {
    WinHTTPGetInfoFileURL = new TWinHTTP(this);
    WinHTTPDownloadInfoFile = new TWinHTTP(this);
    WinHTTPDownload = new TWinHTTP(this);
    for (TWinHTTP* http : {WinHTTPGetInfoFileURL, WinHTTPDownloadInfoFile, WinHTTPDownload})
        Configure(http);
    // Large reads keep the hand-over of each block to the main thread from limiting the
    // stream's speed; the page and the info text are small.
    WinHTTPDownload->TransferBufferSize = 256 * 1024;
    // The stream arrives in a temporary file of the download folder and takes its name, or the
    // next free numbered one, only when complete; nothing of a failed attempt stays.
    WinHTTPDownload->OutputFileNumbered = true;
    WinHTTPDownload->KeepIncompleteFile = false;

    // Failure statuses are kept per transfer for the log line of a failed link.
    auto keepStatus = [](TCustomWinHTTP* http) {
        http->OnHTTPError = [](TCustomWinHTTP* sender, int code, QIODevice*) {
            sender->setProperty("quilletStatus", code);
        };
    };
    for (TWinHTTP* http : {WinHTTPGetInfoFileURL, WinHTTPDownloadInfoFile, WinHTTPDownload})
        keepStatus(http);

    // Page fetcher.
    WinHTTPGetInfoFileURL->OnProgress = [this](TCustomWinHTTP* sender, const QString&,
                                               qint64 dataSize, qint64 bytesRead, int elapsed, int,
                                               uint8_t, float, QIODevice*) {
        if (sender == active_)
            PageProgress(dataSize, bytesRead, elapsed);
    };
    WinHTTPGetInfoFileURL->OnDone = [this](TCustomWinHTTP* sender, const QString&, qint64,
                                           QIODevice* stream) {
        if (Settle(sender))
            PageDone(stream);
    };
    // Info fetcher.
    WinHTTPDownloadInfoFile->OnDone = [this](TCustomWinHTTP* sender, const QString&, qint64,
                                             QIODevice* stream) {
        if (Settle(sender))
            InfoDone(stream);
    };
    for (TWinHTTP* fetcher : {WinHTTPGetInfoFileURL, WinHTTPDownloadInfoFile}) {
        fetcher->OnAnyError = [this](TCustomWinHTTP* sender) {
            if (Settle(sender))
                FailLink(FailureText(sender, sender->property("quilletStatus").toInt()));
        };
        fetcher->OnAborted = [this](TCustomWinHTTP* sender) {
            if (Settle(sender))
                EndRun();
        };
    }
    // Stream downloader.
    WinHTTPDownload->OnProgress = [this](TCustomWinHTTP* sender, const QString&, qint64 dataSize,
                                         qint64 bytesRead, int elapsed, int left, uint8_t percent,
                                         float, QIODevice*) {
        if (sender == active_)
            StreamProgress(dataSize, bytesRead, elapsed, left, percent);
    };
    WinHTTPDownload->OnDone = [this](TCustomWinHTTP* sender, const QString&, qint64 fileSize,
                                     QIODevice* stream) {
        if (Settle(sender))
            StreamDone(fileSize, stream);
    };
    WinHTTPDownload->OnOutputFileError = [this](TCustomWinHTTP*) { outputFileError_ = true; };
    WinHTTPDownload->OnAnyError = [this](TCustomWinHTTP* sender) {
        if (!Settle(sender))
            return;
        lastStreamError_ = FailureText(sender, sender->property("quilletStatus").toInt());
        AppendLog(QStringLiteral("Stream of \"%1\" failed: %2").arg(CurrentTitle(), lastStreamError_));
        // Posted: the next attempt starts after this transfer's completion has returned, and
        // an output-file error raised right after this event is known by then.
        Post([this] { StreamFailed(); });
    };
    WinHTTPDownload->OnAborted = [this](TCustomWinHTTP* sender) {
        if (!Settle(sender))
            return;
        EndRun();
    };
}

TDownloadRun::~TDownloadRun() {
    // The transfers are children and stop with their destruction; their partial file goes.
    ++generation_;
    active_ = nullptr;
    for (TWinHTTP* http : {WinHTTPGetInfoFileURL, WinHTTPDownloadInfoFile, WinHTTPDownload}) {
        http->OnAborted = nullptr;
        http->AbortTransfer(true, true);
    }
}

void TDownloadRun::Post(std::function<void()> step, int delayMs) {
    const quint64 generation = generation_;
    auto guarded = [this, generation, step = std::move(step)] {
        if (generation == generation_)
            step();
    };
    if (delayMs < 0)
        QMetaObject::invokeMethod(this, guarded, Qt::QueuedConnection);
    else
        QTimer::singleShot(delayMs, this, guarded);
}

bool TDownloadRun::Start(TWinHTTP* http) {
    http->setProperty("quilletStatus", 0);
    active_ = http;
    if (http->StartTransfer(false))
        return true;
    active_ = nullptr;
    return false;
}

// The first outcome of the awaited transfer settles it; later ones, and events of a transfer
// the run no longer waits for, are dropped.
bool TDownloadRun::Settle(TCustomWinHTTP* sender) {
    if (!running_ || sender != active_)
        return false;
    active_ = nullptr;
    return true;
}

QString TDownloadRun::CurrentTitle() const {
    return current_ >= 0 && current_ < rows_.size() ? rows_[current_].Name : QString();
}

void TDownloadRun::ParseStreamLines(const QString& text) {
    quillet::ParseStreamLines(text, table_);
}

bool TDownloadRun::BeginDownload(const QStringList& links, const QString& folder) {
    if (running_)
        return false;
    NormalizeQualityOrder(settings_.preferYouTube);
    folder_ = WithTrailingSeparator(folder);
    // What a killed run left in the folder goes; a file another run still writes stays.
    if (const int stale = TUserFile::RemoveStale(folder_); stale > 0)
        AppendLog(QStringLiteral("Removed %1 unfinished file(s) of an earlier run from %2")
                      .arg(stale)
                      .arg(folder_));
    downloaded_.clear();
    rows_.clear();
    for (const QString& link : links) {
        TDownloadRow row;
        row.Name = link;
        rows_ << row;
    }
    view_.ResetRows(rows_);
    total_ = int(rows_.size());
    current_ = 0;
    succeeded_ = 0;
    position_ = 0;
    running_ = true;
    cancelRequested_ = false;
    active_ = nullptr;
    ++generation_;
    if (total_ == 0)
        Post([this] { EndRun(); });
    else
        Post([this] { StartLink(); });
    return true;
}

void TDownloadRun::CancelDownload() {
    if (!running_)
        return;
    cancelRequested_ = true;
    if (!active_) {
        // Between two steps (the pause after the script, a posted step): nothing to abort.
        EndRun();
        return;
    }
    for (TWinHTTP* http : {WinHTTPGetInfoFileURL, WinHTTPDownloadInfoFile, WinHTTPDownload}) {
        if (http == active_)
            http->AbortTransfer(true, false);
    }
}

void TDownloadRun::ConvertDownloaded(Dialogs& dialogs) {
    if (downloaded_.isEmpty()) {
        dialogs.notice(QString::fromLatin1(kNoFileDownloadedText));
        return;
    }
    if (OnConvertDownloaded)
        OnConvertDownloaded(downloaded_);
}

void TDownloadRun::ShowRowProgress(const QString& status, qint64 size, const QString& speed,
                                   int percent, const QString& url, qint64 elapsed,
                                   qint64 secondsLeft) {
    if (current_ < 0 || current_ >= rows_.size())
        return;
    TDownloadRow& row = rows_[current_];
    if (!status.isEmpty()) {
        row.Status = status;
        view_.SetLabel(TDownloadLabel::Status, status);
    }
    if (size != 0)
        row.Size = FormatSizeMB(size);
    if (!speed.isEmpty()) {
        row.Speed = speed;
        view_.SetLabel(TDownloadLabel::Speed, speed);
    }
    if (percent != 0) {
        row.Progress = QString::number(percent) + u'%';
        view_.SetLabel(TDownloadLabel::Percent, row.Progress);
        view_.SetProgressPosition(percent);
    }
    if (!url.isEmpty())
        row.URL = url;
    if (elapsed != 0)
        view_.SetLabel(TDownloadLabel::ElapsedTime, FormatClock(elapsed));
    // A negative time left means the server announced no length: it is not known.
    if (secondsLeft > 0)
        view_.SetLabel(TDownloadLabel::TimeLeft, FormatClock(secondsLeft));
    else if (secondsLeft < 0)
        view_.SetLabel(TDownloadLabel::TimeLeft, QString::fromLatin1(kTimeLeftUnknown));
    view_.UpdateRow(current_, row);
}

void TDownloadRun::StartLink() {
    table_.Clear();
    if (current_ > total_ - 1)
        return;
    const QString link = rows_[current_].Name;
    view_.SetLabel(TDownloadLabel::CurrentFile, link);
    WinHTTPGetInfoFileURL->URL = link;
    if (!Start(WinHTTPGetInfoFileURL))
        FailLink(QStringLiteral("the page fetch could not start"));
}

void TDownloadRun::PageProgress(qint64 dataSize, qint64 bytesRead, int elapsed) {
    ShowRowProgress(QString::fromLatin1(kStatusGettingUrls), dataSize,
                    FormatSpeed(bytesRead, elapsed), 0, QString(), 0, 0);
}

void TDownloadRun::PageDone(QIODevice* stream) {
    if (cancelRequested_)
        return EndRun();
    // The page's bytes are the system's 8-bit text, UTF-8 here.
    const QByteArray page = stream ? stream->readAll() : QByteArray();
    TDownloadRow& row = rows_[current_];
    row.Name = HtmlDecode(ExtractPageTitle(page));
    view_.SetLabel(TDownloadLabel::CurrentFile, row.Name);
    row.URL = MakeInfoUrl(page);
    view_.UpdateRow(current_, row);
    WinHTTPDownloadInfoFile->URL = row.URL;
    if (!Start(WinHTTPDownloadInfoFile))
        FailLink(QStringLiteral("the info fetch could not start"));
}

void TDownloadRun::InfoDone(QIODevice* stream) {
    if (cancelRequested_)
        return EndRun();
    const QString info = QString::fromUtf8(stream ? stream->readAll() : QByteArray());
    if (!script_)
        return FailLink(QStringLiteral("no script host to read the stream map"));
    script_->SetLines(FillStreamMapScript(info));
    try {
        script_->Execute();
    } catch (const std::exception& e) {
        return FailLink(QStringLiteral("the stream-map script could not run: %1")
                            .arg(QString::fromLocal8Bit(e.what())));
    }
    // The pause runs on a timer: the window keeps reacting, and a cancel ends the run.
    Post([this] { AnalysisFinished(); }, PauseMs);
}

void TDownloadRun::AnalysisFinished() {
    ShowRowProgress(QString::fromLatin1(kStatusAnalyzed), 0, QString(), 0, QString(), 0, 0);
    view_.SetProgressPosition(0);
    view_.SetLabel(TDownloadLabel::Percent, QStringLiteral("0%"));
    StartStream(ChooseFirstStream());
}

QString TDownloadRun::ChooseFirstStream() {
    if (settings_.preferYouTubeQuality) {
        position_ = 1;
        view_.SetLabel(TDownloadLabel::Quality,
                       Describe(PositionLabel(settings_.preferYouTube, position_)));
        return table_.StreamUrlFor(settings_.preferYouTube[0]);
    }
    position_ = 0;
    view_.SetLabel(TDownloadLabel::Quality, QString::fromLatin1(kDefaultDescription));
    return table_.Get(kDefaultFormat);
}

void TDownloadRun::TryNextQuality() {
    const int old = position_;
    ++position_;
    if (position_ > 8)
        return FailLink(QStringLiteral("no preferred stream could be downloaded"));
    const TQualityOrder& order = settings_.preferYouTube;
    view_.SetLabel(TDownloadLabel::Quality, PositionLabel(order, old) +
                                                QStringLiteral(" failed, try next: ") +
                                                PositionLabel(order, position_));
    view_.SetProgressPosition(0);
    view_.SetLabel(TDownloadLabel::Percent, QStringLiteral("0%"));
    StartStream(table_.StreamUrlFor(order[size_t(position_ - 1)]));
}

void TDownloadRun::StartStream(const QString& url) {
    outputFileError_ = false;
    lastStreamError_.clear();
    if (url.isEmpty()) {
        // The video does not offer this stream: the attempt fails without a request.
        AppendLog(QStringLiteral("\"%1\" offers no stream for %2")
                      .arg(CurrentTitle(), PositionLabel(settings_.preferYouTube, position_)));
        Post([this] { StreamFailed(); });
        return;
    }
    WinHTTPDownload->OutputFileName =
        folder_ +
        MakeDownloadFileName(CurrentTitle(), PositionExtension(settings_.preferYouTube, position_));
    WinHTTPDownload->URL = url;
    streamStartMs_ = QDateTime::currentMSecsSinceEpoch();
    if (!Start(WinHTTPDownload))
        Post([this] { StreamFailed(); });
}

void TDownloadRun::StreamProgress(qint64 dataSize, qint64 bytesRead, int elapsed, int left,
                                  int percent) {
    view_.SetLabel(TDownloadLabel::Quality,
                   Describe(PositionLabel(settings_.preferYouTube, position_)));
    ShowRowProgress(QString::fromLatin1(kStatusDownloading), dataSize,
                    FormatSpeed(bytesRead, elapsed), percent, QString(), elapsed,
                    dataSize > 0 ? std::max(left, 0) : -1);
}

void TDownloadRun::StreamDone(qint64 fileSize, QIODevice* stream) {
    // A body that arrived in memory means the output file could not be created.
    const QString saved = WinHTTPDownload->SavedFileName();
    if (stream || saved.isEmpty())
        return FailLink(QStringLiteral("cannot write into %1").arg(folder_));
    lastStreamBytes_ = fileSize;
    lastStreamSeconds_ = double(QDateTime::currentMSecsSinceEpoch() - streamStartMs_) / 1000.0;
    downloaded_ << saved;
    ShowRowProgress(QString::fromLatin1(kStatusFinish), 0, QString(), 0, QString(), 0, 0);
    ++succeeded_;
    view_.LinkEnded(current_, true, saved);
    if (cancelRequested_)
        return EndRun();
    AdvanceToNextLink();
}

void TDownloadRun::StreamFailed() {
    if (cancelRequested_)
        return EndRun();
    // The folder cannot take the file (full, read-only, failing): other streams would meet
    // the same folder, so the link ends here with the system's reason.
    if (outputFileError_)
        return FailLink(lastStreamError_.isEmpty()
                            ? QStringLiteral("cannot write into %1").arg(folder_)
                            : lastStreamError_);
    if (settings_.preferYouTubeQuality)
        TryNextQuality();
    else
        FailLink(QStringLiteral("the default stream could not be downloaded"));
}

void TDownloadRun::FailLink(const QString& reason) {
    AppendLog(QStringLiteral("Download failed: %1: %2").arg(CurrentTitle(), reason));
    ShowRowProgress(QString::fromLatin1(kLinkFailed), 0, QString(), 0, QString(), 0, 0);
    view_.LinkEnded(current_, false, QString());
    if (cancelRequested_)
        return EndRun();
    AdvanceToNextLink();
}

void TDownloadRun::AdvanceToNextLink() {
    ++current_;
    if (current_ > total_ - 1)
        return EndRun();
    Post([this] { StartLink(); });
}

void TDownloadRun::EndRun() {
    if (!running_)
        return;
    running_ = false;
    ++generation_;
    active_ = nullptr;
    table_.Clear();
    view_.RunEnded(total_, succeeded_);
}

} // namespace quillet

#include "DownloadRun.h"

#include "Dialogs.h"
#include "DirectLink.h"
#include "FFFunctions.h"
#include "FFLoad.h"
#include "Handover.h"
#include "Log.h"
#include "Paths.h"
#include "Settings.h"
#include "UserFile.h"
#include "WinHTTP.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <thread>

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

bool MediaLibrariesLoaded() {
    return TFFLoader::Instance().AreLibrariesLoaded(RequiredLibraries());
}

} // namespace

struct TDownloadRun::TProbeRecord {
    std::mutex mutex; // guards finalUrl, written on the probe's worker thread
    QString finalUrl;
    QString rawHeaders; // main thread only
};

TDownloadRun::TDownloadRun(TDownloadView& view, TSettings& settings, QObject* owner)
    : QObject(owner), view_(view), settings_(settings) {
    WinHTTPGetInfoFileURL = new TWinHTTP(this);
    WinHTTPDownloadInfoFile = new TWinHTTP(this);
    WinHTTPDownload = new TWinHTTP(this);
    WinHTTPProbe = new TWinHTTP(this);
    for (TWinHTTP* http :
         {WinHTTPGetInfoFileURL, WinHTTPDownloadInfoFile, WinHTTPDownload, WinHTTPProbe})
        Configure(http);
    // The watch link is the user's; the info URL is built here, the stream URLs come from the
    // site.
    WinHTTPGetInfoFileURL->URLFromUser = true;
    WinHTTPGetInfoFileURL->MaxMemoryBody = kMaxPageBytes;
    WinHTTPDownloadInfoFile->MaxMemoryBody = kMaxInfoBytes;
    // Large reads keep the hand-over of each block to the main thread from limiting the
    // stream's speed; the page and the info text are small.
    WinHTTPDownload->TransferBufferSize = kStreamBufferBytes;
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
    for (TWinHTTP* http :
         {WinHTTPGetInfoFileURL, WinHTTPDownloadInfoFile, WinHTTPDownload, WinHTTPProbe})
        keepStatus(http);

    // Probe of a direct link: its first bytes (a ranged GET, cut short when the server sends
    // the whole body), the headers of the final response and where redirects led. The link is
    // the user's, but only http and https are fetched for it (URLFromUser stays false).
    WinHTTPProbe->Range.StartRange = 0;
    WinHTTPProbe->Range.EndRange = kProbeBytes - 1;
    WinHTTPProbe->StopAfterBytes = kProbeBytes;
    WinHTTPProbe->MaxMemoryBody = kProbeBytes;
    WinHTTPProbe->OnHeaderInfo = [this](TCustomWinHTTP* sender, int, const QString& raw,
                                        const QString&, const QString&, const QString&, qint64,
                                        const QString&, TDateTime, TDateTime, TDateTime,
                                        const QString&, bool&) {
        if (sender == active_ && probe_)
            probe_->rawHeaders = raw;
    };
    WinHTTPProbe->OnDone = [this](TCustomWinHTTP* sender, const QString& contentType, qint64,
                                  QIODevice* stream) {
        if (Settle(sender))
            ProbeDone(contentType, stream);
    };
    WinHTTPProbe->OnAnyError = [this](TCustomWinHTTP* sender) {
        if (Settle(sender))
            FailLink(QStringLiteral("the link could not be fetched: ") +
                     FailureText(sender, sender->property("quilletStatus").toInt()));
    };
    WinHTTPProbe->OnAborted = [this](TCustomWinHTTP* sender) {
        if (Settle(sender))
            EndRun();
    };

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
        const QString what = fetcher == WinHTTPGetInfoFileURL ? QStringLiteral("the watch page")
                                                              : QStringLiteral("the info text");
        fetcher->OnAnyError = [this, what](TCustomWinHTTP* sender) {
            if (Settle(sender))
                FailLink(what + QStringLiteral(" could not be fetched: ") +
                         FailureText(sender, sender->property("quilletStatus").toInt()));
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
    WinHTTPDownload->OnHeaderInfo = [this](TCustomWinHTTP* sender, int, const QString& raw,
                                           const QString&, const QString&, const QString&, qint64,
                                           const QString&, TDateTime, TDateTime, TDateTime,
                                           const QString&, bool&) {
        if (sender == active_)
            directHeaders_ = raw;
    };
    WinHTTPDownload->OnAnyError = [this](TCustomWinHTTP* sender) {
        if (!Settle(sender))
            return;
        lastStreamError_ = FailureText(sender, sender->property("quilletStatus").toInt());
        AppendLog(
            QStringLiteral("Stream of \"%1\" failed: %2").arg(CurrentTitle(), lastStreamError_));
        // Posted: the next attempt starts after this transfer's completion has returned, and
        // an output-file error raised right after this event is known by then.
        Post([this] { StreamFailed(); });
    };
    WinHTTPDownload->OnAborted = [this](TCustomWinHTTP* sender) {
        if (!Settle(sender))
            return;
        if (mode_ == TLinkMode::Direct)
            KeepForResume();
        EndRun();
    };
}

TDownloadRun::~TDownloadRun() {
    // The transfers are children and stop with their destruction; their partial file goes.
    ++generation_;
    active_ = nullptr;
    if (copyStop_)
        copyStop_->store(true);
    for (TWinHTTP* http :
         {WinHTTPGetInfoFileURL, WinHTTPDownloadInfoFile, WinHTTPDownload, WinHTTPProbe}) {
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
    links_ = links;
    failures_.clear();
    linkEnded_ = QList<bool>(links.size(), false);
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
    if (copyRunning_) {
        // The copy stops at its next read or write; its return ends the run.
        copyStop_->store(true);
        return;
    }
    if (!active_) {
        // Between two steps (the pause after the script, a posted step): nothing to abort.
        EndRun();
        return;
    }
    for (TWinHTTP* http :
         {WinHTTPGetInfoFileURL, WinHTTPDownloadInfoFile, WinHTTPDownload, WinHTTPProbe}) {
        // A direct download keeps its bytes for a later run; a stream of the site does not.
        if (http == active_)
            http->AbortTransfer(!(http == WinHTTPDownload && mode_ == TLinkMode::Direct), false);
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
    mode_ = TLinkMode::Watch;
    if (!IsVideoLink(link))
        return StartProbe(link);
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
    // The script's time grows with the info text: it runs on a thread of its own, in an
    // engine of its own, and hands its result back through the event queue. Nothing waits for
    // it: a cancel ends the run at once, and a result for a link the run has left is dropped
    // (the thread ends by itself, its work bounded by the info cap and the engine's heap cap).
    struct TReturn {
        QPointer<TDownloadRun> run; // read on the main thread only
        quint64 generation = 0;
    };
    auto back = std::make_shared<TReturn>();
    back->run = this;
    back->generation = generation_;
    streamMapRunning_ = true;
    std::thread([back = std::move(back), info] {
        TStreamMapResult result = RunStreamMapScript(info);
        InvokeLater(QCoreApplication::instance(),
                    [back = std::move(back), result = std::move(result)] {
                        if (TDownloadRun* run = back->run.data())
                            run->StreamMapReturned(back->generation, result);
                    });
    }).detach();
}

void TDownloadRun::StreamMapReturned(quint64 generation, const TStreamMapResult& result) {
    // A result for a link the run has left (cancelled, ended, a new run) is dropped.
    if (!running_ || generation != generation_)
        return;
    streamMapRunning_ = false;
    for (const QString& error : result.Errors)
        AppendLog(QStringLiteral("Stream map of \"%1\": %2").arg(CurrentTitle(), error));
    table_ = result.Table;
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
    if (!IsWebUrl(url)) {
        // A stream URL is the site's text: only http and https are fetched from it.
        AppendLog(QStringLiteral("Refused the stream URL \"%1\" of \"%2\" for %3: only http and "
                                 "https addresses are fetched")
                      .arg(url, CurrentTitle(), PositionLabel(settings_.preferYouTube, position_)));
        Post([this] { StreamFailed(); });
        return;
    }
    WinHTTPDownload->KeepIncompleteFile = false;
    WinHTTPDownload->TransferBufferSize = kStreamBufferBytes;
    WinHTTPDownload->IncompleteFileName.clear();
    WinHTTPDownload->ResumeFileName.clear();
    WinHTTPDownload->ResumeFrom = 0;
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
    if (mode_ == TLinkMode::Watch)
        view_.SetLabel(TDownloadLabel::Quality,
                       Describe(PositionLabel(settings_.preferYouTube, position_)));
    ShowRowProgress(QString::fromLatin1(kStatusDownloading), dataSize,
                    FormatSpeed(bytesRead, elapsed), percent, QString(), elapsed,
                    dataSize > 0 ? std::max(left, 0) : -1);
}

void TDownloadRun::StreamDone(qint64 fileSize, QIODevice* stream) {
    // A body that arrived in memory means the output file could not be created.
    const QString saved = WinHTTPDownload->SavedFileName();
    if (stream || saved.isEmpty()) {
        const QString reason = WinHTTPDownload->LastErrorText();
        return FailLink(reason.isEmpty() ? QStringLiteral("cannot write into %1").arg(folder_)
                                         : reason);
    }
    if (mode_ == TLinkMode::Direct) {
        if (WinHTTPDownload->Resumed())
            AppendLog(QStringLiteral("%1 continued from byte %2")
                          .arg(saved)
                          .arg(WinHTTPDownload->ResumeFrom));
        ForgetKept(rows_[current_].URL);
    }
    lastStreamBytes_ = fileSize;
    lastStreamSeconds_ = double(QDateTime::currentMSecsSinceEpoch() - streamStartMs_) / 1000.0;
    downloaded_ << saved;
    ShowRowProgress(QString::fromLatin1(kStatusFinish), 0, QString(), 0, QString(), 0, 0);
    ++succeeded_;
    if (current_ >= 0 && current_ < linkEnded_.size())
        linkEnded_[current_] = true;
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
    // A direct link has one file only: there is no other stream to try. What arrived of it
    // stays for a later run.
    if (mode_ == TLinkMode::Direct)
        KeepForResume();
    if (mode_ == TLinkMode::Direct)
        return FailLink(lastStreamError_.isEmpty()
                            ? QStringLiteral("the file could not be downloaded")
                            : lastStreamError_);
    if (settings_.preferYouTubeQuality)
        TryNextQuality();
    else
        FailLink(QStringLiteral("the default stream could not be downloaded"));
}

void TDownloadRun::FailLink(const QString& reason) {
    AppendLog(QStringLiteral("Download failed: %1: %2").arg(CurrentTitle(), reason));
    const QString link = current_ >= 0 && current_ < links_.size() ? links_[current_] : QString();
    const QString title = CurrentTitle();
    failures_.append(
        {title.isEmpty() || title == link ? link : QStringLiteral("%1 (%2)").arg(title, link),
         reason});
    if (current_ >= 0 && current_ < linkEnded_.size())
        linkEnded_[current_] = true;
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

void TDownloadRun::StartProbe(const QString& link) {
    probe_ = std::make_shared<TProbeRecord>();
    probe_->finalUrl = link;
    ShowRowProgress(QString::fromLatin1(kStatusAskingLink), 0, QString(), 0, QString(), 0, 0);
    // Runs on the probe's worker thread: it only records where the link led.
    WinHTTPProbe->OnRedirected = [record = probe_](TCustomWinHTTP*, const QString& url) {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->finalUrl = url;
    };
    WinHTTPProbe->URL = link;
    if (!Start(WinHTTPProbe))
        FailLink(QStringLiteral("the link could not be asked what it is"));
}

void TDownloadRun::ProbeDone(const QString& contentType, QIODevice* stream) {
    if (cancelRequested_)
        return EndRun();
    const QByteArray first = stream ? stream->read(kProbeBytes) : QByteArray();
    const QString link = rows_[current_].Name;
    QString finalUrl;
    {
        std::lock_guard<std::mutex> lock(probe_->mutex);
        finalUrl = probe_->finalUrl;
    }
    const bool media = MediaLibrariesLoaded() && !ProbeMediaBytes(first).isEmpty();
    switch (ClassifyLink(contentType, first, media)) {
    case TLinkContent::MediaFile: {
        // A kept partial of this link continues when the server still describes the same file.
        const TResumeRecord now = ResumeValidators(link, probe_->rawHeaders);
        const auto stored = TUserFile::ReadKept(folder_, KeptRecordName(link), 64 * 1024);
        const qint64 have = TUserFile::KeptFileSize(folder_, KeptDataName(link));
        QString validator;
        if (stored && CanResume(DecodeResumeRecord(*stored), now, have, &validator)) {
            AppendLog(QStringLiteral("Continuing %1 after %2 of %3 bytes")
                          .arg(link)
                          .arg(have)
                          .arg(now.Length));
            return StartDirect(link, DirectFileName(probe_->rawHeaders, finalUrl, contentType),
                               have, validator);
        }
        if (stored || have >= 0) {
            AppendLog(QStringLiteral("The kept part of %1 no longer matches the server's file: "
                                     "starting over")
                          .arg(link));
            ForgetKept(link);
        }
        return StartDirect(link, DirectFileName(probe_->rawHeaders, finalUrl, contentType), 0,
                           QString());
    }
    case TLinkContent::Hls:
        return StartStreamCopy(TNetStreamKind::Hls, finalUrl);
    case TLinkContent::Dash:
        return StartStreamCopy(TNetStreamKind::Dash, finalUrl);
    case TLinkContent::None:
        break;
    }
    FailLink(QString::fromLatin1(kNoMediaText) +
             (contentType.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(contentType)));
}

void TDownloadRun::StartDirect(const QString& link, const QString& name, qint64 resumeFrom,
                               const QString& validator) {
    mode_ = TLinkMode::Direct;
    outputFileError_ = false;
    lastStreamError_.clear();
    directHeaders_.clear();
    WinHTTPDownload->KeepIncompleteFile = true;
    WinHTTPDownload->IncompleteFileName = KeptDataName(link);
    WinHTTPDownload->ResumeFileName = KeptDataName(link);
    WinHTTPDownload->ResumeFrom = resumeFrom;
    WinHTTPDownload->ResumeValidator = validator;
    // A direct file may be large: fewer, larger blocks keep the hand-over of each block's
    // progress to the main thread from holding the transfer back.
    WinHTTPDownload->TransferBufferSize = kDirectBufferBytes;
    TDownloadRow& row = rows_[current_];
    row.Name = name;
    row.URL = link; // the link itself: the row's name is now the file's
    view_.SetLabel(TDownloadLabel::CurrentFile, name);
    view_.UpdateRow(current_, row);
    view_.SetProgressPosition(0);
    view_.SetLabel(TDownloadLabel::Percent, QStringLiteral("0%"));
    WinHTTPDownload->OutputFileName = folder_ + name;
    WinHTTPDownload->URL = link;
    streamStartMs_ = QDateTime::currentMSecsSinceEpoch();
    if (!Start(WinHTTPDownload))
        Post([this] { StreamFailed(); });
}

void TDownloadRun::KeepForResume() {
    const QString link = rows_[current_].URL;
    if (WinHTTPDownload->SavedFileName() != folder_ + KeptDataName(link))
        return; // nothing was kept
    // The record goes through the shared writer too, replacing an older one of the program's.
    const QByteArray record = EncodeResumeRecord(ResumeValidators(link, directHeaders_));
    TUserFile file;
    QString error;
    int err = 0;
    bool ok = file.Create(folder_, KeptRecordName(link), &error);
    if (ok && !TUserFile::WriteAll(file.Fd(), record.constData(), record.size(), &err)) {
        error = TUserFile::ErrorText(err);
        ok = false;
    }
    ok = ok && file.Commit(TClaim::Replace, &error).has_value();
    if (ok)
        AppendLog(QStringLiteral("Kept the part of %1 that arrived, for a later run").arg(link));
    else
        AppendLog(QStringLiteral("Cannot keep the part of %1 that arrived: %2").arg(link, error));
}

void TDownloadRun::ForgetKept(const QString& link) {
    TUserFile::RemoveKept(folder_, KeptRecordName(link));
    TUserFile::RemoveKept(folder_, KeptDataName(link));
}

void TDownloadRun::StartStreamCopy(TNetStreamKind kind, const QString& url) {
    if (!MediaLibrariesLoaded())
        return FailLink(QStringLiteral("the media libraries are needed to copy a playlist: %1")
                            .arg(TFFLoader::Instance().LastLoadError()));
    mode_ = TLinkMode::Stream;
    TDownloadRow& row = rows_[current_];
    row.Name = StreamBaseName(url);
    row.URL = url;
    view_.SetLabel(TDownloadLabel::CurrentFile, row.Name);
    view_.UpdateRow(current_, row);
    view_.SetLabel(TDownloadLabel::Quality, settings_.preferYouTubeQuality
                                                ? QStringLiteral("Best variant")
                                                : QStringLiteral("Default variant"));
    view_.SetProgressPosition(0);
    view_.SetLabel(TDownloadLabel::Percent, QStringLiteral("0%"));

    // The copy runs on a thread of its own and reports through the event queue; its progress
    // callback only records the figures and asks for one hand-over at a time.
    struct TReturn {
        QPointer<TDownloadRun> run; // read on the main thread only
        quint64 generation = 0;
        std::atomic<qint64> done{0}, total{-1}, bytes{0};
        std::atomic<bool> pending{false};
    };
    auto back = std::make_shared<TReturn>();
    back->run = this;
    back->generation = generation_;
    copyStop_ = std::make_shared<std::atomic<bool>>(false);
    TNetStreamRequest request;
    request.Kind = kind;
    request.Urls = QStringList{url};
    request.PreferHigh = settings_.preferYouTubeQuality;
    request.Folder = folder_;
    request.BaseName = row.Name;
    request.Stop = copyStop_.get();
    request.Progress = [back](int64_t done, int64_t total, int64_t bytes) {
        back->done = done;
        back->total = total;
        back->bytes = bytes;
        if (back->pending.exchange(true))
            return;
        InvokeLater(QCoreApplication::instance(), [back] {
            back->pending = false;
            if (TDownloadRun* run = back->run.data();
                run && run->running_ && run->generation_ == back->generation)
                run->StreamCopyProgress(back->done, back->total, back->bytes);
        });
    };
    copyRunning_ = true;
    streamStartMs_ = QDateTime::currentMSecsSinceEpoch();
    std::thread([request = std::move(request), stop = copyStop_, back] {
        TNetStreamResult result = CopyNetworkStream(request);
        InvokeLater(QCoreApplication::instance(), [back, result = std::move(result)] {
            if (TDownloadRun* run = back->run.data())
                run->StreamCopyReturned(back->generation, result);
        });
    }).detach();
}

void TDownloadRun::StreamCopyProgress(qint64 done, qint64 total, qint64 bytes) {
    const int elapsed = int((QDateTime::currentMSecsSinceEpoch() - streamStartMs_) / 1000);
    const int percent = total > 0 ? int(std::clamp<qint64>(done * 100 / total, 0, 100)) : 0;
    const qint64 left = percent > 0 ? qint64(elapsed) * (100 - percent) / percent : -1;
    ShowRowProgress(QString::fromLatin1(kStatusDownloading), bytes, FormatSpeed(bytes, elapsed),
                    percent, QString(), elapsed, total > 0 ? std::max<qint64>(left, 0) : -1);
}

void TDownloadRun::StreamCopyReturned(quint64 generation, const TNetStreamResult& result) {
    if (!running_ || generation != generation_)
        return;
    copyRunning_ = false;
    for (const QString& line : result.Log)
        AppendLog(QStringLiteral("Stream of \"%1\": %2").arg(CurrentTitle(), line));
    if (!result.Ok) {
        if (cancelRequested_)
            return EndRun();
        return FailLink(result.Error);
    }
    lastStreamBytes_ = result.Bytes;
    lastStreamSeconds_ = double(QDateTime::currentMSecsSinceEpoch() - streamStartMs_) / 1000.0;
    downloaded_ << result.SavedPath;
    ShowRowProgress(QString::fromLatin1(kStatusFinish), 0, QString(), 100, QString(), 0, 0);
    ++succeeded_;
    view_.LinkEnded(current_, true, result.SavedPath);
    if (cancelRequested_)
        return EndRun();
    AdvanceToNextLink();
}

void TDownloadRun::EndRun() {
    if (!running_)
        return;
    running_ = false;
    copyRunning_ = false;
    if (copyStop_)
        copyStop_->store(true);
    streamMapRunning_ = false;
    // A cancelled run: the link it was on and those after it were not downloaded either.
    if (cancelRequested_)
        for (int i = std::max(current_, 0); i < linkEnded_.size(); ++i)
            if (!linkEnded_[i])
                failures_.append({i < rows_.size() && rows_[i].Name != links_[i]
                                      ? QStringLiteral("%1 (%2)").arg(rows_[i].Name, links_[i])
                                      : links_[i],
                                  QStringLiteral("the download was cancelled")});
    ++generation_;
    active_ = nullptr;
    table_.Clear();
    view_.RunEnded(total_, succeeded_);
}

} // namespace quillet

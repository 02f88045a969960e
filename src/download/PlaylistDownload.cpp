/*
 * Copies an HLS playlist or a DASH manifest into one file on a thread of its own. Start fills the
 * row, builds the request and runs DownloadHls or DownloadDash through RunAside, whose result
 * comes back to Returned on the main thread. The copy's thread writes progress into the shared
 * figures_, and at most one queued ShowFigures is pending at a time. Cancel and Discard set the
 * shared stop flag, which the copy checks at its next read or write.
 */
#include "PlaylistDownload.h"

#include "DashDownload.h"
#include "DirectLink.h"
#include "DownloadText.h"
#include "FFFunctions.h"
#include "FFLoad.h"
#include "HlsDownload.h"
#include "Log.h"
#include "Settings.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

namespace quillet {

TPlaylistDownload::TPlaylistDownload(TLinkHost& host, TNetStreamKind kind, const QString& url,
                                     const QByteArray& text)
    : TLinkDownload(host), kind_(kind), url_(url), text_(text) {}

void TPlaylistDownload::Start() {
    // Fails before touching the row when the libraries are not loaded.
    if (!TFFLoader::Instance().AreLibrariesLoaded(RequiredLibraries()))
        return host_.LinkFailed(
            QStringLiteral("the media libraries are needed to copy a playlist: %1")
                .arg(TFFLoader::Instance().LastLoadError()));
    // The same prefer flag chooses between the best variant and the default one, and the Quality
    // label names the choice.
    const bool preferHigh = host_.Settings().preferYouTubeQuality;
    TDownloadRow& row = host_.Row();
    row.Name = StreamBaseName(url_);
    row.URL = url_;
    host_.SetLabel(TDownloadLabel::CurrentFile, row.Name);
    host_.RowChanged();
    host_.SetLabel(TDownloadLabel::Quality,
                   preferHigh ? QStringLiteral("Best variant") : QStringLiteral("Default variant"));
    host_.ResetProgress();

    TNetStreamRequest request;
    request.Kind = kind_;
    request.Urls = QStringList{url_};
    request.PreferHigh = preferHigh;
    request.Folder = host_.Folder();
    request.BaseName = row.Name;
    request.Stop = stop_.get();
    // Runs on the copy's thread: records the figures and asks for one hand-over at a time.
    auto self = std::make_shared<QPointer<TPlaylistDownload>>(this);
    request.Progress = [self, figures = figures_](int64_t done, int64_t total, int64_t bytes) {
        figures->done = done;
        figures->total = total;
        figures->bytes = bytes;
        // Figures are always stored, but a main-thread step is posted only when none is pending:
        // many calls before the event loop runs post one step, which shows the latest figures.
        if (figures->pending.exchange(true))
            return;
        InvokeLater(QCoreApplication::instance(), [self, figures] {
            // pending is cleared before ShowFigures runs, so a call made after that reads posts a
            // fresh step.
            figures->pending = false;
            if (TPlaylistDownload* link = self->data(); link && !link->discarded_)
                link->ShowFigures();
        });
    };
    running_ = true;
    startMs_ = QDateTime::currentMSecsSinceEpoch();
    // The request holds the stop flag's address: the flag lives as long as the copy.
    THlsRequest hls;
    hls.Text = text_;
    hls.Locale = QLocale().name(); // the system's, unless the program chose another
    hls.Connections = PlaylistConnections(host_.Settings().playlistConnections);
    const bool isHls = kind_ == TNetStreamKind::Hls;
    hls.Base = std::move(request);
    // isHls is copied out so the worker never reads the link; capturing stop keeps the flag alive
    // after the link is deleted.
    RunAside([hls = std::move(hls), stop = stop_,
              isHls] { return isHls ? DownloadHls(hls) : DownloadDash(hls); },
             [this](const TNetStreamResult& result) { Returned(result); });
}

bool TPlaylistDownload::Cancel() {
    // False when the copy has already returned, so the run ends at once.
    if (!running_)
        return false;
    // The copy stops at its next read or write; its return ends the link.
    stop_->store(true);
    return true;
}

void TPlaylistDownload::Discard() {
    TLinkDownload::Discard();
    // A link that is let go also stops its copy; the result is then dropped by RunAside's check.
    stop_->store(true);
}

void TPlaylistDownload::ShowFigures() {
    const qint64 done = figures_->done, total = figures_->total, bytes = figures_->bytes;
    const int elapsed = int((QDateTime::currentMSecsSinceEpoch() - startMs_) / 1000);
    // For example, done 30 of total 120 gives 25 percent; with 40 seconds elapsed, 40 * 75 / 25
    // leaves 120 seconds. With total 0 the percent is 0 and -1 shows "Unknown".
    const int percent = total > 0 ? int(std::clamp<qint64>(done * 100 / total, 0, 100)) : 0;
    const qint64 left = percent > 0 ? qint64(elapsed) * (100 - percent) / percent : -1;
    host_.ShowProgress(QString::fromLatin1(kStatusDownloading), bytes, FormatSpeed(bytes, elapsed),
                       percent, elapsed, total > 0 ? std::max<qint64>(left, 0) : -1);
}

void TPlaylistDownload::Returned(const TNetStreamResult& result) {
    running_ = false;
    for (const QString& line : result.Log)
        AppendLog(QStringLiteral("Stream of \"%1\": %2").arg(host_.Row().Name, line));
    if (!result.Ok)
        return host_.CancelRequested() ? host_.LinkStopped() : host_.LinkFailed(result.Error);
    // The row ends at 100 percent.
    host_.LinkSaved(result.SavedPath, result.Bytes,
                    double(QDateTime::currentMSecsSinceEpoch() - startMs_) / 1000.0, 100);
}

} // namespace quillet

/*
 * Asks a link that is not a watch link what it is with one ranged GET, then hands it on or fails
 * it. The constructor wires the single probe transfer: redirects are recorded under a mutex from
 * the worker thread, and completion, error and abort are each gated by Settle so only the first
 * outcome counts. Answered classifies the response by its content type, its first bytes and, when
 * the media libraries are loaded, whether those bytes probe as media.
 */
#include "LinkProbe.h"

#include "DirectFileDownload.h"
#include "DirectLink.h"
#include "FFFunctions.h"
#include "FFLoad.h"
#include "FFRemux.h"
#include "PlaylistDownload.h"
#include "WinHTTP.h"

namespace quillet {

TLinkProbe::TLinkProbe(TLinkHost& host, const QString& link)
    : TLinkDownload(host), link_(link), redirects_(std::make_shared<TRedirects>()) {
    redirects_->finalUrl = link;
    probe_ = NewTransfer(true);
    // Bytes 0 to 65535 inclusive; StopAfterBytes and MaxMemoryBody keep the same cap when the
    // server ignores the range and sends the whole body.
    probe_->Range.StartRange = 0;
    probe_->Range.EndRange = kProbeBytes - 1;
    probe_->StopAfterBytes = kProbeBytes;
    probe_->MaxMemoryBody = kProbeBytes;
    // Runs on the probe's worker thread: it only records where the link led.
    probe_->OnRedirected = [record = redirects_](TCustomWinHTTP*, const QString& url) {
        std::lock_guard<std::mutex> lock(record->mutex);
        record->finalUrl = url;
    };
    probe_->OnDone = [this](TCustomWinHTTP* sender, const QString& contentType, qint64,
                            QIODevice* stream) {
        if (Settle(sender))
            Answered(contentType, stream);
    };
    probe_->OnAnyError = [this](TCustomWinHTTP* sender) {
        if (Settle(sender))
            host_.LinkFailed(QStringLiteral("the link could not be fetched: ") +
                             FailureText(sender));
    };
    probe_->OnAborted = [this](TCustomWinHTTP* sender) {
        if (Settle(sender))
            host_.LinkStopped();
    };
}

void TLinkProbe::Start() {
    host_.ShowProgress(QString::fromLatin1(kStatusAskingLink), 0, QString(), 0, 0, 0);
    probe_->URL = link_;
    if (!TLinkDownload::Start(probe_))
        host_.LinkFailed(QStringLiteral("the link could not be asked what it is"));
}

void TLinkProbe::Answered(const QString& contentType, QIODevice* stream) {
    // A cancel that came while the probe ran wins over any answer.
    if (host_.CancelRequested())
        return host_.LinkStopped();
    // A null stream leaves no bytes, so the link is classified by its content type alone.
    const QByteArray first = stream ? stream->read(kProbeBytes) : QByteArray();
    QString finalUrl;
    {
        std::lock_guard<std::mutex> lock(redirects_->mutex);
        finalUrl = redirects_->finalUrl;
    }
    // Without the media libraries the bytes are not probed, and media is false.
    const bool media = TFFLoader::Instance().AreLibrariesLoaded(RequiredLibraries()) &&
                       !ProbeMediaBytes(first).isEmpty();
    switch (ClassifyLink(contentType, first, media)) {
    case TLinkContent::MediaFile:
        return host_.HandOver(
            TDirectFileDownload::Resuming(host_, link_, finalUrl, headers_, contentType));
    case TLinkContent::Hls:
        // A body shorter than the probe's look is the whole playlist: it is not asked again.
        return host_.HandOver(
            std::make_unique<TPlaylistDownload>(host_, TNetStreamKind::Hls, finalUrl,
                                                first.size() < kProbeBytes ? first : QByteArray()));
    case TLinkContent::Dash:
        return host_.HandOver(
            std::make_unique<TPlaylistDownload>(host_, TNetStreamKind::Dash, finalUrl,
                                                first.size() < kProbeBytes ? first : QByteArray()));
    case TLinkContent::None:
        break;
    }
    // Reached only for TLinkContent::None; the content type, when given, is appended to the
    // reason.
    host_.LinkFailed(
        QString::fromLatin1(kNoMediaText) +
        (contentType.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(contentType)));
}

} // namespace quillet

#pragma once

// An HLS playlist or a DASH manifest: its streams are copied without re-encoding into one file
// of the download folder (NAME.mp4, or NAME.mkv when MP4 cannot hold the codecs), on a thread
// of its own: the variant of the highest bandwidth with the quality preference on, the first
// listed one with it off, and the next one when a variant fails. Both go through the
// program's own downloaders (HlsDownload.h, DashDownload.h: sound by language, segments several
// at a time, resume); both take one request and give back one TNetStreamResult. The progress only
// records the figures and asks for one hand-over to the main thread at a time; a cancel sets the
// stop flag, and the work's return ends the link.

#include "FFRemux.h"
#include "LinkDownload.h"

#include <atomic>

namespace quillet {

class TPlaylistDownload : public TLinkDownload {
    Q_OBJECT
public:
    // text: the playlist's or manifest's whole body when the caller has it already, else empty.
    TPlaylistDownload(TLinkHost& host, TNetStreamKind kind, const QString& url,
                      const QByteArray& text = QByteArray());

    void Start() override;
    bool Cancel() override;
    // Also stops a copy that is still running.
    void Discard() override;

private:
    // The copy's figures, written by its thread, read on the main thread.
    struct TFigures {
        std::atomic<qint64> done{0}, total{-1}, bytes{0};
        std::atomic<bool> pending{false}; // a hand-over of the figures is queued
    };
    void ShowFigures();
    void Returned(const TNetStreamResult& result);

    const TNetStreamKind kind_;
    const QString url_;
    const QByteArray text_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<TFigures> figures_ = std::make_shared<TFigures>();
    bool running_ = false; // until the copy's result has come back
    qint64 startMs_ = 0;
};

} // namespace quillet

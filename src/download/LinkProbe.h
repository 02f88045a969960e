#pragma once

// A web link that is not a watch link, asked what it is: a ranged GET of its first
// kProbeBytes (cut short when the server sends the whole body), the headers of the final
// response and where redirects led. A media file (by its Content-Type or its first bytes) goes
// on as a TDirectFileDownload, continuing a kept part of an earlier run when the server still
// describes the same file; an HLS playlist or a DASH manifest as a TPlaylistDownload; anything
// else fails the link with "No media found at this link". The link is the user's, but only
// http and https are fetched for it.

#include "LinkDownload.h"

#include <mutex>

class QIODevice;

namespace quillet {

class TLinkProbe : public TLinkDownload {
    Q_OBJECT
public:
    TLinkProbe(TLinkHost& host, const QString& link);

    void Start() override;
    bool Cancel() override { return AbortActive(true); }

    // The first bytes taken of the link.
    static constexpr qint64 kProbeBytes = 64 * 1024;

private:
    struct TRedirects {
        std::mutex mutex; // guards finalUrl, written on the probe's worker thread
        QString finalUrl;
    };
    void Answered(const QString& contentType, QIODevice* stream);

    const QString link_;
    TWinHTTP* probe_ = nullptr;
    std::shared_ptr<TRedirects> redirects_;
};

} // namespace quillet

#pragma once

// A watch link of the video site: the watch page (its title and video identifier), the info
// text, the stream-map script over it (on a thread of its own, in an engine of its own), a
// pause of the run's PauseMs on a timer, then one stream attempt after another in the order of
// the quality preference (or the site's default stream alone), until one is saved.
//
// What the site sends is untrusted: the page and the info text are capped (kMaxPageBytes,
// kMaxInfoBytes), and a stream URL is fetched only over http or https; any other is logged
// and counts as a failed attempt. A stream arrives in a temporary file of the download folder
// and gets its name, or the next free numbered one, only when complete; a failed or cancelled
// attempt leaves nothing behind. A write that fails because of the folder (full disk,
// read-only) fails the link at once: other streams would meet the same folder.

#include "LinkDownload.h"

class QIODevice;

namespace quillet {

struct TStreamMapResult;

class TWatchLinkDownload : public TLinkDownload {
    Q_OBJECT
public:
    TWatchLinkDownload(TLinkHost& host, const QString& link);

    void Start() override;
    bool Cancel() override { return AbortActive(true); }

    // Bytes per read of a stream.
    static constexpr int kStreamBufferBytes = 256 * 1024;

private:
    void PageDone(QIODevice* stream);
    void InfoDone(QIODevice* stream);
    void StreamMapReturned(const TStreamMapResult& result);
    void AnalysisFinished();
    QString ChooseFirstStream();
    void TryNextQuality();
    void StartStream(const QString& url);
    void FileProgress() override;
    void FileFailed() override;
    QString Title() const;
    QString PositionText() const;

    const QString link_;
    TWinHTTP* page_ = nullptr;   // the watch page
    TWinHTTP* info_ = nullptr;   // the info text
    TWinHTTP* stream_ = nullptr; // the stream attempts
    // 0: the default stream; 1 to 8: that place of the quality order.
    int position_ = 0;
};

} // namespace quillet

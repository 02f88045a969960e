#pragma once

// A media file behind a web link, downloaded as it is under the server's suggested name or the
// link's last path part, made safe and unique. An interrupted download (cut, failed after some
// bytes, or cancelled) keeps its bytes as a kept file of the shared writer with a small record
// of the link and the server's validators beside it (DirectLink.h); a later run of the same
// link into the same folder continues it with a Range request when the validators and the
// length still match, and starts over otherwise.

#include "LinkDownload.h"

namespace quillet {

class TDirectFileDownload : public TLinkDownload {
    Q_OBJECT
public:
    // Downloads link (which led to finalUrl, whose response had rawHeaders and contentType)
    // into the folder as name, continuing after the first resumeFrom bytes of the kept part
    // with If-Range: validator when resumeFrom is above 0.
    TDirectFileDownload(TLinkHost& host, const QString& link, const QString& name,
                        qint64 resumeFrom, const QString& validator);
    // The download of link as the probe saw it: continuing the kept part of an earlier run when
    // the server still describes the same file, otherwise from the start (a kept part that no
    // longer matches goes).
    static std::unique_ptr<TDirectFileDownload> Resuming(TLinkHost& host, const QString& link,
                                                         const QString& finalUrl,
                                                         const QString& rawHeaders,
                                                         const QString& contentType);

    void Start() override;
    // What arrived stays for a later run.
    bool Cancel() override { return AbortActive(false); }

    // Bytes per read: a direct file may be large, and fewer, larger blocks keep the hand-over
    // of each block's progress to the main thread from holding the transfer back.
    static constexpr int kDirectBufferBytes = 2 * 1024 * 1024;

private:
    void FileComplete(TWinHTTP* http, const QString& saved) override;
    void FileFailed() override;
    void KeepForResume();

    const QString link_;
    const QString name_;
    TWinHTTP* download_ = nullptr;
};

// Removes the kept part of link and its record from folder.
void ForgetKeptPart(const QString& folder, const QString& link);

} // namespace quillet

#pragma once

// Links that are not watch links: plain web links to a media file, an HLS playlist or a DASH
// manifest. What the server says about such a link (its headers and first bytes) decides how
// it is downloaded; these are the rules, free of any transfer.

#include <QByteArray>
#include <QString>

namespace quillet {

// An http or https link (any letter case in the scheme) with a host, which is not a watch
// link of the video site.
bool IsDirectLink(const QString& text);

enum class TLinkContent {
    MediaFile, // downloaded as it is
    Hls,       // a playlist whose streams are copied into one file
    Dash,      // a manifest whose streams are copied into one file
    None,      // an HTML page or anything else: "No media found at this link"
};

inline constexpr const char* kNoMediaText = "No media found at this link";

// By the Content-Type first, then by the first bytes. probedMedia: whether the media probe
// recognised the first bytes as a media file.
TLinkContent ClassifyLink(const QString& contentType, const QByteArray& firstBytes,
                          bool probedMedia);

// The file name a server suggests in a Content-Disposition header of the raw header block
// (filename* in UTF-8 preferred over filename), reduced to its last path part; empty when
// there is none.
QString DispositionFileName(const QString& rawHeaders);

// The name a direct download gets in the folder, before it is made unique: the server's
// suggestion, else the URL's last path part (percent-decoded), else "download"; an extension
// from the Content-Type is added when the name has none. Made safe as a title is.
QString DirectFileName(const QString& rawHeaders, const QString& url, const QString& contentType);

// The name (without extension) a copied playlist gets: the URL's last path part without its
// extension, else "stream". Made safe as a title is; the caller adds the extension.
QString StreamBaseName(const QString& url);

// Resuming a direct download. A cut download keeps its bytes in the folder as a kept file of
// the shared writer named KeptDataName(link), beside a small record (KeptRecordName(link)) of
// the link and the validators the server gave for it. A later run of the same link into the
// same folder continues it only when the server still gives the same validators and length.
struct TResumeRecord {
    QString Url;
    QString ETag;         // strong ETags only ("W/" ones cannot guard a range)
    QString LastModified; // as the server wrote it
    qint64 Length = -1;   // the whole resource's length, -1 when unknown
};
QString KeptDataName(const QString& link);
QString KeptRecordName(const QString& link);
QByteArray EncodeResumeRecord(const TResumeRecord& record);
// Empty Url when the bytes are not a record.
TResumeRecord DecodeResumeRecord(const QByteArray& bytes);
// The validators in a response's raw headers; Length from Content-Range's total, else
// Content-Length.
TResumeRecord ResumeValidators(const QString& url, const QString& rawHeaders);
// Whether `have` kept bytes recorded as `stored` continue the resource the server now
// describes as `now`; *validator is what If-Range should carry.
bool CanResume(const TResumeRecord& stored, const TResumeRecord& now, qint64 have,
               QString* validator);

// The value of the first header of that name (any case) in a raw header block; empty when
// missing.
QString HeaderValue(const QString& rawHeaders, const QString& name);

} // namespace quillet

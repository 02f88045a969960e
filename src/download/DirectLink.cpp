/*
 * Works out what a web link holds and what name and resume state a direct download of it gets.
 * ClassifyLink chooses HLS, DASH, a media file or nothing from the content type and first bytes.
 * DirectFileName and StreamBaseName build file names from Content-Disposition or the URL path. The
 * kept files' names come from a hash of the link. The resume record functions build, store, read
 * and compare the URL, ETag, Last-Modified and length that decide whether a kept part may
 * continue.
 */
#include "DirectLink.h"

#include "DownloadText.h"
#include "UserFile.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace quillet {

namespace {

// A name's extension when it looks like one (a dot and 1 to 5 letters or digits).
QString ExtensionOf(const QString& name) {
    // Example: "clip.mp4" gives ".mp4", "a.tar.gz" gives ".gz", and "file.backup1" gives nothing,
    // since seven characters follow the dot.
    static const QRegularExpression ext(QStringLiteral("\\.[A-Za-z0-9]{1,5}$"));
    const auto m = ext.match(name);
    return m.hasMatch() ? m.captured(0) : QString();
}

QString ExtensionForType(const QString& contentType) {
    // Parameters after ';' and case are ignored, so "Video/MP4; codecs=avc1" matches video/mp4.
    // Unlisted types give an empty extension.
    const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
    static const QList<QPair<QString, QString>> kTypes{
        {QStringLiteral("video/mp4"), QStringLiteral(".mp4")},
        {QStringLiteral("video/webm"), QStringLiteral(".webm")},
        {QStringLiteral("video/x-matroska"), QStringLiteral(".mkv")},
        {QStringLiteral("video/quicktime"), QStringLiteral(".mov")},
        {QStringLiteral("video/x-flv"), QStringLiteral(".flv")},
        {QStringLiteral("video/3gpp"), QStringLiteral(".3gp")},
        {QStringLiteral("video/mp2t"), QStringLiteral(".ts")},
        {QStringLiteral("audio/mpeg"), QStringLiteral(".mp3")},
        {QStringLiteral("audio/mp4"), QStringLiteral(".m4a")},
        {QStringLiteral("audio/aac"), QStringLiteral(".aac")},
        {QStringLiteral("audio/ogg"), QStringLiteral(".ogg")},
        {QStringLiteral("audio/flac"), QStringLiteral(".flac")},
        {QStringLiteral("audio/wav"), QStringLiteral(".wav")},
        {QStringLiteral("audio/x-wav"), QStringLiteral(".wav")},
    };
    for (const auto& [mime, extension] : kTypes)
        if (type == mime)
            return extension;
    return QString();
}

// A name from a server or a URL: only its last path part counts.
QString LastPart(QString name) {
    // Backslashes count as separators too, so "a\b\c.mp4" and "a/b/c.mp4" both give "c.mp4". A
    // name ending in a separator gives an empty string.
    name.replace(u'\\', u'/');
    return name.section(u'/', -1).trimmed();
}

QString SafeName(const QString& name, const QString& fallbackExtension) {
    QString extension = ExtensionOf(name);
    // The fallback is used only when the name has no extension of its own: "movie" with ".mp4"
    // becomes stem "movie" and ".mp4", while "movie.mkv" keeps ".mkv".
    QString stem = extension.isEmpty() ? name : name.chopped(extension.size());
    if (extension.isEmpty())
        extension = fallbackExtension;
    return MakeDownloadFileName(stem, extension);
}

} // namespace

bool IsDirectLink(const QString& text) {
    if (IsVideoLink(text))
        return false;
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty();
}

TLinkContent ClassifyLink(const QString& contentType, const QByteArray& firstBytes,
                          bool probedMedia) {
    const QString type = contentType.section(u';', 0, 0).trimmed().toLower();
    // The declared type is checked first: any type containing mpegurl is HLS, and only this exact
    // type is DASH.
    if (type.contains(QLatin1String("mpegurl")))
        return TLinkContent::Hls;
    if (type == QLatin1String("application/dash+xml"))
        return TLinkContent::Dash;
    // Servers often send playlists as text or octet streams: the bytes tell.
    QByteArray head = firstBytes.left(1024);
    // A UTF-8 byte order mark and surrounding whitespace are removed so that "#EXTM3U" still
    // counts as the start. Only the first 1024 bytes are looked at.
    if (head.startsWith("\xEF\xBB\xBF"))
        head.remove(0, 3);
    head = head.trimmed();
    if (head.startsWith("#EXTM3U"))
        return TLinkContent::Hls;
    // Unlike the HLS check, "<MPD" may appear anywhere in firstBytes, not only at the start.
    if (firstBytes.contains("<MPD"))
        return TLinkContent::Dash;
    // Video and audio types count only after the byte checks, so a playlist sent under such a type
    // is still recognised by its bytes.
    if (type.startsWith(QLatin1String("video/")) || type.startsWith(QLatin1String("audio/")))
        return TLinkContent::MediaFile;
    return probedMedia ? TLinkContent::MediaFile : TLinkContent::None;
}

QString HeaderValue(const QString& rawHeaders, const QString& name) {
    for (const QString& line : rawHeaders.split(u'\n')) {
        const qsizetype colon = line.indexOf(u':');
        // The first matching line wins. The name is compared trimmed and without case, and
        // trimming the value also drops a trailing carriage return.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QString();
}

QString DispositionFileName(const QString& rawHeaders) {
    const QString value = HeaderValue(rawHeaders, QStringLiteral("Content-Disposition"));
    if (value.isEmpty())
        return QString();
    // filename*=UTF-8''percent-encoded (RFC 6266) wins over a plain filename.
    static const QRegularExpression extended(
        QStringLiteral("filename\\*\\s*=\\s*([A-Za-z0-9_-]+)'[^']*'([^;\\s]+)"),
        QRegularExpression::CaseInsensitiveOption);
    // Example: filename*=UTF-8''na%C3%AFve.mp4 decodes to "naïve.mp4". A charset other than UTF-8
    // is read as Latin-1. A value that leaves an empty last part falls through to the plain
    // filename.
    if (const auto m = extended.match(value); m.hasMatch()) {
        const QByteArray bytes = QByteArray::fromPercentEncoding(m.captured(2).toLatin1());
        const QString name = m.captured(1).compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) == 0
                                 ? QString::fromUtf8(bytes)
                                 : QString::fromLatin1(bytes);
        if (!LastPart(name).isEmpty())
            return LastPart(name);
    }
    static const QRegularExpression plain(
        QStringLiteral("(?:^|;)\\s*filename\\s*=\\s*(?:\"((?:[^\"\\\\]|\\\\.)*)\"|([^;]+))"),
        QRegularExpression::CaseInsensitiveOption);
    if (const auto m = plain.match(value); m.hasMatch()) {
        // Group 1 is the quoted form and group 2 the unquoted one up to the next ';'. A null group
        // 1 means the unquoted form matched.
        if (m.captured(1).isNull())
            return LastPart(m.captured(2).trimmed());
        // A quoted value: backslash escapes the next character.
        static const QRegularExpression escaped(QStringLiteral("\\\\(.)"));
        // Example: filename="a\"b.mp4" gives a"b.mp4.
        return LastPart(QString(m.captured(1)).replace(escaped, QStringLiteral("\\1")));
    }
    return QString();
}

QString DirectFileName(const QString& rawHeaders, const QString& url, const QString& contentType) {
    const QString fallback = ExtensionForType(contentType);
    QString name = DispositionFileName(rawHeaders);
    if (name.isEmpty())
        name = LastPart(QUrl(url).path(QUrl::FullyDecoded));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("download");
    return SafeName(name, fallback);
}

QString StreamBaseName(const QString& url) {
    QString name = LastPart(QUrl(url).path(QUrl::FullyDecoded));
    const QString extension = ExtensionOf(name);
    // The extension is dropped: a path ending in index.m3u8 gives "index", and "/.m3u8" leaves
    // nothing, so it becomes "stream".
    name.chop(extension.size());
    if (name.isEmpty() || name == QLatin1String("."))
        name = QStringLiteral("stream");
    // MakeDownloadFileName with an empty extension only makes the stem safe.
    return MakeDownloadFileName(name, QString());
}

namespace {
QString KeptKey(const QString& link) {
    // The first 24 hex digits of the SHA-256 of the link's UTF-8 bytes follow the prefix. The same
    // link gives the same name in every run, and the name needs no escaping.
    return QString::fromLatin1(kKeptPrefix) +
           QString::fromLatin1(QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(24));
}
} // namespace

// The data and its record share the key and differ only in their suffix.
QString KeptDataName(const QString& link) {
    return KeptKey(link) + QStringLiteral(".data");
}

QString KeptRecordName(const QString& link) {
    return KeptKey(link) + QStringLiteral(".json");
}

QByteArray EncodeResumeRecord(const TResumeRecord& r) {
    // The length is stored as a JSON number, a double, which is exact up to 2^53 bytes.
    return QJsonDocument(QJsonObject{{"url", r.Url},
                                     {"etag", r.ETag},
                                     {"lastModified", r.LastModified},
                                     {"length", double(r.Length)}})
        .toJson(QJsonDocument::Compact);
}

TResumeRecord DecodeResumeRecord(const QByteArray& bytes) {
    // Unreadable or missing JSON gives an empty object, so the url is empty and the length is -1,
    // which CanResume refuses.
    const QJsonObject o = QJsonDocument::fromJson(bytes).object();
    TResumeRecord r;
    r.Url = o.value("url").toString();
    r.ETag = o.value("etag").toString();
    r.LastModified = o.value("lastModified").toString();
    r.Length = qint64(o.value("length").toDouble(-1));
    return r;
}

TResumeRecord ResumeValidators(const QString& url, const QString& rawHeaders) {
    TResumeRecord r;
    r.Url = url;
    r.ETag = HeaderValue(rawHeaders, QStringLiteral("ETag"));
    // A weak ETag is dropped, so only a strong ETag can act as a validator. Last-Modified may
    // still serve.
    if (r.ETag.startsWith(QLatin1String("W/")))
        r.ETag.clear();
    r.LastModified = HeaderValue(rawHeaders, QStringLiteral("Last-Modified"));
    const QString range = HeaderValue(rawHeaders, QStringLiteral("Content-Range"));
    bool numeric = false;
    // With Content-Range, the total after '/' is the length: "bytes 0-99/5000" gives 5000, while
    // "*" or a missing total gives -1. Otherwise the length comes from Content-Length, or -1 when
    // it is absent or not a number.
    if (!range.isEmpty()) {
        const qint64 total = range.section(u'/', 1).trimmed().toLongLong(&numeric);
        r.Length = numeric ? total : -1;
    } else {
        const qint64 length =
            HeaderValue(rawHeaders, QStringLiteral("Content-Length")).toLongLong(&numeric);
        r.Length = numeric ? length : -1;
    }
    return r;
}

bool CanResume(const TResumeRecord& stored, const TResumeRecord& now, qint64 have,
               QString* validator) {
    // A resume needs the same URL, a known length equal to the stored one, and a kept part
    // strictly between 0 and that length. For example, 1000 of 5000 bytes passes, but 5000 of 5000
    // does not.
    if (stored.Url.isEmpty() || stored.Url != now.Url || now.Length <= 0 ||
        stored.Length != now.Length || have <= 0 || have >= now.Length)
        return false;
    // A strong ETag, when sent, is the only value compared, and Last-Modified is used only without
    // one. validator is set even when the comparison fails.
    if (!now.ETag.isEmpty()) {
        *validator = now.ETag;
        return stored.ETag == now.ETag;
    }
    if (!now.LastModified.isEmpty()) {
        *validator = now.LastModified;
        return stored.LastModified == now.LastModified;
    }
    return false; // nothing tells that the resource is still the same
}

} // namespace quillet

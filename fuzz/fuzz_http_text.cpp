// The HTTP text helpers over what a server or a user sends: request URLs, dates, login
// headers, raw header blocks, Content-Disposition names, resume records and HTML entities.
// Properties: a name made from a server's headers is always one safe path component, and a
// resume record reads back as it was written.

#include "DirectLink.h"
#include "DownloadText.h"
#include "FuzzSupport.h"
#include "HttpText.h"

namespace {

// A name the program will create in a user's folder: one component, nothing that climbs
// or hides, no separator or control character, within the file system's limit.
void CheckSafeName(const QString& name, const char* what) {
    fuzz::Check(!name.isEmpty(), what, name);
    fuzz::Check(name != QLatin1String(".") && name != QLatin1String(".."), what, name);
    fuzz::Check(!name.contains(QLatin1Char('/')) && !name.contains(QChar(0)), what, name);
    for (QChar c : name)
        fuzz::Check(c.unicode() >= 0x20, what, name);
    fuzz::Check(name.toUtf8().size() <= quillet::kMaxFileNameBytes, what, name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzz::Bytes(data, size);
    const QString text = fuzz::Text(data, size);

    TRequestURLParts parts;
    (void)SplitRequestURL(text, parts);
    (void)EscapeQueryText(bytes);
    (void)HTTPDateToLocal(text);
    (void)ParseZoneOffset(text);
    QByteArray user, password;
    (void)DecodeLoginInfo(bytes, user, password);

    // The input as a raw header block, and its first line as the link it answered.
    const QString url = text.section(QLatin1Char('\n'), 0, 0);
    (void)quillet::HeaderValue(text, QStringLiteral("Content-Type"));
    (void)quillet::DispositionFileName(text);
    CheckSafeName(quillet::DirectFileName(text, url,
                                          quillet::HeaderValue(text, QStringLiteral("Content-Type"))),
                  "direct download name");
    CheckSafeName(quillet::StreamBaseName(url) + QStringLiteral(".mp4"), "stream name");
    CheckSafeName(quillet::MakeDownloadFileName(text, QStringLiteral(".flv")), "title name");
    (void)quillet::IsDirectLink(url);
    (void)quillet::IsWebUrl(url);
    (void)quillet::HtmlDecode(text);

    const quillet::TResumeRecord validators = quillet::ResumeValidators(url, text);
    const quillet::TResumeRecord decoded = quillet::DecodeResumeRecord(bytes);
    if (!validators.Url.isEmpty()) {
        const quillet::TResumeRecord back =
            quillet::DecodeResumeRecord(quillet::EncodeResumeRecord(validators));
        fuzz::Check(back.Url == validators.Url && back.ETag == validators.ETag &&
                        back.LastModified == validators.LastModified &&
                        back.Length == validators.Length,
                    "resume record round trip", validators.Url);
    }
    (void)decoded;
    return 0;
}

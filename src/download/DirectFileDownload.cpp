/*
 * Downloads the one file behind a direct link and keeps a cut download for a later run. Resuming
 * compares the server's current validators with the record kept from an earlier run, then builds
 * the download either continuing after the kept bytes or from zero, removing a kept part that no
 * longer matches. The constructor points the transfer's incomplete and resume file at the link's
 * kept data name, so a cut transfer and a later resumed one use the same file. On abort or
 * failure, KeepForResume writes the record beside that file; on completion, ForgetKeptPart removes
 * both.
 */
#include "DirectFileDownload.h"

#include "DirectLink.h"
#include "DownloadText.h"
#include "Log.h"
#include "UserFile.h"
#include "WinHTTP.h"

namespace quillet {

void ForgetKeptPart(const QString& folder, const QString& link) {
    TUserFile::RemoveKept(folder, KeptRecordName(link));
    TUserFile::RemoveKept(folder, KeptDataName(link));
}

std::unique_ptr<TDirectFileDownload>
TDirectFileDownload::Resuming(TLinkHost& host, const QString& link, const QString& finalUrl,
                              const QString& rawHeaders, const QString& contentType) {
    const QString& folder = host.Folder();
    const QString name = DirectFileName(rawHeaders, finalUrl, contentType);
    const TResumeRecord now = ResumeValidators(link, rawHeaders);
    const auto stored = TUserFile::ReadKept(folder, KeptRecordName(link), 64 * 1024);
    const qint64 have = TUserFile::KeptFileSize(folder, KeptDataName(link));
    QString validator;
    // The kept data's size is the offset to continue from, and validator receives the ETag or
    // Last-Modified value that CanResume compared, for the If-Range request.
    if (stored && CanResume(DecodeResumeRecord(*stored), now, have, &validator)) {
        AppendLog(QStringLiteral("Continuing %1 after %2 of %3 bytes")
                      .arg(link)
                      .arg(have)
                      .arg(now.Length));
        return std::make_unique<TDirectFileDownload>(host, link, name, have, validator);
    }
    // Half a kept part is removed too: a record without data, or data (a size of 0 or more)
    // without a matching record. When neither exists, nothing is logged.
    if (stored || have >= 0) {
        AppendLog(QStringLiteral("The kept part of %1 no longer matches the server's file: "
                                 "starting over")
                      .arg(link));
        ForgetKeptPart(folder, link);
    }
    // Starting over: offset 0 and no validator, so the transfer sends a plain request.
    return std::make_unique<TDirectFileDownload>(host, link, name, 0, QString());
}

TDirectFileDownload::TDirectFileDownload(TLinkHost& host, const QString& link, const QString& name,
                                         qint64 resumeFrom, const QString& validator)
    : TLinkDownload(host), link_(link), name_(name) {
    download_ = NewFileTransfer(true, kDirectBufferBytes);
    // A cut file is kept under the link's own name.
    download_->KeepIncompleteFile = true;
    // The incomplete file and the resume file share one name, so the bytes a cut transfer leaves
    // are the ones a later run continues.
    download_->IncompleteFileName = KeptDataName(link);
    download_->ResumeFileName = KeptDataName(link);
    download_->ResumeFrom = resumeFrom;
    download_->ResumeValidator = validator;
    download_->OutputFileName = host.Folder() + name;
    download_->URL = link;

    // When Settle returns false, this abort is left alone. Otherwise the bytes are kept before the
    // host hears that the link stopped.
    download_->OnAborted = [this](TCustomWinHTTP* sender) {
        if (!Settle(sender))
            return;
        KeepForResume();
        host_.LinkStopped();
    };
}

void TDirectFileDownload::Start() {
    TDownloadRow& row = host_.Row();
    row.Name = name_;
    row.URL = link_; // the link itself: the row's name is now the file's
    host_.SetLabel(TDownloadLabel::CurrentFile, name_);
    host_.RowChanged();
    host_.ResetProgress();
    StartFile(download_);
}

void TDirectFileDownload::FileComplete(TWinHTTP* http, const QString& saved) {
    if (http->Resumed())
        AppendLog(QStringLiteral("%1 continued from byte %2").arg(saved).arg(http->ResumeFrom));
    // A finished file makes the kept part and its record useless, whether or not this run resumed.
    ForgetKeptPart(host_.Folder(), link_);
}

void TDirectFileDownload::FileFailed() {
    if (FileFailureEndsLink())
        return;
    // A direct link has one file only: there is no other stream to try. What arrived of it
    // stays for a later run.
    KeepForResume();
    host_.LinkFailed(fileError_.isEmpty() ? QStringLiteral("the file could not be downloaded")
                                          : fileError_);
}

// Writes the record only when the transfer's saved file is this link's kept data file in this
// folder, pairing each record with data.
void TDirectFileDownload::KeepForResume() {
    const QString& folder = host_.Folder();
    if (download_->SavedFileName() != folder + KeptDataName(link_))
        return; // nothing was kept
    // The record goes through the shared writer too, replacing an older one of the program's.
    const QByteArray record = EncodeResumeRecord(ResumeValidators(link_, headers_));
    TUserFile file;
    QString error;
    int err = 0;
    // error keeps the text of the first step that fails (Create, the write or Commit) for the log
    // line. Each later step runs only while ok holds.
    bool ok = file.Create(folder, KeptRecordName(link_), &error);
    if (ok && !TUserFile::WriteAll(file.Fd(), record.constData(), record.size(), &err)) {
        error = TUserFile::ErrorText(err);
        ok = false;
    }
    ok = ok && file.Commit(TClaim::Replace, &error).has_value();
    if (ok)
        AppendLog(QStringLiteral("Kept the part of %1 that arrived, for a later run").arg(link_));
    else
        AppendLog(QStringLiteral("Cannot keep the part of %1 that arrived: %2").arg(link_, error));
}

} // namespace quillet

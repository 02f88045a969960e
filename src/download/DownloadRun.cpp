/*
 * Drives a download run as a chain of queued steps. BeginDownload resets the rows and posts
 * StartLink, which makes a TWatchLinkDownload for a watch link or a TLinkProbe for any other, and
 * starts it. The link reports back through the TLinkHost calls: HandOver swaps in the next object
 * for the same link, LinkSaved or LinkFailed record the outcome and advance, and LinkStopped ends
 * the run. Each posted step carries the generation it was posted in, so a step left from an ended
 * or restarted run does nothing. The view hears RunEnded only from EndRun.
 */
#include "DownloadRun.h"

#include "Dialogs.h"
#include "DownloadText.h"
#include "LinkProbe.h"
#include "Log.h"
#include "Paths.h"
#include "Settings.h"
#include "StreamMap.h"
#include "UserFile.h"
#include "WatchLinkDownload.h"

#include <algorithm>

namespace quillet {

TDownloadRun::TDownloadRun(TDownloadView& view, TSettings& settings, QObject* owner)
    : QObject(owner), view_(view), settings_(settings) {}

TDownloadRun::~TDownloadRun() {
    // The link's transfers stop with it and their partial file goes.
    ++generation_;
    if (link_)
        link_->Discard();
    delete link_;
    link_ = nullptr;
}

void TDownloadRun::Post(std::function<void()> step) {
    // The step runs on a later turn of the event loop, never inside the caller. The generation
    // captured now is compared then, so a BeginDownload, EndRun or destruction in between drops
    // the step.
    const quint64 generation = generation_;
    QMetaObject::invokeMethod(
        this,
        [this, generation, step = std::move(step)] {
            if (generation == generation_)
                step();
        },
        Qt::QueuedConnection);
}

QString TDownloadRun::CurrentTitle() const {
    // Empty when current_ is outside the rows, as after the last link.
    return current_ >= 0 && current_ < rows_.size() ? rows_[current_].Name : QString();
}

void TDownloadRun::ParseStreamLines(const QString& text) {
    quillet::ParseStreamLines(text, table_);
}

bool TDownloadRun::BeginDownload(const QStringList& links, const QString& folder) {
    if (running_)
        return false;
    NormalizeQualityOrder(settings_.preferYouTube);
    // folder_ always ends with a separator, so a file name can be appended to Folder() directly.
    folder_ = WithTrailingSeparator(folder);
    // What a killed run left in the folder goes; a file another run still writes stays.
    if (const int stale = TUserFile::RemoveStale(folder_); stale > 0)
        AppendLog(QStringLiteral("Removed %1 unfinished file(s) of an earlier run from %2")
                      .arg(stale)
                      .arg(folder_));
    downloaded_.clear();
    rows_.clear();
    links_ = links;
    failures_.clear();
    // One flag per link, all false at first, so a cancel can list every link that never ended.
    linkEnded_ = QList<bool>(links.size(), false);
    for (const QString& link : links) {
        TDownloadRow row;
        // A row's name starts as the link itself. The link may change it through Row(), which is
        // why failures compare the name with links_.
        row.Name = link;
        rows_ << row;
    }
    view_.ResetRows(rows_);
    total_ = int(rows_.size());
    current_ = 0;
    succeeded_ = 0;
    running_ = true;
    cancelRequested_ = false;
    // Bumped after the new state is set, so steps queued by a previous run are dropped and only
    // the step posted next is live.
    ++generation_;
    // An empty list still goes through EndRun on the next turn, so the view gets RunEnded(0, 0).
    if (total_ == 0)
        Post([this] { EndRun(); });
    else
        Post([this] { StartLink(); });
    return true;
}

void TDownloadRun::CancelDownload() {
    if (!running_)
        return;
    // The flag is set before Cancel is asked, so the outcome the link reports later ends the run
    // instead of advancing. When Cancel returns false, nothing will report, so the run ends now.
    cancelRequested_ = true;
    // Between two steps (the pause after the script, a posted step) nothing runs to be
    // stopped: the run ends here.
    if (!link_ || !link_->Cancel())
        EndRun();
}

void TDownloadRun::ConvertDownloaded(Dialogs& dialogs) {
    if (downloaded_.isEmpty()) {
        dialogs.notice(QString::fromLatin1(kNoFileDownloadedText));
        return;
    }
    if (OnConvertDownloaded)
        OnConvertDownloaded(downloaded_);
}

void TDownloadRun::RowChanged() {
    view_.UpdateRow(current_, rows_[current_]);
}

void TDownloadRun::SetLabel(TDownloadLabel label, const QString& text) {
    view_.SetLabel(label, text);
}

void TDownloadRun::ResetProgress() {
    view_.SetProgressPosition(0);
    view_.SetLabel(TDownloadLabel::Percent, QStringLiteral("0%"));
}

void TDownloadRun::ShowProgress(const QString& status, qint64 size, const QString& speed,
                                int percent, qint64 elapsed, qint64 secondsLeft) {
    // Calls made after current_ has passed the last row are ignored.
    if (current_ < 0 || current_ >= rows_.size())
        return;
    TDownloadRow& row = rows_[current_];
    // An empty or zero argument means "leave this field as it is". For example, ShowProgress("",
    // 0, "", 40, 0, 0) only moves the percent label, the bar and the row's Progress cell.
    if (!status.isEmpty()) {
        row.Status = status;
        view_.SetLabel(TDownloadLabel::Status, status);
    }
    if (size != 0)
        row.Size = FormatSizeMB(size);
    if (!speed.isEmpty()) {
        row.Speed = speed;
        view_.SetLabel(TDownloadLabel::Speed, speed);
    }
    if (percent != 0) {
        row.Progress = QString::number(percent) + u'%';
        view_.SetLabel(TDownloadLabel::Percent, row.Progress);
        view_.SetProgressPosition(percent);
    }
    if (elapsed != 0)
        view_.SetLabel(TDownloadLabel::ElapsedTime, FormatClock(elapsed));
    // A negative time left means the server announced no length: it is not known.
    if (secondsLeft > 0)
        view_.SetLabel(TDownloadLabel::TimeLeft, FormatClock(secondsLeft));
    else if (secondsLeft < 0)
        view_.SetLabel(TDownloadLabel::TimeLeft, QString::fromLatin1(kTimeLeftUnknown));
    view_.UpdateRow(current_, row);
}

void TDownloadRun::StartLink() {
    // The stream table belongs to one link, so it is emptied before each link and also when none
    // is left.
    table_.Clear();
    // A StartLink posted after the last link does nothing.
    if (current_ > total_ - 1)
        return;
    const QString link = rows_[current_].Name;
    view_.SetLabel(TDownloadLabel::CurrentFile, link);
    // A watch link goes through the site; any other web link is first asked what it is.
    if (IsVideoLink(link))
        StartLinkDownload(new TWatchLinkDownload(*this, link));
    else
        StartLinkDownload(new TLinkProbe(*this, link));
}

void TDownloadRun::StartLinkDownload(TLinkDownload* link) {
    // Parented to the run so it goes with it. link_ is set before Start, so a cancel or outcome
    // that arrives during Start already finds the current link.
    link->setParent(this);
    link_ = link;
    link->Start();
}

void TDownloadRun::HandOver(std::unique_ptr<TLinkDownload> next) {
    // The old object is let go before the new one starts, so only one link object is current at a
    // time.
    DiscardLink();
    StartLinkDownload(next.release());
}

// The link has reported its outcome (or the run ends): it is let go, and deleted once the
// event that brought the outcome has returned.
void TDownloadRun::DiscardLink() {
    if (!link_)
        return;
    link_->Discard();
    link_->deleteLater();
    link_ = nullptr;
}

void TDownloadRun::LinkSaved(const QString& path, qint64 bytes, double seconds, int percent) {
    DiscardLink();
    lastStreamBytes_ = bytes;
    lastStreamSeconds_ = seconds;
    downloaded_ << path;
    // percent is the link's last position; a zero size and an empty speed keep the row's earlier
    // figures.
    ShowProgress(QString::fromLatin1(kStatusFinish), 0, QString(), percent, 0, 0);
    ++succeeded_;
    if (current_ >= 0 && current_ < linkEnded_.size())
        linkEnded_[current_] = true;
    emit linkSaved(current_, path);
    view_.LinkEnded(current_, true, path);
    // A cancel that came while the file was being finished still counts the saved file, then ends
    // the run.
    if (cancelRequested_)
        return EndRun();
    AdvanceToNextLink();
}

void TDownloadRun::LinkFailed(const QString& reason) {
    DiscardLink();
    AppendLog(QStringLiteral("Download failed: %1: %2").arg(CurrentTitle(), reason));
    const QString link = current_ >= 0 && current_ < links_.size() ? links_[current_] : QString();
    const QString title = CurrentTitle();
    failures_.append(
        {title.isEmpty() || title == link ? link : QStringLiteral("%1 (%2)").arg(title, link),
         reason});
    if (current_ >= 0 && current_ < linkEnded_.size())
        linkEnded_[current_] = true;
    ShowProgress(QString::fromLatin1(kLinkFailed), 0, QString(), 0, 0, 0);
    view_.LinkEnded(current_, false, QString());
    if (cancelRequested_)
        return EndRun();
    AdvanceToNextLink();
}

void TDownloadRun::LinkStopped() {
    EndRun();
}

void TDownloadRun::AdvanceToNextLink() {
    // The next link starts on a later turn, after the code of the link that just reported has
    // returned.
    ++current_;
    if (current_ > total_ - 1)
        return EndRun();
    Post([this] { StartLink(); });
}

void TDownloadRun::EndRun() {
    // EndRun can be reached twice, from CancelDownload and from the link's later report; the
    // second call does nothing.
    if (!running_)
        return;
    running_ = false;
    DiscardLink();
    // With 5 links and a cancel while index 2 runs: indexes 0 and 1 keep their outcomes. If index
    // 2 failed, LinkFailed already listed it and marked it ended, so only 3 and 4 are added as
    // cancelled.
    streamMapRunning_ = false;
    // A cancelled run: the link it was on and those after it were not downloaded either.
    if (cancelRequested_)
        for (int i = std::max(current_, 0); i < linkEnded_.size(); ++i)
            if (!linkEnded_[i])
                failures_.append({i < rows_.size() && rows_[i].Name != links_[i]
                                      ? QStringLiteral("%1 (%2)").arg(rows_[i].Name, links_[i])
                                      : links_[i],
                                  QStringLiteral("the download was cancelled")});
    // Bumped so that any step still queued for this run, such as a StartLink, is dropped.
    ++generation_;
    table_.Clear();
    view_.RunEnded(total_, succeeded_);
}

} // namespace quillet

#pragma once

// The download mode: its three pages (the URL page, the progress page, the summary page) and
// the run that goes from the first to the last. The run itself is TDownloadRun; the wizard
// starts and cancels it here.

#include "DownloadProgressPage.h"
#include "UrlListPage.h"

#include <QObject>
#include <functional>

namespace quillet {

class Dialogs;
struct TSettings;

class TDownloadPages : public QObject {
    Q_OBJECT
public:
    // prompt: the link list's OK/Cancel boxes; null means TQtUrlPrompt. pageArea: where the
    // pages are made (the window's page area), and the owner of this object.
    TDownloadPages(Dialogs& dialogs, TSettings& settings, TUrlPrompt* prompt, QWidget* pageArea);
    ~TDownloadPages() override;

    TDownloadRun& run() { return *run_; }
    UrlListPage* urlPage() const { return urlPage_; }
    DownloadProgressPage* progressPage() const { return progressPage_; }
    DownloadSummaryPage* summaryPage() const { return summaryPage_; }

    // Wizard hooks.
    void BeginDownload(); // the links of the URL page into the stored folder
    void CancelDownload() { run_->CancelDownload(); }
    void ConvertDownloaded() { run_->ConvertDownloaded(dialogs_); }
    void ClearDownloadedFiles() { run_->ClearDownloadedFiles(); }
    // The end of a run: the summary shows the totals and each failed link with its reason,
    // and the link list and the progress page are emptied for the next run.
    void ShowSummary(int total, int succeeded, const TRunFailures& failures);

    // The hand-over to the conversion mode: show the file list page, update the captions and
    // add the files to the input list.
    std::function<void(const QStringList& files)>& OnConvertDownloaded() {
        return run_->OnConvertDownloaded;
    }

signals:
    // The run has ended, finished or cancelled.
    void runEnded(int total, int succeeded);
    // The whole run's percent whenever the bar moves: the links done and the current one's
    // bar, over all links.
    void runProgress(int percent);

private:
    Dialogs& dialogs_;
    TSettings& settings_;
    UrlListPage* urlPage_;
    DownloadProgressPage* progressPage_;
    DownloadSummaryPage* summaryPage_;
    TDownloadRun* run_;
};

} // namespace quillet

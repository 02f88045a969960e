/*
 * Builds the download mode's three pages and its run, and wires them together. The progress page's
 * bar movements become a whole-run percent. Its end signal is passed on as this object's runEnded,
 * and the summary's convert button hands the saved files over. The wizard calls BeginDownload to
 * start and ShowSummary once the run has ended.
 */
#include "DownloadPages.h"

#include "Settings.h"

#include <QPushButton>
#include <QTreeWidget>

namespace quillet {

TDownloadPages::TDownloadPages(Dialogs& dialogs, TSettings& settings, TUrlPrompt* prompt,
                               QWidget* pageArea)
    : QObject(pageArea), dialogs_(dialogs), settings_(settings),
      urlPage_(new UrlListPage(dialogs, settings, prompt, pageArea)),
      progressPage_(new DownloadProgressPage(pageArea)),
      summaryPage_(new DownloadSummaryPage(
          dialogs, [this] { return settings_.outputURLDir; }, pageArea)) {
    run_ = new TDownloadRun(*progressPage_, settings_, this);
    // With 4 links, the third (index 2) at 50% gives (2*100+50)/4 = 62. The Total check keeps an
    // empty run from dividing by zero.
    connect(progressPage_, &DownloadProgressPage::progressMoved, this, [this](int percent) {
        if (run_->Total() > 0)
            emit runProgress((run_->CurrentIndex() * 100 + percent) / run_->Total());
    });
    connect(progressPage_, &DownloadProgressPage::runEnded, this, &TDownloadPages::runEnded);
    connect(summaryPage_->buttonConvertDownloaded(), &QPushButton::clicked, this,
            &TDownloadPages::ConvertDownloaded);
}

TDownloadPages::~TDownloadPages() = default;

void TDownloadPages::BeginDownload() {
    run_->BeginDownload(urlPage_->Links(), settings_.outputURLDir);
}

void TDownloadPages::ShowSummary(int total, int succeeded, const TRunFailures& failures) {
    summaryPage_->ShowFailures(failures);
    // Both lists are emptied only after the failures have been copied into the summary.
    urlPage_->listViewInputURL()->clear();
    progressPage_->Reset();
    summaryPage_->ShowCounts(total, succeeded, total - succeeded);
}

} // namespace quillet

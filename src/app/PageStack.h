#pragma once

// The wizard's page area (PageControlMain): the eight pages in their order, each its own
// class, and the wizard that moves between them. What the wizard's transitions do to the
// pages happens here; the work they start and stop, and the captions they show, go to the
// window through the signals.

#include "RunFailure.h"
#include "Wizard.h"

#include <QStackedWidget>
#include <memory>

class TFFEncoder;

namespace quillet {

class ConvertSummaryPage;
class Dialogs;
class FileListPage;
class ModePage;
class OutputChoicePage;
class ProgressPage;
class TDownloadPages;
class TUrlPrompt;
struct TBranding;

class PageStack : public QStackedWidget, public WizardHost {
    Q_OBJECT
public:
    // window: owner of the dialogs, the preview and the failed-files window; files dropped on
    // it go to the file list.
    PageStack(TFFEncoder& encoder, Dialogs& dialogs, QWidget* window);
    ~PageStack() override;

    // Once the branding is read: the title in the summaries, the offered formats, the wizard.
    void ApplyBranding(const TBranding& branding, const QString& title);

    Wizard& wizard() { return *m_wizard; }
    ModePage* mode() const { return m_mode; }
    FileListPage* fileList() const { return m_fileList; }
    OutputChoicePage* output() const { return m_output; }
    ProgressPage* progress() const { return m_progress; }
    ConvertSummaryPage* convertSummary() const { return m_convertSummary; }
    TDownloadPages* download() const { return m_download; }

    void UpdatePageCaptions() { m_wizard->UpdatePageCaptions(); }
    void GoToFirstPage() { m_wizard->GoToFirstPage(); }
    // The control the shown page starts on; null when it has none (the window's default
    // button takes the focus then).
    QWidget* FirstControl() const;
    // Files and links named on the command line: files go to the file list, http and https
    // links to the link list, and the wizard shows the page that holds them.
    void OpenArguments(const QStringList& arguments);
    // Adds files to the file list (dialog, drops, and the download mode's hand-over).
    void AddFiles(const QStringList& files);
    // The conversion starts from the whole list, once every file given has been read.
    void BeginConversion(bool join);
    // A start still waiting for the files is dropped; else the run is cancelled.
    void CancelConversion();

    // The end of a conversion run: totals, the run's error lines and each file that was not
    // converted with its reason.
    void ShowConversionSummary(int total, int succeeded, const QStringList& errors,
                               const TRunFailures& failures = {});
    // The end of a download run: total links, links downloaded and each failed link with its
    // reason.
    void ShowDownloadSummary(int total, int succeeded, const TRunFailures& failures = {});

    // WizardHost
    WizardPage currentPage() const override;
    void showPage(WizardPage page) override;
    void applyCaptions(const PageCaptions& captions) override { emit captionsChanged(captions); }
    bool downloadChosen() const override;
    int fileCount() const override;
    void clearFileList() override;
    int urlCount() const override;
    void clearUrlList() override;
    void clearConvertedList() override;
    void clearDownloadList() override;
    void clearDownloadedFiles() override;
    void restoreOutputChoice() override;
    void storeOutputChoice() override;
    void restoreDownloadPage() override;
    void storeDownloadPage() override;
    QString outputFileDir() const override;
    QString outputUrlDir() const override;
    void processPendingEvents() override;
    void setCompletionCheckBoxes() override;
    void postBeginConversion() override;
    void cancelConversion() override { emit conversionCancelRequested(); }
    void beginDownload() override { emit downloadRequested(); }
    void cancelDownload() override { emit downloadCancelRequested(); }
    void closeWindow() override { emit closeRequested(); }

signals:
    void pageShown();
    void captionsChanged(const PageCaptions& captions);
    void closeRequested();
    // Work the wizard starts and stops.
    void conversionRequested();
    void conversionCancelRequested();
    void downloadRequested();
    void downloadCancelRequested();

private:
    Dialogs& m_dialogs;
    std::unique_ptr<TUrlPrompt> m_urlPrompt;
    std::unique_ptr<Wizard> m_wizard;
    ModePage* m_mode;
    FileListPage* m_fileList;
    OutputChoicePage* m_output;
    ProgressPage* m_progress;
    ConvertSummaryPage* m_convertSummary;
    TDownloadPages* m_download;
};

} // namespace quillet

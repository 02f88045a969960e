#pragma once

// The download mode on the wizard's pages: the URL page (link list with Paste, Remove,
// Empty, double click, the folder picker, the quality controls), the download progress page
// (a TDownloadView over its list and status area) and the summary page's hand-over button.
// The run itself is TDownloadRun; the window connects its wizard signals here.

#include "DownloadRun.h"
#include "UrlList.h"

#include <QObject>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QWidget;

namespace quillet {

class Dialogs;
struct TSettings;

// The page controls the download mode works with.
struct TDownloadWidgets {
    QWidget* window = nullptr; // owner of dialogs and message boxes
    // URL page
    QTreeWidget* listViewInputURL = nullptr;
    QLineEdit* editURLOutput = nullptr;
    QPushButton* buttonURLSelect = nullptr;
    QPushButton* buttonURLPaste = nullptr;
    QCheckBox* checkBoxYouTubeQuality = nullptr;
    QPushButton* buttonYouTubeQualityConfig = nullptr;
    QLabel* labelYouTubeQuality = nullptr;
    // Download progress page
    QTreeWidget* listViewURLDownload = nullptr;
    QLabel* labelURLCurrentFile = nullptr;
    QLabel* labelURLStatus = nullptr;
    QLabel* labelSpeed = nullptr;
    QLabel* labelURLElapsedTime = nullptr;
    QLabel* labelURLTimeLeft = nullptr;
    QLabel* labelQuality = nullptr;
    QProgressBar* progressBarDownload = nullptr;
    QLabel* labelProgressBarDownload = nullptr;
    // Download summary page
    QPushButton* buttonConvertDownloaded = nullptr;
};

// Message boxes of the link list: information icon, OK and Cancel, the application title.
class TQtUrlPrompt : public TUrlPrompt {
public:
    explicit TQtUrlPrompt(QWidget* owner) : owner_(owner) {}
    bool OkCancel(const QString& text) override;

private:
    QWidget* owner_;
};

class TDownloadPages : public QObject, private TDownloadView, private TUrlRows {
    Q_OBJECT
public:
    // prompt: the link list's OK/Cancel boxes; null means TQtUrlPrompt over the window.
    TDownloadPages(const TDownloadWidgets& widgets, Dialogs& dialogs, TSettings& settings,
                   TUrlPrompt* prompt = nullptr, QObject* owner = nullptr);
    ~TDownloadPages() override;

    TDownloadRun& run() { return *run_; }

    QAction* ActionURLPaste = nullptr;
    QAction* ActionURLRemove = nullptr;
    QAction* ActionURLEmpty = nullptr;
    QAction* ActionURLSelect = nullptr;
    QPushButton* ButtonURLRemove = nullptr;
    QPushButton* ButtonURLEmpty = nullptr;

    // Wizard hooks.
    void RestoreDownloadPage(); // after the window filled the folder and the check box
    void BeginDownload();       // the links of the URL page into the stored folder
    void CancelDownload() { run_->CancelDownload(); }
    void ConvertDownloaded() { run_->ConvertDownloaded(dialogs_); }
    void ClearDownloadedFiles() { run_->ClearDownloadedFiles(); }

    // Actions.
    void PasteText(const QString& text);
    void Paste(); // from the clipboard
    void RemoveSelected();
    void Empty();
    void SelectFolder();
    void ConfigQuality();
    void SetClipboardHasText(bool hasText);
    void UpdateActions();

    // The window's end of a run: ShowDownloadSummary (which also updates the captions).
    std::function<void(int total, int succeeded)> OnRunEnded;
    // The whole run's percent whenever the bar moves: the links done and the current one's
    // bar, over all links.
    std::function<void(int percent)> OnRunProgress;
    // The hand-over to the conversion mode: show the file list page, update the captions and
    // add the files to the input list.
    std::function<void(const QStringList& files)>& OnConvertDownloaded() {
        return run_->OnConvertDownloaded;
    }

private:
    // TDownloadView
    void ResetRows(const QList<TDownloadRow>& rows) override;
    void UpdateRow(int index, const TDownloadRow& row) override;
    void SetLabel(TDownloadLabel label, const QString& text) override;
    void SetProgressPosition(int percent) override;
    void RunEnded(int total, int succeeded) override;
    // TUrlRows over ListViewInputURL
    int Count() const override;
    QString Caption(int row) const override;
    void Append(const QString& link) override;
    void RemoveAt(int row) override;

    void SetUpUrlPage();
    void SetUpDownloadPage();
    void RefreshSummary();

    TDownloadWidgets w_;
    Dialogs& dialogs_;
    TSettings& settings_;
    std::unique_ptr<TUrlPrompt> ownPrompt_;
    TUrlPrompt* prompt_;
    TDownloadRun* run_;
    bool clipboardHasText_ = true;
};

} // namespace quillet

#pragma once

#include "AppContext.h"
#include "Pages.h"
#include "RunFailure.h"
#include "SkinLayout.h"
#include "Wizard.h"

#include <QBitmap>
#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class TFFEncoder;
class TFFLogger;
class QLabel;
class QMenu;
class QStackedWidget;
class QRadioButton;

namespace quillet {

class CompletionActions;
class DBusDesktopSignals;
class RunIndicators;
class DialogsUrlPrompt;
class FileListPage;
class ProgressPage;
class TPromotion;
class OutputPage;
class TDownloadPages;
class TJavaScript;
class PowerControl;
class SkinButton;
class TFormLog;

// The main window: borderless, shaped by its skin, holding the wizard's page area and
// its buttons. Construction runs the creation sequence in its fixed order; the window
// shows itself when the queued start-up call runs.
// A line of the engine's log as the log window shows it.
QString EngineLogLine(quint32 threadId, int level, const QString& message);

class TFormMain : public QWidget, public WizardHost {
    Q_OBJECT
public:
    // power: how the computer is switched off after a run when the user asks for it;
    // null means logind.
    TFormMain(const AppContext& context, TFormLog* log, PowerControl* power = nullptr,
              QWidget* parent = nullptr);
    ~TFormMain() override;

    Wizard& wizard() { return *m_wizard; }
    const PageWidgets& pages() const { return m_pages; }
    CompletionActions& completion() { return *m_completion; }
    QMenu* helpMenu() const { return m_popupMenuHelp; }
    // The script host with the items "Form" (this window) and "Host".
    TJavaScript* scriptHost() const { return m_script; }
    TPromotion* promotion() const { return m_promotion; }
    TFFEncoder& encoder() const { return *m_encoder; }
    FileListPage* fileListPage() const { return m_fileList; }
    ProgressPage* progressPage() const { return m_progressPage; }
    // Adds files to the file list (dialog, drops, and the download mode's hand-over).
    void AddFiles(const QStringList& files);
    // The output page's format classes, formats and presets.
    OutputPage* outputPage() const { return m_outputPage; }
    // The download mode's pages and run.
    TDownloadPages* downloadPages() const { return m_download; }
    QAction* actionNext() const { return m_actionNext; }
    QAction* actionBack() const { return m_actionBack; }
    QAction* actionExit() const { return m_actionExit; }

    void UpdatePageCaptions() { m_wizard->UpdatePageCaptions(); }
    void GoToFirstPage() { m_wizard->GoToFirstPage(); }
    // The end of a conversion run: totals, the run's error lines and each file that was
    // not converted with its reason.
    void ShowConversionSummary(int total, int succeeded, const QStringList& errors,
                               const TRunFailures& failures = {});
    // The end of a download run: total links, links downloaded and each failed link with
    // its reason.
    void ShowDownloadSummary(int total, int succeeded, const TRunFailures& failures = {});
    // The completion sound and shutdown offer, then the summary.
    void FinishConversionRun(int total, int succeeded, const QStringList& errors);
    // Where the Help menu opens for the current placement and skin.
    QPoint helpMenuPosition() const;
    void ShowAbout();
    // Files and links named on the command line: files go to the file list, http and https
    // links to the link list, and the wizard shows the page that holds them.
    void OpenArguments(const QStringList& arguments);
    // The title's percent, the taskbar's progress and the end-of-run notification.
    RunIndicators& runIndicators() { return *m_indicators; }

    // Closing steps that other parts of the window hook into, in closing order. The
    // guard may refuse the close (a running offer download the user keeps).
    std::function<bool()> closeGuard;

    // WizardHost
    WizardPage currentPage() const override;
    void showPage(WizardPage page) override;
    void applyCaptions(const PageCaptions& captions) override;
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
    void cancelConversion() override;
    void beginDownload() override;
    void cancelDownload() override;
    void closeWindow() override;

signals:
    // Text a script reported through Host.Echo or Host.Alert (both mean the same).
    void scriptOutput(const QString& text);
    // The clipboard changed; clipboardHasText() tells whether it now holds text.
    void clipboardTextChanged(bool hasText);
    // Work the wizard starts and stops; the conversion and download runs connect here.
    void conversionRequested();
    void conversionCancelRequested();
    void downloadRequested();
    void downloadCancelRequested();
    // Closing: the encoder is told to stop, then the transfers are aborted.
    void stopEngineRequested();
    void abortTransfersRequested();
    // Entering and leaving the output and URL pages, for the parts that own them.
    void outputChoiceRestoring();
    void outputChoiceStoring();
    void downloadPageRestoring();
    void downloadPageStoring();

public:
    const QString& appDataFolder() const { return m_appDataFolder; }
    QString settingsPath() const;
    QStackedWidget* pageControl() const { return m_pageControl; }
    const SkinLayout& layout() const { return *m_layout; }
    bool settingsExisted() const { return m_settingsExisted; }
    // Whether the media libraries were loaded at start-up.
    bool mediaLibrariesLoaded() const { return m_mediaLoaded; }
    // Whether the clipboard holds text, kept current from the clipboard's notifications.
    bool clipboardHasText() const { return m_clipboardHasText; }
    // Whether the skin was too large for the screen and the compact layout is in use.
    bool compactLayout() const { return m_compact; }
    // The window's background as drawn (twice the pixels on a screen at 200 % when the skin
    // has them).
    const QPixmap& skinPicture() const { return m_skinPicture; }
    // The skin's folder, ending in a separator.
    QString imageFolder() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildModePage(QWidget* page);
    void buildActions();
    void buildDownloadMode();
    void buildConversionMode();
    void buildHelpMenu();
    // Tab runs through the page's content first, then the bottom buttons.
    void orderFocusChain();
    // The first control of the shown page takes the focus (the default button when the
    // page has none).
    void focusPageContent();

    // The creation sequence, in order.
    void ApplyBranding();
    void CheckEdition();
    void ComputeAppDataFolder();
    void SetDefaultFolders();
    void SetSettingsDefaults();
    // Returns the error shown, if any.
    QString LoadUserSettings();
    void SubscribeClipboard();
    void ClipboardChanged();
    void LoadMediaLibraries();
    void ChooseFirstPage();
    void CreateScriptHost();
    void StartupMessage();

    void LoadSkinImages(QStringList* missing);
    void ApplySkinLayout();
    // The skin's size and layout when the skin fits the screen's free area; otherwise the
    // compact layout: the window as large as that area, every control inside it.
    void LayoutForScreen();
    void ApplyCompactLayout(const QSize& size);
    QPixmap loadSkinImage(const QString& file, QStringList* missing) const;
    // The skin's "name@2x" picture on a screen scaled above 100 %, else none; with
    // normalSize, only a picture of exactly twice that size.
    QPixmap loadSkinImage2x(const QString& file, const QSize& normalSize) const;

    AppContext m_context;
    TFormLog* m_log;
    std::unique_ptr<PowerControl> m_ownPower;
    std::unique_ptr<CompletionActions> m_completion;
    std::unique_ptr<DBusDesktopSignals> m_ownDesktop;
    std::unique_ptr<RunIndicators> m_indicators;
    std::unique_ptr<Wizard> m_wizard;
    PageWidgets m_pages;
    QMenu* m_popupMenuHelp = nullptr;
    QAction* m_actionBack = nullptr;
    QAction* m_actionNext = nullptr;
    QAction* m_actionExit = nullptr;
    bool m_closing = false;
    bool m_mediaLoaded = false;
    bool m_clipboardHasText = false;
    TJavaScript* m_script = nullptr;
    TFFLogger* m_ffLogger = nullptr;
    std::unique_ptr<DialogsUrlPrompt> m_urlPrompt;
    TDownloadPages* m_download = nullptr;
    OutputPage* m_outputPage = nullptr;
    QLabel* m_imageAd = nullptr;
    std::unique_ptr<TFFEncoder> m_encoder;
    FileListPage* m_fileList = nullptr;
    ProgressPage* m_progressPage = nullptr;
    TPromotion* m_promotion = nullptr;
    const SkinLayout* m_layout;
    QString m_appDataFolder;
    bool m_settingsExisted = false;
    QPixmap m_skin;        // the skin at its normal size: outline, size and colours
    QPixmap m_skinPicture; // what is drawn: the skin at the screen's pixel ratio when it has it
    QBitmap m_skinMask;
    bool m_compact = false;
    bool m_followsScreen = false;
    QColor m_compactBand; // the skin's colour behind the title and the bottom buttons

    QLabel* m_imageTopLogo = nullptr;
    QLabel* m_imageLeftLogo = nullptr;
    QLabel* m_labelTitle = nullptr;
    QStackedWidget* m_pageControl = nullptr;
    SkinButton* m_buttonMin = nullptr;
    SkinButton* m_buttonClose = nullptr;
    SkinButton* m_buttonHelp = nullptr;
    SkinButton* m_buttonLog = nullptr;
    SkinButton* m_buttonBack = nullptr;
    SkinButton* m_buttonNext = nullptr;
    SkinButton* m_buttonExit = nullptr;

    QWidget* m_tabSheetMode = nullptr;
    QWidget* m_tabSheetStep1 = nullptr;
    QWidget* m_tabSheetStep2 = nullptr;
    QWidget* m_tabSheetStep3 = nullptr;
    QWidget* m_tabSheetStep4 = nullptr;
    QWidget* m_tabSheetStep5 = nullptr;
    QWidget* m_tabSheetStep6 = nullptr;
    QWidget* m_tabSheetStep7 = nullptr;
    QLabel* m_imageDownloadVideo = nullptr;
    QLabel* m_imageConvertVideo = nullptr;
    QRadioButton* m_radioButtonDownloadVideo = nullptr;
    QRadioButton* m_radioButtonConvertVideo = nullptr;
    QLabel* m_labelFinishTitle1 = nullptr;
    QLabel* m_labelFinishTitle2 = nullptr;
    QLabel* m_labelFinishedDownloading1 = nullptr;
    QLabel* m_labelFinishedDownloading2 = nullptr;
};

} // namespace quillet

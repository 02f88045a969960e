#pragma once

#include "AppContext.h"
#include "PageStack.h"

#include <QPixmap>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QMenu;
class QStackedWidget;
class TFFEncoder;
class TFFLogger;

namespace quillet {

class AppSettings;
class CompletionActions;
class DBusDesktopSignals;
class PowerControl;
class RunIndicators;
class RunKeeper;
class SkinFrame;
class TFormLog;
class TJavaScript;
class TPromotion;

// A line of the engine's log as the log window shows it.
QString EngineLogLine(quint32 threadId, int level, const QString& message);

// The main window: the frame (borderless, shaped by its skin, with the title and the wizard's
// buttons) around the page stack. Construction runs the start-up sequence in its fixed order;
// the window shows itself when the queued start-up call runs. Closing writes the settings.
class TFormMain : public QWidget {
    Q_OBJECT
public:
    // power: how the computer is switched off after a run when the user asks for it;
    // null means logind.
    TFormMain(const AppContext& context, TFormLog* log, PowerControl* power = nullptr,
              QWidget* parent = nullptr);
    ~TFormMain() override;

    // The pages, their wizard and what the wizard does to them.
    PageStack& pages() const { return *m_stack; }
    QStackedWidget* pageControl() const { return m_stack; }
    CompletionActions& completion() { return *m_completion; }
    QMenu* helpMenu() const { return m_popupMenuHelp; }
    // The script host with the items "Form" (this window) and "Host".
    TJavaScript* scriptHost() const { return m_script; }
    TPromotion* promotion() const { return m_promotion; }
    TFFEncoder& encoder() const { return *m_encoder; }
    QAction* actionNext() const { return m_actionNext; }
    QAction* actionBack() const { return m_actionBack; }
    QAction* actionExit() const { return m_actionExit; }
    // The title's percent, the taskbar's progress and the end-of-run notification.
    RunIndicators& runIndicators() { return *m_indicators; }

    // The completion sound and shutdown offer, then the summary.
    void FinishConversionRun(int total, int succeeded, const QStringList& errors);
    // Where the Help menu opens for the current placement and skin.
    QPoint helpMenuPosition() const;
    void ShowAbout();
    // Files and links named on the command line (see PageStack::OpenArguments).
    void OpenArguments(const QStringList& arguments) { m_stack->OpenArguments(arguments); }

    // The session ends (SIGTERM, SIGHUP, SIGINT): a run going on stops as an interruption
    // (kept for continuing at the next start), and the window closes without a question.
    void Interrupt();
    RunKeeper& runKeeper() { return *m_keeper; }

    // Closing steps that other parts of the window hook into, in closing order. The
    // guard may refuse the close (a running offer download the user keeps).
    std::function<bool()> closeGuard;

    const QString& appDataFolder() const { return m_appDataFolder; }
    QString settingsPath() const;
    bool settingsExisted() const;
    // Whether the media libraries were loaded at start-up.
    // Waits for the libraries' load when it still runs.
    bool mediaLibrariesLoaded() const;
    // Whether the clipboard holds text, kept current from the clipboard's notifications.
    bool clipboardHasText() const { return m_clipboardHasText; }
    // Whether the skin was too large for the screen and the compact layout is in use.
    bool compactLayout() const;
    // The window's background as drawn (twice the pixels on a screen at 200 % when the skin
    // has them).
    const QPixmap& skinPicture() const;
    // The skin's folder, ending in a separator.
    QString imageFolder() const;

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildActions();
    void buildHelpMenu();
    void connectRuns();
    // Tab runs through the page's content first, then the bottom buttons.
    void orderFocusChain();
    // The first control of the shown page takes the focus (the default button when the
    // page has none).
    void focusPageContent();
    void applyCaptions(const PageCaptions& captions);

    // The start-up sequence, in order.
    void ApplyBranding();
    void CheckEdition();
    void CreatePromotion();
    void LoadMediaLibraries();
    void SubscribeClipboard();
    void ClipboardChanged();
    void CreateScriptHost();
    void StartupMessage();

    AppContext m_context;
    TFormLog* m_log;
    std::unique_ptr<PowerControl> m_ownPower;
    std::unique_ptr<CompletionActions> m_completion;
    std::unique_ptr<DBusDesktopSignals> m_ownDesktop;
    std::unique_ptr<RunIndicators> m_indicators;
    std::unique_ptr<TFFEncoder> m_encoder;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<RunKeeper> m_keeper;
    PageStack* m_stack;
    SkinFrame* m_frame;
    QMenu* m_popupMenuHelp = nullptr;
    QAction* m_actionBack = nullptr;
    QAction* m_actionNext = nullptr;
    QAction* m_actionExit = nullptr;
    bool m_closing = false;
    bool m_clipboardHasText = false;
    bool m_followsScreen = false;
    TJavaScript* m_script = nullptr;
    TFFLogger* m_ffLogger = nullptr;
    TPromotion* m_promotion = nullptr;
    QString m_appDataFolder;
};

} // namespace quillet

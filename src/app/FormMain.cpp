#include "FormMain.h"

#include "AppSettings.h"
#include "Branding.h"
#include "Completion.h"
#include "DesktopBus.h"
#include "Dialogs.h"
#include "DownloadPages.h"
#include "FFEncode.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FormAbout.h"
#include "FormLog.h"
#include "Handover.h"
#include "Log.h"
#include "ModePage.h"
#include "Paths.h"
#include "ProgressPage.h"
#include "PromoRules.h"
#include "Promotion.h"
#include "RunIndicators.h"
#include "RunKeeper.h"
#include "Settings.h"
#include "ShellOpen.h"
#include "SkinButton.h"
#include "SkinFrame.h"
#include "script/MainScriptHost.h"

#include <QAction>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QWindow>

namespace quillet {

TFormMain::TFormMain(const AppContext& context, TFormLog* log, PowerControl* power, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_context(context), m_log(log),
      m_encoder(std::make_unique<TFFEncoder>()) {
    setObjectName("FormMain");
    setFixedSize(kDesignWindowSize);
    QFont base = font();
    base.setFamily("DejaVu Sans");
    base.setPointSize(9);
    setFont(base);
    if (!power) {
        m_ownPower = std::make_unique<LogindPowerControl>();
        power = m_ownPower.get();
    }
    m_completion =
        std::make_unique<CompletionActions>(m_context.programDataDir() + "sounds", *power, this);
    m_stack = new PageStack(*m_encoder, *m_context.dialogs, this);
    m_frame = new SkinFrame(this, m_stack);
    buildActions();
    buildHelpMenu();
    DesktopSignals* desktop = m_context.desktop;
    if (!desktop) {
        m_ownDesktop = std::make_unique<DBusDesktopSignals>();
        desktop = m_ownDesktop.get();
    }
    m_indicators = std::make_unique<RunIndicators>(*this, *desktop);
    connectRuns();
    if (m_log) {
        m_log->setDialogs(m_context.dialogs);
        SetLogSink([this](const QString& line) { m_log->AppendLog(line); });
    }

    // The start-up sequence. Its order matters: branding decides the skin and the defaults
    // that the settings file may then override.
    ApplyBranding();
    CheckEdition();
    m_appDataFolder = ApplicationDataFolder(m_context.appDataBase, ApplicationTitle());
    m_settings = std::make_unique<AppSettings>(m_appDataFolder, *m_context.dialogs);
    CreatePromotion();
    if (m_log)
        m_log->setSettingsPath(settingsPath());
    m_settings->Load(m_context.documentsDir, Branding(), this);
    m_stack->UpdatePageCaptions();
    LoadMediaLibraries();
    SubscribeClipboard();
    orderFocusChain();
    // The page area has no tabs: pages change only under the wizard's control.
    m_stack->GoToFirstPage();
    CreateScriptHost();
    m_keeper = std::make_unique<RunKeeper>(*m_stack, *m_context.dialogs, m_context.stateDir);
    // The start-up call runs once the creation and the first layout have finished; an
    // interrupted run is offered after it (see LoadMediaLibraries).
    QMetaObject::invokeMethod(this, &TFormMain::StartupMessage, Qt::QueuedConnection);
}

TFormMain::~TFormMain() {
    // A load of the media libraries still running installs its log callback into the engine
    // logger this window owns: it ends before the logger goes.
    TFFLoader::Instance().WaitForBackgroundLoad();
    // The run's journal is settled while its pages are still there; the pages and their runs
    // go before the encoder they drive.
    m_keeper.reset();
    delete m_stack;
    if (m_log)
        SetLogSink(nullptr);
}

QString TFormMain::settingsPath() const {
    return m_settings->path();
}

bool TFormMain::settingsExisted() const {
    return m_settings->existed();
}

bool TFormMain::compactLayout() const {
    return m_frame->compact();
}

const QPixmap& TFormMain::skinPicture() const {
    return m_frame->picture();
}

QString TFormMain::imageFolder() const {
    return WithTrailingSeparator(m_context.programDataDir() + "sounds/" + Branding().resFolder);
}

void TFormMain::connectRuns() {
    connect(m_stack, &PageStack::captionsChanged, this, &TFormMain::applyCaptions);
    connect(m_stack, &PageStack::pageShown, this, &TFormMain::focusPageContent);
    connect(m_stack, &PageStack::closeRequested, this, &QWidget::close);
    connect(m_stack, &PageStack::conversionRequested, this, &TFormMain::conversionRequested);
    connect(m_stack, &PageStack::conversionCancelRequested, this,
            &TFormMain::conversionCancelRequested);
    connect(m_stack, &PageStack::downloadRequested, this, &TFormMain::downloadRequested);
    connect(m_stack, &PageStack::downloadCancelRequested, this,
            &TFormMain::downloadCancelRequested);

    // The indicators start before the run itself: a run that ends at once must find them
    // running.
    connect(this, &TFormMain::conversionRequested, this, [this] { m_indicators->Started(); });
    connect(this, &TFormMain::conversionRequested, this,
            [this] { m_stack->BeginConversion(Branding().merge); });
    connect(this, &TFormMain::conversionCancelRequested, m_stack, &PageStack::CancelConversion);
    ProgressPage* progress = m_stack->progress();
    // The run's percent outside the window; the reset at its end is not progress.
    connect(&progress->run(), &TConversionRun::statusChanged, this, [this, progress] {
        if (progress->hasRun() && progress->run().running())
            m_indicators->Progress(progress->run().progressPosition());
    });
    // Direct: the run's end arrives on this thread, queued there by the engine.
    connect(progress, &ProgressPage::runEnded, this, &TFormMain::FinishConversionRun);
    // Closing: the run lets go of the encoder's events and stops its tasks.
    connect(this, &TFormMain::stopEngineRequested, progress, &ProgressPage::StopRun);

    TDownloadPages* download = m_stack->download();
    connect(this, &TFormMain::downloadRequested, this, [this] { m_indicators->Started(); });
    connect(this, &TFormMain::downloadRequested, download, &TDownloadPages::BeginDownload);
    connect(this, &TFormMain::downloadCancelRequested, download, &TDownloadPages::CancelDownload);
    connect(this, &TFormMain::abortTransfersRequested, download, &TDownloadPages::CancelDownload);
    connect(this, &TFormMain::clipboardTextChanged, download->urlPage(),
            &UrlListPage::SetClipboardHasText);
    connect(this, &TFormMain::scriptOutput, download,
            [download](const QString& text) { download->run().ParseStreamLines(text); });
    connect(download, &TDownloadPages::runEnded, this, [this, download](int total, int succeeded) {
        if (m_closing)
            return;
        m_indicators->Finished("downloading", "Links: %1, downloaded: %2, failed: %3", total,
                               succeeded);
        m_stack->ShowDownloadSummary(total, succeeded, download->run().Failures());
    });
    connect(download, &TDownloadPages::runProgress, this,
            [this](int percent) { m_indicators->Progress(percent); });
}

void TFormMain::buildActions() {
    auto bind = [this](const char* name, const QString& caption, SkinButton* button) {
        auto* action = new QAction(caption, this);
        action->setObjectName(name);
        addAction(action);
        connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, [action, button] {
            button->setText(action->text());
            button->setEnabled(action->isEnabled());
        });
        return action;
    };
    m_actionBack = bind("ActionBack", "Back", m_frame->buttonBack());
    m_actionNext = bind("ActionNext", "Next", m_frame->buttonNext());
    m_actionExit = bind("ActionExit", "Exit", m_frame->buttonExit());
    m_actionExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    connect(m_actionBack, &QAction::triggered, this, [this] { m_stack->wizard().Back(); });
    connect(m_actionNext, &QAction::triggered, this, [this] { m_stack->wizard().Next(); });
    connect(m_actionExit, &QAction::triggered, this, [this] { m_stack->wizard().Exit(); });
    connect(m_frame->buttonLog(), &QAbstractButton::clicked, this, [this] {
        if (m_log) {
            m_log->show();
            m_log->raise();
        }
    });
}

void TFormMain::buildHelpMenu() {
    m_popupMenuHelp = new QMenu(this);
    m_popupMenuHelp->setObjectName("PopupMenuHelp");
    auto item = [this](const QString& caption, QString TBranding::*link) {
        QAction* a = m_popupMenuHelp->addAction(caption);
        connect(a, &QAction::triggered, this,
                [this, link] { OpenLinkOrReport(*m_context.dialogs, Branding().*link); });
        return a;
    };
    QAction* content = item("Help Content", &TBranding::helpContentLink);
    content->setShortcut(QKeySequence(Qt::Key_F1));
    // F1 works anywhere in the window, not only while the menu is open.
    addAction(content);
    item("How Tos && Tutorial Videos...", &TBranding::helpHowTosTutorialVideosLink);
    m_popupMenuHelp->addSeparator();
    item("Home Page...", &TBranding::helpHomePageLink);
    item("More Free Tools...", &TBranding::helpMoreFreeToolsLink);
    m_popupMenuHelp->addSeparator();
    item("Check for Updates...", &TBranding::helpCheckForUpdatesLink);
    item("Contact Technical Support...", &TBranding::helpSupportLink);
    m_popupMenuHelp->addSeparator();
    connect(m_popupMenuHelp->addAction("About"), &QAction::triggered, this, &TFormMain::ShowAbout);
    connect(m_frame->buttonHelp(), &QAbstractButton::clicked, this,
            [this] { m_popupMenuHelp->popup(helpMenuPosition()); });
}

QPoint TFormMain::helpMenuPosition() const {
    return m_frame->HelpMenuPosition();
}

void TFormMain::ShowAbout() {
    TFormAbout about(imageFolder(), *m_context.dialogs, this);
    about.placeOver(this);
    about.exec();
}

void TFormMain::ApplyBranding() {
    const QString title = ApplicationTitle();
    setWindowTitle(title);
    m_frame->SetApplicationTitle(title);

    QString error;
    const auto ini = ReadBrandingFile(
        m_context.programDataDir() + QString::fromLatin1(kBrandingFileName), &error);
    TBranding& b = Branding();
    b = ini ? ParseBranding(*ini) : TBranding{};
    b.name = title;
    if (!ini)
        b.configurationErrors.prepend(error);

    QStringList missing;
    m_frame->LoadSkin(imageFolder(), SkinLayoutFor(b.skin), &missing);
    m_stack->mode()->setPictures(m_frame->LoadPicture("downloadyoutube.png", &missing),
                                 m_frame->LoadPicture("youtubeconvert.png", &missing));
    m_frame->LayoutForScreen();
    m_stack->ApplyBranding(b, title);

    // Configuration problems are reported once; the window goes on with defaults so
    // that it is always fully created.
    QStringList problems = b.configurationErrors;
    if (!missing.isEmpty())
        problems << QStringLiteral("Cannot load the skin image(s):\n%1").arg(missing.join('\n'));
    if (!problems.isEmpty())
        m_context.dialogs->error(problems.join("\n\n"));
}

void TFormMain::CheckEdition() {
    // Two sibling editions ship without the Help and Log buttons.
    const QString& title = ApplicationTitle();
    if (title == QLatin1String("Quillet Tone") || title == QLatin1String("Quillet Grab")) {
        m_frame->buttonHelp()->hide();
        m_frame->buttonLog()->hide();
    }
}

void TFormMain::CreatePromotion() {
    TPromotionConfig config = DefaultPromotionConfig(m_appDataFolder);
    config.programFolder = m_context.exeDir;
    config.offerFlagsFile = OfferFlagsPath(m_context.appDataBase);
    m_promotion = new TPromotion(config, m_frame->promotion(), m_context.dialogs, nullptr, this);
    closeGuard = [this] { return m_promotion->SettleForClose(); };
}

QString EngineLogLine(quint32 threadId, int level, const QString& message) {
    return QStringLiteral("#%1.%2: %3").arg(threadId).arg(level).arg(message);
}

void TFormMain::LoadMediaLibraries() {
    // The engine's errors reach the log window as "#thread.level: message".
    m_ffLogger = new TFFLogger(this);
    m_ffLogger->SetLogLevel(llError);
    m_ffLogger->SetOnLog([](QObject*, uint32_t threadId, TLogLevel level, const QString& text) {
        AppendLog(EngineLogLine(threadId, static_cast<int>(level), text));
    });
    // "lib" beside the program, then "../lib", each before the system's own libraries, loaded
    // on a thread of their own so that the window answers meanwhile (whoever needs them first
    // waits for them). An interrupted run is offered once they are there.
    const auto offer = [this] { InvokeLater(this, [this] { m_keeper->OfferInterrupted(); }); };
    TFFLoader& loader = TFFLoader::Instance();
    if (loader.AreLibrariesLoaded(RequiredLibraries())) {
        offer();
        return;
    }
    const QStringList folders{m_context.exeDir + "lib", m_context.exeDir + "../lib"};
    loader.LoadInBackground([&loader, folders, offer] {
        for (const QString& folder : folders) {
            loader.SetLibraryPath(folder);
            if (loader.LoadLibrarySet(RequiredLibraries())) {
                offer();
                return;
            }
        }
        const QString error = loader.LastLoadError();
        // The log is written on the window thread.
        InvokeLater(QCoreApplication::instance(), [error] { AppendLog(error); });
    });
}

bool TFormMain::mediaLibrariesLoaded() const {
    return TFFLoader::Instance().AreLibrariesLoaded(RequiredLibraries());
}

void TFormMain::SubscribeClipboard() {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        connect(clipboard, &QClipboard::dataChanged, this, &TFormMain::ClipboardChanged);
        ClipboardChanged();
    }
}

void TFormMain::ClipboardChanged() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* mime = clipboard ? clipboard->mimeData() : nullptr;
    m_clipboardHasText = mime && mime->hasText();
    emit clipboardTextChanged(m_clipboardHasText);
}

void TFormMain::CreateScriptHost() {
    m_script = CreateMainScriptHost(
        this, winId(), [this](const QString& text) { emit scriptOutput(text); },
        [this](quint32 line, const QString& description) {
            m_context.dialogs->error(ScriptErrorMessage(line, description));
        });
    m_stack->download()->urlPage()->SetClipboardHasText(m_clipboardHasText);
}

void TFormMain::StartupMessage() {
    show();
    raise();
    activateWindow();
}

void TFormMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Another screen, or another scale: the layout is chosen again for it.
    if (QWindow* handle = windowHandle(); handle && !m_followsScreen) {
        m_followsScreen = true;
        connect(handle, &QWindow::screenChanged, this, [this] { m_frame->LayoutForScreen(); });
    }
    // The promotion fetch and the updater start are posted once, after the first show.
    m_promotion->ScheduleStart();
}

void TFormMain::Interrupt() {
    m_keeper->Interrupt();
    close();
}

void TFormMain::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_frame->Paint(p);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // A running conversion or download is not dropped without the question its Cancel
    // asks, whichever way the close was asked for (close box, window manager, Alt+F4); when
    // the session ends nobody is there to answer.
    const bool interrupted = m_keeper->interrupted();
    if (!interrupted && !m_stack->wizard().ConfirmClose()) {
        event->ignore();
        return;
    }
    // 1. Promotion transfers settle first; they may keep the window open.
    if (!interrupted && closeGuard && !closeGuard()) {
        event->ignore();
        return;
    }
    m_closing = true;
    // 2. and 3. The encoder stops and the transfers are aborted.
    emit stopEngineRequested();
    emit abortTransfersRequested();
    // 4. The window stops following the clipboard.
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        disconnect(clipboard, nullptr, this, nullptr);
    // 5. The settings and the windows' places are written; the window closes anyway.
    m_settings->Save(this, m_log);
    if (m_log)
        m_log->hide();
    event->accept();
}

void TFormMain::orderFocusChain() {
    const QList<SkinButton*> buttons = m_frame->bottomButtons();
    // The last control of this window that is not a bottom button; the buttons follow it.
    QWidget* last = nullptr;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
        if (w->window() == this && !buttons.contains(w))
            last = w;
    if (!last)
        return;
    for (QWidget* b : buttons) {
        setTabOrder(last, b);
        last = b;
    }
}

void TFormMain::focusPageContent() {
    QWidget* target = m_stack->FirstControl();
    if (!target) {
        SkinButton* next = m_frame->buttonNext();
        target = next->isEnabled() ? static_cast<QWidget*>(next) : m_frame->buttonExit();
    }
    target->setFocus(Qt::OtherFocusReason);
}

void TFormMain::keyPressEvent(QKeyEvent* event) {
    // Keys the focused control left unused: Enter is the page's forward action (or presses
    // the focused push button), Escape the page's Cancel.
    if (event->modifiers() & ~Qt::KeypadModifier)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button && button->window() == this && button->isEnabled() && !button->isCheckable()) {
            button->click();
        } else if (m_actionNext->isEnabled()) {
            m_actionNext->trigger();
        }
        event->accept();
        return;
    case Qt::Key_Escape:
        if (m_actionExit->text() == QLatin1String("Cancel"))
            m_actionExit->trigger();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TFormMain::applyCaptions(const PageCaptions& c) {
    // Long titles get a smaller type rather than being cut off at the window's edge.
    QLabel* title = m_frame->title();
    QFont titleFont = title->font();
    titleFont.setPointSize(11);
    while (titleFont.pointSize() > 8 &&
           QFontMetrics(titleFont).horizontalAdvance(c.title) > title->width())
        titleFont.setPointSize(titleFont.pointSize() - 1);
    title->setFont(titleFont);
    title->setText(c.title);
    const std::pair<QAction*, SkinButton*> wizardButtons[] = {
        {m_actionBack, m_frame->buttonBack()},
        {m_actionNext, m_frame->buttonNext()},
        {m_actionExit, m_frame->buttonExit()}};
    const std::pair<QString, bool> states[] = {
        {"Back", c.backEnabled}, {c.nextCaption, c.nextEnabled}, {c.exitCaption, true}};
    for (size_t i = 0; i < std::size(states); ++i) {
        auto [action, button] = wizardButtons[i];
        action->setText(states[i].first);
        action->setEnabled(states[i].second);
        // Buttons follow their actions even when a caption did not change.
        button->setText(states[i].first);
        button->setEnabled(states[i].second);
    }
}

void TFormMain::FinishConversionRun(int total, int succeeded, const QStringList& errors) {
    // Told before the completion actions: the shutdown countdown may hold the window.
    m_indicators->Finished("conversion", "Files: %1, converted: %2, failed: %3", total, succeeded);
    const TSettings& s = Settings();
    // A run that could queue nothing did no work to switch the computer off after (a join
    // run still counts its one output as a file).
    ProgressPage* progress = m_stack->progress();
    const bool queued = progress->hasRun() && progress->run().queuedTasks() > 0;
    m_completion->RunCompletionActions(s.playASoundWhenFinished, s.shutDownWhenFinished && queued,
                                       total, succeeded);
    m_stack->ShowConversionSummary(
        total, succeeded, errors, progress->hasRun() ? progress->run().failures() : TRunFailures{});
}

} // namespace quillet

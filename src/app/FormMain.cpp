#include "FormMain.h"

#include "Branding.h"
#include "Completion.h"
#include "DesktopBus.h"
#include "Dialogs.h"
#include "DownloadPages.h"
#include "FFEncode.h"
#include "FFLoad.h"
#include "FFLog.h"
#include "FileListPage.h"
#include "FormAbout.h"
#include "FormLog.h"
#include "Log.h"
#include "OutputPage.h"
#include "Paths.h"
#include "ProgressPage.h"
#include "PromoRules.h"
#include "Promotion.h"
#include "RunIndicators.h"
#include "Settings.h"
#include "Shell.h"
#include "ShellOpen.h"
#include "SkinButton.h"
#include "WindowPlacement.h"
#include "WizardPages.h"
#include "script/MainScriptHost.h"

#include <QAction>
#include <QBitmap>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace quillet {

namespace {

const QColor kMagenta(255, 0, 255);

} // namespace

// The link list's OK/Cancel boxes go through the window's dialogs like every other box.
class DialogsUrlPrompt : public TUrlPrompt {
public:
    explicit DialogsUrlPrompt(Dialogs& dialogs) : m_dialogs(dialogs) {}
    bool OkCancel(const QString& text) override { return m_dialogs.okCancel(text); }

private:
    Dialogs& m_dialogs;
};

namespace {

QLabel* makeImage(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

QWidget* makePage(QStackedWidget* stack, const char* name) {
    auto* page = new QWidget(stack);
    page->setObjectName(name);
    stack->addWidget(page);
    return page;
}

} // namespace

TFormMain::TFormMain(const AppContext& context, TFormLog* log, PowerControl* power, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_context(context), m_log(log),
      m_layout(&SkinLayoutFor(0)) {
    setObjectName("FormMain");
    setFixedSize(kDesignWindowSize);
    if (!power) {
        m_ownPower = std::make_unique<LogindPowerControl>();
        power = m_ownPower.get();
    }
    m_completion =
        std::make_unique<CompletionActions>(m_context.programDataDir() + "sounds", *power, this);
    buildControls();
    DesktopSignals* desktop = m_context.desktop;
    if (!desktop) {
        m_ownDesktop = std::make_unique<DBusDesktopSignals>();
        desktop = m_ownDesktop.get();
    }
    m_indicators = std::make_unique<RunIndicators>(*this, *desktop);
    // Before the run's own start: a run that ends at once must find the indicators running.
    connect(this, &TFormMain::conversionRequested, this, [this] { m_indicators->Started(); });
    if (m_log) {
        m_log->setDialogs(m_context.dialogs);
        SetLogSink([this](const QString& line) { m_log->AppendLog(line); });
    }

    // The creation sequence. Its order matters: branding decides the skin and the
    // defaults that the settings file may then override.
    ApplyBranding();
    m_wizard = std::make_unique<Wizard>(*this, *m_context.dialogs, Branding().download,
                                        Branding().merge, ApplicationTitle());
    CheckEdition();
    ComputeAppDataFolder();
    TPromotionConfig promoConfig = DefaultPromotionConfig(m_appDataFolder);
    promoConfig.programFolder = m_context.exeDir;
    promoConfig.offerFlagsFile = OfferFlagsPath(m_context.appDataBase);
    m_promotion = new TPromotion(promoConfig, m_imageAd, m_context.dialogs, nullptr, this);
    closeGuard = [this] { return m_promotion->SettleForClose(); };
    if (m_log)
        m_log->setSettingsPath(settingsPath());
    SetDefaultFolders();
    SetSettingsDefaults();
    const QString settingsError = LoadUserSettings();
    // The input grid, the preset lists, dropped files and the "Add File(s)..." dialog.
    buildConversionMode();
    QString error;
    // A settings file that could not be read is reported once, not once per reader.
    if (!RestoreWindowPlacement(settingsPath(), "Form", this, &error) && error != settingsError)
        m_context.dialogs->error(error);
    UpdatePageCaptions();
    LoadMediaLibraries();
    SubscribeClipboard();
    orderFocusChain();
    ChooseFirstPage();
    CreateScriptHost();
    // The start-up call runs once the creation and the first layout have finished.
    QMetaObject::invokeMethod(this, &TFormMain::StartupMessage, Qt::QueuedConnection);
}

TFormMain::~TFormMain() {
    // The runs go before the widgets they update and the encoder they drive: a list being
    // destroyed still reports its selection change.
    delete m_download;
    m_download = nullptr;
    delete m_progressPage;
    m_progressPage = nullptr;
    if (m_log)
        SetLogSink(nullptr);
}

QString TFormMain::settingsPath() const {
    return WithTrailingSeparator(m_appDataFolder) + QString::fromLatin1(kSettingsFileName);
}

QString TFormMain::imageFolder() const {
    return WithTrailingSeparator(m_context.programDataDir() + "sounds/" + Branding().resFolder);
}

void TFormMain::buildControls() {
    QFont base = font();
    base.setFamily("DejaVu Sans");
    base.setPointSize(9);
    setFont(base);

    m_imageTopLogo = makeImage(this, "ImageTopLogo");
    m_imageLeftLogo = makeImage(this, "ImageLeftLogo");
    m_imageTopLogo->installEventFilter(this);
    m_imageLeftLogo->installEventFilter(this);
    m_imageTopLogo->setCursor(Qt::SizeAllCursor);
    m_imageAd = makeImage(this, "ImageAd");
    // Its hint is the tooltip, which screen readers read as the description.
    m_imageAd->setAccessibleName("Promotion");
    m_imageAd->hide();
    m_imageLeftLogo->setCursor(Qt::SizeAllCursor);

    m_labelTitle = new QLabel(this);
    m_labelTitle->setObjectName("LabelTitle");
    m_labelTitle->setFixedWidth(730);
    m_labelTitle->setWordWrap(false);
    // Without the logos (compact layout) the title is the window's handle.
    m_labelTitle->installEventFilter(this);

    m_pageControl = new QStackedWidget(this);
    m_pageControl->setObjectName("PageControlMain");
    m_pageControl->resize(kPageAreaSize);
    m_tabSheetMode = makePage(m_pageControl, "TabSheetMode");
    m_tabSheetStep1 = makePage(m_pageControl, "TabSheetStep1");
    m_tabSheetStep2 = makePage(m_pageControl, "TabSheetStep2");
    m_tabSheetStep3 = makePage(m_pageControl, "TabSheetStep3");
    m_tabSheetStep4 = makePage(m_pageControl, "TabSheetStep4");
    m_tabSheetStep5 = makePage(m_pageControl, "TabSheetStep5");
    m_tabSheetStep6 = makePage(m_pageControl, "TabSheetStep6");
    m_tabSheetStep7 = makePage(m_pageControl, "TabSheetStep7");
    buildModePage(m_tabSheetMode);

    auto summaryLabel = [](QWidget* page, const char* name, const QString& text, int top) {
        auto* label = new QLabel(text, page);
        label->setObjectName(name);
        label->setWordWrap(true);
        label->setGeometry(20, top, 510, 40);
        return label;
    };
    m_labelFinishTitle1 =
        summaryLabel(m_tabSheetStep4, "LabelFinishTitle1", "%s has finished the conversion.", 16);
    m_labelFinishTitle2 =
        summaryLabel(m_tabSheetStep4, "LabelFinishTitle2",
                     "To convert other files, click \"Finish\". Click \"Exit\" to quit %s.", 56);
    m_labelFinishedDownloading1 = summaryLabel(m_tabSheetStep7, "LabelFinishedDownloading1",
                                               "%s has finished the downloading.", 16);
    m_labelFinishedDownloading2 =
        summaryLabel(m_tabSheetStep7, "LabelFinishedDownloading2",
                     "To convert other files, click \"Finish\". Click \"Exit\" to quit %s.", 56);

    auto makeButton = [this](const char* name, const QString& caption) {
        auto* b = new SkinButton(this);
        b->setObjectName(name);
        b->setText(caption);
        return b;
    };
    m_buttonMin = makeButton("ButtonMin", QString());
    m_buttonClose = makeButton("ButtonClose", QString());
    m_buttonMin->setToolTip("Minimize");
    m_buttonClose->setToolTip("Close");
    // Their signs are painted into the skin's pictures; screen readers need the words.
    m_buttonMin->setAccessibleName("Minimise");
    m_buttonClose->setAccessibleName("Close");
    // The frame buttons are for the mouse: the focus belongs to the page and the wizard.
    m_buttonMin->setFocusPolicy(Qt::NoFocus);
    m_buttonClose->setFocusPolicy(Qt::NoFocus);
    m_buttonHelp = makeButton("ButtonHelp", "Help");
    m_buttonLog = makeButton("ButtonLog", "Log");
    m_buttonBack = makeButton("ButtonBack", "Back");
    m_buttonNext = makeButton("ButtonNext", "Next");
    m_buttonExit = makeButton("ButtonExit", "Exit");
    // Next carries every page's forward action (Next, Convert, Download, Finish): Enter.
    m_buttonNext->setDefaultButton(true);
    connect(m_buttonMin, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(m_buttonClose, &QAbstractButton::clicked, this, &QWidget::close);
    connect(m_buttonLog, &QAbstractButton::clicked, this, [this] {
        if (m_log) {
            m_log->show();
            m_log->raise();
        }
    });

    BuildPages(m_pages, m_tabSheetStep1, m_tabSheetStep2, m_tabSheetStep3, m_tabSheetStep4,
               m_tabSheetStep5, m_tabSheetStep6, m_tabSheetStep7);
    auto* formatLayout = new QVBoxLayout(m_pages.formatArea);
    formatLayout->setContentsMargins(0, 0, 0, 0);
    m_outputPage = new OutputPage(m_pages.formatArea);
    formatLayout->addWidget(m_outputPage);
    m_outputPage->attachFolderControls(m_pages.editOutputDir, m_pages.buttonSelectDir,
                                       m_context.dialogs);
    connect(this, &TFormMain::outputChoiceRestoring, m_outputPage,
            &OutputPage::RestoreOutputChoice);
    connect(this, &TFormMain::outputChoiceStoring, m_outputPage, &OutputPage::StoreOutputChoice);
    // Every click writes the option at once, so a change during a run counts at its end.
    connect(m_pages.checkBoxPlayASound, &QCheckBox::clicked, this,
            [](bool on) { Settings().playASoundWhenFinished = on; });
    connect(m_pages.checkBoxShutdown, &QCheckBox::clicked, this,
            [](bool on) { Settings().shutDownWhenFinished = on; });
    connect(m_pages.checkBoxYouTubeQuality, &QCheckBox::toggled, m_pages.buttonYouTubeQualityConfig,
            &QWidget::setEnabled);
    m_pages.labelOpenFolder->installEventFilter(this);
    m_pages.labelURLOpenFolder->installEventFilter(this);
    buildActions();
    buildHelpMenu();
    buildDownloadMode();
}

void TFormMain::buildConversionMode() {
    m_encoder = std::make_unique<TFFEncoder>();
    m_fileList = new FileListPage(m_tabSheetStep1, *m_encoder, *m_context.dialogs, this);
    m_fileList->replacePlaceholder(m_pages.nextGrid);
    m_pages.nextGrid = m_fileList->grid(); // still "NextGrid"
    m_fileList->acceptDropsOn(this);

    const ProgressWidgets pw{
        m_pages.listViewConverting, m_tabSheetStep3->findChild<QLabel*>("LabelCurrentFileTitle"),
        m_pages.labelCurrentFile,   m_pages.labelEstimated,
        m_pages.labelElapsed,       m_pages.labelTimeLeft,
        m_pages.labelProgress,      m_pages.progressBar,
        m_pages.checkBoxPreview};
    m_progressPage = new ProgressPage(*m_encoder, pw, this);
    // The run starts from the whole list: once every file given has been read.
    connect(this, &TFormMain::conversionRequested, this, [this] {
        m_fileList->WhenAllRead([this](bool cancelled) {
            if (!m_progressPage)
                return;
            m_progressPage->BeginConversion(*m_fileList->grid(), Branding().merge);
            if (cancelled)
                m_progressPage->CancelConversion();
        });
    });
    connect(this, &TFormMain::conversionCancelRequested, this, [this] {
        if (m_fileList->CancelWaitingStart())
            return;
        if (m_progressPage)
            m_progressPage->CancelConversion();
    });
    // The run's percent outside the window; the reset at its end is not progress.
    connect(&m_progressPage->run(), &TConversionRun::statusChanged, this, [this] {
        if (m_progressPage && m_progressPage->run().running())
            m_indicators->Progress(m_progressPage->run().progressPosition());
    });
    // Direct: the run's end arrives on this thread, queued there by the engine.
    connect(m_progressPage, &ProgressPage::runEnded, this, &TFormMain::FinishConversionRun);
    // Closing: the run lets go of the encoder's events and stops its tasks.
    connect(this, &TFormMain::stopEngineRequested, this, [this] {
        delete m_progressPage;
        m_progressPage = nullptr;
    });
}

void TFormMain::AddFiles(const QStringList& files) {
    m_fileList->AddFiles(files);
}

void TFormMain::buildDownloadMode() {
    const PageWidgets& p = m_pages;
    const TDownloadWidgets w{this,
                             p.listViewInputURL,
                             p.editURLOutput,
                             p.buttonURLSelect,
                             p.buttonURLPaste,
                             p.checkBoxYouTubeQuality,
                             p.buttonYouTubeQualityConfig,
                             p.labelYouTubeQuality,
                             p.listViewURLDownload,
                             p.labelURLCurrentFile,
                             p.labelURLStatus,
                             p.labelSpeed,
                             p.labelURLElapsedTime,
                             p.labelURLTimeLeft,
                             p.labelQuality,
                             p.progressBarDownload,
                             p.labelProgressBarDownload,
                             p.buttonConvertDownloaded};
    m_urlPrompt = std::make_unique<DialogsUrlPrompt>(*m_context.dialogs);
    m_download = new TDownloadPages(w, *m_context.dialogs, Settings(), m_urlPrompt.get(), this);
    connect(this, &TFormMain::downloadRequested, m_download, &TDownloadPages::BeginDownload);
    connect(this, &TFormMain::downloadCancelRequested, m_download, &TDownloadPages::CancelDownload);
    connect(this, &TFormMain::abortTransfersRequested, m_download, &TDownloadPages::CancelDownload);
    connect(this, &TFormMain::downloadPageRestoring, m_download,
            &TDownloadPages::RestoreDownloadPage);
    connect(this, &TFormMain::clipboardTextChanged, m_download,
            &TDownloadPages::SetClipboardHasText);
    connect(this, &TFormMain::scriptOutput, this,
            [this](const QString& text) { m_download->run().ParseStreamLines(text); });
    m_download->OnRunEnded = [this](int total, int succeeded) {
        if (m_closing)
            return;
        m_indicators->Finished(
            QStringLiteral("%1 has finished the downloading.").arg(ApplicationTitle()),
            QStringLiteral("Links: %1, downloaded: %2, failed: %3")
                .arg(total)
                .arg(succeeded)
                .arg(total - succeeded));
        ShowDownloadSummary(total, succeeded, m_download->run().Failures());
    };
    m_download->OnRunProgress = [this](int percent) { m_indicators->Progress(percent); };
    // "Convert the downloaded file(s) now! ": the files go to the conversion mode.
    m_download->OnConvertDownloaded() = [this](const QStringList& files) {
        m_wizard->ShowPage(WizardPage::FileList);
        AddFiles(files);
    };
}

void TFormMain::buildActions() {
    auto bind = [this](QAction* action, SkinButton* button) {
        addAction(action);
        connect(button, &QAbstractButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, [action, button] {
            button->setText(action->text());
            button->setEnabled(action->isEnabled());
        });
    };
    m_actionBack = new QAction("Back", this);
    m_actionBack->setObjectName("ActionBack");
    m_actionNext = new QAction("Next", this);
    m_actionNext->setObjectName("ActionNext");
    m_actionExit = new QAction("Exit", this);
    m_actionExit->setObjectName("ActionExit");
    m_actionExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
    bind(m_actionBack, m_buttonBack);
    bind(m_actionNext, m_buttonNext);
    bind(m_actionExit, m_buttonExit);
    connect(m_actionBack, &QAction::triggered, this, [this] { m_wizard->Back(); });
    connect(m_actionNext, &QAction::triggered, this, [this] { m_wizard->Next(); });
    connect(m_actionExit, &QAction::triggered, this, [this] { m_wizard->Exit(); });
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
    connect(m_buttonHelp, &QAbstractButton::clicked, this,
            [this] { m_popupMenuHelp->popup(helpMenuPosition()); });
}

QPoint TFormMain::helpMenuPosition() const {
    return {m_buttonHelp->x() + x() + m_layout->helpMenuOffset,
            m_buttonHelp->y() + y() + m_buttonHelp->height()};
}

void TFormMain::ShowAbout() {
    TFormAbout about(imageFolder(), *m_context.dialogs, this);
    about.placeOver(this);
    about.exec();
}

void TFormMain::OpenArguments(const QStringList& arguments) {
    QStringList files;
    QStringList links;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
            links << argument;
        else if (scheme == QLatin1String("file"))
            files << url.toLocalFile();
        else if (QFileInfo(argument).isAbsolute() || !argument.contains(QLatin1String("://")))
            files << QFileInfo(argument).absoluteFilePath();
        else
            AppendLog(QStringLiteral("Not a file or a web link, left out: %1").arg(argument));
    }
    if (!links.isEmpty() && !Branding().download) {
        AppendLog(QStringLiteral("This edition has no download mode; links left out: %1")
                      .arg(links.join(u' ')));
        links.clear();
    }
    if (!links.isEmpty()) {
        m_radioButtonDownloadVideo->setChecked(true);
        if (files.isEmpty()) {
            showPage(WizardPage::UrlList);
            restoreDownloadPage();
            UpdatePageCaptions();
        }
        m_download->PasteText(links.join(u'\n'));
    }
    if (!files.isEmpty()) {
        m_radioButtonConvertVideo->setChecked(true);
        m_wizard->ShowPage(WizardPage::FileList);
        AddFiles(files);
    }
}

void TFormMain::buildModePage(QWidget* page) {
    // Each choice is a picture with its radio button below it; a click on the
    // picture chooses it too.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(4);
    m_imageDownloadVideo = makeImage(page, "ImageDownloadVideo");
    m_imageConvertVideo = makeImage(page, "ImageConvertVideo");
    m_radioButtonDownloadVideo = new QRadioButton("Download video from YouTube", page);
    m_radioButtonDownloadVideo->setObjectName("RadioButtonDownloadVideo");
    m_radioButtonConvertVideo =
        new QRadioButton("Convert audio/video (previously downloaded) from file", page);
    m_radioButtonConvertVideo->setObjectName("RadioButtonConvertVideo");
    m_radioButtonDownloadVideo->setChecked(true);
    m_imageDownloadVideo->setAccessibleName(m_radioButtonDownloadVideo->text());
    m_imageConvertVideo->setAccessibleName(m_radioButtonConvertVideo->text());
    for (QLabel* image : {m_imageDownloadVideo, m_imageConvertVideo}) {
        image->setAlignment(Qt::AlignCenter);
        image->setCursor(Qt::PointingHandCursor);
        image->installEventFilter(this);
    }
    for (QRadioButton* radio : {m_radioButtonDownloadVideo, m_radioButtonConvertVideo}) {
        QFont f = radio->font();
        f.setPointSize(10);
        radio->setFont(f);
    }
    column->addStretch(1);
    column->addWidget(m_imageDownloadVideo, 0, Qt::AlignHCenter);
    column->addWidget(m_radioButtonDownloadVideo, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    column->addWidget(m_imageConvertVideo, 0, Qt::AlignHCenter);
    column->addWidget(m_radioButtonConvertVideo, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

void TFormMain::ApplyBranding() {
    const QString title = ApplicationTitle();
    setWindowTitle(title);
    m_imageTopLogo->setAccessibleName(QStringLiteral("%1 logo").arg(title));
    m_imageLeftLogo->setAccessibleName(QStringLiteral("%1 logo").arg(title));
    // Texts that carry the branding's name are shown as written, never as markup.
    m_labelTitle->setTextFormat(Qt::PlainText);
    for (QLabel* label : {m_labelFinishTitle1, m_labelFinishTitle2, m_labelFinishedDownloading1,
                          m_labelFinishedDownloading2}) {
        label->setTextFormat(Qt::PlainText);
        label->setText(label->text().replace("%s", title));
    }

    QString error;
    const auto ini = ReadBrandingFile(
        m_context.programDataDir() + QString::fromLatin1(kBrandingFileName), &error);
    TBranding& b = Branding();
    b = ini ? ParseBranding(*ini) : TBranding{};
    b.name = title;
    if (!ini)
        b.configurationErrors.prepend(error);
    m_layout = &SkinLayoutFor(b.skin);

    QStringList missing;
    LoadSkinImages(&missing);
    LayoutForScreen();
    m_outputPage->LayoutFormatButtons(b);

    TSettings& s = Settings();
    s.outputVideoFormat = static_cast<std::uint8_t>(b.defaultVideo & 0xFF);
    s.outputDeviceFormat = static_cast<std::uint8_t>(b.defaultDevice & 0xFF);
    s.outputAudioFormat = static_cast<std::uint8_t>(b.defaultAudio & 0xFF);
    if (b.defaultClass >= 0 && b.defaultClass <= 2)
        s.outputFormatClass = static_cast<std::uint8_t>(b.defaultClass);

    // Configuration problems are reported once; the window goes on with defaults so
    // that it is always fully created.
    QStringList problems = b.configurationErrors;
    if (!missing.isEmpty())
        problems << QStringLiteral("Cannot load the skin image(s):\n%1").arg(missing.join('\n'));
    if (!problems.isEmpty())
        m_context.dialogs->error(problems.join("\n\n"));
}

QPixmap TFormMain::loadSkinImage(const QString& file, QStringList* missing) const {
    const QString path = imageFolder() + file;
    // On a screen scaled above 100 % a picture with twice the pixels ("name@2x.ext") is
    // drawn instead when the skin has one, so that it stays sharp.
    const QPixmap large = loadSkinImage2x(file, QSize());
    if (!large.isNull())
        return large;
    QPixmap pixmap(path);
    if (pixmap.isNull())
        *missing << path;
    return pixmap;
}

QPixmap TFormMain::loadSkinImage2x(const QString& file, const QSize& normalSize) const {
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const int dot = file.lastIndexOf(QLatin1Char('.'));
    if (dpr <= 1.0 || dot <= 0)
        return {};
    // The same type first; a large background may come as PNG beside a BMP.
    const QString stem = imageFolder() + file.left(dot) + QStringLiteral("@2x");
    QStringList extensions{file.mid(dot)};
    if (extensions.first() != QLatin1String(".png"))
        extensions << QStringLiteral(".png");
    for (const QString& ext : extensions) {
        QPixmap large(stem + ext);
        if (large.isNull())
            continue;
        // A picture that is not exactly twice the normal one would not match the window's
        // outline and layout: the normal picture is used instead.
        if (normalSize.isValid() && large.size() != normalSize * 2)
            return {};
        large.setDevicePixelRatio(2.0);
        return large;
    }
    return {};
}

void TFormMain::LoadSkinImages(QStringList* missing) {
    m_imageTopLogo->setPixmap(loadSkinImage("toplogo.png", missing));
    m_imageLeftLogo->setPixmap(loadSkinImage("leftlogo.png", missing));
    m_imageDownloadVideo->setPixmap(loadSkinImage("downloadyoutube.png", missing));
    m_imageConvertVideo->setPixmap(loadSkinImage("youtubeconvert.png", missing));
    m_imageTopLogo->adjustSize();
    m_imageLeftLogo->adjustSize();

    // The window's outline, size and layout come from the normal picture; a sharper one is
    // only drawn.
    m_skin = QPixmap(imageFolder() + QStringLiteral("main.bmp"));
    if (m_skin.isNull())
        *missing << imageFolder() + QStringLiteral("main.bmp");
    m_skinMask = m_skin.isNull() ? QBitmap()
                                 : QBitmap::fromImage(m_skin.toImage().createMaskFromColor(
                                       kMagenta.rgb(), Qt::MaskInColor));
    m_skinPicture = m_skin.isNull() ? QPixmap() : loadSkinImage2x("main.bmp", m_skin.size());
    if (m_skinPicture.isNull())
        m_skinPicture = m_skin;

    auto states = [&](const QString& stem, int count) {
        std::array<QPixmap, 4> images;
        for (int i = 0; i < count; ++i)
            images[static_cast<size_t>(i)] =
                loadSkinImage(QStringLiteral("%1_%2.bmp").arg(stem).arg(i + 1), missing);
        return images;
    };
    m_buttonMin->setImages(states("min", 3));
    m_buttonClose->setImages(states("close", 3));
    const auto bottom = states("bottom", 4);
    for (SkinButton* b : {m_buttonHelp, m_buttonLog, m_buttonBack, m_buttonNext, m_buttonExit}) {
        b->setImages(bottom);
        if (bottom[0].isNull())
            b->resize(90, 30);
    }
    if (m_buttonMin->size().isEmpty() || m_skin.isNull()) {
        m_buttonMin->resize(24, 24);
        m_buttonClose->resize(24, 24);
    }
}

void TFormMain::LayoutForScreen() {
    const QSize full =
        m_skin.isNull() ? kDesignWindowSize : m_skin.deviceIndependentSize().toSize();
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(), full);
    m_compact = full.width() > area.width() || full.height() > area.height();
    setFixedSize(m_compact ? full.boundedTo(area.size()) : full);
    if (m_compact || m_skinMask.isNull())
        clearMask();
    else
        setMask(m_skinMask);
    ApplySkinLayout();
    if (m_compact)
        ApplyCompactLayout(size());
    update();
}

void TFormMain::ApplyCompactLayout(const QSize& size) {
    // Too large for the screen at this scale (a small screen, or a large scale factor): the
    // skin's bands give way to a plain frame so that the page area and every button fit.
    const SkinLayout& l = *m_layout;
    const QImage skin = m_skin.toImage();
    const QPoint bandAt(l.buttonBack.x() - 20, l.buttonBack.y() + 12);
    m_compactBand = skin.valid(bandAt) ? skin.pixelColor(bandAt) : QColor(0xEE, 0xF1, 0xF5);
    const int w = size.width();
    const int h = size.height();
    const int margin = 6;
    const int top = 30;
    const int buttonH = m_buttonNext->height();
    const int bottom = h - margin - buttonH;
    m_imageTopLogo->hide();
    m_imageLeftLogo->hide();
    m_imageAd->setGeometry(0, 0, 0, 0);
    m_buttonMin->move(w - margin - m_buttonMin->width() - m_buttonClose->width() - 4, 3);
    m_buttonClose->move(w - margin - m_buttonClose->width(), 3);
    m_labelTitle->move(margin + 2, 4);
    m_labelTitle->setFixedWidth(m_buttonMin->x() - margin - 8);
    // The title now sits on the band's colour: light text on a dark band.
    QPalette titlePalette = m_labelTitle->palette();
    titlePalette.setColor(QPalette::WindowText,
                          m_compactBand.lightness() < 128 ? Qt::white : QColor(0x20, 0x2a, 0x36));
    m_labelTitle->setPalette(titlePalette);
    m_pageControl->setGeometry(margin, top, w - 2 * margin, bottom - top - margin);
    // Help and Log on the left, Back, Next and Exit on the right, as in the skins.
    const int step = m_buttonNext->width() + 4;
    m_buttonHelp->move(margin, bottom);
    m_buttonLog->move(margin + m_buttonHelp->width() + 4, bottom);
    m_buttonExit->move(w - margin - m_buttonExit->width(), bottom);
    m_buttonNext->move(m_buttonExit->x() - step, bottom);
    m_buttonBack->move(m_buttonNext->x() - step, bottom);
}

void TFormMain::ApplySkinLayout() {
    const SkinLayout& l = *m_layout;
    m_imageTopLogo->show();
    m_imageLeftLogo->show();
    m_labelTitle->setPalette(palette());
    m_pageControl->resize(kPageAreaSize);
    m_buttonMin->move(l.buttonMin);
    m_buttonClose->move(l.buttonClose);
    m_buttonMin->setVisible(l.frameButtons);
    m_buttonClose->setVisible(l.frameButtons);
    m_buttonHelp->move(l.buttonHelp);
    m_buttonLog->move(l.buttonLog);
    m_buttonBack->move(l.buttonBack);
    m_buttonNext->move(l.buttonNext);
    m_buttonExit->move(l.buttonExit);
    m_pageControl->move(l.pageControl);
    m_labelTitle->move(l.labelTitle);
    m_labelTitle->setFixedWidth(width() - l.labelTitle.x() - 12);

    QFont titleFont("DejaVu Sans", 11);
    titleFont.setBold(l.boldTitle);
    m_labelTitle->setFont(titleFont);
    if (l.transparentBottom) {
        for (SkinButton* b :
             {m_buttonHelp, m_buttonLog, m_buttonBack, m_buttonNext, m_buttonExit}) {
            b->clearImages();
            b->resize(90, 30);
            b->setCaptionColor(Qt::white, QColor(255, 255, 255, 110));
        }
    }
    // The promotion picture sits in the left panel, above the bottom buttons.
    m_imageAd->setGeometry(12, l.buttonHelp.y() - 160, l.pageControl.x() - 24, 150);
    // Logos: the top one in the top band, the left one in the left panel.
    m_imageTopLogo->move(12, 6);
    m_imageLeftLogo->move(12, l.pageControl.y() + 6);
}

void TFormMain::CheckEdition() {
    // Two sibling editions ship without the Help and Log buttons.
    const QString& title = ApplicationTitle();
    if (title == QLatin1String("Quillet Tone") || title == QLatin1String("Quillet Grab")) {
        m_buttonHelp->hide();
        m_buttonLog->hide();
    }
}

void TFormMain::ComputeAppDataFolder() {
    m_appDataFolder = ApplicationDataFolder(m_context.appDataBase, ApplicationTitle());
}

void TFormMain::SetDefaultFolders() {
    TSettings& s = Settings();
    s.lastOpenDir = m_context.documentsDir;
    s.outputFileDir = m_context.documentsDir;
    s.outputURLDir = m_context.documentsDir;
}

void TFormMain::SetSettingsDefaults() {
    // Everything but the folders and the output choice, which are already set.
    TSettings& s = Settings();
    TSettings fresh;
    fresh.lastOpenDir = s.lastOpenDir;
    fresh.outputFileDir = s.outputFileDir;
    fresh.outputURLDir = s.outputURLDir;
    fresh.outputFormatClass = s.outputFormatClass;
    fresh.outputAudioFormat = s.outputAudioFormat;
    fresh.outputVideoFormat = s.outputVideoFormat;
    fresh.outputDeviceFormat = s.outputDeviceFormat;
    s = fresh;
}

QString TFormMain::LoadUserSettings() {
    QString error;
    m_settingsExisted = LoadSettings(settingsPath(), Settings(), &error);
    if (!error.isEmpty())
        m_context.dialogs->error(error);
    if (!m_settingsExisted) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
    return error;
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
    // "lib" beside the program, then "../lib", each before the system's own libraries.
    m_mediaLoaded = m_encoder->LibrariesLoaded() ||
                    m_encoder->LoadLibraries(m_context.exeDir + "lib") ||
                    m_encoder->LoadLibraries(m_context.exeDir + "../lib");
    if (!m_mediaLoaded)
        AppendLog(m_encoder->LastErrorText());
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

void TFormMain::ChooseFirstPage() {
    // The page area has no tabs: pages change only under the wizard's control.
    m_wizard->GoToFirstPage();
}

void TFormMain::CreateScriptHost() {
    m_script = CreateMainScriptHost(
        this, winId(), [this](const QString& text) { emit scriptOutput(text); },
        [this](quint32 line, const QString& description) {
            m_context.dialogs->error(ScriptErrorMessage(line, description));
        });
    m_download->SetClipboardHasText(m_clipboardHasText);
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
        connect(handle, &QWindow::screenChanged, this, [this] { LayoutForScreen(); });
    }
    // The promotion fetch and the updater start are posted once, after the first show.
    m_promotion->ScheduleStart();
}

void TFormMain::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_compact) {
        p.fillRect(rect(), m_compactBand);
        p.setPen(m_compactBand.darker(160));
        p.drawRect(rect().adjusted(0, 0, -1, -1));
        p.fillRect(m_pageControl->geometry(), Qt::white);
        return;
    }
    if (!m_skinPicture.isNull()) {
        p.drawPixmap(0, 0, m_skinPicture);
        return;
    }
    // Without a skin the window still gets a plain, readable frame.
    p.fillRect(rect(), QColor(0xEE, 0xF1, 0xF5));
    p.setPen(QColor(0x8A, 0x93, 0x9E));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.fillRect(m_pageControl->geometry(), Qt::white);
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    // The "Open folder" links open with Enter or Space as well as with a click.
    if (event->type() == QEvent::KeyPress &&
        (watched == m_pages.labelOpenFolder || watched == m_pages.labelURLOpenFolder)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
            key->key() == Qt::Key_Space) {
            OpenOrReport(*m_context.dialogs, watched == m_pages.labelOpenFolder
                                                 ? Settings().outputFileDir
                                                 : Settings().outputURLDir);
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton &&
            (watched == m_imageTopLogo || watched == m_imageLeftLogo ||
             (m_compact && watched == m_labelTitle))) {
            // The logos are the window's handles: the window follows the mouse.
            if (QWindow* w = windowHandle())
                w->startSystemMove();
            return true;
        }
        if (watched == m_pages.labelOpenFolder) {
            OpenOrReport(*m_context.dialogs, Settings().outputFileDir);
            return true;
        }
        if (watched == m_pages.labelURLOpenFolder) {
            OpenOrReport(*m_context.dialogs, Settings().outputURLDir);
            return true;
        }
        if (watched == m_imageDownloadVideo || watched == m_imageConvertVideo) {
            QRadioButton* radio = watched == m_imageDownloadVideo ? m_radioButtonDownloadVideo
                                                                  : m_radioButtonConvertVideo;
            radio->setChecked(true);
            radio->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFormMain::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // A running conversion or download is not dropped without the question its Cancel
    // asks, whichever way the close was asked for (close box, window manager, Alt+F4).
    if (!m_wizard->ConfirmClose()) {
        event->ignore();
        return;
    }
    // 1. Promotion transfers settle first; they may keep the window open.
    if (closeGuard && !closeGuard()) {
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
    // 5. The writes stop at the first failure, which is shown; the window closes anyway.
    QString error;
    const bool ok = SaveSettings(settingsPath(), Settings(), &error) &&
                    SaveWindowPlacement(settingsPath(), "Form", this, &error) &&
                    (!m_log || SaveWindowPlacement(settingsPath(), "FormLog", m_log, &error));
    if (!ok)
        m_context.dialogs->error(error);
    if (m_log)
        m_log->hide();
    event->accept();
}

// ---- Wizard host -------------------------------------------------------------------

WizardPage TFormMain::currentPage() const {
    return static_cast<WizardPage>(m_pageControl->currentIndex());
}

void TFormMain::showPage(WizardPage page) {
    m_pageControl->setCurrentIndex(static_cast<int>(page));
    focusPageContent();
}

void TFormMain::orderFocusChain() {
    const QList<QWidget*> buttons = {m_buttonHelp, m_buttonLog, m_buttonBack, m_buttonNext,
                                     m_buttonExit};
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
    QWidget* page = m_pageControl->currentWidget();
    if (!page)
        return;
    QWidget* target = nullptr;
    if (page == m_tabSheetMode) {
        target = m_radioButtonConvertVideo->isChecked() ? m_radioButtonConvertVideo
                                                        : m_radioButtonDownloadVideo;
    } else {
        for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
            // A page's own push buttons and links are not started on: Enter there would press
            // them instead of the page's forward action.
            if (page->isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
                (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
                !qobject_cast<QPushButton*>(w) && !qobject_cast<QLabel*>(w)) {
                target = w;
                break;
            }
        }
    }
    if (!target)
        target = m_buttonNext->isEnabled() ? static_cast<QWidget*>(m_buttonNext) : m_buttonExit;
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
    QFont titleFont = m_labelTitle->font();
    titleFont.setPointSize(11);
    while (titleFont.pointSize() > 8 &&
           QFontMetrics(titleFont).horizontalAdvance(c.title) > m_labelTitle->width())
        titleFont.setPointSize(titleFont.pointSize() - 1);
    m_labelTitle->setFont(titleFont);
    m_labelTitle->setText(c.title);
    m_actionBack->setText("Back");
    m_actionBack->setEnabled(c.backEnabled);
    m_actionNext->setText(c.nextCaption);
    m_actionNext->setEnabled(c.nextEnabled);
    m_actionExit->setText(c.exitCaption);
    m_actionExit->setEnabled(true);
    // Buttons follow their actions even when a caption did not change.
    m_buttonBack->setText(m_actionBack->text());
    m_buttonBack->setEnabled(c.backEnabled);
    m_buttonNext->setText(c.nextCaption);
    m_buttonNext->setEnabled(c.nextEnabled);
    m_buttonExit->setText(c.exitCaption);
    m_buttonExit->setEnabled(true);
}

bool TFormMain::downloadChosen() const {
    return m_radioButtonDownloadVideo->isChecked();
}

int TFormMain::fileCount() const {
    return m_fileList->fileCount();
}

void TFormMain::clearFileList() {
    m_fileList->ActionClearExecute();
}

int TFormMain::urlCount() const {
    return m_pages.listViewInputURL->topLevelItemCount();
}

void TFormMain::clearUrlList() {
    m_pages.listViewInputURL->clear();
}

void TFormMain::clearConvertedList() {
    m_pages.listViewConverting->clear();
}

void TFormMain::clearDownloadList() {
    m_pages.listViewURLDownload->clear();
}

void TFormMain::clearDownloadedFiles() {
    m_download->ClearDownloadedFiles();
}

void TFormMain::restoreOutputChoice() {
    m_pages.editOutputDir->setText(Settings().outputFileDir);
    QComboBox* jobs = m_pages.comboBoxSimultaneous;
    jobs->setCurrentIndex(std::clamp(Settings().simultaneousConversions, 0, jobs->count() - 1));
    emit outputChoiceRestoring();
}

void TFormMain::storeOutputChoice() {
    Settings().outputFileDir = WithTrailingSeparator(m_pages.editOutputDir->text());
    Settings().simultaneousConversions = std::max(m_pages.comboBoxSimultaneous->currentIndex(), 0);
    emit outputChoiceStoring();
}

void TFormMain::restoreDownloadPage() {
    const TSettings& s = Settings();
    m_pages.editURLOutput->setText(s.outputURLDir);
    m_pages.checkBoxYouTubeQuality->setChecked(s.preferYouTubeQuality);
    m_pages.buttonYouTubeQualityConfig->setEnabled(s.preferYouTubeQuality);
    emit downloadPageRestoring();
}

void TFormMain::storeDownloadPage() {
    TSettings& s = Settings();
    s.outputURLDir = WithTrailingSeparator(m_pages.editURLOutput->text());
    s.preferYouTubeQuality = m_pages.checkBoxYouTubeQuality->isChecked();
    emit downloadPageStoring();
}

QString TFormMain::outputFileDir() const {
    return Settings().outputFileDir;
}

QString TFormMain::outputUrlDir() const {
    return Settings().outputURLDir;
}

void TFormMain::processPendingEvents() {
    QCoreApplication::processEvents();
}

void TFormMain::setCompletionCheckBoxes() {
    m_pages.checkBoxPlayASound->setChecked(Settings().playASoundWhenFinished);
    m_pages.checkBoxShutdown->setChecked(Settings().shutDownWhenFinished);
}

void TFormMain::postBeginConversion() {
    // Posted so that the progress page paints before the run starts.
    QMetaObject::invokeMethod(this, &TFormMain::conversionRequested, Qt::QueuedConnection);
}

void TFormMain::cancelConversion() {
    emit conversionCancelRequested();
}

void TFormMain::beginDownload() {
    m_indicators->Started();
    emit downloadRequested();
}

void TFormMain::cancelDownload() {
    emit downloadCancelRequested();
}

void TFormMain::closeWindow() {
    close();
}

namespace {

void ShowFailures(QTreeWidget* list, const TRunFailures& failures) {
    list->clear();
    for (const TRunFailure& f : failures) {
        auto* item = new QTreeWidgetItem(list, QStringList{f.item, f.reason});
        // The columns may cut long paths and reasons; the whole text is one hover away.
        item->setToolTip(0, f.item);
        item->setToolTip(1, f.reason);
    }
    list->setVisible(!failures.isEmpty());
}

} // namespace

void TFormMain::ShowConversionSummary(int total, int succeeded, const QStringList& errors,
                                      const TRunFailures& failures) {
    ShowFailures(m_pages.listViewFailures, failures);
    showPage(WizardPage::ConvertSummary);
    m_pages.memoErrorLog->setPlainText(errors.join('\n'));
    m_pages.memoErrorLog->setVisible(!errors.isEmpty());
    UpdatePageCaptions();
    // Cancelled files are not failures: the failed count leaves them out and the first line
    // says that the run was cancelled and how many files it left unconverted.
    const TRunCounters run = m_progressPage ? m_progressPage->run().counters() : TRunCounters();
    const int cancelled = run.cancelledRun ? std::min(run.cancelled, total - succeeded) : 0;
    const QString title = ApplicationTitle();
    m_labelFinishTitle1->setText(
        run.cancelledRun
            ? QStringLiteral("%1: the conversion was cancelled; %2 of %3 files were not converted.")
                  .arg(title)
                  .arg(cancelled)
                  .arg(total)
            : QStringLiteral("%1 has finished the conversion.").arg(title));
    m_pages.labelTotalFiles->setText(QString::number(total));
    m_pages.labelSuccessed->setText(QString::number(succeeded));
    m_pages.labelFailed->setText(QString::number(std::max(total - succeeded - cancelled, 0)));
}

void TFormMain::FinishConversionRun(int total, int succeeded, const QStringList& errors) {
    // Told before the completion actions: the shutdown countdown may hold the window.
    m_indicators->Finished(
        QStringLiteral("%1 has finished the conversion.").arg(ApplicationTitle()),
        QStringLiteral("Files: %1, converted: %2, failed: %3")
            .arg(total)
            .arg(succeeded)
            .arg(total - succeeded));
    const TSettings& s = Settings();
    // A run that could queue nothing did no work to switch the computer off after (a join
    // run still counts its one output as a file).
    const bool queued = m_progressPage && m_progressPage->run().queuedTasks() > 0;
    m_completion->RunCompletionActions(s.playASoundWhenFinished, s.shutDownWhenFinished && queued,
                                       total, succeeded);
    ShowConversionSummary(total, succeeded, errors,
                          m_progressPage ? m_progressPage->run().failures() : TRunFailures{});
}

void TFormMain::ShowDownloadSummary(int total, int succeeded, const TRunFailures& failures) {
    ShowFailures(m_pages.listViewURLFailures, failures);
    m_pages.listViewInputURL->clear();
    m_pages.listViewURLDownload->clear();
    for (QLabel* l : {m_pages.labelURLCurrentFile, m_pages.labelURLStatus, m_pages.labelSpeed,
                      m_pages.labelURLElapsedTime, m_pages.labelURLTimeLeft, m_pages.labelQuality})
        l->setText("...");
    m_pages.progressBarDownload->setValue(0);
    m_pages.labelProgressBarDownload->setText("0%");
    showPage(WizardPage::DownloadSummary);
    UpdatePageCaptions();
    m_pages.labelURLTotal->setText(QString::number(total));
    m_pages.labelURLSuccessed->setText(QString::number(succeeded));
    m_pages.labelURLFailed->setText(QString::number(total - succeeded));
}

} // namespace quillet

#include "FormMain.h"

#include "Branding.h"
#include "Dialogs.h"
#include "FormLog.h"
#include "Paths.h"
#include "Settings.h"
#include "SkinButton.h"
#include "WindowPlacement.h"
#include "WizardPages.h"

#include <QBitmap>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWindow>

namespace quillet {

namespace {

const QColor kMagenta(255, 0, 255);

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

TFormMain::TFormMain(const AppContext& context, TFormLog* log, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), m_context(context), m_log(log),
      m_layout(&SkinLayoutFor(0)) {
    setObjectName("FormMain");
    setFixedSize(kDesignWindowSize);
    buildControls();

    // The creation sequence. Its order matters: branding decides the skin and the
    // defaults that the settings file may then override.
    ApplyBranding();
    CheckEdition();
    ComputeAppDataFolder();
    SetDefaultFolders();
    SetSettingsDefaults();
    LoadUserSettings();
    // Input grid and thumbnail list, preset lists, dropped files and the "Add
    // File(s)..." dialog join here with the conversion pages.
    QString error;
    if (!RestoreWindowPlacement(settingsPath(), "Form", this, &error))
        m_context.dialogs->error(error);
    // Page captions follow the first page below. Media libraries, the clipboard
    // subscription and the script host join here with their subsystems.
    ChooseFirstPage();
    // The start-up call runs once the creation and the first layout have finished.
    QMetaObject::invokeMethod(this, &TFormMain::StartupMessage, Qt::QueuedConnection);
}

TFormMain::~TFormMain() = default;

QString TFormMain::settingsPath() const {
    return WithTrailingSeparator(m_appDataFolder) + QString::fromLatin1(kSettingsFileName);
}

QString TFormMain::imageFolder() const {
    return WithTrailingSeparator(m_context.exeDir + "sounds/" + Branding().resFolder);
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
    m_imageLeftLogo->setCursor(Qt::SizeAllCursor);

    m_labelTitle = new QLabel(this);
    m_labelTitle->setObjectName("LabelTitle");
    m_labelTitle->setFixedWidth(730);
    m_labelTitle->setWordWrap(false);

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
    m_labelFinishTitle2 = summaryLabel(
        m_tabSheetStep4, "LabelFinishTitle2",
        "To convert other files, click \"Finish\". Click \"Exit\" to quit %s.", 56);
    m_labelFinishedDownloading1 = summaryLabel(m_tabSheetStep7, "LabelFinishedDownloading1",
                                               "%s has finished the downloading.", 16);
    m_labelFinishedDownloading2 = summaryLabel(
        m_tabSheetStep7, "LabelFinishedDownloading2",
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
    m_buttonHelp = makeButton("ButtonHelp", "Help");
    m_buttonLog = makeButton("ButtonLog", "Log");
    m_buttonBack = makeButton("ButtonBack", "Back");
    m_buttonNext = makeButton("ButtonNext", "Next");
    m_buttonExit = makeButton("ButtonExit", "Exit");
    connect(m_buttonMin, &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(m_buttonClose, &QAbstractButton::clicked, this, &QWidget::close);
    connect(m_buttonLog, &QAbstractButton::clicked, this, [this] {
        if (m_log) {
            m_log->show();
            m_log->raise();
        }
    });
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
    for (QLabel* label : {m_labelFinishTitle1, m_labelFinishTitle2, m_labelFinishedDownloading1,
                          m_labelFinishedDownloading2})
        label->setText(label->text().replace("%s", title));

    QString error;
    const auto ini = ReadBrandingFile(m_context.exeDir + QString::fromLatin1(kBrandingFileName),
                                      &error);
    TBranding& b = Branding();
    b = ini ? ParseBranding(*ini) : TBranding{};
    b.name = title;
    if (!ini)
        b.configurationErrors.prepend(error);
    m_layout = &SkinLayoutFor(b.skin);

    QStringList missing;
    LoadSkinImages(&missing);
    ApplySkinLayout();
    // Format buttons follow the 25 format switches with the output page.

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
    QPixmap pixmap(path);
    if (pixmap.isNull())
        *missing << path;
    return pixmap;
}

void TFormMain::LoadSkinImages(QStringList* missing) {
    m_imageTopLogo->setPixmap(loadSkinImage("toplogo.png", missing));
    m_imageLeftLogo->setPixmap(loadSkinImage("leftlogo.png", missing));
    m_imageDownloadVideo->setPixmap(loadSkinImage("downloadyoutube.png", missing));
    m_imageConvertVideo->setPixmap(loadSkinImage("youtubeconvert.png", missing));
    m_imageTopLogo->adjustSize();
    m_imageLeftLogo->adjustSize();

    m_skin = loadSkinImage("main.bmp", missing);
    if (!m_skin.isNull()) {
        setFixedSize(m_skin.size());
        const QImage img = m_skin.toImage();
        setMask(QBitmap::fromImage(img.createMaskFromColor(kMagenta.rgb(), Qt::MaskInColor)));
    } else {
        setFixedSize(kDesignWindowSize);
        clearMask();
    }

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

void TFormMain::ApplySkinLayout() {
    const SkinLayout& l = *m_layout;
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

void TFormMain::LoadUserSettings() {
    QString error;
    m_settingsExisted = LoadSettings(settingsPath(), Settings(), &error);
    if (!error.isEmpty())
        m_context.dialogs->error(error);
    if (!m_settingsExisted) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
        move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
}

void TFormMain::ChooseFirstPage() {
    const bool download = Branding().download;
    m_pageControl->setCurrentWidget(download ? m_tabSheetMode : m_tabSheetStep1);
    const auto page = static_cast<WizardPage>(m_pageControl->currentIndex());
    const PageCaptions c = CaptionsFor(page, download, Branding().merge, ApplicationTitle());
    m_labelTitle->setText(c.title);
    m_buttonBack->setEnabled(c.backEnabled);
    m_buttonNext->setText(c.nextCaption);
    m_buttonNext->setEnabled(c.nextEnabled);
    m_buttonExit->setText(c.exitCaption);
}

void TFormMain::StartupMessage() {
    show();
    raise();
    activateWindow();
}

void TFormMain::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!m_skin.isNull()) {
        p.drawPixmap(0, 0, m_skin);
        return;
    }
    // Without a skin the window still gets a plain, readable frame.
    p.fillRect(rect(), QColor(0xEE, 0xF1, 0xF5));
    p.setPen(QColor(0x8A, 0x93, 0x9E));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.fillRect(QRect(m_pageControl->pos(), kPageAreaSize), Qt::white);
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton &&
            (watched == m_imageTopLogo || watched == m_imageLeftLogo)) {
            // The logos are the window's handles: the window follows the mouse.
            if (QWindow* w = windowHandle())
                w->startSystemMove();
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
    // The writes stop at the first failure, which is shown; the window closes anyway.
    QString error;
    const bool ok = SaveSettings(settingsPath(), Settings(), &error) &&
                    SaveWindowPlacement(settingsPath(), "Form", this, &error) &&
                    (!m_log || SaveWindowPlacement(settingsPath(), "FormLog", m_log, &error));
    if (!ok)
        m_context.dialogs->error(error);
    if (m_log)
        m_log->close();
    event->accept();
}

} // namespace quillet

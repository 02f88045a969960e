#include "SkinFrame.h"

#include "PageParts.h"
#include "SkinButton.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>
#include <array>
#include <tuple>

namespace quillet {

namespace {

const QColor kMagenta(255, 0, 255);

} // namespace

SkinFrame::SkinFrame(QWidget* window, QWidget* pageArea)
    : QObject(window), m_window(window), m_pageArea(pageArea), m_layout(&SkinLayoutFor(0)) {
    m_topLogo = PictureLabel(window, "ImageTopLogo");
    m_leftLogo = PictureLabel(window, "ImageLeftLogo");
    m_topLogo->installEventFilter(this);
    m_leftLogo->installEventFilter(this);
    m_topLogo->setCursor(Qt::SizeAllCursor);
    m_ad = PictureLabel(window, "ImageAd");
    // Its hint is the tooltip, which screen readers read as the description.
    m_ad->setAccessibleName("Promotion");
    m_ad->hide();
    m_leftLogo->setCursor(Qt::SizeAllCursor);

    m_title = Named(new QLabel(window), "LabelTitle");
    m_title->setFixedWidth(730);
    m_title->setWordWrap(false);
    // Without the logos (compact layout) the title is the window's handle.
    m_title->installEventFilter(this);

    auto button = [window](const char* name, const QString& caption) {
        auto* b = Named(new SkinButton(window), name);
        b->setText(caption);
        return b;
    };
    m_min = button("ButtonMin", QString());
    m_close = button("ButtonClose", QString());
    m_min->setToolTip("Minimize");
    m_close->setToolTip("Close");
    // Their signs are painted into the skin's pictures; screen readers need the words.
    m_min->setAccessibleName("Minimise");
    m_close->setAccessibleName("Close");
    // The frame buttons are for the mouse: the focus belongs to the page and the wizard.
    m_min->setFocusPolicy(Qt::NoFocus);
    m_close->setFocusPolicy(Qt::NoFocus);
    const std::tuple<SkinButton**, const char*, const char*> bottom[] = {
        {&m_help, "ButtonHelp", "Help"},
        {&m_log, "ButtonLog", "Log"},
        {&m_back, "ButtonBack", "Back"},
        {&m_next, "ButtonNext", "Next"},
        {&m_exit, "ButtonExit", "Exit"}};
    for (auto [slot, name, caption] : bottom)
        *slot = button(name, caption);
    // Next carries every page's forward action (Next, Convert, Download, Finish): Enter.
    m_next->setDefaultButton(true);
    connect(m_min, &QAbstractButton::clicked, window, &QWidget::showMinimized);
    connect(m_close, &QAbstractButton::clicked, window, &QWidget::close);
}

void SkinFrame::SetApplicationTitle(const QString& title) {
    m_topLogo->setAccessibleName(QStringLiteral("%1 logo").arg(title));
    m_leftLogo->setAccessibleName(QStringLiteral("%1 logo").arg(title));
    // Texts that carry the branding's name are shown as written, never as markup.
    m_title->setTextFormat(Qt::PlainText);
}

QPixmap SkinFrame::LoadPicture(const QString& file, QStringList* missing) const {
    const QString path = m_folder + file;
    // On a screen scaled above 100 % a picture with twice the pixels ("name@2x.ext") is
    // drawn instead when the skin has one, so that it stays sharp.
    const QPixmap large = LoadPicture2x(file, QSize());
    if (!large.isNull())
        return large;
    QPixmap pixmap(path);
    if (pixmap.isNull())
        *missing << path;
    return pixmap;
}

QPixmap SkinFrame::LoadPicture2x(const QString& file, const QSize& normalSize) const {
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const int dot = file.lastIndexOf(QLatin1Char('.'));
    if (dpr <= 1.0 || dot <= 0)
        return {};
    // The same type first; a large background may come as PNG beside a BMP.
    const QString stem = m_folder + file.left(dot) + QStringLiteral("@2x");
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

void SkinFrame::LoadSkin(const QString& folder, const SkinLayout& layout, QStringList* missing) {
    m_folder = folder;
    m_layout = &layout;
    m_topLogo->setPixmap(LoadPicture("toplogo.png", missing));
    m_leftLogo->setPixmap(LoadPicture("leftlogo.png", missing));
    m_topLogo->adjustSize();
    m_leftLogo->adjustSize();

    // The window's outline, size and layout come from the normal picture; a sharper one is
    // only drawn.
    m_skin = QPixmap(m_folder + QStringLiteral("main.bmp"));
    if (m_skin.isNull())
        *missing << m_folder + QStringLiteral("main.bmp");
    m_skinMask = m_skin.isNull() ? QBitmap()
                                 : QBitmap::fromImage(m_skin.toImage().createMaskFromColor(
                                       kMagenta.rgb(), Qt::MaskInColor));
    m_skinPicture = m_skin.isNull() ? QPixmap() : LoadPicture2x("main.bmp", m_skin.size());
    if (m_skinPicture.isNull())
        m_skinPicture = m_skin;

    auto states = [&](const QString& stem, int count) {
        std::array<QPixmap, 4> images;
        for (int i = 0; i < count; ++i)
            images[static_cast<size_t>(i)] =
                LoadPicture(QStringLiteral("%1_%2.bmp").arg(stem).arg(i + 1), missing);
        return images;
    };
    m_min->setImages(states("min", 3));
    m_close->setImages(states("close", 3));
    const auto bottom = states("bottom", 4);
    for (SkinButton* b : bottomButtons()) {
        b->setImages(bottom);
        if (bottom[0].isNull())
            b->resize(90, 30);
    }
    if (m_min->size().isEmpty() || m_skin.isNull()) {
        m_min->resize(24, 24);
        m_close->resize(24, 24);
    }
}

void SkinFrame::LayoutForScreen() {
    const QSize full =
        m_skin.isNull() ? kDesignWindowSize : m_skin.deviceIndependentSize().toSize();
    const QScreen* screen =
        m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(), full);
    m_compact = full.width() > area.width() || full.height() > area.height();
    m_window->setFixedSize(m_compact ? full.boundedTo(area.size()) : full);
    if (m_compact || m_skinMask.isNull())
        m_window->clearMask();
    else
        m_window->setMask(m_skinMask);
    ApplySkinLayout();
    if (m_compact)
        ApplyCompactLayout(m_window->size());
    m_window->update();
}

void SkinFrame::ApplyCompactLayout(const QSize& size) {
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
    const int buttonH = m_next->height();
    const int bottom = h - margin - buttonH;
    m_topLogo->hide();
    m_leftLogo->hide();
    m_ad->setGeometry(0, 0, 0, 0);
    m_min->move(w - margin - m_min->width() - m_close->width() - 4, 3);
    m_close->move(w - margin - m_close->width(), 3);
    m_title->move(margin + 2, 4);
    m_title->setFixedWidth(m_min->x() - margin - 8);
    // The title now sits on the band's colour: light text on a dark band.
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText,
                          m_compactBand.lightness() < 128 ? Qt::white : QColor(0x20, 0x2a, 0x36));
    m_title->setPalette(titlePalette);
    m_pageArea->setGeometry(margin, top, w - 2 * margin, bottom - top - margin);
    // Help and Log on the left, Back, Next and Exit on the right, as in the skins.
    const int step = m_next->width() + 4;
    m_help->move(margin, bottom);
    m_log->move(margin + m_help->width() + 4, bottom);
    m_exit->move(w - margin - m_exit->width(), bottom);
    m_next->move(m_exit->x() - step, bottom);
    m_back->move(m_next->x() - step, bottom);
}

void SkinFrame::ApplySkinLayout() {
    const SkinLayout& l = *m_layout;
    m_topLogo->show();
    m_leftLogo->show();
    m_title->setPalette(m_window->palette());
    m_pageArea->resize(kPageAreaSize);
    m_min->move(l.buttonMin);
    m_close->move(l.buttonClose);
    m_min->setVisible(l.frameButtons);
    m_close->setVisible(l.frameButtons);
    m_help->move(l.buttonHelp);
    m_log->move(l.buttonLog);
    m_back->move(l.buttonBack);
    m_next->move(l.buttonNext);
    m_exit->move(l.buttonExit);
    m_pageArea->move(l.pageControl);
    m_title->move(l.labelTitle);
    m_title->setFixedWidth(m_window->width() - l.labelTitle.x() - 12);

    QFont titleFont("DejaVu Sans", 11);
    titleFont.setBold(l.boldTitle);
    m_title->setFont(titleFont);
    if (l.transparentBottom) {
        for (SkinButton* b : bottomButtons()) {
            b->clearImages();
            b->resize(90, 30);
            b->setCaptionColor(Qt::white, QColor(255, 255, 255, 110));
        }
    }
    // The promotion picture sits in the left panel, above the bottom buttons.
    m_ad->setGeometry(12, l.buttonHelp.y() - 160, l.pageControl.x() - 24, 150);
    // Logos: the top one in the top band, the left one in the left panel.
    m_topLogo->move(12, 6);
    m_leftLogo->move(12, l.pageControl.y() + 6);
}

void SkinFrame::Paint(QPainter& p) const {
    const QRect rect = m_window->rect();
    if (m_compact) {
        p.fillRect(rect, m_compactBand);
        p.setPen(m_compactBand.darker(160));
        p.drawRect(rect.adjusted(0, 0, -1, -1));
        p.fillRect(m_pageArea->geometry(), Qt::white);
        return;
    }
    if (!m_skinPicture.isNull()) {
        p.drawPixmap(0, 0, m_skinPicture);
        return;
    }
    // Without a skin the window still gets a plain, readable frame.
    p.fillRect(rect, QColor(0xEE, 0xF1, 0xF5));
    p.setPen(QColor(0x8A, 0x93, 0x9E));
    p.drawRect(rect.adjusted(0, 0, -1, -1));
    p.fillRect(m_pageArea->geometry(), Qt::white);
}

QPoint SkinFrame::HelpMenuPosition() const {
    return {m_help->x() + m_window->x() + m_layout->helpMenuOffset,
            m_help->y() + m_window->y() + m_help->height()};
}

bool SkinFrame::eventFilter(QObject* watched, QEvent* event) {
    // The logos are the window's handles (the title too in the compact layout): the window
    // follows the mouse.
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        (watched == m_topLogo || watched == m_leftLogo || (m_compact && watched == m_title))) {
        if (QWindow* w = m_window->windowHandle())
            w->startSystemMove();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillet

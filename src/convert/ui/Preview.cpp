#include "Preview.h"

#include "ProbeItem.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <algorithm>

namespace quillet {

QPoint PlaceBeside(const QRect& owner, const QSize& size, const QRect& available) {
    constexpr int gap = 8;
    const QPoint right(owner.right() + 1 + gap, owner.top());
    const QPoint candidates[] = {
        right,
        {owner.left() - gap - size.width(), owner.top()},
        {owner.left(), owner.bottom() + 1 + gap},
        {owner.left(), owner.top() - gap - size.height()},
    };
    for (const QPoint& at : candidates)
        if (available.contains(QRect(at, size)))
            return at;
    // No free side: keep it on the screen, as near to the right side as it goes.
    const int x = std::clamp(right.x(), available.left(),
                             std::max(available.left(), available.right() + 1 - size.width()));
    const int y = std::clamp(right.y(), available.top(),
                             std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

namespace {
const QColor kEdge(0x3a, 0x44, 0x50);
} // namespace

TFormPreview::TFormPreview(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("FormPreview");
    // The title is the picture's time: screen readers name the window by what it is.
    setAccessibleName(tr("Preview"));
    setAccessibleDescription(tr("Pictures of the file being converted"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_caption = new QLabel(this);
    m_caption->setObjectName("LabelPreviewCaption");
    m_caption->setTextFormat(Qt::PlainText);
    // Clicks on the caption reach the window, which starts the drag.
    m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    QPalette captionPalette = m_caption->palette();
    captionPalette.setColor(QPalette::WindowText, Qt::white);
    m_caption->setPalette(captionPalette);
    m_close = new QToolButton(this);
    m_close->setObjectName("ButtonPreviewClose");
    m_close->setText(QStringLiteral("\u00D7"));
    m_close->setToolTip(tr("Close"));
    m_close->setAccessibleName(tr("Close"));
    m_close->setAutoRaise(true);
    m_close->setFocusPolicy(Qt::NoFocus);
    m_close->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; padding: 0; }"
                                          "QToolButton:hover { background: #e04a4f; }"
                                          "QToolButton:pressed { background: #b53339; }"));
    connect(m_close, &QToolButton::clicked, this, &QWidget::close);
}

void TFormPreview::resizeEvent(QResizeEvent*) {
    const int box = kTitle - 2;
    m_close->setGeometry(width() - kFrame - box, kFrame, box, box);
    m_caption->setGeometry(kFrame + 4, kFrame, std::max(0, m_close->x() - kFrame - 8), box);
}

void TFormPreview::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

QString TFormPreview::CaptionFor(int64_t timeUs) {
    return timeUs < 0 ? QStringLiteral("N/A") : FormatDuration(timeUs);
}

void TFormPreview::ShowPicture(int taskIndex, const TPreviewPicture& picture) {
    if (taskIndex == m_closedTask || picture.Width <= 0 || picture.Height <= 0 ||
        picture.Bits.size() < static_cast<qsizetype>(picture.Stride) * picture.Height)
        return;
    m_task = taskIndex;
    const QImage view(reinterpret_cast<const uchar*>(picture.Bits.constData()), picture.Width,
                      picture.Height, picture.Stride, QImage::Format_RGB888);
    m_image = view.rgbSwapped(); // blue, green, red bytes
    setWindowTitle(CaptionFor(picture.Time));
    m_caption->setText(windowTitle());

    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QScreen* screen =
        owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
    // The picture at its own size, or smaller (same shape) where the screen has less room;
    // the window is at least wide enough for its caption and close box.
    const QSize chrome(2 * kFrame, 2 * kFrame + kTitle);
    m_shown = m_image.size();
    if (m_shown.width() > area.width() - chrome.width() ||
        m_shown.height() > area.height() - chrome.height())
        m_shown.scale((area.size() - chrome).expandedTo(QSize(1, 1)), Qt::KeepAspectRatio);
    const int captionRoom =
        m_caption->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00.000"));
    const int minWidth = 2 * kFrame + 4 + captionRoom + 8 + (kTitle - 2);
    const QSize framed(std::max(m_shown.width() + chrome.width(), minWidth),
                       m_shown.height() + chrome.height());
    if (size() != framed)
        setFixedSize(framed);
    if (!isVisible()) {
        // Each time it opens: beside the main window, on that window's screen. Placed once
        // shown, when the size of its frame is known.
        show();
        const QRect ownerRect = owner ? owner->frameGeometry() : QRect(area.center(), QSize(1, 1));
        move(PlaceBeside(ownerRect, frameGeometry().size(), area));
    }
    update();
}

void TFormPreview::Reset() {
    m_closedTask = -1;
    m_task = -1;
    m_resetting = true;
    close();
    m_resetting = false;
}

void TFormPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), kEdge);
    const QRect content = rect().adjusted(kFrame, kFrame + kTitle, -kFrame, -kFrame);
    if (m_image.isNull()) {
        p.fillRect(content, Qt::black);
        return;
    }
    // Centred where the window is wider than the picture.
    QRect picture(QPoint(), m_shown.boundedTo(content.size()));
    picture.moveCenter(content.center());
    p.fillRect(content, Qt::black);
    p.setRenderHint(QPainter::SmoothPixmapTransform, picture.size() != m_image.size());
    p.drawImage(picture, m_image);
}

void TFormPreview::mousePressEvent(QMouseEvent* event) {
    // A click on the title strip or the picture drags the window.
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
}

void TFormPreview::closeEvent(QCloseEvent* event) {
    const bool byUser = !m_resetting && isVisible();
    if (!m_resetting)
        m_closedTask = m_task;
    event->accept();
    if (byUser)
        emit closedByUser();
}

} // namespace quillet

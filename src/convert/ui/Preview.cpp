#include "Preview.h"

#include "ProbeItem.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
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

TFormPreview::TFormPreview(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint) {
    setObjectName("FormPreview");
    setAttribute(Qt::WA_OpaquePaintEvent);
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
    const QSize framed = m_image.size() + QSize(2 * kFrame, 2 * kFrame);
    if (size() != framed)
        setFixedSize(framed);
    if (!isVisible()) {
        // Each time it opens: beside the main window, on that window's screen. Placed once
        // shown, when the size of its frame is known.
        show();
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        const QScreen* screen =
            owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            const QRect ownerRect =
                owner ? owner->frameGeometry() : QRect(area.center(), QSize(1, 1));
            move(PlaceBeside(ownerRect, frameGeometry().size(), area));
        }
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
    p.fillRect(rect(), QColor(0x3a, 0x44, 0x50));
    const QRect picture = rect().adjusted(kFrame, kFrame, -kFrame, -kFrame);
    if (m_image.isNull())
        p.fillRect(picture, Qt::black);
    else
        p.drawImage(picture, m_image);
}

void TFormPreview::mousePressEvent(QMouseEvent* event) {
    // A click anywhere drags the window.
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

#include "Preview.h"

#include "ProbeItem.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace quillet {

TFormPreview::TFormPreview(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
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
    if (size() != m_image.size())
        setFixedSize(m_image.size());
    if (!m_placed) {
        // Starts centred on the screen; afterwards it stays where the user puts it.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        m_placed = true;
    }
    if (!isVisible())
        show();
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
    if (m_image.isNull())
        p.fillRect(rect(), Qt::black);
    else
        p.drawImage(rect(), m_image);
}

void TFormPreview::mousePressEvent(QMouseEvent* event) {
    // A click anywhere drags the window.
    if (event->button() == Qt::LeftButton && windowHandle())
        windowHandle()->startSystemMove();
}

void TFormPreview::closeEvent(QCloseEvent* event) {
    if (!m_resetting)
        m_closedTask = m_task;
    event->accept();
}

} // namespace quillet

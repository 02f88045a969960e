#include "SkinButton.h"

#include <QKeyEvent>
#include <QPainter>

namespace quillet {

SkinButton::SkinButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void SkinButton::setImages(const std::array<QPixmap, 4>& images) {
    m_images = images;
    if (!m_images[0].isNull())
        resize(m_images[0].deviceIndependentSize().toSize());
    update();
}

void SkinButton::clearImages() {
    m_images = {};
    update();
}

void SkinButton::setCaptionColor(const QColor& normal, const QColor& disabled) {
    m_caption = normal;
    m_captionDisabled = disabled;
    update();
}

void SkinButton::setDefaultButton(bool on) {
    m_default = on;
    update();
}

void SkinButton::keyPressEvent(QKeyEvent* event) {
    // A focused button is pressed by Enter as well as by Space, as desktop users expect.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        if (isEnabled())
            click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize SkinButton::sizeHint() const {
    if (!m_images[0].isNull())
        return m_images[0].deviceIndependentSize().toSize();
    return {90, 30};
}

void SkinButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SkinButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SkinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    int state = 0;
    if (!isEnabled())
        state = 3;
    else if (isDown())
        state = 2;
    else if (m_hover)
        state = 1;

    const QPixmap& img = m_images[static_cast<size_t>(state)];
    if (!img.isNull()) {
        p.drawPixmap(rect(), img);
    } else if (!m_images[0].isNull()) {
        if (state == 3)
            p.setOpacity(0.5);
        p.drawPixmap(rect(), m_images[0]);
        p.setOpacity(1.0);
    } else if (state == 1 || state == 2) {
        // Transparent buttons show a faint highlight so the pointer has feedback.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, state == 2 ? 70 : 40));
        p.drawRoundedRect(rect().adjusted(1, 1, -1, -1), 5, 5);
    }

    if (!text().isEmpty()) {
        p.setPen(isEnabled() ? m_caption : m_captionDisabled);
        QFont f = font();
        f.setBold(f.bold() || m_default);
        p.setFont(f);
        const QRect r = rect().translated(state == 2 ? 1 : 0, state == 2 ? 1 : 0);
        p.drawText(r, Qt::AlignCenter | Qt::TextShowMnemonic, text());
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        QPen pen(m_caption, 1, Qt::DotLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(rect().adjusted(4, 4, -5, -5), 3, 3);
    }
}

} // namespace quillet

#include "SkinButton.h"

#include "SkinButtonGroup.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QPainter>
#include <QRegularExpression>

namespace quillet {

namespace {

// What screen readers see of a skinned button: a push button, or a radio button when it is a
// group's member, named by its accessible name or else its caption, checked when it is.
class SkinButtonAccessible : public QAccessibleWidget {
public:
    explicit SkinButtonAccessible(SkinButton* button)
        : QAccessibleWidget(button, QAccessible::Button) {}

    SkinButton* button() const { return static_cast<SkinButton*>(widget()); }

    QAccessible::Role role() const override {
        return button()->group() ? QAccessible::RadioButton : QAccessible::Button;
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        s.pressed = button()->isDown();
        return s;
    }

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && text.isEmpty()) {
            text = button()->text();
            text.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        }
        return text;
    }

    QStringList actionNames() const override {
        QStringList names;
        if (button()->isEnabled())
            names << (button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override {
        if (!button()->isEnabled())
            return;
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* SkinButtonAccessibility(const QString& key, QObject* object) {
    if (key == QLatin1String(SkinButton::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new SkinButtonAccessible(static_cast<SkinButton*>(object));
    return nullptr;
}

} // namespace

SkinButton::SkinButton(QWidget* parent) : QAbstractButton(parent) {
    static const bool accessible = [] {
        QAccessible::installFactory(&SkinButtonAccessibility);
        return true;
    }();
    Q_UNUSED(accessible);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

SkinButton::~SkinButton() {
    if (m_group)
        m_group->removeButton(this);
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

void SkinButton::nextCheckState() {
    // A group's member is chosen, never unchosen, by a click: the group checks it.
    if (m_group)
        m_group->setCheckedButton(this);
    else
        QAbstractButton::nextCheckState();
}

void SkinButton::keyPressEvent(QKeyEvent* event) {
    // In a group the arrow keys move the focus to the previous or next member, as among
    // radio buttons; Space or Enter then chooses it.
    if (m_group && !(event->modifiers() & ~Qt::KeypadModifier)) {
        int step = 0;
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            step = -1;
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            step = 1;
            break;
        default:
            break;
        }
        if (step != 0) {
            if (SkinButton* next = m_group->neighbour(this, step))
                next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            event->accept();
            return;
        }
    }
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
    else if (isDown() || isChecked())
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
        // A ring of two pixels in the highlight colour, inside the edge so that it is never
        // cut: seen on light and dark pictures alike.
        QPen pen(palette().color(QPalette::Active, QPalette::Highlight), 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 4, 4);
    }
}

} // namespace quillet

/*
 * Keeps a list of SkinButtons that act as one radio group. Adding a member sets its back pointer,
 * makes it checkable and installs this object as its event filter. Every change of membership,
 * checked member, visibility or enablement recomputes the one member that Tab stops at.
 */
#include "SkinButtonGroup.h"

#include "SkinButton.h"

#include <QEvent>

namespace quillet {

namespace {

// isHidden sees only the button's own hide, not a hidden ancestor.
bool Reachable(const SkinButton* b) {
    return !b->isHidden() && b->isEnabled();
}

} // namespace

SkinButtonGroup::SkinButtonGroup(QObject* parent) : QObject(parent) {}

SkinButtonGroup::~SkinButtonGroup() {
    // Clearing each back pointer stops a member's destructor from calling removeButton on this
    // destroyed group.
    for (SkinButton* b : m_buttons) {
        b->removeEventFilter(this);
        b->m_group = nullptr;
    }
}

void SkinButtonGroup::addButton(SkinButton* button) {
    if (!button || m_buttons.contains(button))
        return;
    // A button belongs to one group at a time; null and repeated adds are ignored.
    if (button->m_group)
        button->m_group->removeButton(button);
    button->m_group = this;
    button->setCheckable(true);
    button->installEventFilter(this);
    m_buttons << button;
    updateTabStop();
}

void SkinButtonGroup::removeButton(SkinButton* button) {
    if (!m_buttons.removeOne(button))
        return;
    button->removeEventFilter(this);
    button->m_group = nullptr;
    updateTabStop();
}

void SkinButtonGroup::setCheckedButton(SkinButton* button) {
    for (SkinButton* b : m_buttons) {
        if (b != button)
            b->setChecked(false);
    }
    // A non-member or nullptr leaves every member unchecked.
    if (button && m_buttons.contains(button))
        button->setChecked(true);
    updateTabStop();
}

SkinButton* SkinButtonGroup::checkedButton() const {
    for (SkinButton* b : m_buttons) {
        if (b->isChecked())
            return b;
    }
    return nullptr;
}

SkinButton* SkinButtonGroup::neighbour(const SkinButton* from, int step) const {
    const qsizetype n = m_buttons.size();
    const qsizetype at = m_buttons.indexOf(const_cast<SkinButton*>(from));
    if (at < 0 || n < 2 || step == 0)
        return nullptr;
    const qsizetype dir = step > 0 ? 1 : -1;
    qsizetype i = at;
    // Counts only reachable members. With A, B, C (hidden), D, step 1 from B skips C and gives D,
    // and step -1 from A wraps to D. Coming back round to from first means there are too few
    // others, which gives nullptr.
    for (int left = std::abs(step); left > 0;) {
        i = (i + dir + n) % n;
        if (i == at)
            return nullptr;
        if (Reachable(m_buttons[i]))
            --left;
    }
    return m_buttons[i];
}

bool SkinButtonGroup::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::EnabledChange:
        updateTabStop();
        break;
    default:
        break;
    }
    // Events pass on unconsumed; the filter only watches them.
    return QObject::eventFilter(watched, event);
}

void SkinButtonGroup::updateTabStop() {
    // Tab reaches the checked member (or the first reachable one when none is checked); the
    // others take the focus only from the arrow keys or the mouse.
    SkinButton* stop = checkedButton();
    if (!stop || !Reachable(stop)) {
        stop = nullptr;
        for (SkinButton* b : m_buttons) {
            if (Reachable(b)) {
                stop = b;
                break;
            }
        }
    }
    // With no reachable member every button gets ClickFocus, so Tab skips the group.
    for (SkinButton* b : m_buttons)
        b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

} // namespace quillet

#pragma once

#include <QList>
#include <QObject>

namespace quillet {

class SkinButton;

// Skinned buttons that choose one of several things (the output page's classes and formats)
// and behave as a group of radio buttons: at most one is checked, a click or Space or Enter
// checks the focused one, the group is one stop of the Tab chain (the checked button, else
// the first shown one) and the arrow keys move the focus within it, in the group's order and
// round from the last to the first. Screen readers see the members as radio buttons.
//
// Unlike QButtonGroup, the group may have no checked button (a format that the settings
// name out of range), and a click on the checked button leaves it checked.
class SkinButtonGroup : public QObject {
    Q_OBJECT
public:
    explicit SkinButtonGroup(QObject* parent = nullptr);
    ~SkinButtonGroup() override;

    // Makes the button checkable and a member, after the members added before it.
    void addButton(SkinButton* button);
    void removeButton(SkinButton* button);
    const QList<SkinButton*>& buttons() const { return m_buttons; }

    // Checks button and unchecks the other members; nullptr unchecks every member.
    void setCheckedButton(SkinButton* button);
    SkinButton* checkedButton() const;

    // The member step places after from (negative: before it) among the members that are
    // neither hidden nor disabled, going round; nullptr when there is no other such member.
    SkinButton* neighbour(const SkinButton* from, int step) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateTabStop();

    QList<SkinButton*> m_buttons;
};

} // namespace quillet

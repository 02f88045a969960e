#pragma once

// The quality preference dialog "Prefer YouTube high quality": the eight quality formats in
// the order of preference, with Up, Down, Best Available, Default, OK and Cancel. Default and
// Best Available change the order at once (they stay in force after Cancel); OK reads the
// list's order back.

#include "Quality.h"

#include <QDialog>

class QTreeWidget;
class QPushButton;

namespace quillet {

class TFormYouTubeHQ : public QDialog {
    Q_OBJECT
public:
    // order: the settings record's order, changed in place.
    TFormYouTubeHQ(TQualityOrder& order, QWidget* owner);

    QTreeWidget* ListViewYouTubeHQ = nullptr;
    QPushButton* ButtonUp = nullptr;
    QPushButton* ButtonDown = nullptr;
    QPushButton* ButtonBestAvailable = nullptr;
    QPushButton* ButtonDefault = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;

    // Shows the dialog modally, centred over the owner; true on OK.
    static bool Execute(TQualityOrder& order, QWidget* owner);

    void FillList();
    void MoveSelected(int delta);

private:
    void ReadBack();

    TQualityOrder& order_;
};

} // namespace quillet

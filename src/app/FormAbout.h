#pragma once

#include <QDialog>

class QLabel;
class QTabWidget;
class QFrame;
class QPushButton;

namespace quillet {

class Dialogs;

// The About window: title and version, rights notice, web and support links, and the
// update link, all from the branding record.
class TFormAbout : public QDialog {
    Q_OBJECT
public:
    TFormAbout(const QString& imageFolder, Dialogs& dialogs, QWidget* parent = nullptr);

    // Top-left so that the window is centred over the owner.
    void placeOver(const QWidget* owner);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFrame* m_panel;
    QLabel* m_imageLeft;
    QTabWidget* m_pages;
    QPushButton* m_ok;
    Dialogs& m_dialogs;
};

} // namespace quillet

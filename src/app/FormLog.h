#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace quillet {

class Dialogs;

// The log window: the run's messages for the user, kept in memory. A separate window
// that stays on top; closing it only hides it. Its placement is kept in the settings
// file's "FormLog" section.
class TFormLog : public QWidget {
    Q_OBJECT
public:
    explicit TFormLog(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);

    void setDialogs(Dialogs* dialogs) { m_dialogs = dialogs; }
    // Where the placement is read and written; empty keeps it in memory only.
    void setSettingsPath(const QString& path) { m_settingsPath = path; }

    void AppendLog(const QString& line);
    QStringList lines() const;

    // The button actions, also reached through the buttons.
    void DeleteLog();
    void SaveLog();
    // Writes the lines with CR LF ends; false with *error naming the file on failure.
    bool WriteLog(const QString& path, QString* error) const;

    // Centres the three buttons as a group in the bottom panel.
    void CentreButtons();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Dialogs* m_dialogs;
    QString m_settingsPath;
    QPlainTextEdit* m_memo;
    QWidget* m_panel;
    QPushButton* m_ok;
    QPushButton* m_delete;
    QPushButton* m_save;
};

} // namespace quillet

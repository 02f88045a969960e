/*
 * A stay-on-top log window: a read-only, non-wrapping text view above a 40 px panel holding OK,
 * Delete Log and Save Log. Lines arrive through AppendLog. lines reads them back block by block,
 * and WriteLog joins them with CR LF into a file replaced whole through TUserFile. Showing
 * restores the placement from the settings path and closing saves it there; showing and resizing
 * recentre the buttons. With no Dialogs, Delete and Save do nothing.
 */
#include "FormLog.h"

#include "Dialogs.h"
#include "Paths.h"
#include "UserFile.h"
#include "WindowPlacement.h"

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace quillet {

TFormLog::TFormLog(Dialogs* dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), m_dialogs(dialogs) {
    setObjectName("FormLog");
    setWindowTitle("Log");
    resize(455, 182);
    setMinimumSize(265, 125);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_memo = new QPlainTextEdit(this);
    m_memo->setObjectName("MemoLog");
    m_memo->setAccessibleName("Log messages");
    m_memo->setReadOnly(true);
    m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_memo, 1);

    m_panel = new QWidget(this);
    m_panel->setObjectName("PanelButtons");
    m_panel->setFixedHeight(40);
    layout->addWidget(m_panel);
    // The buttons sit at absolute positions inside the panel, not in a layout, so CentreButtons
    // has to move them.
    auto makeButton = [this](const char* name, const QString& caption) {
        auto* b = new QPushButton(caption, m_panel);
        b->setObjectName(name);
        b->setGeometry(0, 8, 75, 25);
        return b;
    };
    m_ok = makeButton("ButtonOK", "&OK");
    m_delete = makeButton("ButtonDeleteLog", "&Delete Log");
    m_save = makeButton("ButtonSaveLog", "&Save Log...");
    m_ok->setDefault(true);
    m_ok->setAutoDefault(true);
    // The starting x positions 0, 83 and 166 leave 8 px between the 75 px buttons.
    m_ok->move(0, 8);
    m_delete->move(83, 8);
    m_save->move(166, 8);
    connect(m_ok, &QPushButton::clicked, this, &QWidget::close);
    connect(m_delete, &QPushButton::clicked, this, &TFormLog::DeleteLog);
    connect(m_save, &QPushButton::clicked, this, &TFormLog::SaveLog);
}

void TFormLog::AppendLog(const QString& line) { m_memo->appendPlainText(line); }

QStringList TFormLog::lines() const {
    QStringList out;
    // An empty document still holds one empty block; returning early gives an empty list instead
    // of one empty line.
    if (m_memo->document()->isEmpty())
        return out;
    for (QTextBlock b = m_memo->document()->begin(); b.isValid(); b = b.next())
        out << b.text();
    return out;
}

void TFormLog::DeleteLog() {
    // Without Dialogs, or with any answer but Yes, the log stays as it is.
    if (!m_dialogs || m_dialogs->ask("Delete log?", "Really delete log file?") !=
                          Dialogs::Answer::Yes)
        return;
    m_memo->clear();
    // Nothing deleted comes back, so there is nothing left worth saving this run.
    m_save->setEnabled(false);
}

bool TFormLog::WriteLog(const QString& path, QString* error) const {
    QByteArray bytes;
    for (const QString& line : lines())
        bytes += line.toUtf8() + "\r\n";
    // The user chose the file (the dialog asked before replacing one): replaced atomically.
    QString reason;
    if (!TUserFile::ReplaceWhole(path, bytes, &reason)) {
        if (error)
            *error = QStringLiteral("Cannot write the log file \"%1\": %2").arg(path, reason);
        return false;
    }
    return true;
}

void TFormLog::SaveLog() {
    if (!m_dialogs)
        return;
    const QString path = m_dialogs->saveFile(
        "Save Log", QString(), "Log-Files (*.log);;Text-Files (*.txt);;All Files (*)", "log");
    // An empty path means the user cancelled the save dialog.
    if (path.isEmpty())
        return;
    QString error;
    if (!WriteLog(path, &error))
        m_dialogs->error(error);
}

void TFormLog::CentreButtons() {
    // The group spans from OK's left edge to Save's right edge, 241 px. In a 455 px panel, left =
    // 227 - 120 = 107.
    const int group = m_save->x() + m_save->width() - m_ok->x();
    const int left = m_panel->width() / 2 - group / 2;
    m_ok->move(left, m_ok->y());
    m_delete->move(m_ok->x() + m_ok->width() + 8, m_delete->y());
    m_save->move(m_delete->x() + m_delete->width() + 8, m_save->y());
}

void TFormLog::showEvent(QShowEvent* event) {
    // Without a settings path, the window keeps its size and place from memory.
    if (!m_settingsPath.isEmpty())
        RestoreWindowPlacement(m_settingsPath, "FormLog", this);
    CentreButtons();
    QWidget::showEvent(event);
}

void TFormLog::closeEvent(QCloseEvent* event) {
    if (!m_settingsPath.isEmpty())
        SaveWindowPlacement(m_settingsPath, "FormLog", this);
    QWidget::closeEvent(event);
}

void TFormLog::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The panel takes its new width from the layout first.
    if (auto* l = this->layout())
        l->activate();
    CentreButtons();
}

void TFormLog::keyPressEvent(QKeyEvent* event) {
    // Escape closes the window, which per the class comment only hides it.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quillet

/*
 * Implements the Dialogs interface with Qt's modal message boxes and file dialogs. Each one is
 * parented to m_owner, and a null owner gives a box without a parent. Message boxes are captioned
 * with ApplicationTitle(). The file pickers start from NearestExistingFolder of the folder they
 * are given, and the folder picker is the shared BrowseForFolder.
 */
#include "QtDialogs.h"

#include "Branding.h"
#include "Paths.h"
#include "Shell.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace quillet {

void QtDialogs::notice(const QString& text) {
    QMessageBox::information(m_owner, ApplicationTitle(), text);
}

bool QtDialogs::confirm(const QString& text) {
    return QMessageBox::question(m_owner, ApplicationTitle(), text,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool QtDialogs::okCancel(const QString& text) {
    return QMessageBox::information(m_owner, ApplicationTitle(), text,
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void QtDialogs::error(const QString& text) {
    QMessageBox::critical(m_owner, ApplicationTitle(), text);
}

// Beeps before showing the three-button box; any result other than Yes or No becomes
// Answer::Cancel.
Dialogs::Answer QtDialogs::ask(const QString& caption, const QString& text) {
    QApplication::beep();
    const auto b = QMessageBox::question(m_owner, caption, text,
                                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    return b == QMessageBox::Yes ? Answer::Yes : b == QMessageBox::No ? Answer::No : Answer::Cancel;
}

bool QtDialogs::browseForFolder(QString* folder, const QString& title) {
    return BrowseForFolder(m_owner, folder, title);
}

QStringList QtDialogs::openFiles(const QString& title, const QString& folder,
                                 const QString& filter) {
    return QFileDialog::getOpenFileNames(m_owner, title, NearestExistingFolder(folder), filter);
}

QString QtDialogs::saveFile(const QString& title, const QString& folder, const QString& filter,
                            const QString& defaultSuffix) {
    // A dialog object is used rather than the static helper so that a default suffix can be set:
    // typing "clip" with suffix "mp4" yields "clip.mp4". A cancelled dialog or an empty selection
    // returns an empty string.
    QFileDialog dialog(m_owner, title, NearestExistingFolder(folder), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace quillet

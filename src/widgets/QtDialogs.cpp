#include "QtDialogs.h"

#include "Branding.h"
#include "Shell.h"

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

void QtDialogs::error(const QString& text) {
    QMessageBox::critical(m_owner, ApplicationTitle(), text);
}

bool QtDialogs::browseForFolder(QString* folder, const QString& title) {
    return BrowseForFolder(m_owner, folder, title);
}

QStringList QtDialogs::openFiles(const QString& title, const QString& folder,
                                 const QString& filter) {
    return QFileDialog::getOpenFileNames(m_owner, title, folder, filter);
}

QString QtDialogs::saveFile(const QString& title, const QString& folder, const QString& filter) {
    return QFileDialog::getSaveFileName(m_owner, title, folder, filter);
}

} // namespace quillet

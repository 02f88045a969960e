/*
 * Hands links, files and folders to the desktop and lets only http, https and mailto links through
 * OpenLink. It also keeps a nesting count for the wait cursor and opens a folder picker. The busy
 * count is state at file level, shared by BeginBusy, EndBusy and BusyDepth.
 */
#include "Shell.h"

#include "Log.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QUrl>

namespace quillet {

void OpenWithShell(const QString& target) {
    if (target.isEmpty())
        return;
    // Local paths become file URLs; anything with a scheme is opened as it is.
    const QUrl url = QFileInfo::exists(target) ? QUrl::fromLocalFile(target)
                                               : QUrl::fromUserInput(target);
    QDesktopServices::openUrl(url);
}

bool IsOpenableLink(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

bool OpenLink(const QString& link) {
    if (link.trimmed().isEmpty())
        return false;
    if (!IsOpenableLink(link)) {
        AppendLog(QStringLiteral("The link \"%1\" is not opened: only http, https and mailto "
                                 "links are.")
                      .arg(link));
        return false;
    }
    // The trimmed text is parsed again in the same mode, so the URL opened is the one
    // IsOpenableLink accepted.
    QDesktopServices::openUrl(QUrl(link.trimmed(), QUrl::StrictMode));
    return true;
}

namespace {
int busyDepth = 0;
}

void BeginBusy() {
    ++busyDepth;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

// The zero guard keeps an unmatched call from popping an override cursor that someone else pushed.
void EndBusy() {
    if (busyDepth == 0)
        return;
    --busyDepth;
    QApplication::restoreOverrideCursor();
}

int BusyDepth() { return busyDepth; }

bool BrowseForFolder(QWidget* owner, QString* folder, const QString& title) {
    // Open on the nearest folder that exists.
    QString start = QDir::cleanPath(*folder);
    // Climbs to the nearest existing ancestor: "/data/a/b" with only "/data" present tries
    // "/data/a", then "/data". A root whose parent is itself ends with an empty start.
    while (!start.isEmpty() && !QFileInfo(start).isDir()) {
        const QString parent = QFileInfo(start).path();
        start = parent == start ? QString() : parent;
    }
    const QString chosen = QFileDialog::getExistingDirectory(
        owner, title, start, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (chosen.isEmpty())
        return false;
    *folder = chosen;
    return true;
}

} // namespace quillet

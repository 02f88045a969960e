#pragma once

#include <QString>

class QWidget;

namespace quillet {

// Asks the desktop to open a web link, folder or file; false when no application took it.
bool OpenWithShell(const QString& target);

// The busy cursor, nested: each BeginBusy needs one EndBusy. EndBusy with nothing
// open does nothing.
void BeginBusy();
void EndBusy();
int BusyDepth();

// Folder picker offering existing folders only, opened on *folder; on confirmation
// the chosen folder replaces *folder.
bool BrowseForFolder(QWidget* owner, QString* folder, const QString& title);

} // namespace quillet

#pragma once

#include <QString>

class QWidget;

namespace quillet {

// Asks the desktop to open a web link, folder or file; the result is ignored.
void OpenWithShell(const QString& target);

// True for an http or https address with a host, or a mailto address: the only links the
// program opens when they come from the branding file or the network.
bool IsOpenableLink(const QString& link);
// Opens such a link with the desktop. Any other link (javascript:, file:, smb:, a bare path)
// is refused with a log line naming it; an empty one is ignored. True when handed over.
bool OpenLink(const QString& link);

// The busy cursor, nested: each BeginBusy needs one EndBusy. EndBusy with nothing
// open does nothing.
void BeginBusy();
void EndBusy();
int BusyDepth();

// Folder picker offering existing folders only, opened on *folder; on confirmation
// the chosen folder replaces *folder.
bool BrowseForFolder(QWidget* owner, QString* folder, const QString& title);

} // namespace quillet

#pragma once

#include <QString>

namespace quillet {

class Dialogs;

// Opens a link, folder or file with the desktop's application for it; when the desktop
// finds none, a message box names what could not be opened. True when it was opened.
bool OpenOrReport(Dialogs& dialogs, const QString& target);

// The same for a link from the branding file or the network: only http, https and mailto
// links are opened (others are refused with a log line, see OpenLink); a link that no
// application takes gets the message box.
bool OpenLinkOrReport(Dialogs& dialogs, const QString& link);

// The message for a target that no application would open.
QString NoApplicationText(const QString& target);

} // namespace quillet

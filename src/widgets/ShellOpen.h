#pragma once

#include <QString>

namespace quillet {

class Dialogs;

// Opens a link, folder or file with the desktop's application for it; when the desktop
// finds none, a message box names what could not be opened. True when it was opened.
bool OpenOrReport(Dialogs& dialogs, const QString& target);

// The message for a target that no application would open.
QString NoApplicationText(const QString& target);

} // namespace quillet

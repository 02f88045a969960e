/*
 * Wraps the desktop openers so that a failure to open becomes an error box worded by
 * NoApplicationText.
 */
#include "ShellOpen.h"

#include "Dialogs.h"
#include "Shell.h"

namespace quillet {

QString NoApplicationText(const QString& target) {
    return QStringLiteral("No application was found to open \"%1\".").arg(target);
}

bool OpenOrReport(Dialogs& dialogs, const QString& target) {
    if (target.isEmpty())
        return false;
    if (OpenWithShell(target))
        return true;
    dialogs.error(NoApplicationText(target));
    return false;
}

bool OpenLinkOrReport(Dialogs& dialogs, const QString& link) {
    // Empty or refused links go straight to OpenLink, which returns false for them and logs the
    // refused ones, so no box is shown.
    if (link.trimmed().isEmpty() || !IsOpenableLink(link))
        return OpenLink(link);
    if (OpenLink(link))
        return true;
    dialogs.error(NoApplicationText(link.trimmed()));
    return false;
}

} // namespace quillet

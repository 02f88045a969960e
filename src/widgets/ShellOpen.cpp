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

} // namespace quillet

// Program entry: reads the branding file for the title, loads the icon, creates the
// log window and then the main window, and runs the event loop until the main window
// closes. Files and web links named on the command line (the desktop's "Open with" passes
// them) go to the file list or the link list once the window shows.
#include "Branding.h"
#include "DesktopBus.h"
#include "FormLog.h"
#include "FormMain.h"
#include "Paths.h"
#include "QtDialogs.h"
#include "SignalClose.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>

using namespace quillet;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QString exeDir = WithTrailingSeparator(QCoreApplication::applicationDirPath());
    // Beside the program in a build tree, under share/quillet in an installation.
    const QString dataDir = ProgramDataFolder(exeDir);

    QString error;
    const auto branding = ReadBrandingFile(dataDir + QString::fromLatin1(kBrandingFileName), &error);
    if (!branding) {
        QMessageBox::critical(nullptr, QStringLiteral("Quillet"), error);
        return 1;
    }
    ApplicationTitle() = branding->readString(kBrandingSection, "Name");
    QApplication::setApplicationName(ApplicationTitle());
    // Lets the desktop match the window with the installed launcher (taskbar entry, icon).
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopId));

    const QString iconPath = dataDir + "icon.ico";
    const QIcon icon(iconPath);
    if (icon.isNull() || icon.availableSizes().isEmpty()) {
        QMessageBox::critical(nullptr, ApplicationTitle(),
                              QStringLiteral("Cannot load the icon file \"%1\".").arg(iconPath));
        return 1;
    }
    QApplication::setWindowIcon(icon);

    // A new account may not have its configuration folder yet; the desktop's rules
    // say to create it (private to the user) before writing into it.
    const QString appData = GetShellFolder("AppData");
    if (!QFileInfo::exists(appData) && QDir().mkpath(appData))
        QFile::setPermissions(appData, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QtDialogs dialogs;
    TFormLog log(&dialogs);
    AppContext context{exeDir, appData, GetShellFolder("Personal"), &dialogs, dataDir};
    TFormMain form(context, &log);
    dialogs.setOwner(&form);
    // A desktop session ends programs with SIGTERM: a run going on is interrupted (and
    // offered at the next start), the window closes without a question and the user's
    // settings are written.
    InstallSignalClose(&form, [&form] { form.Interrupt(); });
    // Queued behind the start-up call, so the window is up when the files are probed.
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!arguments.isEmpty())
        QMetaObject::invokeMethod(
            &form, [&form, arguments] { form.OpenArguments(arguments); }, Qt::QueuedConnection);
    return QApplication::exec();
}

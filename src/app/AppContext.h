#pragma once

#include <QString>

namespace quillet {

class DesktopSignals;
class Dialogs;

// Where the window finds its files and the user's folders. The program fills it from
// the executable's folder and the desktop's per-user folders; tests point it at
// temporary folders.
struct AppContext {
    QString exeDir;       // folder of the executable, with a trailing separator
    QString appDataBase;  // the per-user configuration folder ("AppData")
    QString documentsDir; // the user's documents folder ("Personal")
    Dialogs* dialogs = nullptr;
    // Folder of the branding file, the icon and "sounds/" (ProgramDataFolder), with a
    // trailing separator; the executable's folder when empty.
    QString dataDir;
    // Where the run journals are kept; TRunJournal::StateFolder() when empty.
    QString stateDir = {};
    // Taskbar progress and notifications; null means the session bus.
    DesktopSignals* desktop = nullptr;

    QString programDataDir() const { return dataDir.isEmpty() ? exeDir : dataDir; }
};

} // namespace quillet

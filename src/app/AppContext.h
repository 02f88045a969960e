#pragma once

#include <QString>

namespace quillet {

class Dialogs;

// Where the window finds its files and the user's folders. The program fills it from
// the executable's folder and the desktop's per-user folders; tests point it at
// temporary folders.
struct AppContext {
    QString exeDir;       // folder of the executable, with a trailing separator
    QString appDataBase;  // the per-user configuration folder ("AppData")
    QString documentsDir; // the user's documents folder ("Personal")
    Dialogs* dialogs = nullptr;
};

} // namespace quillet

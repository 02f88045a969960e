#pragma once

#include <QString>

#include <optional>

namespace quillet {

// The path unchanged when it ends with "/", else with "/" appended ("/" for "").
QString WithTrailingSeparator(const QString& path);

// The folder of the files that ship with the programs (the branding file, "icon.ico",
// "sounds/"), with a trailing separator: the executable's own folder when the branding
// file lies there (a build tree or an unpacked copy), otherwise "share/quillet" beside the
// executable's folder (an installation under a prefix: /usr/bin and /usr/share/quillet).
// The executable's folder when neither holds it, so that the error names that place.
QString ProgramDataFolder(const QString& executableDir);

// The per-user folders the program uses: "AppData" is the user's configuration folder
// ($XDG_CONFIG_HOME, by default ~/.config) and "Personal" the documents folder. Any
// other name, or a folder that cannot be determined, gives the home folder.
QString GetShellFolder(const QString& name);

// The folder itself when it exists, else its nearest existing parent; the home folder when
// none exists (or the path is empty). Where a dialog opens on a default folder that is not
// there (a documents folder never created), it opens at the nearest place that is.
QString NearestExistingFolder(const QString& folder);

// The per-user application data folder: base + title (every "/" replaced by a blank)
// + "/". When that folder does not exist one level is created; when that fails, base
// itself (with its trailing separator) is the folder.
QString ApplicationDataFolder(const QString& base, const QString& title);

// The name itself when folder + name is not an existing file; otherwise the first
// "base(i).ext" (i = 1 .. 32767) that does not exist. std::nullopt when every numbered
// name is taken: callers report that file as failed rather than overwrite anything.
std::optional<QString> UniqueOutputName(const QString& name, const QString& folder);

// Replaces each of \ / : * ? " < > | by "_".
QString MakeSafeFileName(const QString& name);

// Keeps a window of the given size on a screen of the given size: the size is cut to
// the screen, the position moved so the window ends on the screen, then negative
// coordinates become 0.
struct Placement {
    int x = 0;
    int y = 0;
};
Placement ClampPlacement(int x, int y, int width, int height, int screenWidth,
                         int screenHeight);

} // namespace quillet

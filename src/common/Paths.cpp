#include "Paths.h"

#include "Branding.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace quillet {

QString WithTrailingSeparator(const QString& path) {
    if (path.endsWith(u'/'))
        return path;
    return path + u'/';
}

QString ProgramDataFolder(const QString& executableDir) {
    const QString own = WithTrailingSeparator(executableDir);
    if (QFileInfo(own + QString::fromLatin1(kBrandingFileName)).isFile())
        return own;
    const QString shared =
        WithTrailingSeparator(QDir::cleanPath(own + QStringLiteral("../share/quillet")));
    if (QFileInfo(shared + QString::fromLatin1(kBrandingFileName)).isFile())
        return shared;
    return own;
}

QString GetShellFolder(const QString& name) {
    QString folder;
    if (name == QLatin1String("AppData")) {
        folder = qEnvironmentVariable("XDG_CONFIG_HOME");
        // Relative values are invalid by the base-directory rules and are ignored.
        if (folder.isEmpty() || QDir::isRelativePath(folder))
            folder = QDir::homePath() + QStringLiteral("/.config");
    } else if (name == QLatin1String("Personal")) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    }
    if (folder.isEmpty())
        folder = QDir::homePath();
    // Without a trailing separator, like the shell folders it stands for.
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

QString NearestExistingFolder(const QString& folder) {
    QString at = folder.isEmpty() ? QString() : QDir::cleanPath(folder);
    while (!at.isEmpty() && !QFileInfo(at).isDir()) {
        const QString parent = QFileInfo(at).path();
        at = parent == at ? QString() : parent;
    }
    // A relative path runs out at "."; only an absolute folder is a place to open.
    return at.isEmpty() || QDir::isRelativePath(at) ? QDir::homePath() : at;
}

QString ApplicationDataFolder(const QString& base, const QString& title) {
    const QString root = WithTrailingSeparator(base);
    QString name = title;
    name.replace(u'/', u' ');
    const QString candidate = WithTrailingSeparator(root + name);
    if (QFileInfo(candidate).isDir())
        return candidate;
    // Only one level is created: a missing base means the title folder fails too.
    if (!name.isEmpty() && QDir().mkdir(root + name))
        return candidate;
    return root;
}

std::optional<QString> UniqueOutputName(const QString& name, const QString& folder) {
    const QString dir = WithTrailingSeparator(folder);
    if (!QFileInfo::exists(dir + name))
        return name;
    // The extension is the text from the last dot on; a leading dot starts a name.
    const int dot = name.lastIndexOf(u'.');
    const bool hasExt = dot > 0;
    const QString stem = hasExt ? name.left(dot) : name;
    const QString ext = hasExt ? name.mid(dot) : QString();
    for (int i = 1; i <= 32767; ++i) {
        const QString candidate = stem + u'(' + QString::number(i) + u')' + ext;
        if (!QFileInfo::exists(dir + candidate))
            return candidate;
    }
    return std::nullopt;
}

QString MakeSafeFileName(const QString& name) {
    static const QString bad = QStringLiteral("\\/:*?\"<>|");
    QString out = name;
    for (QChar& c : out) {
        if (bad.contains(c))
            c = u'_';
    }
    return out;
}

Placement ClampPlacement(int x, int y, int width, int height, int screenWidth,
                         int screenHeight) {
    width = std::min(width, screenWidth);
    height = std::min(height, screenHeight);
    if (x + width > screenWidth)
        x = screenWidth - width;
    if (y + height > screenHeight)
        y = screenHeight - height;
    return {std::max(x, 0), std::max(y, 0)};
}

} // namespace quillet

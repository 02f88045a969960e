#include "OutputNames.h"

#include "Paths.h"

#include <QFileInfo>

namespace quillet {

namespace {

// Index of the dot that starts the extension of a bare file name, -1 when it has none.
qsizetype ExtensionDot(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? dot : -1;
}

} // namespace

QString OutputFileNameFor(const QString& inputPath, const QString& ext) {
    const QString name = inputPath.mid(inputPath.lastIndexOf(u'/') + 1);
    const qsizetype dot = ExtensionDot(name);
    return (dot < 0 ? name : name.left(dot)) + ext;
}

bool TOutputNameReserver::taken(const QString& path) const {
    // A dangling symbolic link counts as taken: writing through it would create its target.
    const QFileInfo info(path);
    return m_reserved.contains(path) || info.exists() || info.isSymLink();
}

std::optional<QString> TOutputNameReserver::Reserve(const QString& name, const QString& folder) {
    const QString dir = WithTrailingSeparator(folder);
    QString path = dir + name;
    if (taken(path)) {
        const qsizetype dot = ExtensionDot(name);
        const QString stem = dot < 0 ? name : name.left(dot);
        const QString ext = dot < 0 ? QString() : name.mid(dot);
        path.clear();
        for (int i = 1; i <= 32767; ++i) {
            const QString candidate = dir + stem + u'(' + QString::number(i) + u')' + ext;
            if (!taken(candidate)) {
                path = candidate;
                break;
            }
        }
        if (path.isEmpty())
            return std::nullopt;
    }
    m_reserved.insert(path);
    return path;
}

} // namespace quillet

/*
 * Builds throwaway program installs for window tests. Under a temporary root it makes app, config
 * and Documents folders and writes an encoded branding file. It links the built sounds and icon
 * into app and fills an AppContext that uses the recording dialogs. brandingWith edits the shipped
 * branding.ini text. MediaFixtures makes ffmpeg clips once per run, SaveScreenshot writes a widget
 * picture and reads it back, and ShownWindow pairs an install with its shown window.
 */
#include "TestKit.h"

#include "Branding.h"
#include "Programs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace quillet {

TestInstall::TestInstall(const QByteArray& brandingText) {
    const QString exe = root.path() + "/app/";
    QDir().mkpath(exe);
    QDir().mkpath(root.path() + "/config");
    QDir().mkpath(root.path() + "/Documents");
    QFile f(exe + kBrandingFileName);
    if (f.open(QIODevice::WriteOnly))
        f.write(EncodeBrandingText(brandingText).value_or(QByteArray()));
    f.close();
    const QString bin = QStringLiteral(QUILLET_BIN_DIR);
    // Symbolic links to the build tree stand in for copies; the state folder is only named, not
    // created.
    QFile::link(bin + "/sounds", exe + "sounds");
    QFile::link(bin + "/icon.ico", exe + "icon.ico");
    context.exeDir = exe;
    context.appDataBase = root.path() + "/config";
    context.documentsDir = root.path() + "/Documents";
    context.stateDir = root.path() + "/state";
    context.dialogs = &dialogs;
    // Read the title the way the program entry does.
    if (const auto ini = ReadBrandingFile(exe + kBrandingFileName))
        ApplicationTitle() = ini->readString(kBrandingSection, "Name");
}

QByteArray TestInstall::brandingWith(const QList<QPair<QByteArray, QByteArray>>& changes) {
    QFile f(QStringLiteral(QUILLET_SOURCE_DIR) + "/assets/branding.ini");
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = f.readAll().split('\n');
    // Changes apply in order. Each one rewrites every line beginning with "key=", so "Skin" does
    // not touch "SkinX=".
    for (const auto& [key, value] : changes) {
        bool replaced = false;
        for (QByteArray& line : lines) {
            if (line.startsWith(key + "=")) {
                line = key + "=" + value;
                replaced = true;
            }
        }
        if (!replaced)
            lines.insert(1 + lines.indexOf("[SYSTEM]"), key + "=" + value);
    }
    return lines.join('\n');
}

QStringList MediaFixtures(int n) {
    // The folder lives for the whole process, so clips made by one call are reused by later ones;
    // names count from clip1.avi.
    static QTemporaryDir dir;
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        const QString path = dir.filePath(QStringLiteral("clip%1.avi").arg(i + 1));
        if (!QFile::exists(path)) {
            RunProgram("ffmpeg", {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                  QStringLiteral("testsrc=size=160x120:rate=15:duration=2"), "-f",
                                  "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4",
                                  "-c:a", "mp2", "-shortest", path});
        }
        paths << path;
    }
    return paths;
}

QImage SaveScreenshot(QWidget* widget, const QString& name) {
    const QString dir = QStringLiteral(QUILLET_BINARY_DIR) + "/screenshots";
    EXPECT_TRUE(QDir().mkpath(dir)) << dir.toStdString();
    const QString path = dir + "/" + name + ".png";
    const QImage shown = widget->grab().toImage();
    EXPECT_FALSE(shown.isNull()) << name.toStdString();
    EXPECT_TRUE(shown.save(path)) << path.toStdString();
    // The image is read back from disk, so the caller gets what was actually written.
    const QImage saved(path);
    EXPECT_EQ(saved.size(), shown.size()) << path.toStdString();
    return saved;
}

ShownWindow::ShownWindow(bool download)
    : install(TestInstall::brandingWith({{"Download", download ? "True" : "False"}})),
      form(install.context, nullptr) {
    EXPECT_TRUE(WAIT_UNTIL(form.isVisible()));
    QApplication::setActiveWindow(&form);
}

} // namespace quillet

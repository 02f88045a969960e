// GoogleTest entry for window tests: one QApplication for the whole run.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // The window talks to the session bus; tests must never reach the user's. The tests of
    // the desktop signals start a private bus of their own.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/no-session-bus");
    // Nor the machine's logind (the sleep lock of a run), nor the user's run journals.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/no-system-bus");
    QTemporaryDir stateDir;
    qputenv("XDG_STATE_HOME", stateDir.path().toLocal8Bit());
    // The offscreen platform gets one 1280x1024 screen, a common desktop size, so that the
    // tests see the same screen wherever they run (QT_SCALE_FACTOR may scale it).
    // QUILLET_TEST_SCREEN=WxH asks for another size, such as a 3840x2160 one at 200 %.
    QTemporaryDir configDir;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen") {
        int width = 1280;
        int height = 1024;
        const QList<QByteArray> asked = qgetenv("QUILLET_TEST_SCREEN").split('x');
        if (asked.size() == 2 && asked[0].toInt() > 0 && asked[1].toInt() > 0) {
            width = asked[0].toInt();
            height = asked[1].toInt();
        }
        const QString config = configDir.filePath("offscreen.json");
        QFile f(config);
        if (f.open(QIODevice::WriteOnly))
            f.write(QStringLiteral(R"({"screens": [{"name": "Screen", "x": 0, "y": 0,
                        "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96,
                        "dpr": 1}]})")
                        .arg(width)
                        .arg(height)
                        .toUtf8());
        f.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

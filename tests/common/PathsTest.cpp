#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quillet;

namespace {
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}
} // namespace

TEST(Paths, TrailingSeparator) {
    EXPECT_EQ(WithTrailingSeparator(""), "/");
    EXPECT_EQ(WithTrailingSeparator("/a"), "/a/");
    EXPECT_EQ(WithTrailingSeparator("/a/"), "/a/");
}

TEST(Paths, ShellFoldersFollowXdg) {
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-config-test/");
    EXPECT_EQ(GetShellFolder("AppData"), "/tmp/xdg-config-test");
    qputenv("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(GetShellFolder("AppData"), QDir::homePath() + "/.config");
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(GetShellFolder("AppData"), QDir::homePath() + "/.config");
    EXPECT_FALSE(GetShellFolder("Personal").isEmpty());
}

TEST(Paths, NearestExistingFolder) {
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/a/b");
    touch(dir.path() + "/a/file");
    const std::pair<QString, QString> rows[] = {
        {dir.path() + "/a/b", dir.path() + "/a/b"},
        {dir.path() + "/a/b/", dir.path() + "/a/b"},
        {dir.path() + "/a/missing/deeper", dir.path() + "/a"},
        {dir.path() + "/a/file/under", dir.path() + "/a"},
        {"", QDir::homePath()},
        {"relative/missing", QDir::homePath()},
    };
    for (const auto& [path, expected] : rows)
        EXPECT_EQ(NearestExistingFolder(path), expected) << path.toStdString();
}

TEST(Paths, ApplicationDataFolder) {
    QTemporaryDir dir;
    const QString base = dir.path();
    // A slash in the title becomes a blank; one level is created.
    EXPECT_EQ(ApplicationDataFolder(base, "Quillet Pro/Lite"), base + "/Quillet Pro Lite/");
    EXPECT_TRUE(QDir(base + "/Quillet Pro Lite").exists());
    // Existing folder is used as it is.
    EXPECT_EQ(ApplicationDataFolder(base + "/", "Quillet Pro/Lite"), base + "/Quillet Pro Lite/");
    // A missing base: the title folder cannot be created, base is used.
    EXPECT_EQ(ApplicationDataFolder(base + "/missing", "Quillet"), base + "/missing/");
    EXPECT_FALSE(QDir(base + "/missing").exists());
    // An empty title gives base itself.
    EXPECT_EQ(ApplicationDataFolder(base, ""), base + "/");
    // A file in the way is not a folder.
    touch(base + "/Blocked");
    EXPECT_EQ(ApplicationDataFolder(base, "Blocked"), base + "/");
}

TEST(Paths, ProgramDataFolderBesideTheProgramThenUnderShare) {
    QTemporaryDir dir;
    const QString root = dir.path();
    QDir().mkpath(root + "/usr/bin");
    QDir().mkpath(root + "/usr/share/quillet");
    // Neither place holds the branding file: the program's folder, so errors name it.
    EXPECT_EQ(ProgramDataFolder(root + "/usr/bin"), root + "/usr/bin/");
    // An installation: the files lie under share/quillet beside bin.
    touch(root + "/usr/share/quillet/lamecore.dll");
    EXPECT_EQ(ProgramDataFolder(root + "/usr/bin/"), root + "/usr/share/quillet/");
    // A build tree or an unpacked copy: the program's own folder comes first.
    touch(root + "/usr/bin/lamecore.dll");
    EXPECT_EQ(ProgramDataFolder(root + "/usr/bin"), root + "/usr/bin/");
}

TEST(Paths, UniqueOutputName) {
    QTemporaryDir dir;
    const QString d = dir.path();
    EXPECT_EQ(UniqueOutputName("Holiday.avi", d), "Holiday.avi");
    touch(d + "/Holiday.avi");
    EXPECT_EQ(UniqueOutputName("Holiday.avi", d), "Holiday(1).avi");
    touch(d + "/Holiday(1).avi");
    EXPECT_EQ(UniqueOutputName("Holiday.avi", d + "/"), "Holiday(2).avi");
    touch(d + "/100%.tar.gz");
    EXPECT_EQ(UniqueOutputName("100%.tar.gz", d), "100%.tar(1).gz");
    touch(d + "/noext");
    EXPECT_EQ(UniqueOutputName("noext", d), "noext(1)");
}

TEST(Paths, UniqueOutputNameGivesUpWhenEveryNameIsTaken) {
    QTemporaryDir dir;
    const QString d = dir.path();
    touch(d + "/a.mp3");
    for (int i = 1; i <= 32767; ++i)
        touch(d + QStringLiteral("/a(%1).mp3").arg(i));
    EXPECT_FALSE(UniqueOutputName("a.mp3", d).has_value());
}

TEST(Paths, MakeSafeFileName) {
    EXPECT_EQ(MakeSafeFileName("plain name"), "plain name");
    EXPECT_EQ(MakeSafeFileName(""), "");
    EXPECT_EQ(MakeSafeFileName("a\\b/c:d*e?f\"g<h>i|j"), "a_b_c_d_e_f_g_h_i_j");
}

TEST(Paths, ClampPlacement) {
    struct Case {
        int x, y, w, h, sw, sh, ex, ey;
    } cases[] = {
        {5000, 10, 772, 547, 1920, 1080, 1148, 10}, // pushed back onto the screen
        {100, -40, 772, 547, 1920, 1080, 100, 0},   // negative top becomes 0
        {-5, 2000, 772, 547, 1920, 1080, 0, 533},
        {300, 300, 3000, 2000, 1920, 1080, 0, 0},   // larger than the screen
        {10, 20, 772, 547, 1920, 1080, 10, 20},
    };
    for (const Case& c : cases) {
        const Placement p = ClampPlacement(c.x, c.y, c.w, c.h, c.sw, c.sh);
        EXPECT_EQ(p.x, c.ex) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.ey) << c.x << "," << c.y;
    }
}

#include "Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

using namespace quillet;

namespace {
void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}
} // namespace

TEST(Settings, FirstRunCreatesAllKeysInOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath(kSettingsFileName);
    TSettings s;
    s.outputFileDir = "/docs";
    QString error;
    EXPECT_FALSE(LoadSettings(path, s, &error));
    EXPECT_TRUE(error.isEmpty());
    const auto ini = IniFile::load(path);
    ASSERT_TRUE(ini);
    const QStringList keys = ini->keys("System");
    ASSERT_EQ(keys.size(), 44);
    EXPECT_EQ(keys, SettingsKeys());
    EXPECT_EQ(keys[11], "OutputM4APreset"); // M4A is written before AAC
    EXPECT_EQ(keys[12], "OutputAACPreset");
    EXPECT_EQ(keys[42], "PreferYouTube18");
    EXPECT_EQ(keys.last(), "SimultaneousConversions");
    EXPECT_EQ(ini->readString("System", "SimultaneousConversions"), "0"); // automatic
    EXPECT_EQ(ini->readString("System", "OutputFileDir"), "/docs");
    EXPECT_EQ(ini->readString("System", "OutputWMVPreset"), "16");
    EXPECT_EQ(ini->readString("System", "PreferYouTubeQuality"), "1");
    EXPECT_EQ(ini->readString("System", "PlayASoundWhenFinished"), "0");
    EXPECT_EQ(ini->readString("System", "PreferYouTube4"), "0");
}

TEST(Settings, ValueCoding) {
    QTemporaryDir dir;
    const QString path = dir.filePath(kSettingsFileName);
    writeFile(path, "[System]\n"
                    "OutputMP3Preset=abc\n"
                    "ShutDownWhenFinished=yes\n"
                    "PlayASoundWhenFinished=2\n"
                    "OutputFormatClass=0x2\n"
                    "OutputVideoFormat=258\n"
                    "OutputAudioFormat=-1\n"
                    "PreferYouTube8=0\n"
                    "PreferYouTube18=3\n"
                    "OutputAVIPreset=$A\n"
                    "LastOpenDir=/home/u/Videos\n"
                    "Extra=keep me\n");
    TSettings s;
    EXPECT_TRUE(LoadSettings(path, s));
    EXPECT_EQ(s.outputMP3Preset, 2);
    EXPECT_FALSE(s.shutDownWhenFinished);
    EXPECT_TRUE(s.playASoundWhenFinished);
    EXPECT_EQ(s.outputFormatClass, 2);
    EXPECT_EQ(s.outputVideoFormat, 2);
    EXPECT_EQ(s.outputAudioFormat, 255);
    EXPECT_EQ(s.preferYouTube[7], 3);
    EXPECT_EQ(s.preferYouTube[0], 1); // PreferYouTube8 means nothing
    EXPECT_EQ(s.outputAVIPreset, 10);
    EXPECT_EQ(s.lastOpenDir, "/home/u/Videos");

    s.outputMP3Preset = 4;
    ASSERT_TRUE(SaveSettings(path, s));
    const auto ini = IniFile::load(path);
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->readString("System", "Extra"), "keep me");
    EXPECT_EQ(ini->readString("System", "PreferYouTube8"), "0");
    EXPECT_EQ(ini->readString("System", "OutputMP3Preset"), "4");
    EXPECT_EQ(ini->readString("System", "OutputVideoFormat"), "2");
}

TEST(Settings, UnwritableFileIsReportedByName) {
    TSettings s;
    QString error;
    const QString path = "/nonexistent-dir/" + QString::fromLatin1(kSettingsFileName);
    EXPECT_FALSE(LoadSettings(path, s, &error));
    EXPECT_TRUE(error.contains(path)) << error.toStdString();
    error.clear();
    EXPECT_FALSE(SaveSettings(path, s, &error));
    EXPECT_TRUE(error.contains(path));
}

TEST(Settings, SimultaneousConversionsStayWithinTheCores) {
    const int cores = std::max(1, QThread::idealThreadCount());
    const struct {
        qint32 setting;
        int expected;
    } cases[] = {{0, cores}, {-3, cores}, {1, 1}, {cores, cores}, {cores + 5, cores}};
    for (const auto& c : cases)
        EXPECT_EQ(SimultaneousConversions(c.setting), c.expected) << c.setting;
}

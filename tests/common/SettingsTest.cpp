#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    ASSERT_EQ(keys.size(), 49);
    EXPECT_EQ(keys, SettingsKeys());
    EXPECT_EQ(keys[11], "OutputM4APreset"); // M4A is written before AAC
    EXPECT_EQ(keys[12], "OutputAACPreset");
    EXPECT_EQ(keys[42], "PreferYouTube18");
    EXPECT_EQ(keys.last(), "SimultaneousConversions");
    EXPECT_EQ(ini->readString("System", "SimultaneousConversions"), "0"); // automatic
    EXPECT_EQ(ini->readString("System", "PlaylistConnections"), "4");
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

// The loudness the window keeps: a value no run can use (an edited file) reads as none.
TEST(Settings, LoudnessTargetReadsOnlyUsableValues) {
    const struct {
        const char* text;
        qint32 read;
    } cases[] = {{"-16", -16}, {"-50", -50}, {"-5", -5}, {"0", 0},
                 {"-51", 0},   {"-4", 0},    {"16", 0}, {"loud", 0}};
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(kSettingsFileName);
        writeFile(path, QByteArray("[System]\nLoudnessTarget=") + c.text + "\n");
        TSettings s;
        EXPECT_TRUE(LoadSettings(path, s));
        EXPECT_EQ(s.loudnessTarget, c.read) << c.text;
    }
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

// A read-modify-write keeps every byte the program does not change: a NUL, text that is not
// UTF-8, a very long line, CR LF line ends and a last line without one; a folder holding a
// line break, a control character or outer blanks is stored so that it reads back exactly and
// later keys stay in their section.
TEST(Settings, RoundTripLosesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(kSettingsFileName);
    const QByteArray longLine = "Long=" + QByteArray(200000, 'x');
    static const char head[] = "; kept\r\n[System]\r\nBinary=a\0b\xff\xfe end\r\n";
    const QByteArray start(head, sizeof head - 1);
    const QByteArray original =
        start + "LastOpenDir=/home/u/\xc3\x28odd\r\n" + longLine + "\r\n[Other]\r\nTail=\xe9t\xe9";
    writeFile(path, original);

    TSettings s;
    ASSERT_TRUE(LoadSettings(path, s));
    const QString lastOpen = s.lastOpenDir;
    s.outputFileDir = "/home/u/two\nlines/";
    s.outputURLDir = " \tedge\x01 ";
    ASSERT_TRUE(SaveSettings(path, s));

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    // Every original line is still there, byte for byte, with its line end.
    for (const QByteArray& part : {start, QByteArray("LastOpenDir=/home/u/\xc3\x28odd\r\n"),
                                   longLine + "\r\n", QByteArray("[Other]\r\nTail=\xe9t\xe9")})
        EXPECT_TRUE(saved.contains(part)) << part.left(60).toStdString();
    EXPECT_TRUE(saved.endsWith("Tail=\xe9t\xe9"));

    TSettings back;
    ASSERT_TRUE(LoadSettings(path, back));
    EXPECT_EQ(back.outputFileDir, s.outputFileDir);
    EXPECT_EQ(back.outputURLDir, s.outputURLDir);
    EXPECT_EQ(back.lastOpenDir, lastOpen);
    // The keys written after the folders landed in their own section.
    const auto ini = IniFile::load(path);
    ASSERT_TRUE(ini);
    // Every key a fresh file gets, plus the two kept ones (Binary, Long).
    const QString freshPath = dir.filePath("fresh.dat");
    ASSERT_TRUE(SaveSettings(freshPath, TSettings()));
    const auto fresh = IniFile::load(freshPath);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(ini->keys("System").size(), fresh->keys("System").size() + 2)
        << ini->keys("System").join('|').toStdString();
    EXPECT_EQ(ini->keys("Other"), QStringList{"Tail"});
    EXPECT_EQ(ini->readString("System", "Long").size(), 200000);
}

// Values of the plain old form read as they always did; the escape is used only where a plain
// line could not hold the value, and anything written reads back unchanged.
TEST(Settings, ValueEscape) {
    for (const char* plain : {"/home/u/Videos/", "C:\\new\\tab", "100%", "a%%b", "x = y", ""})
        EXPECT_EQ(IniFile::encodeValue(plain), plain);
    EXPECT_EQ(IniFile::decodeValue("/home/u/%41/"), "/home/u/%41/");
    const QString samples[] = {
        "two\nlines", "cr\rlf\r\n", " lead", "trail ", QString::fromUtf8("nul\0here", 8),
        "%%starts",   "\x7f",       "t\tab"};
    for (const QString& v : samples) {
        const QString stored = IniFile::encodeValue(v);
        EXPECT_TRUE(stored.startsWith("%%")) << stored.toStdString();
        for (QChar c : stored)
            EXPECT_GE(c.unicode(), 0x20) << stored.toStdString();
        EXPECT_EQ(IniFile::decodeValue(stored), v) << stored.toStdString();
    }
}

// Anything but a regular file is refused at once with the file's name, never read or replaced.
TEST(Settings, NotARegularFileIsRefused) {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.dat");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {fifo, dir.path(), QStringLiteral("/dev/null")}) {
        TSettings s;
        s.outputMP3Preset = 4;
        QString error;
        EXPECT_TRUE(LoadSettings(path, s, &error));
        EXPECT_EQ(error, QStringLiteral("Cannot open file \"%1\": not a regular file").arg(path));
        EXPECT_EQ(s.outputMP3Preset, 4);
        error.clear();
        EXPECT_FALSE(SaveSettings(path, s, &error));
        EXPECT_TRUE(error.contains(path));
    }
    EXPECT_TRUE(QFileInfo(fifo).isFile() == false && QFileInfo::exists(fifo));
    const QStringList left =
        QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, QStringList{"fifo.dat"});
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

// The playlist connections go through the file and back; a file's value out of range (edited
// by hand, or by a program of another range) is used within 1 and the maximum.
TEST(Settings, PlaylistConnectionsRoundTripAndStayInRange) {
    QTemporaryDir dir;
    const QString path = dir.filePath(kSettingsFileName);
    TSettings s;
    s.playlistConnections = 9;
    ASSERT_TRUE(SaveSettings(path, s));
    TSettings back;
    ASSERT_TRUE(LoadSettings(path, back));
    EXPECT_EQ(back.playlistConnections, 9);

    const struct {
        const char* value;
        int used;
    } cases[] = {{"1", 1},   {"16", 16},         {"0", 1},   {"-2", 1},
                 {"17", 16}, {"0x7fffffff", 16}, {"many", 4}};
    for (const auto& c : cases) {
        writeFile(path, QByteArray("[System]\nPlaylistConnections=") + c.value + "\n");
        TSettings read;
        ASSERT_TRUE(LoadSettings(path, read));
        EXPECT_EQ(PlaylistConnections(read.playlistConnections), c.used) << c.value;
    }
}

/*
 * Tests that start the main window against private installs and check what start-up decides. Each
 * test builds a TestInstall from edited branding text, constructs TFormMain on its context, and
 * waits for the window to show. It then finds widgets by object name and reads the messages
 * recorded in install.dialogs. The checks cover: how branding keys pick the skin, layout, title,
 * first page and default settings; how the settings file and window placement are written and read
 * back, including when that fails; the real program ending on SIGTERM; and the clipboard, busy
 * cursor, script host and engine log.
 */
#include "Branding.h"
#include "FFLog.h"
#include "FormLog.h"
#include "FormMain.h"
#include "IniFile.h"
#include "Paths.h"
#include "Settings.h"
#include "Shell.h"
#include "SkinLayout.h"
#include "TestKit.h"
#include "script/ScriptHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace quillet;

namespace {

// Each check after start-up must see the window as it is once queued work has run. The posted
// events are delivered after the wait, so page switches and layout made by start-up are done
// first; a wait that gives up only records a failure and carries on.
void showAndSettle(QWidget* w) {
    // The window shows itself from its queued start-up call.
    EXPECT_TRUE(WAIT_UNTIL(w->isVisible()));
    quillettest::DeliverPostedEvents();
}

// Looks the button up by object name. It returns null when no child has that name, and callers
// dereference the result directly.
QAbstractButton* button(QWidget* w, const char* name) {
    return w->findChild<QAbstractButton*>(name);
}

} // namespace

// One skin row: the Skin number written into branding, the ResFolder its images come from, and the
// window size that skin must produce.
struct SkinCase {
    int skin;
    const char* folder;
    QSize size;
};

class SkinLayouts : public ::testing::TestWithParam<SkinCase> {};

// Positions are compared with the SkinLayoutFor table, not with literal coordinates, so one test
// covers all four skins.
TEST_P(SkinLayouts, WindowTakesTheSkinAndItsLayout) {
    const SkinCase c = GetParam();
    TestInstall install(TestInstall::brandingWith(
        {{"Skin", QByteArray::number(c.skin)}, {"ResFolder", c.folder}}));
    TFormMain form(install.context, nullptr);
    showAndSettle(&form);
    EXPECT_TRUE(form.isVisible());
    // The joined list of reported messages is printed only when the check fails, to show what was
    // reported.
    EXPECT_TRUE(install.dialogs.calls.isEmpty()) << install.dialogs.calls.join("; ").toStdString();
    EXPECT_EQ(form.size(), c.size);
    EXPECT_EQ(form.windowTitle(), "Quillet");

    const SkinLayout& l = SkinLayoutFor(c.skin);
    EXPECT_EQ(button(&form, "ButtonHelp")->pos(), l.buttonHelp);
    EXPECT_EQ(button(&form, "ButtonExit")->pos(), l.buttonExit);
    EXPECT_EQ(form.findChild<QWidget*>("PageControlMain")->pos(), l.pageControl);
    EXPECT_EQ(form.findChild<QWidget*>("LabelTitle")->pos(), l.labelTitle);
    // Skin 3 is the only one that hides the minimise and close buttons; the close button's
    // position is checked only where it is shown.
    EXPECT_EQ(button(&form, "ButtonMin")->isVisible(), c.skin != 3);
    EXPECT_EQ(button(&form, "ButtonClose")->isVisible(), c.skin != 3);
    if (c.skin != 3) {
        EXPECT_EQ(button(&form, "ButtonClose")->pos(), l.buttonClose);
    }
    // The magenta outline is cut away: the corner is outside the window's shape.
    EXPECT_FALSE(form.mask().isEmpty());
    EXPECT_FALSE(form.mask().contains(QPoint(0, 0)));
    // For the 772x547 size the centre tested is (386, 273), well inside the cut shape.
    EXPECT_TRUE(form.mask().contains(QPoint(form.width() / 2, form.height() / 2)));
    // Download on: the wizard opens on the mode page with its greeting.
    EXPECT_EQ(form.pageControl()->currentWidget()->objectName(), "TabSheetMode");
    EXPECT_EQ(form.findChild<QLabel*>("LabelTitle")->text(),
              "Welcome to Quillet! What do you want to do?");
    // Saves main-skin0 to main-skin3, one picture per case.
    SaveScreenshot(&form, QStringLiteral("main-skin%1").arg(c.skin));
}

// Test names come from the folder (default, wide, classic, dark), so each folder must be unique
// and usable as a test name.
INSTANTIATE_TEST_SUITE_P(AllLayouts, SkinLayouts,
                         ::testing::Values(SkinCase{0, "default", {772, 547}},
                                           SkinCase{1, "wide", {830, 610}},
                                           SkinCase{2, "classic", {772, 547}},
                                           SkinCase{3, "dark", {772, 547}}),
                         [](const auto& p) { return std::string(p.param.folder); });

TEST(Startup, BrandingDecidesTitleFirstPageAndDefaults) {
    // Several keys are set at once to show that each is read separately: name, download switch, an
    // out-of-range skin and three default formats.
    TestInstall install(TestInstall::brandingWith({{"Name", "Quillet Tone"},
                                                   {"Download", "true"},
                                                   {"Skin", "7"},
                                                   {"DefaultVideo", "300"},
                                                   {"DefaultClass", "5"},
                                                   {"DefaultAudio", "0x3"}}));
    TFormMain form(install.context, nullptr);
    showAndSettle(&form);
    EXPECT_EQ(form.windowTitle(), "Quillet Tone");
    // "true" is not a switch value: conversion only, file list first.
    EXPECT_EQ(form.pageControl()->currentWidget()->objectName(), "TabSheetStep1");
    EXPECT_EQ(button(&form, "ButtonExit")->text(), "Exit");
    EXPECT_FALSE(button(&form, "ButtonBack")->isEnabled());
    // A sibling edition hides Help and Log; skin 7 keeps layout 0.
    EXPECT_FALSE(button(&form, "ButtonHelp")->isVisible());
    EXPECT_FALSE(button(&form, "ButtonLog")->isVisible());
    EXPECT_EQ(button(&form, "ButtonBack")->pos(), SkinLayoutFor(0).buttonBack);
    // 300 is 256 + 44, so only 44 is kept.
    EXPECT_EQ(Settings().outputVideoFormat, 44); // low byte of 300
    EXPECT_EQ(Settings().outputFormatClass, 0);
    // The hexadecimal text "0x3" is accepted and read as 3.
    EXPECT_EQ(Settings().outputAudioFormat, 3);
    // Both finish labels take the branded name in place of the default title.
    EXPECT_EQ(form.findChild<QLabel*>("LabelFinishTitle1")->text(),
              "Quillet Tone has finished the conversion.");
    EXPECT_EQ(form.findChild<QLabel*>("LabelFinishedDownloading2")->text(),
              "To convert other files, click \"Finish\". Click \"Exit\" to quit Quillet Tone.");
}

TEST(Startup, ConfigurationErrorsAndMissingImagesAreReportedAndTheWindowIsComplete) {
    // Three faults at once: a Skin that is not a number, an empty DefaultDevice and a skin folder
    // that does not exist.
    TestInstall install(TestInstall::brandingWith(
        {{"Skin", "abc"}, {"DefaultDevice", ""}, {"ResFolder", "no-such-skin"}}));
    TFormMain form(install.context, nullptr);
    showAndSettle(&form);
    // All three faults must come in one dialog. ASSERT stops the test before calls[0] is read when
    // the count is wrong.
    ASSERT_EQ(install.dialogs.calls.size(), 1);
    const QString shown = install.dialogs.calls[0];
    EXPECT_TRUE(shown.startsWith("error: "));
    EXPECT_TRUE(shown.contains("'abc' is not a valid integer value (key Skin)"));
    EXPECT_TRUE(shown.contains("(key DefaultDevice)"));
    EXPECT_TRUE(shown.contains("no-such-skin/main.bmp"));
    EXPECT_TRUE(form.isVisible());
    // Despite the errors, the window keeps the default skin's size and opens on the mode page.
    EXPECT_EQ(form.size(), QSize(772, 547));
    EXPECT_EQ(form.pageControl()->currentWidget()->objectName(), "TabSheetMode");
    // The settings file is still created at the first run.
    EXPECT_TRUE(QFile::exists(form.settingsPath()));
}

TEST(Startup, FirstRunCentresAndCreatesSettingsThenCloseWritesPlacement) {
    // The slash in the name does not become a folder level: "Quillet/Pro" gives the folder
    // "Quillet Pro".
    TestInstall install(TestInstall::brandingWith({{"Name", "Quillet/Pro"}}));
    QString settings;
    {
        // The inner scope destroys the first window before the file is read again.
        TFormMain form(install.context, nullptr);
        showAndSettle(&form);
        EXPECT_FALSE(form.settingsExisted());
        EXPECT_EQ(form.appDataFolder(), install.root.path() + "/config/Quillet Pro/");
        settings = form.settingsPath();
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // First run centres the window. For example, on a 1920x1080 screen a 772x547 window lands
        // at x = 574 and y = 266 (integer division).
        EXPECT_EQ(form.x(), (screen.width() - form.width()) / 2);
        EXPECT_EQ(form.y(), (screen.height() - form.height()) / 2);
        const auto ini = IniFile::load(settings);
        ASSERT_TRUE(ini);
        // QStringList equality is ordered, so the System section must hold the same keys in the
        // same order.
        EXPECT_EQ(ini->keys("System"), SettingsKeys());
        EXPECT_EQ(ini->readString("System", "OutputFileDir"), install.context.documentsDir);
        EXPECT_EQ(ini->readString("System", "OutputVideoFormat"), "1");
        // Closing writes the placement, so the position set just before close is the one expected
        // in the Form section.
        form.move(5, 7);
        form.close();
    }
    auto ini = IniFile::load(settings);
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->readInteger("Form", "x", -1), 5);
    EXPECT_EQ(ini->readInteger("Form", "y", -1), 7);
    EXPECT_EQ(ini->readInteger("Form", "maximized", -1), 0);

    // Second run: the file exists; a stored position off the screen is pulled back.
    ini->writeInteger("Form", "x", 5000);
    ini->writeInteger("Form", "y", -30);
    ini->writeInteger("System", "OutputMP3Preset", 4);
    ASSERT_TRUE(ini->save(settings));
    // This window is never shown before its position is checked, so placement and settings are
    // applied while it is constructed.
    TFormMain again(install.context, nullptr);
    EXPECT_TRUE(again.settingsExisted());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(again.x(), screen.width() - again.width());
    EXPECT_EQ(again.y(), 0);
    EXPECT_EQ(Settings().outputMP3Preset, 4);
    again.close();
}

TEST(Startup, UnwritableSettingsAreReportedAtCloseAndTheWindowStillCloses) {
    TestInstall install(TestInstall::brandingWith({}));
    TFormMain form(install.context, nullptr);
    showAndSettle(&form);
    // The file is removed first, then its folder, so the folder's path is free for the blocker.
    QFile::remove(form.settingsPath());
    QDir(form.appDataFolder()).removeRecursively();
    // A plain file at the folder's path, minus the trailing slash, keeps the settings from being
    // written at close.
    QFile blocker(form.appDataFolder().chopped(1)); // a file where the folder was
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    install.dialogs.calls.clear();
    // Closing still succeeds; the failure is reported once, naming the settings path, and the
    // window hides.
    EXPECT_TRUE(form.close());
    ASSERT_EQ(install.dialogs.calls.size(), 1);
    EXPECT_TRUE(install.dialogs.calls[0].contains(form.settingsPath()));
    EXPECT_FALSE(form.isVisible());
}

// A pipe in place of the settings file is refused at once with the usual message: the window
// comes up with its defaults, and closing it neither blocks on the pipe nor replaces it.
TEST(Startup, APipeAsTheSettingsFileIsRefusedAndTheWindowComesUp) {
    TestInstall install(TestInstall::brandingWith({}));
    // The path is built the same way the program builds it, so the FIFO is in place before the
    // window first reads it.
    const QString settings =
        ApplicationDataFolder(install.context.appDataBase, "Quillet") + kSettingsFileName;
    ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0600), 0);
    // A generous watchdog, not a measure: should the start-up ever block opening the pipe,
    // a writer comes along after a minute so that the test ends, and fails.
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> rescued{false};
    // With a predicate, wait_for returns true as soon as done is set and false only after the full
    // 60 seconds.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> guard(lock);
        if (wake.wait_for(guard, std::chrono::seconds(60), [&] { return done; }))
            return;
        rescued = true;
        // A non-blocking write-only open of a FIFO succeeds only while a reader has it open. So it
        // frees a reader stuck in open and otherwise fails; the descriptor is closed at once.
        const int fd = ::open(QFile::encodeName(settings).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
    {
        TFormMain form(install.context, nullptr);
        showAndSettle(&form);
        EXPECT_TRUE(form.isVisible());
        // Reported once, though both the settings and the window placement read the file.
        EXPECT_EQ(install.dialogs.calls,
                  QStringList{QStringLiteral("error: Cannot open file \"%1\": not a regular file")
                                  .arg(settings)});
        // The WMV preset equals a freshly built TSettings, so nothing was taken from the pipe.
        EXPECT_EQ(Settings().outputWMVPreset, TSettings().outputWMVPreset);
        install.dialogs.calls.clear();
        EXPECT_TRUE(form.close());
        ASSERT_EQ(install.dialogs.calls.size(), 1);
        EXPECT_TRUE(install.dialogs.calls[0].contains(settings));
    }
    {
        // done is set under the same mutex the watchdog waits on, so the watchdog cannot check the
        // flag and then miss the notification.
        std::lock_guard<std::mutex> guard(lock);
        done = true;
    }
    wake.notify_all();
    watchdog.join();
    // The watchdog never had to step in, so start-up did not block on the pipe.
    EXPECT_FALSE(rescued.load());
    struct stat st {};
    // lstat reports the entry itself rather than following it; still a FIFO means closing did not
    // replace it with a regular file.
    ASSERT_EQ(::lstat(QFile::encodeName(settings).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The real program, started offscreen with a fresh HOME and ended the way a desktop
// session ends programs, leaves the settings file with every key at its default.
TEST(Program, FreshHomeStartsAndLeavesDefaultSettings) {
    QTemporaryDir home;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the XDG overrides removed, the settings must land under the new HOME's .config;
    // offscreen lets the window come up without a display.
    env.insert("HOME", home.path());
    env.remove("XDG_CONFIG_HOME");
    env.remove("XDG_DOCUMENTS_DIR");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    // Merged channels let a single readAll show both output streams when an assertion fails.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(QUILLET_BIN_DIR) + "/quillet", {});
    ASSERT_TRUE(p.waitForStarted(5000));
    const QString settings = home.path() + "/.config/Quillet/~system2.dat";
    // The settings file appearing is the sign that start-up has got far enough.
    ASSERT_TRUE(WAIT_UNTIL(QFile::exists(settings))) << p.readAll().toStdString();
    // SIGTERM goes only once the program catches it (its handler is installed after the
    // window is built), whatever the machine's load: its signal mask in /proc says when.
    auto catchesTerm = [&] {
        // Returns false when the status file cannot be opened or has no SigCgt line, so the wait
        // keeps polling.
        QFile status(QStringLiteral("/proc/%1/status").arg(p.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
        return false;
    };
    ASSERT_TRUE(WAIT_UNTIL(catchesTerm()));
    EXPECT_EQ(p.state(), QProcess::Running);
    // terminate() sends SIGTERM; a normal exit with code 0 shows the handler closed the program in
    // an orderly way.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAll().toStdString();
    EXPECT_EQ(p.exitCode(), 0);

    const auto ini = IniFile::load(settings);
    ASSERT_TRUE(ini);
    const QStringList keys = ini->keys("System");
    // ASSERT stops here, because the checks of single keys below mean nothing if the key set
    // differs.
    ASSERT_EQ(keys, SettingsKeys());
    TSettings defaults;
    EXPECT_EQ(ini->readInteger("System", "OutputWMVPreset", -1), defaults.outputWMVPreset);
    EXPECT_EQ(ini->readInteger("System", "OutputVideoFormat", -1), 1);
    EXPECT_EQ(ini->readInteger("System", "OutputAudioFormat", -1), 1);
    EXPECT_EQ(ini->readInteger("System", "PreferYouTube18", -1), 7);
    EXPECT_TRUE(ini->readString("System", "OutputFileDir").startsWith(home.path()));
    // The close sequence ran: both placements were written.
    EXPECT_TRUE(ini->hasKey("Form", "x"));
    EXPECT_TRUE(ini->hasKey("FormLog", "width"));
}

TEST(Startup, ClipboardTextIsFollowed) {
    TestInstall install(TestInstall::brandingWith({}));
    // The clipboard is cleared before the window exists, so it starts with no text. Each later
    // check polls, because the window sees clipboard changes only once events are processed.
    QGuiApplication::clipboard()->clear();
    TFormMain form(install.context, nullptr);
    EXPECT_FALSE(form.clipboardHasText());
    QGuiApplication::clipboard()->setText("https://www.youtube.com/watch?v=abc");
    EXPECT_TRUE(WAIT_UNTIL(form.clipboardHasText()));
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(WAIT_UNTIL(!form.clipboardHasText()));
}

TEST(Startup, BusyCursorNests) {
    // BusyDepth counts open BeginBusy calls. EndBusy at depth 0 leaves it at 0 rather than going
    // negative.
    EXPECT_EQ(BusyDepth(), 0);
    EndBusy(); // nothing open: nothing happens
    EXPECT_EQ(BusyDepth(), 0);
    BeginBusy();
    BeginBusy();
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // After one of two EndBusy calls the wait cursor remains; it is removed only when the depth
    // returns to 0.
    EndBusy();
    EXPECT_NE(QApplication::overrideCursor(), nullptr);
    EndBusy();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(BusyDepth(), 0);
}

TEST(Startup, ScriptHostSeesTheWindowAndReportsErrorsByLine) {
    TestInstall install(TestInstall::brandingWith({}));
    TFormMain form(install.context, nullptr);
    ASSERT_NE(form.scriptHost(), nullptr);
    QStringList echoed;
    QObject::connect(&form, &TFormMain::scriptOutput, [&](const QString& t) { echoed << t; });
    // The parse fails before anything runs, so nothing is echoed.
    form.scriptHost()->Lines() = QStringList{"Host.Echo(Form.Caption);",
                                             "Form.ButtonExit.Caption = 'Quit';", "var x = ;"};
    form.scriptHost()->Execute();
    EXPECT_TRUE(echoed.isEmpty()); // a text that does not parse runs nothing
    ASSERT_EQ(install.dialogs.calls.size(), 1);
    EXPECT_TRUE(install.dialogs.calls[0].startsWith("error: Error: Line number 3, "))
        << install.dialogs.calls[0].toStdString();

    install.dialogs.calls.clear();
    // The exit button's new text is the caption plus "!", which proves scripts read the window's
    // title ("Quillet") and write back to its widgets.
    form.scriptHost()->Lines() = QStringList{"Form.ButtonExit.Caption = Form.Caption + '!';"};
    form.scriptHost()->Execute();
    EXPECT_TRUE(install.dialogs.calls.isEmpty()) << install.dialogs.calls.join('|').toStdString();
    EXPECT_EQ(form.findChild<QAbstractButton*>("ButtonExit")->text(), "Quillet!");
}

TEST(Startup, MediaLibrariesLoadAndEngineErrorsReachTheLog) {
    TestInstall install(TestInstall::brandingWith({}));
    // The log form is handed to the main window, so engine messages are collected there.
    TFormLog log(&install.dialogs);
    TFormMain form(install.context, &log);
    EXPECT_TRUE(form.mediaLibrariesLoaded()) << log.lines().join('\n').toStdString();
    // EngineLogLine builds "#" + first number + "." + second number + ": " + text; 1234, 3 and
    // "abc" give "#1234.3: abc".
    EXPECT_EQ(EngineLogLine(1234, 3, "abc"), "#1234.3: abc");
    EngineLogger()->LogText(nullptr, llWarning, "not shown at the error level");
    EngineLogger()->LogText(nullptr, llError, "Invalid data found when processing input");
    // Lines are handed over in order: once the error is in, the warning would be too.
    ASSERT_TRUE(WAIT_UNTIL(!log.lines().isEmpty()));
    // Exactly one line proves the warning was dropped and the error kept.
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("#"));
    EXPECT_TRUE(log.lines()[0].endsWith(".3: Invalid data found when processing input"))
        << log.lines()[0].toStdString();
}

/*
 * Tests the log window, the actions run after a batch completes, the filtering of links before
 * they reach the desktop, and the About window, all driven through ScriptedDialogs so no real
 * dialog blocks. RecordingPower counts power-off requests instead of acting on them. For as long
 * as it lives, LinkRecorder takes over the desktop's URL opening for its schemes and also the
 * global log sink, so a test can check both what was opened and what was refused. Several tests
 * set globals such as Branding() and ApplicationTitle() before building the window that shows
 * them.
 */
#include "Branding.h"
#include "Completion.h"
#include "Log.h"
#include "FormAbout.h"
#include "FormLog.h"
#include "Log.h"
#include "Shell.h"
#include "TestKit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

using namespace quillet;

namespace {
// Records power-off requests; no test may ever switch the machine off.
struct RecordingPower : PowerControl {
    // Number of PowerOff calls; tests expect 0, or exactly 1 after a countdown that runs out.
    int requests = 0;
    void PowerOff() override { ++requests; }
};

// Takes the desktop's "open" of every scheme a link may carry, so that no test launches a
// browser, and records what would have been opened.
class LinkRecorder : public QObject {
    Q_OBJECT
public:
    // Includes the schemes that must be refused, so a refused link that still reached the desktop
    // would show up in opened instead of launching anything.
    static constexpr const char* kSchemes[] = {"http", "https", "mailto", "javascript",
                                               "file", "smb",   "ftp",    "data"};
    LinkRecorder() {
        for (const char* scheme : kSchemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
        // Log lines go to this list so tests can count one line per refused link.
        SetLogSink([this](const QString& line) { log << line; });
    }
    ~LinkRecorder() override {
        // Handlers are removed before this object is destroyed, so no later open is routed to a
        // dead receiver.
        for (const char* scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
        SetLogSink(nullptr);
    }
    QStringList opened;
    QStringList log;

public slots:
    void open(const QUrl& url) { opened << url.toString(); }
};
} // namespace

TEST(LogWindow, DeleteThenAppendKeepsSaveDisabled) {
    ScriptedDialogs dialogs;
    TFormLog log(&dialogs);
    auto* save = log.findChild<QPushButton*>("ButtonSaveLog");
    log.AppendLog("first");
    // ask takes one answer per call and answers Cancel when its queue is empty, so each DeleteLog
    // gets its answer queued just before it.
    dialogs.askAnswers = {Dialogs::Answer::No};
    log.DeleteLog();
    EXPECT_EQ(log.lines(), QStringList{"first"});
    EXPECT_TRUE(save->isEnabled());
    dialogs.askAnswers = {Dialogs::Answer::Cancel};
    log.DeleteLog();
    EXPECT_EQ(log.lines(), QStringList{"first"});
    dialogs.askAnswers = {Dialogs::Answer::Yes};
    log.DeleteLog();
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_FALSE(save->isEnabled());
    log.AppendLog("second");
    EXPECT_EQ(log.lines(), QStringList{"second"});
    // A line added after a confirmed delete does not re-enable Save.
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(dialogs.calls[0], "ask: Delete log? / Really delete log file?");
}

TEST(LogWindow, SaveWritesCrLfLines) {
    ScriptedDialogs dialogs;
    TFormLog log(&dialogs);
    QTemporaryDir dir;
    const QString path = dir.filePath("run.log");
    // SaveLog consumes one save answer per call, so the path is queued again before each save.
    dialogs.saveAnswers = {path};
    log.SaveLog(); // an empty log gives an empty file
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray());
    f.close();
    log.AppendLog("#1234.3: abc");
    log.AppendLog("File load error: x \u00e9");
    dialogs.saveAnswers = {path};
    log.SaveLog();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Each line ends in CR LF, and the non-ASCII letter is written as UTF-8, the two bytes c3 a9.
    EXPECT_EQ(f.readAll(), QByteArray("#1234.3: abc\r\nFile load error: x \xc3\xa9\r\n"));
    f.close();
    // A file that cannot be written is named in an error; the log is unchanged.
    dialogs.calls.clear();
    // A path under directories that do not exist: calls then holds the save prompt at index 0 and
    // the error at index 1.
    dialogs.saveAnswers = {dir.filePath("missing/dir/run.log")};
    log.SaveLog();
    ASSERT_EQ(dialogs.calls.size(), 2);
    EXPECT_TRUE(dialogs.calls[1].startsWith("error: "));
    EXPECT_TRUE(dialogs.calls[1].contains("missing/dir/run.log"));
    EXPECT_EQ(log.lines().size(), 2);
}

TEST(LogWindow, ButtonsStayCentredAndPlacementIsKept) {
    ScriptedDialogs dialogs;
    TFormLog log(&dialogs);
    QTemporaryDir dir;
    log.setSettingsPath(dir.filePath("~system2.dat"));
    log.AppendLog("#77.3: Invalid data found when processing input");
    log.show();
    auto* ok = log.findChild<QPushButton*>("ButtonOK");
    auto* del = log.findChild<QPushButton*>("ButtonDeleteLog");
    auto* save = log.findChild<QPushButton*>("ButtonSaveLog");
    for (int width : {455, 700, 300}) {
        log.resize(width, 200);
        // Posted layout events must run before the button positions are read, or the positions
        // would still reflect the previous width.
        quillettest::DeliverPostedEvents(); // the panel's layout
        const QWidget* panel = ok->parentWidget();
        // group spans from OK's left edge to Save's right edge. For example, a 455-wide panel with
        // a 300-wide group puts OK at 455/2 - 300/2 = 227 - 150 = 77, and Delete and Save follow
        // at 8-pixel gaps.
        const int group = save->x() + save->width() - ok->x();
        EXPECT_EQ(ok->x(), panel->width() / 2 - group / 2) << width;
        EXPECT_EQ(del->x(), ok->x() + ok->width() + 8);
        EXPECT_EQ(save->x(), del->x() + del->width() + 8);
    }
    log.resize(455, 182);
    quillettest::DeliverPostedEvents();
    SaveScreenshot(&log, "log-window");
    // The position at close must come back on the next show, even after a move made while the
    // window was hidden.
    log.move(40, 50);
    log.close();
    EXPECT_FALSE(log.isVisible());
    EXPECT_EQ(log.lines().size(), 1); // closing only hides
    log.move(300, 300);
    log.show();
    EXPECT_EQ(log.pos(), QPoint(40, 50));
}

TEST(Completion, SoundFollowsTheTotals) {
    RecordingPower power;
    CompletionActions actions(QStringLiteral(QUILLET_BIN_DIR) + "/sounds", power);
    // With 3 and 2 as the last arguments the fail sound is chosen, and with 3 and 3 the done
    // sound; the chosen file must also exist under the sounds folder.
    actions.RunCompletionActions(true, false, 3, 2);
    EXPECT_TRUE(actions.lastSound().endsWith("/sounds/fail.wav"));
    EXPECT_TRUE(QFile::exists(actions.lastSound()));
    actions.RunCompletionActions(true, false, 3, 3);
    EXPECT_TRUE(actions.lastSound().endsWith("/sounds/done.wav"));
    EXPECT_TRUE(QFile::exists(actions.lastSound()));
    // With sound off, lastSound keeps its previous value, which is how the test sees that nothing
    // was played.
    actions.RunCompletionActions(false, false, 3, 0); // sound off: nothing played
    EXPECT_TRUE(actions.lastSound().endsWith("/sounds/done.wav"));
    EXPECT_EQ(power.requests, 0);
}

TEST(Completion, NoAudioDeviceIsOneLogLineInsteadOfSilence) {
    RecordingPower power;
    CompletionActions actions(QStringLiteral(QUILLET_BIN_DIR) + "/sounds", power);
    actions.audioOutputAvailable = [] { return false; };
    QStringList lines;
    SetLogSink([&](const QString& line) { lines << line; });
    actions.RunCompletionActions(true, false, 2, 2);
    // Only the first call, which asks for sound, may log; the second must add nothing, so exactly
    // one line is expected.
    actions.RunCompletionActions(false, false, 2, 2); // no sound asked for: nothing to say
    SetLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("No audio output device: the completion sound "));
    EXPECT_TRUE(lines[0].contains("/sounds/done.wav")) << lines[0].toStdString();
}

TEST(Completion, CountdownRunsOutThenPowerOff) {
    ApplicationTitle() = "Quillet";
    RecordingPower power;
    CompletionActions actions(QStringLiteral(QUILLET_BIN_DIR) + "/sounds", power);
    actions.tickMs = 2;
    QStringList shown;
    actions.onCountdownShown = [&](TFormShutdown* form) {
        shown << form->countdownText();
        // Using form as the context drops this connection when the form is destroyed, so the
        // lambda never runs with a dangling form.
        QObject::connect(form, &TFormShutdown::ticked, form,
                         [&shown, form](int) { shown << form->countdownText(); });
    };
    actions.RunCompletionActions(false, true, 2, 2);
    // 31 texts: the initial 30 from the hook, then one per tick from 29 down to 0, so index 29
    // shows 1.
    ASSERT_EQ(shown.size(), 31);
    EXPECT_EQ(shown.first(), "Time left: 30");
    EXPECT_EQ(shown[29], "Time left: 1");
    EXPECT_EQ(shown.last(), "Time left: 0");
    EXPECT_EQ(power.requests, 1);
}

TEST(Completion, CancelAtOneSecondRequestsNothing) {
    ApplicationTitle() = "Quillet";
    RecordingPower power;
    CompletionActions actions(QStringLiteral(QUILLET_BIN_DIR) + "/sounds", power);
    actions.tickMs = 2;
    bool screenshot = false;
    actions.onCountdownShown = [&](TFormShutdown* form) {
        QObject::connect(form, &TFormShutdown::ticked, form, [&, form](int left) {
            // The screenshot is taken once, at 28 seconds left, even though the countdown runs
            // twice in this test.
            if (left == 28 && !screenshot) {
                SaveScreenshot(form, "shutdown-window");
                screenshot = true;
            }
            if (left == 1)
                form->findChild<QPushButton*>("ButtonCancel")->click();
        });
    };
    // The direct call runs a countdown that the hook cancels, so it is expected to report false;
    // the call below goes through the same hook.
    EXPECT_FALSE(actions.ShowShutdownCountdown());
    actions.RunCompletionActions(false, true, 1, 0);
    EXPECT_EQ(power.requests, 0);
    EXPECT_TRUE(screenshot);
}

TEST(Completion, ShutdownWindowTexts) {
    TFormShutdown form("Quillet Pro", 1000);
    EXPECT_EQ(form.windowTitle(), "Shutdown");
    EXPECT_EQ(form.size(), QSize(234, 149));
    EXPECT_EQ(form.findChild<QLabel*>("LabelWarning")->text(), "Warning!");
    // The title passed in appears on a line of its own within the warning text.
    EXPECT_TRUE(form.findChild<QLabel*>("LabelText")->text().contains("\nQuillet Pro\n"));
    EXPECT_EQ(form.findChild<QLabel*>("LabelTimeLeft")->text(), "Time left: 30");
    EXPECT_TRUE(form.findChild<QPushButton*>("ButtonCancel")->isDefault());
}

TEST(Links, OnlyWebAndMailLinksAreOpened) {
    LinkRecorder links;
    struct Case {
        const char* link;
        bool opened;
    } cases[] = {
        {"https://quillet.example.org/help", true},
        {"HTTP://Quillet.example.org/", true},
        {"mailto:support@quillet.example.org", true},
        {"javascript:alert(1)", false},
        {"file:///bin/sh", false},
        {"smb://server/share/setup.exe", false},
        {"ftp://quillet.example.org/x", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"/usr/bin/xterm", false},
        {"https:///no-host", false},
    };
    // Each case clears both lists first, so the counts below belong to that one link: an opened
    // link reaches the desktop without logging, and a refused one is logged once, naming the link.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        links.opened.clear();
        links.log.clear();
        // Scheme case does not matter for acceptance, and an https link with no host is refused
        // just like a bare path.
        EXPECT_EQ(OpenLink(c.link), c.opened);
        EXPECT_EQ(links.opened.size(), c.opened ? 1 : 0);
        EXPECT_EQ(links.log.size(), c.opened ? 0 : 1);
        // The size check above already reports a missing line; this guard only avoids indexing an
        // empty list.
        if (!c.opened && !links.log.isEmpty()) {
            EXPECT_TRUE(links.log[0].contains(QString::fromUtf8(c.link)))
                << links.log[0].toStdString();
        }
    }
    // An empty link is no link: nothing opened, nothing logged.
    links.log.clear();
    EXPECT_FALSE(OpenLink(QString()));
    EXPECT_TRUE(links.log.isEmpty());
}

// The About window's links come from the branding file: hostile ones are not opened, and its
// texts are shown as written.
TEST(About, BrandingLinksOpenOnlyForTheWebAndMail) {
    // Branding fields carry markup, plus links with refused schemes.
    TestInstall install(
        TestInstall::brandingWith({{"Name", "<b>Tool</b>"},
                                   {"Copyright", "<img src=\"file:///etc/passwd\">Acme"},
                                   {"HelpHomePageLink", "javascript:alert(1)"},
                                   {"HelpSupportLink", "file:///bin/sh"},
                                   {"HelpCheckForUpdatesLink", "smb://server/share/setup.exe"}}));
    // Branding() and ApplicationTitle() are globals that the About window shows, so they are set
    // before it is built.
    Branding() = ParseBranding(*ReadBrandingFile(install.exeDir() + "lamecore.dll"));
    ApplicationTitle() = "<b>Tool</b>";
    LinkRecorder links;
    {
        TFormAbout about(install.exeDir() + "sounds/" + Branding().resFolder + "/",
                         install.dialogs);
        for (const char* name :
             {"LabalTitle", "LabelCopyright", "LabelVersion", "LabelWeb", "LabelSupportEmail"})
            EXPECT_EQ(about.findChild<QLabel*>(name)->textFormat(), Qt::PlainText) << name;
        QTest::mouseClick(about.findChild<QLabel*>("LabelWeb"), Qt::LeftButton);
        QTest::mouseClick(about.findChild<QLabel*>("LabelSupportEmail"), Qt::LeftButton);
        about.findChild<QPushButton*>("ButtonUpdates")->click();
        // Four clicks, each expected to end in one refusal line with nothing opened.
        QTest::mouseClick(about.findChild<QLabel*>("ImageLeft"), Qt::LeftButton);
    }
    EXPECT_TRUE(links.opened.isEmpty()) << links.opened.join(' ').toStdString();
    EXPECT_EQ(links.log.size(), 4) << links.log.join('\n').toStdString();

    // The second window is built after the globals change and is expected to open all three links,
    // in click order.
    Branding().helpHomePageLink = "https://quillet.example.org/";
    Branding().helpSupportLink = "mailto:support@quillet.example.org";
    Branding().helpCheckForUpdatesLink = "https://quillet.example.org/update";
    {
        TFormAbout about(install.exeDir() + "sounds/" + Branding().resFolder + "/",
                         install.dialogs);
        QTest::mouseClick(about.findChild<QLabel*>("LabelWeb"), Qt::LeftButton);
        QTest::mouseClick(about.findChild<QLabel*>("LabelSupportEmail"), Qt::LeftButton);
        about.findChild<QPushButton*>("ButtonUpdates")->click();
    }
    EXPECT_EQ(links.opened,
              QStringList({"https://quillet.example.org/", "mailto:support@quillet.example.org",
                           "https://quillet.example.org/update"}));
}

TEST(About, TitleLinksAndSkinVariants) {
    for (int skin : {0, 3}) {
        TestInstall install(TestInstall::brandingWith(
            {{"Skin", QByteArray::number(skin)}, {"Version", "2.0"}, {"Name", "Tool"}}));
        Branding() = ParseBranding(*ReadBrandingFile(install.exeDir() + "lamecore.dll"));
        ApplicationTitle() = "Tool";
        TFormAbout about(install.exeDir() + "sounds/" + Branding().resFolder + "/",
                         install.dialogs);
        EXPECT_TRUE(install.dialogs.calls.isEmpty());
        EXPECT_EQ(about.windowTitle(), "About ");
        EXPECT_EQ(about.findChild<QLabel*>("LabalTitle")->text(), "Tool 2.0");
        EXPECT_EQ(about.findChild<QLabel*>("LabelVersion")->text(), "2.0");
        EXPECT_EQ(about.findChild<QLabel*>("LabelWeb")->text(), Branding().helpHomePageLink);
        EXPECT_EQ(about.findChild<QLabel*>("LabelSupportEmail")->text(),
                  Branding().helpSupportLink);
        const QString rights = about.findChild<QLabel*>("LabelCopyright")->text();
        EXPECT_TRUE(rights.contains(QString::number(QDate::currentDate().year())));
        EXPECT_TRUE(rights.contains(Branding().copyright));
        auto* pages = about.findChild<QTabWidget*>("PageControl");
        // The skin 3 layout sizes the window around the tab control, with margins of 10 and 15;
        // other skins use a fixed width of 535 and show the left image.
        if (skin == 3) {
            EXPECT_EQ(about.width(), 10 + pages->width() + 15);
            EXPECT_EQ(pages->x(), 10);
        } else {
            EXPECT_EQ(about.width(), 535);
            EXPECT_FALSE(about.findChild<QLabel*>("ImageLeft")->pixmap().isNull());
        }
        QWidget owner;
        owner.setGeometry(100, 80, 772, 547);
        about.placeOver(&owner);
        // Centred over the owner; with a 535-wide window, x = (772 - 535) / 2 + 100 = 118 + 100 =
        // 218.
        EXPECT_EQ(about.pos(),
                  QPoint((772 - about.width()) / 2 + 100, (547 - about.height()) / 2 + 80));
        about.show();
        ASSERT_TRUE(WAIT_UNTIL(about.isVisible()));
        quillettest::DeliverPostedEvents();
        SaveScreenshot(&about, QStringLiteral("about-skin%1").arg(skin));
    }
}

#include "ShellWindowsTest.moc"

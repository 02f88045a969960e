// The window's runs over a crash, a kill or the session's end: a run stopped by SIGKILL or
// SIGTERM is offered at the next start and continuing it converts exactly the rest; SIGTERM
// ends the program without a question, with no temporary file left and the settings written;
// a run that ended or that the user cancelled is not offered; "No" forgets the run; the sleep
// lock is taken and released around a run (a logind stand-in on a private bus).
#include "../servers/ServerProcess.h"
#include "FakeLogind.h"
#include "FileListPage.h"
#include "FormMain.h"
#include "Programs.h"
#include "RunJournal.h"
#include "RunKeeper.h"
#include "Settings.h"
#include "TestKit.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillet;

namespace {

constexpr int kLongWaitMs = 180000; // bounds a hang only; a loaded machine needs far less

// Every entry of a folder, hidden ones included.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList Outputs(const QString& folder) {
    return QDir(folder).entryList({"*.mp4"}, QDir::Files, QDir::Name);
}

QStringList Journals(const QString& state) {
    return Entries(state).filter(QRegularExpression("\\.journal$"));
}

double Duration(const QString& file) {
    bool ok = false;
    const QByteArray out = RunProgram("ffprobe",
                                      {"-v", "error", "-show_entries", "format=duration", "-of",
                                       "default=noprint_wrappers=1:nokey=1", file},
                                      &ok);
    return ok ? out.trimmed().toDouble() : -1;
}

// A window program started by the test; its standard output is read as it comes.
struct Child {
    int pid = -1;
    int out = -1;
    QByteArray text;

    explicit Child(const QStringList& args) {
        pid = SpawnProgram(WINDOW_RUN_CHILD, args, nullptr, &out);
        if (out >= 0)
            ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK);
    }
    ~Child() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            WaitForExit(pid, kLongWaitMs);
        }
        if (out >= 0)
            ::close(out);
    }
    void Read() {
        char buffer[4096];
        for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
    }
    // Waits for its end and reads what it printed; false when it did not end in time.
    bool Ended() {
        if (!quillettest::WaitUntil(
                [&] {
                    Read();
                    return WaitForExit(pid, 0);
                },
                "the window program's end", kLongWaitMs))
            return false;
        pid = -1;
        Read();
        return true;
    }
};

struct WindowJournal : ::testing::Test {
    QTemporaryDir root;
    QString config, state, out;
    QStringList files;

    void SetUp() override {
        config = root.path() + "/config";
        state = root.path() + "/state";
        out = root.path() + "/out";
        QDir().mkpath(config);
        files = MediaFixtures(6);
    }
    QStringList Base() const { return {"--config", config, "--state", state}; }
    // Starts a run of the six clips into MP4 (preset 3), one at a time, and stops it with sig
    // once its first output is there; how many outputs there are then.
    int StopAfterFirstOutput(int sig, qint64* endMs = nullptr) {
        Child child(Base() + QStringList{"--convert", out, "MP4", "3"} + files);
        EXPECT_GT(child.pid, 0);
        EXPECT_TRUE(quillettest::WaitUntil([&] { return !Outputs(out).isEmpty(); },
                                           "the run's first output", kLongWaitMs));
        QElapsedTimer clock;
        clock.start();
        ::kill(child.pid, sig);
        EXPECT_TRUE(child.Ended());
        if (endMs)
            *endMs = clock.elapsed();
        return static_cast<int>(Outputs(out).size());
    }
    // Starts the window again with an answer to the offer; what it printed by its end.
    QString Restart(const QString& answer) {
        Child child(Base() + QStringList{"--answer", answer});
        EXPECT_TRUE(child.Ended());
        return QString::fromUtf8(child.text);
    }
};

TEST_F(WindowJournal, StoppedRunIsOfferedAndContinuingConvertsExactlyTheRest) {
    for (const int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "SIGKILL" : "SIGTERM");
        QDir(out).removeRecursively();
        qint64 endMs = 0;
        const int done = StopAfterFirstOutput(sig, &endMs);
        ASSERT_GE(done, 1);
        ASSERT_LT(done, 6) << "the run ended before it could be stopped";
        ASSERT_EQ(Journals(state).size(), 1) << Entries(state).join(' ').toStdString();
        if (sig == SIGTERM) {
            // Ended through its own close: nothing half-written left, the settings written.
            std::cout << "[ SIGTERM ] the window program ended " << endMs
                      << " ms after the signal\n";
            EXPECT_EQ(Entries(out), Outputs(out));
            QDirIterator settings(config, {"~system2.dat"}, QDir::Files,
                                  QDirIterator::Subdirectories);
            EXPECT_TRUE(settings.hasNext()) << "no settings file written";
        }

        const QString printed = Restart("yes");
        const int left = 6 - done;
        EXPECT_TRUE(printed.contains(QStringLiteral("confirm: The last conversion was interrupted: "
                                                    "%1 of 6 files were not converted. Continue?")
                                         .arg(left)))
            << printed.toStdString();
        // The offer names what is left.
        EXPECT_TRUE(printed.contains("|clip6.avi")) << printed.toStdString();
        EXPECT_FALSE(printed.contains("|clip1.avi")) << printed.toStdString();
        EXPECT_TRUE(printed.contains(QStringLiteral("ended %1 %1\n").arg(left)))
            << printed.toStdString();
        // Six outputs, each once and whole; nothing hidden left; the run is over.
        const QStringList expected{"clip1.mp4", "clip2.mp4", "clip3.mp4",
                                   "clip4.mp4", "clip5.mp4", "clip6.mp4"};
        EXPECT_EQ(Entries(out), expected);
        for (const QString& name : expected)
            EXPECT_NEAR(Duration(out + "/" + name), 2.0, 0.2) << name.toStdString();
        EXPECT_TRUE(Journals(state).isEmpty()) << Entries(state).join(' ').toStdString();
    }
}

TEST_F(WindowJournal, NoForgetsTheRun) {
    TRunRequest request;
    request.kind = kWindowConvertKind;
    request.items = files.mid(0, 3);
    request.format = "MP4";
    request.preset = 3;
    request.folder = out + "/";
    {
        TRunJournal journal(request, state);
        ASSERT_TRUE(journal.Start());
    } // interrupted: never finished
    ASSERT_EQ(Journals(state).size(), 1);
    const QString printed = Restart("no");
    EXPECT_TRUE(printed.contains("confirm: The last conversion was interrupted: 3 of 3 files were "
                                 "not converted. Continue?|"))
        << printed.toStdString();
    EXPECT_TRUE(printed.startsWith("idle\n")) << printed.toStdString();
    EXPECT_TRUE(Journals(state).isEmpty()) << Entries(state).join(' ').toStdString();
    EXPECT_FALSE(QDir(out).exists());

    // Nothing is offered at the next start.
    const QString next = Restart("yes");
    EXPECT_EQ(next, "idle\n");
    EXPECT_FALSE(QDir(out).exists());
}

// In the test's own process: a window run of the clips, to its end or cancelled.
struct WindowRun {
    TestInstall install{TestInstall::brandingWith({{"Download", "False"}})};
    std::unique_ptr<TFormMain> form;
    QString folder;

    explicit WindowRun(const QString& state, const QString& out) : folder(out) {
        install.context.stateDir = state;
        form = std::make_unique<TFormMain>(install.context, nullptr);
    }
    QString page() const { return form->pageControl()->currentWidget()->objectName(); }
    void Start(const QStringList& files) {
        ASSERT_TRUE(WAIT_UNTIL(form->isVisible()));
        Settings().simultaneousConversions = 1;
        Settings().outputFileDir = folder;
        form->pages().AddFiles(files);
        auto* next = form->findChild<QAbstractButton*>("ButtonNext");
        next->click();
        next->click();
        ASSERT_EQ(page(), "TabSheetStep3");
    }
    ::testing::AssertionResult Ended() {
        return quillettest::WaitUntil([&] { return page() == "TabSheetStep4"; }, "the summary page",
                                      kLongWaitMs);
    }
};

TEST_F(WindowJournal, RunThatEndedOrWasCancelledIsNotOffered) {
    {
        WindowRun run(state, out);
        run.Start(files.mid(0, 2));
        ASSERT_TRUE(run.Ended());
        EXPECT_EQ(Outputs(out).size(), 2);
        EXPECT_TRUE(Journals(state).isEmpty());
    }
    {
        WindowRun run(state, out + "/cancelled");
        run.install.dialogs.confirmAnswers = {true}; // "Do you really want to cancel?"
        run.Start(files);
        ASSERT_TRUE(WAIT_UNTIL(Journals(state).size() == 1));
        run.form->findChild<QAbstractButton*>("ButtonExit")->click();
        ASSERT_TRUE(run.Ended());
        EXPECT_TRUE(Journals(state).isEmpty()) << Entries(state).join(' ').toStdString();
    }
    {
        // Closed by the user during a run, who agreed to stop it: not offered either.
        WindowRun run(state, out + "/closed");
        run.install.dialogs.confirmAnswers = {true};
        run.Start(files);
        ASSERT_TRUE(WAIT_UNTIL(Journals(state).size() == 1));
        run.form->close();
    }
    EXPECT_TRUE(Journals(state).isEmpty()) << Entries(state).join(' ').toStdString();
    WindowRun next(state, out);
    ASSERT_TRUE(WAIT_UNTIL(next.form->isVisible()));
    quillettest::DeliverPostedEvents();
    EXPECT_TRUE(next.install.dialogs.calls.filter("interrupted").isEmpty())
        << next.install.dialogs.calls.join('\n').toStdString();
}

// An interrupted download run of the window (one of its two links downloaded) is offered, and
// continuing it downloads the other link alone into the run's folder.
TEST_F(WindowJournal, InterruptedDownloadIsOfferedAndContinued) {
    QTemporaryDir site;
    for (const char* name : {"a.mp4", "b.mp4"})
        ASSERT_TRUE(QFile::copy(files[0], site.filePath(name)));
    quillettest::ServerProcess server(
        QStringLiteral(QUILLET_SOURCE_DIR "/tests/servers/media_site.py"), {"--root", site.path()});
    ASSERT_GT(server.Port(), 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1/files/").arg(server.Port());
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_TRUE(QFile::copy(files[0], out + "/a.mp4"));
    TRunRequest request;
    request.kind = kWindowDownloadKind;
    request.items = {base + "a.mp4", base + "b.mp4"};
    request.options = {"prefer"};
    request.folder = out + "/";
    {
        TRunJournal journal(request, state);
        ASSERT_TRUE(journal.Start());
        ASSERT_TRUE(journal.MarkDone(0, out + "/a.mp4"));
    }
    TestInstall install(TestInstall::brandingWith({{"Download", "True"}}));
    install.context.stateDir = state;
    install.dialogs.confirmAnswers = {true};
    TFormMain form(install.context, nullptr);
    ASSERT_TRUE(quillettest::WaitUntil(
        [&] { return form.pageControl()->currentWidget()->objectName() == "TabSheetStep7"; },
        "the download summary", kLongWaitMs));
    EXPECT_EQ(install.dialogs.calls.filter("confirm: ").value(0),
              QStringLiteral("confirm: The last download was interrupted: 1 of 2 links were not "
                             "downloaded. Continue?\n\nLeft to download into %1/:\n%2b.mp4")
                  .arg(out, base));
    EXPECT_EQ(Entries(out), QStringList({"a.mp4", "b.mp4"}));
    EXPECT_TRUE(Journals(state).isEmpty()) << Entries(state).join(' ').toStdString();
}

TEST_F(WindowJournal, HoldsTheSleepLockWhileTheRunGoesOn) {
    FakeLogind logind;
    ASSERT_TRUE(logind.Ready()) << "no private bus: " << logind.address.toStdString();
    const QByteArray before = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address.toUtf8());
    {
        WindowRun run(state, out);
        run.Start(files);
        ASSERT_TRUE(FakeLogind::WaitFor([&] { return logind.Calls().size() == 1; }));
        const auto call = logind.Calls().first();
        EXPECT_EQ(call.what, "idle:sleep");
        EXPECT_EQ(call.mode, "block");
        EXPECT_EQ(call.why, QStringLiteral("Converting 6 files to MP4 in %1/").arg(out));
        // Held while the six files are converted, released at the run's end.
        EXPECT_TRUE(FakeLogind::WaitFor([&] { return logind.Held() == 1; }));
        EXPECT_EQ(run.page(), "TabSheetStep3");
        ASSERT_TRUE(run.Ended());
        EXPECT_TRUE(FakeLogind::WaitFor([&] { return logind.Held() == 0; }));
        EXPECT_EQ(logind.Calls().size(), 1);
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", before);
}

} // namespace

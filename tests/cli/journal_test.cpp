// quillet-cli convert stopped and run again: a run killed outright (or ended by the session)
// continues where it was with the same command and converts nothing twice, --restart converts
// everything again, a run the user cancelled or that ended is not continued, a damaged
// journal is set aside with a log line; and the machine's sleep lock is held around the run.
// quillet-cli download the same way: a run ended by the session continues with the links that
// were not downloaded, from a local media server.
#include "../servers/ServerProcess.h"
#include "FakeLogind.h"
#include "Programs.h"
#include "RunJournal.h"
#include "inputlist_fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kCli = QStringLiteral(QUILLET_BIN_DIR "/quillet-cli");

struct CliResult {
    int status = -1;
    QString text; // standard output and error, interleaved
};

// Both streams of the program into one pipe, read to its end.
CliResult RunCli(const QStringList& args) {
    int out = -1;
    const int pid = SpawnProgram("sh", QStringList{"-c", "exec \"$0\" \"$@\" 2>&1", kCli} + args,
                                 nullptr, &out);
    CliResult r;
    if (pid <= 0) {
        ADD_FAILURE() << "quillet-cli did not start";
        return r;
    }
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(out);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    r.text = QString::fromUtf8(text);
    return r;
}

// Every entry of a folder, hidden ones included.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList Outputs(const QString& folder) {
    return QDir(folder).entryList({"*.avi"}, QDir::Files, QDir::Name);
}

::testing::AssertionResult WaitFor(const std::function<bool()>& cond) {
    return FakeLogind::WaitFor(cond, 120000);
}

struct JournalRun : ::testing::Test {
    QTemporaryDir state, out;
    QStringList files;

    void SetUp() override {
        fixtures::LoadLibraries();
        for (int i = 1; i <= 6; ++i)
            files << fixtures::CopyAs(fixtures::Video(), "six", QStringLiteral("f%1.mp4").arg(i));
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/no-system-bus");
    }
    void TearDown() override {
        qunsetenv("XDG_STATE_HOME");
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    QStringList Args(const QString& folder) const {
        return QStringList{"convert",  "--jobs", "1",        "--format", "AVI",
                           "--preset", "3",      "--output", folder} +
               files;
    }
    // Starts the run, stops it with sig once `outputs` files are finished, and returns how
    // many there were then.
    int StopAfter(const QString& folder, int outputs, int sig) {
        const int pid = SpawnProgram(
            "sh", QStringList{"-c", "exec \"$0\" \"$@\" 2>/dev/null", kCli} + Args(folder), nullptr,
            nullptr);
        EXPECT_GT(pid, 0);
        EXPECT_TRUE(WaitFor([&] { return Outputs(folder).size() >= outputs; }));
        ::kill(pid, sig);
        EXPECT_TRUE(WaitForExit(pid, 120000));
        return static_cast<int>(Outputs(folder).size());
    }
    // The journals and their locks.
    QStringList Journals() const { return Entries(state.path() + "/quillet"); }
};

TEST_F(JournalRun, KilledRunContinuesAndConvertsNothingTwice) {
    const int done = StopAfter(out.path(), 2, SIGKILL);
    ASSERT_GE(done, 2);
    ASSERT_LT(done, 6) << "the run ended before it could be killed";
    ASSERT_EQ(Journals().filter(QRegularExpression("^convert-[0-9a-f]{32}\\.journal$")).size(), 1)
        << Journals().join(' ').toStdString();

    const CliResult again = RunCli(Args(out.path()));
    ASSERT_EQ(again.status, 0) << again.text.toStdString();
    EXPECT_TRUE(again.text.contains(
        QStringLiteral("Continuing an interrupted run: %1 of 6 files already converted\n")
            .arg(done)))
        << again.text.toStdString();
    EXPECT_TRUE(again.text.contains("Total files: 6\nSuccessed: 6\nFailed: 0\n"))
        << again.text.toStdString();
    // Six outputs under their own names, nothing hidden left, and the run is over.
    const QStringList expected{"f1.avi", "f2.avi", "f3.avi", "f4.avi", "f5.avi", "f6.avi"};
    EXPECT_EQ(Entries(out.path()), expected);
    for (int i = 0; i < 6; ++i) {
        const QString output = out.filePath(expected[i]);
        EXPECT_TRUE(again.text.contains(QStringLiteral("f%1.mp4 -> %2\n").arg(i + 1).arg(output)))
            << again.text.toStdString();
        EXPECT_NEAR(fixtures::DurationSeconds(output), 2.0, 0.2) << expected[i].toStdString();
    }
    EXPECT_TRUE(Journals().isEmpty()) << Journals().join(' ').toStdString();

    // Run once more: a finished run is not continued; everything is converted anew beside it.
    const CliResult third = RunCli(Args(out.path()));
    EXPECT_EQ(third.status, 0);
    EXPECT_FALSE(third.text.contains("Continuing")) << third.text.toStdString();
    EXPECT_EQ(Outputs(out.path()).filter("(1).avi").size(), 6);
}

TEST_F(JournalRun, RestartConvertsEverythingAgain) {
    const int done = StopAfter(out.path(), 2, SIGKILL);
    ASSERT_LT(done, 6);
    const CliResult restart = RunCli(Args(out.path()) << "--restart");
    ASSERT_EQ(restart.status, 0) << restart.text.toStdString();
    EXPECT_TRUE(restart.text.contains("Starting an interrupted run over (--restart)"))
        << restart.text.toStdString();
    EXPECT_FALSE(restart.text.contains("Continuing")) << restart.text.toStdString();
    EXPECT_TRUE(restart.text.contains("Total files: 6\nSuccessed: 6\nFailed: 0\n"));
    // All six converted by this run: those already there again, beside the earlier ones.
    EXPECT_EQ(restart.text.count(" -> "), 6) << restart.text.toStdString();
    EXPECT_EQ(Outputs(out.path()).size(), 6 + done);
    EXPECT_EQ(Outputs(out.path()).filter("(1).avi").size(), done);
    EXPECT_TRUE(Journals().isEmpty());
}

// Ctrl+C is the user's cancel: nothing is offered next time. SIGTERM and SIGHUP end the run
// from outside (a logout, a shutdown, a closed terminal): the next start continues it.
TEST_F(JournalRun, UserCancelIsNotContinuedSessionEndIs) {
    for (const int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        QTemporaryDir folder;
        const int done = StopAfter(folder.path(), 1, sig);
        ASSERT_LT(done, 6);
        const CliResult again = RunCli(Args(folder.path()));
        ASSERT_EQ(again.status, 0) << again.text.toStdString();
        if (sig == SIGINT) {
            EXPECT_FALSE(again.text.contains("Continuing")) << again.text.toStdString();
            EXPECT_EQ(Outputs(folder.path()).size(), 6 + done);
        } else {
            EXPECT_TRUE(again.text.contains(
                QStringLiteral("Continuing an interrupted run: %1 of 6").arg(done)))
                << again.text.toStdString();
            EXPECT_EQ(Outputs(folder.path()).size(), 6);
        }
        EXPECT_TRUE(Journals().isEmpty());
    }
}

// A file that cannot be read among them: the finished files are recorded as the command
// line's own (not shifted by the failed one), so the next start skips exactly those, and the
// failed file is tried again.
TEST_F(JournalRun, UnreadableFileKeepsTheOthersInPlace) {
    files.insert(1, fixtures::Damaged());
    files = files.mid(0, 4); // f1, damaged, f2, f3
    const int done = StopAfter(out.path(), 2, SIGKILL);
    ASSERT_LT(done, 3);
    const QStringList journals =
        Journals().filter(QRegularExpression("^convert-[0-9a-f]{32}\\.journal$"));
    ASSERT_EQ(journals.size(), 1);
    QFile f(state.path() + "/quillet/" + journals.first());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray journal = f.readAll();
    // The planned outputs name the command line's files.
    for (const char* planned :
         {"{\"item\":0,\"output\":\"f1.avi\"}", "{\"item\":2,\"output\":\"f2.avi\"}",
          "{\"item\":3,\"output\":\"f3.avi\"}"})
        EXPECT_TRUE(journal.contains(planned)) << planned << "\n" << journal.toStdString();

    const CliResult again = RunCli(Args(out.path()));
    EXPECT_EQ(again.status, 1) << again.text.toStdString();
    EXPECT_TRUE(again.text.contains(
        QStringLiteral("Continuing an interrupted run: %1 of 4 files already converted").arg(done)))
        << again.text.toStdString();
    EXPECT_TRUE(again.text.contains("Total files: 4\nSuccessed: 3\nFailed: 1\n"))
        << again.text.toStdString();
    EXPECT_TRUE(again.text.contains("File load error: " + fixtures::Damaged()));
    EXPECT_EQ(Entries(out.path()), (QStringList{"f1.avi", "f2.avi", "f3.avi"}));
}

// A journal that is not what it should be: set aside with a line, and the run goes on as a
// new one.
TEST_F(JournalRun, DamagedJournalIsSetAside) {
    quillet::TRunRequest request;
    request.kind = "convert";
    request.items = {files.first()};
    request.format = "AVI";
    request.preset = 3;
    request.folder = out.path() + "/";
    const QString journal = state.path() + "/quillet/convert-" + request.Key() + ".journal";
    ASSERT_TRUE(QDir().mkpath(state.path() + "/quillet"));
    {
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"journal\":1,\"key\":\"");
    }
    const CliResult r = RunCli({"convert", "--format", "avi", "--preset", "3", "--output",
                                out.path() + "/./", files.first()});
    ASSERT_EQ(r.status, 0) << r.text.toStdString();
    EXPECT_TRUE(r.text.contains(QStringLiteral("The run journal \"%1\" is damaged (it does not "
                                               "parse); it was set aside as \"%1.damaged\"")
                                    .arg(journal)))
        << r.text.toStdString();
    EXPECT_FALSE(r.text.contains("Continuing"));
    EXPECT_EQ(Journals(), QStringList{QFileInfo(journal).fileName() + ".damaged"});
    EXPECT_EQ(Outputs(out.path()), QStringList{"f1.avi"});
}

// The sleep lock: asked for before the first output, with the run's reason, and given back
// once the run is over.
TEST_F(JournalRun, HoldsTheSleepLockAroundTheRun) {
    FakeLogind logind;
    ASSERT_TRUE(logind.Ready()) << "no private bus";
    QStringList atCall;
    logind.manager.onCall = [&](const FakeLoginManager::Call&) { atCall = Outputs(out.path()); };
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", logind.address.toUtf8());
    const CliResult r = RunCli({"convert", "--format", "AVI", "--preset", "3", "--output",
                                out.path(), files[0], files[1]});
    ASSERT_EQ(r.status, 0) << r.text.toStdString();
    const auto calls = logind.Calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].what, "idle:sleep");
    EXPECT_EQ(calls[0].who, "Quillet");
    EXPECT_EQ(calls[0].mode, "block");
    EXPECT_EQ(calls[0].why, "Converting 2 files to AVI in " + out.path());
    EXPECT_TRUE(atCall.isEmpty()) << atCall.join(' ').toStdString();
    EXPECT_EQ(Outputs(out.path()).size(), 2);
    EXPECT_TRUE(WaitFor([&] { return logind.Held() == 0; }));
    EXPECT_FALSE(r.text.contains("may sleep")) << r.text.toStdString();
}

// Three direct links from a slow server, stopped by SIGTERM once the first file is there; the
// same command continues with the other two and asks nothing of the first again.
TEST_F(JournalRun, DownloadStoppedBySessionContinuesWithTheLinksLeft) {
    QTemporaryDir site;
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        ASSERT_TRUE(QFile::copy(files[0], site.filePath(name)));
    quillettest::ServerProcess server(
        QStringLiteral(QUILLET_SOURCE_DIR "/tests/servers/media_site.py"), {"--root", site.path()});
    ASSERT_GT(server.Port(), 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.Port());
    const QStringList args{
        "download",           "--output", out.path(), base + "/files/a.mp4", base + "/files/b.mp4",
        base + "/files/c.mp4"};
    const auto fetch = [&](const QString& path) {
        return RunProgram("curl", {"-s", "--noproxy", "*", base + path});
    };
    fetch("/_arm?delay=1500");
    const int pid =
        SpawnProgram("sh", QStringList{"-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", kCli} + args,
                     nullptr, nullptr);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return QFileInfo::exists(out.filePath("a.mp4")); }));
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(WaitForExit(pid, 120000));
    ASSERT_EQ(Journals().filter(QRegularExpression("^download-[0-9a-f]{32}\\.journal$")).size(), 1)
        << Journals().join(' ').toStdString();

    fetch("/_arm?delay=0");
    const int before = static_cast<int>(fetch("/_log").split('\n').size());
    const CliResult again = RunCli(args);
    ASSERT_EQ(again.status, 0) << again.text.toStdString();
    EXPECT_TRUE(again.text.contains("Continuing an interrupted run: 1 of 3 links already "
                                    "downloaded\n"))
        << again.text.toStdString();
    EXPECT_TRUE(again.text.contains("Total files: 3  Successed: 3  Failed: 0\n"))
        << again.text.toStdString();
    EXPECT_EQ(Entries(out.path()), QStringList({"a.mp4", "b.mp4", "c.mp4"}));
    for (const char* name : {"a.mp4", "b.mp4", "c.mp4"})
        EXPECT_EQ(ReadFile(out.filePath(name)), ReadFile(files[0])) << name;
    const QList<QByteArray> log = fetch("/_log").split('\n').mid(before - 1);
    for (const QByteArray& line : log)
        EXPECT_FALSE(line.startsWith("/files/a.mp4")) << line.toStdString();
    EXPECT_TRUE(Journals().isEmpty()) << Journals().join(' ').toStdString();
}

} // namespace

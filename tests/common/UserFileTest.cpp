/*
 * Tests a writer that fills a temporary file in the target folder and gives it the final name only
 * on Commit. Under NoReplace a taken name leads to a numbered name; under Replace the entry at the
 * name is swapped. Helpers read, write and list files. StartWriter forks child processes that hold
 * writers open and are steered through pipes, to test two claims of one name and RemoveStale,
 * which removes a killed writer's temporary files and leaves a living writer's alone. Kept files,
 * named with kKeptPrefix, are checked through Adopt, KeptFileSize, ReadKept and RemoveKept.
 */
#include "UserFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillet;

namespace {

// An unopenable file reads as "<unreadable>" rather than empty, so a missing file never matches an
// expected empty or planted content.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// ASSERT_TRUE in a void helper returns only from this helper: a failed open is reported, but the
// calling test carries on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every entry of the folder, hidden ones included.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Keeps only the names IsTempName accepts; tests use an empty result to show that no temporary
// file was left behind.
QStringList TempFiles(const QString& folder) {
    QStringList out;
    for (const QString& e : Entries(folder))
        if (TUserFile::IsTempName(e))
            out << e;
    return out;
}

// Writes bytes into a new writer for folder/name and claims the name.
std::optional<QString> WriteAndClaim(const QString& folder, const QString& name,
                                     const QByteArray& bytes, TClaim mode = TClaim::NoReplace) {
    TUserFile file;
    QString error;
    if (!file.Create(folder, name, &error)) {
        ADD_FAILURE() << error.toStdString();
        return std::nullopt;
    }
    int err = 0;
    EXPECT_TRUE(TUserFile::WriteAll(file.Fd(), bytes.constData(), bytes.size(), &err));
    // Hands back Commit's result: the claimed path, or nullopt when the claim is refused.
    return file.Commit(mode, &error);
}

} // namespace

TEST(UserFile, WritesUnderTheFinalNameOnlyWhenClaimed) {
    QTemporaryDir dir;
    TUserFile file;
    QString error;
    ASSERT_TRUE(file.Create(dir.path(), "clip.mp4", &error)) << error.toStdString();
    // Until Commit the data lives only under the temporary name, and the final name does not exist
    // yet.
    const QString temp = file.TempPath();
    EXPECT_TRUE(TUserFile::IsTempName(QFileInfo(temp).fileName()));
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/clip.mp4"));
    ASSERT_TRUE(TUserFile::WriteAll(file.Fd(), "abc", 3, nullptr));
    const auto claimed = file.Commit(TClaim::NoReplace, &error);
    ASSERT_TRUE(claimed) << error.toStdString();
    EXPECT_EQ(*claimed, dir.path() + "/clip.mp4");
    EXPECT_EQ(ReadAll(*claimed), "abc");
    EXPECT_EQ(Entries(dir.path()), QStringList{"clip.mp4"});
    // A new file gets the usual permissions (0666 less the umask), not a private mode.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(*claimed).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST(UserFile, DiscardLeavesNothing) {
    QTemporaryDir dir;
    {
        TUserFile file;
        ASSERT_TRUE(file.Create(dir.path(), "clip.mp4", nullptr));
        ASSERT_TRUE(TUserFile::WriteAll(file.Fd(), "abc", 3, nullptr));
        // Going out of scope without a claim discards.
    }
    EXPECT_TRUE(Entries(dir.path()).isEmpty());
}

// Whatever holds the final name when the file is claimed stays as it is, and the output
// takes the next numbered name.
TEST(UserFile, TakenNamesAreKeptAndTheOutputIsNumbered) {
    // plant runs after the data is written and before Commit, so each intruder appears at the
    // final name only after Create has already run.
    struct Case {
        const char* what;
        std::function<void(const QString& dir, const QString& outside)> plant;
    };
    const Case cases[] = {
        {"a file created during the write",
         [](const QString& d, const QString&) { WriteFile(d + "/out.mp4", "user's file"); }},
        {"a dangling link",
         [](const QString& d, const QString& outside) {
             QFile::link(outside + "/not-there", d + "/out.mp4");
         }},
        {"a link to a file outside",
         [](const QString& d, const QString& outside) {
             QFile::link(outside + "/victim", d + "/out.mp4");
         }},
        {"a folder", [](const QString& d, const QString&) { QDir(d).mkdir("out.mp4"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir, outside;
        WriteFile(outside.path() + "/victim", "outside");
        TUserFile file;
        QString error;
        ASSERT_TRUE(file.Create(dir.path(), "out.mp4", &error));
        ASSERT_TRUE(TUserFile::WriteAll(file.Fd(), "new", 3, nullptr));
        c.plant(dir.path(), outside.path());
        const QFileInfo before(dir.path() + "/out.mp4");
        // QFileInfo::isFile follows links, so for the link to the outside file beforeBytes holds
        // the target's "outside" bytes.
        const QByteArray beforeBytes = before.isFile() ? ReadAll(before.filePath()) : QByteArray();
        const auto claimed = file.Commit(TClaim::NoReplace, &error);
        ASSERT_TRUE(claimed) << error.toStdString();
        // Every case, even a dangling link or a folder, counts as taken, so the output always
        // lands on the first numbered name.
        EXPECT_EQ(*claimed, dir.path() + "/out(1).mp4");
        EXPECT_EQ(ReadAll(*claimed), "new");
        const QFileInfo after(dir.path() + "/out.mp4");
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.isDir(), before.isDir());
        if (before.isFile()) {
            EXPECT_EQ(ReadAll(after.filePath()), beforeBytes);
        }
        EXPECT_EQ(ReadAll(outside.path() + "/victim"), "outside");
        // A claim through the dangling link would have created this file outside the folder.
        EXPECT_FALSE(QFileInfo::exists(outside.path() + "/not-there"));
        EXPECT_EQ(Entries(outside.path()), QStringList{"victim"});
        EXPECT_TRUE(TempFiles(dir.path()).isEmpty());
    }
}

TEST(UserFile, NumberedNames) {
    struct Row {
        const char* name;
        int attempt;
        const char* expected;
    };
    // Each row traces one case: a trailing "(n)" is counted on from, so a(1) plus 1 gives a(2).
    // The number goes before the last dot, so a name with only a leading dot gets it at the end.
    // Non-numeric brackets stay as text. Going past 32767 yields an empty name.
    const Row rows[] = {
        {"a.mp4", 1, "a(1).mp4"},       {"a.mp4", 2, "a(2).mp4"},
        {"a(1).mp4", 1, "a(2).mp4"},    {"a(3)", 1, "a(4)"},
        {".flv", 1, ".flv(1)"},         {"x.tar.gz", 1, "x.tar(1).gz"},
        {"a(x).mp4", 1, "a(x)(1).mp4"}, {"a.mp4", 32767, "a(32767).mp4"},
        {"a.mp4", 32768, ""},           {"a(32767).mp4", 1, ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TUserFile::NumberedName(r.name, r.attempt), QString::fromUtf8(r.expected))
            << r.name << " " << r.attempt;
}

TEST(UserFile, ReplaceClaimSwapsTheFileAtomically) {
    QTemporaryDir dir, outside;
    WriteFile(dir.path() + "/settings.dat", "old");
    // Under Replace the existing settings.dat is overwritten with the new content, not numbered
    // around.
    auto claimed = WriteAndClaim(dir.path(), "settings.dat", "new", TClaim::Replace);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(ReadAll(dir.path() + "/settings.dat"), "new");
    // A link in its place is replaced itself; its target is not written.
    WriteFile(outside.path() + "/victim", "outside");
    // The old file is removed first, so that the final name is a symlink when the next claim runs.
    QFile::remove(dir.path() + "/settings.dat");
    QFile::link(outside.path() + "/victim", dir.path() + "/settings.dat");
    ASSERT_TRUE(WriteAndClaim(dir.path(), "settings.dat", "newer", TClaim::Replace));
    EXPECT_FALSE(QFileInfo(dir.path() + "/settings.dat").isSymLink());
    EXPECT_EQ(ReadAll(outside.path() + "/victim"), "outside");
}

TEST(UserFile, RefusesNamesThatLeaveTheFolder) {
    QTemporaryDir dir;
    // Each name is empty, is a dot entry or holds a separator; each is refused with an error
    // message.
    for (const char* name : {"", ".", "..", "../escape.mp4", "a/b.mp4"}) {
        TUserFile file;
        QString error;
        EXPECT_FALSE(file.Create(dir.path(), name, &error)) << name;
        EXPECT_FALSE(error.isEmpty());
    }
    TUserFile file;
    QString error;
    EXPECT_FALSE(file.Create(dir.path() + "/missing", "a.mp4", &error));
    // The error carries the system's text for the missing folder, and the empty listing shows that
    // a refused Create leaves nothing behind.
    EXPECT_TRUE(error.contains("No such file or directory")) << error.toStdString();
    EXPECT_TRUE(Entries(dir.path()).isEmpty());
}

// Links, a pipe and a folder under names of the temporary pattern are never written, opened
// for blocking reads or removed; the writer's own files do not collide with them.
TEST(UserFile, PlantedEntriesOfTheTemporaryPatternChangeNothing) {
    QTemporaryDir dir, outside;
    WriteFile(outside.path() + "/victim", "outside");
    const QString prefix = dir.path() + "/.out.mp4.";
    // The planted names follow the temporary pattern of out.mp4. The second link points at a file
    // that does not exist, so a writer following it would create outside/created, which the final
    // listing of the outside folder would show.
    QFile::link(outside.path() + "/victim", prefix + "aaaaaaaaaaaa.quillet-part");
    QFile::link(outside.path() + "/created", prefix + "bbbbbbbbbbbb.quillet-part");
    // A FIFO blocks an open for reading until a writer appears, so any blocking read of it would
    // hang the test here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(prefix + "cccccccccccc.quillet-part").constData(), 0600),
              0);
    QDir(dir.path()).mkdir(".out.mp4.dddddddddddd.quillet-part");
    const QStringList planted = Entries(dir.path());

    // The count is the number of entries removed; it stays zero both before and after the real
    // writer has come and gone.
    EXPECT_EQ(TUserFile::RemoveStale(dir.path()), 0);
    const auto claimed = WriteAndClaim(dir.path(), "out.mp4", "data");
    ASSERT_TRUE(claimed);
    EXPECT_EQ(ReadAll(*claimed), "data");
    EXPECT_EQ(TUserFile::RemoveStale(dir.path()), 0);

    // The folder holds exactly the planted entries plus the claimed output.
    EXPECT_EQ(Entries(dir.path()), QStringList(planted) << "out.mp4");
    EXPECT_EQ(Entries(outside.path()), QStringList{"victim"});
    EXPECT_EQ(ReadAll(outside.path() + "/victim"), "outside");
}

namespace {

// A child process that creates a writer for name in folder, writes `bytes` copies of `fill`,
// reports its temporary file's name on the pipe and then waits for a byte on `go` (or, when
// go is -1, stays until it is killed). After `go` it claims the name and reports the path.
pid_t StartWriter(const QString& folder, const QString& name, char fill, int bytes, int report,
                  int go) {
    // The parent gets the child's pid back at once; the child runs the writer and ends with _exit,
    // which runs no atexit handlers in the copied process. Exit codes 2 to 5 mark the step that
    // failed, and the parent expects 0.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    TUserFile file;
    if (!file.Create(folder, name, nullptr))
        ::_exit(2);
    const QByteArray data(bytes, fill);
    if (!TUserFile::WriteAll(file.Fd(), data.constData(), data.size(), nullptr))
        ::_exit(3);
    // The report is newline-terminated, because ReadLine reads up to the newline.
    const QByteArray temp = QFileInfo(file.TempPath()).fileName().toUtf8() + '\n';
    TUserFile::WriteAll(report, temp.constData(), temp.size(), nullptr);
    // With go at -1 the child never claims and stays alive, holding its temporary file open, until
    // it is killed.
    if (go < 0) {
        for (;;)
            ::pause();
    }
    char c = 0;
    // Both children read the same go pipe, and each consumes one byte.
    if (::read(go, &c, 1) != 1)
        ::_exit(4);
    const auto claimed = file.Commit(TClaim::NoReplace, nullptr);
    if (!claimed)
        ::_exit(5);
    const QByteArray line = claimed->toUtf8() + '\n';
    TUserFile::WriteAll(report, line.constData(), line.size(), nullptr);
    ::_exit(0);
}

// A line from a child; empty when none comes (a watchdog against a child that failed, not a
// measure of time).
QByteArray ReadLine(int fd) {
    QByteArray line;
    char c = 0;
    pollfd p{fd, POLLIN, 0};
    // Each byte waits up to 60 seconds. The loop stops on a timeout, end of file, an error or a
    // newline; the newline is not kept.
    while (::poll(&p, 1, 60000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

} // namespace

TEST(UserFile, TwoProcessesWritingOneNameBothKeepCompleteFiles) {
    QTemporaryDir dir;
    // In each pair, index 0 is the read end and index 1 the write end.
    int reportA[2], reportB[2], go[2];
    ASSERT_EQ(::pipe(reportA), 0);
    ASSERT_EQ(::pipe(reportB), 0);
    ASSERT_EQ(::pipe(go), 0);
    // Each child writes 1 MiB of its own fill byte, so a file holding the other child's bytes, or
    // too few of them, fails the whole-content check.
    constexpr int kBytes = 1 << 20;
    const pid_t a = StartWriter(dir.path(), "same.bin", 'A', kBytes, reportA[1], go[0]);
    const pid_t b = StartWriter(dir.path(), "same.bin", 'B', kBytes, reportB[1], go[0]);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const QByteArray tempA = ReadLine(reportA[0]);
    const QByteArray tempB = ReadLine(reportB[0]);
    // Two writers of one final name each get their own temporary file.
    EXPECT_NE(tempA, tempB);
    // Both are written and waiting: release them at the same moment.
    ASSERT_EQ(::write(go[1], "xx", 2), 2);
    const QString pathA = QString::fromUtf8(ReadLine(reportA[0]));
    const QString pathB = QString::fromUtf8(ReadLine(reportB[0]));
    int status = 0;
    ASSERT_EQ(::waitpid(a, &status, 0), a);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(::waitpid(b, &status, 0), b);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {reportA[0], reportA[1], reportB[0], reportB[1], go[0], go[1]})
        ::close(fd);

    // Which child wins the plain name is not fixed, so the paths are compared as a set.
    EXPECT_EQ(QSet<QString>({pathA, pathB}),
              QSet<QString>({dir.path() + "/same.bin", dir.path() + "/same(1).bin"}));
    EXPECT_EQ(ReadAll(pathA), QByteArray(kBytes, 'A'));
    EXPECT_EQ(ReadAll(pathB), QByteArray(kBytes, 'B'));
    // Only the two claimed names remain; no temporary file is left.
    EXPECT_EQ(Entries(dir.path()), QStringList({"same(1).bin", "same.bin"}));
}

TEST(UserFile, AKilledWritersFileIsRemovedALivingWritersIsNot) {
    QTemporaryDir dir;
    int reportDead[2], reportLiving[2];
    ASSERT_EQ(::pipe(reportDead), 0);
    ASSERT_EQ(::pipe(reportLiving), 0);
    const pid_t dead = StartWriter(dir.path(), "clip.flv", 'd', 4096, reportDead[1], -1);
    const pid_t living = StartWriter(dir.path(), "clip.flv", 'l', 4096, reportLiving[1], -1);
    ASSERT_GT(dead, 0);
    ASSERT_GT(living, 0);
    const QString deadTemp = QString::fromUtf8(ReadLine(reportDead[0]));
    const QString livingTemp = QString::fromUtf8(ReadLine(reportLiving[0]));
    // Both children have written and reported, so both temporary files exist before any kill.
    ASSERT_EQ(TempFiles(dir.path()).size(), 2);

    // While both live, nothing is taken.
    EXPECT_EQ(TUserFile::RemoveStale(dir.path()), 0);
    ::kill(dead, SIGKILL);
    ::waitpid(dead, nullptr, 0);
    // A writer in this very process counts as living too.
    TUserFile own;
    ASSERT_TRUE(own.Create(dir.path(), "clip.flv", nullptr));

    // The single entry removed is the killed child's file; the living child's file and this
    // process's own writer survive.
    EXPECT_EQ(TUserFile::RemoveStale(dir.path()), 1);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/" + deadTemp));
    EXPECT_TRUE(QFileInfo::exists(dir.path() + "/" + livingTemp));
    EXPECT_TRUE(QFileInfo::exists(own.TempPath()));

    ::kill(living, SIGKILL);
    ::waitpid(living, nullptr, 0);
    for (int fd : {reportDead[0], reportDead[1], reportLiving[0], reportLiving[1]})
        ::close(fd);
    // Now the second child is dead, so its file is the one removed; own is still open and is kept.
    EXPECT_EQ(TUserFile::RemoveStale(dir.path()), 1);
    // Discard removes own's temporary file, which leaves the folder empty.
    own.Discard();
    EXPECT_TRUE(Entries(dir.path()).isEmpty());
}

TEST(UserFile, KeptFilesAreTakenBackOnlyWhenTheyAreStillTheProgramsOwn) {
    QTemporaryDir dir;
    const QString folder = dir.path() + "/";
    // The name is built from kKeptPrefix, which RemoveStale leaves alone.
    const QString kept = QString::fromLatin1(kKeptPrefix) + "abc.data";
    WriteFile(folder + kept, "12345");
    // A cleaner of killed writers' files leaves kept files alone.
    EXPECT_EQ(TUserFile::RemoveStale(folder), 0);
    EXPECT_EQ(TUserFile::KeptFileSize(folder, kept), 5);

    QString error;
    TUserFile other;
    // The size given to Adopt must match the file's current size: 4 against 5 bytes is refused.
    EXPECT_FALSE(other.Adopt(folder, kept, "out.bin", 4, &error));       // another size: it changed
    EXPECT_FALSE(other.Adopt(folder, "abc.data", "out.bin", 5, &error)); // not a kept name

    TUserFile first;
    // The adopted file keeps its 5 bytes, and new writes go after them. Commit turns "12345" plus
    // "678" into "12345678", and the kept name is gone from the folder.
    ASSERT_TRUE(first.Adopt(folder, kept, "out.bin", 5, &error)) << error.toStdString();
    // While one writer holds it, a second run neither takes nor removes it.
    EXPECT_FALSE(other.Adopt(folder, kept, "out.bin", 5, &error));
    EXPECT_FALSE(TUserFile::RemoveKept(folder, kept));
    int err = 0;
    ASSERT_TRUE(TUserFile::WriteAll(first.Fd(), "678", 3, &err));
    const auto saved = first.Commit(TClaim::NoReplace, &error);
    ASSERT_TRUE(saved.has_value()) << error.toStdString();
    EXPECT_EQ(ReadAll(*saved), "12345678");
    EXPECT_EQ(Entries(folder), QStringList({"out.bin"}));

    // A link planted under a kept name is never followed, read or removed through.
    WriteFile(folder + "secret", "do not touch");
    ASSERT_EQ(::symlink(QFile::encodeName(folder + "secret").constData(),
                        QFile::encodeName(folder + kept).constData()),
              0);
    // -1 marks a kept name that is a symlink.
    EXPECT_EQ(TUserFile::KeptFileSize(folder, kept), -1);
    EXPECT_FALSE(TUserFile::ReadKept(folder, kept, 1024).has_value());
    // 12 is the length of "do not touch", so the refusal comes from the link and not from a size
    // mismatch.
    EXPECT_FALSE(other.Adopt(folder, kept, "out2.bin", 12, &error));
    EXPECT_FALSE(TUserFile::RemoveKept(folder, kept));
    EXPECT_EQ(ReadAll(folder + "secret"), "do not touch");
}

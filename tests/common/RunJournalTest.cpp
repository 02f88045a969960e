// The journal of a run: what an interrupted run leaves for the next one, what it never
// offers (another request, a finished run, outputs that are gone), and journals that are
// damaged or are not files at all, which are set aside with a log line.
#include "RunJournal.h"

#include "Log.h"
#include "UserFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quillet;

namespace quillet {
void PrintTo(const TDoneItem& d, std::ostream* os) {
    *os << "{" << d.index << ", " << d.output.toStdString() << ", " << d.size << "}";
}
} // namespace quillet

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The log lines written while it lives.
struct LogCapture {
    QStringList lines;
    LogCapture() {
        SetLogSink([this](const QString& line) { lines << line; });
    }
    ~LogCapture() { SetLogSink(nullptr); }
};

struct JournalFixture : ::testing::Test {
    QTemporaryDir state, out;
    TRunRequest request;

    void SetUp() override {
        request.kind = "convert";
        request.items = {"/videos/f1.mp4", "/videos/f2.mp4", "/videos/f1.mp4"};
        request.format = "AVI";
        request.preset = 3;
        request.folder = out.path() + "/";
    }
    QString Output(const QString& name, const QByteArray& bytes = "converted") {
        WriteFile(out.filePath(name), bytes);
        return out.filePath(name);
    }
    QStringList StateEntries() const {
        return QDir(state.path() + "/quillet")
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

TEST_F(JournalFixture, InterruptedRunOffersItsFinishedItems) {
    {
        TRunJournal journal(request, state.path() + "/quillet");
        EXPECT_FALSE(journal.interrupted());
        ASSERT_TRUE(journal.Start());
        ASSERT_TRUE(journal.Plan({{0, out.filePath("f1.avi")},
                                  {1, out.filePath("f2.avi")},
                                  {2, out.filePath("f1(1).avi")}}));
        ASSERT_TRUE(journal.MarkDone(0, Output("f1.avi")));
        ASSERT_TRUE(journal.MarkDone(2, Output("f1(1).avi", "longer output")));
        // Killed here: the journal and its lock stay, no temporary file of the writer is left,
        // and their names carry no text of the request.
        const QStringList entries = StateEntries();
        ASSERT_EQ(entries.size(), 2);
        for (const QString& entry : entries)
            EXPECT_TRUE(QRegularExpression("^convert-[0-9a-f]{32}\\.(journal|lock)$")
                            .match(entry)
                            .hasMatch())
                << entry.toStdString();

        // The same request started meanwhile runs without a journal, and leaves this one be.
        LogCapture log;
        TRunJournal second(request, state.path() + "/quillet");
        EXPECT_FALSE(second.interrupted());
        EXPECT_TRUE(second.path().isEmpty());
        EXPECT_FALSE(second.Start());
        second.Finish();
        EXPECT_EQ(log.lines, QStringList{"Another run of the same command is going on; this run "
                                         "is not journaled"});
    }
    // Killed in the middle of a change: the writer's temporary file is left beside it.
    {
        TUserFile killed;
        ASSERT_TRUE(killed.Create(state.path() + "/quillet", "x.journal", nullptr));
        killed.Release();
    }
    TRunJournal again(request, state.path() + "/quillet");
    EXPECT_TRUE(again.interrupted());
    EXPECT_EQ(again.earlierDone(), (QList<TDoneItem>{{0, "f1.avi", 9}, {2, "f1(1).avi", 13}}));
    EXPECT_EQ(StateEntries().size(), 2) << StateEntries().join(' ').toStdString();
    EXPECT_TRUE(again.IsEarlierDone(2));
    EXPECT_FALSE(again.IsEarlierDone(1));

    // Another request (any field) is another run.
    for (const std::function<void(TRunRequest&)>& change :
         std::initializer_list<std::function<void(TRunRequest&)>>{
             [](TRunRequest& r) { r.preset = 2; }, [](TRunRequest& r) { r.items.removeLast(); },
             [](TRunRequest& r) { r.options << "join"; },
             [](TRunRequest& r) { r.format = "MP4"; }}) {
        TRunRequest other = request;
        change(other);
        EXPECT_NE(other.Key(), request.Key());
        EXPECT_FALSE(TRunJournal(other, state.path() + "/quillet").interrupted());
    }

    // A run that ends (or is cancelled by its user) leaves nothing to continue.
    again.Finish();
    EXPECT_TRUE(StateEntries().filter(request.Key()).isEmpty())
        << StateEntries().join(' ').toStdString();
    EXPECT_FALSE(TRunJournal(request, state.path() + "/quillet").interrupted());
}

// Only outputs that are still there as they were finished are skipped; an output planned and
// claimed just before the stop (before its record) counts as finished, one never made does
// not.
TEST_F(JournalFixture, OffersOnlyOutputsThatAreStillThere) {
    {
        TRunJournal journal(request, state.path() + "/quillet");
        ASSERT_TRUE(journal.Start());
        ASSERT_TRUE(journal.Plan({{0, out.filePath("f1.avi")},
                                  {1, out.filePath("f2.avi")},
                                  {2, out.filePath("f1(1).avi")}}));
        ASSERT_TRUE(journal.MarkDone(0, Output("f1.avi")));
        ASSERT_TRUE(journal.MarkDone(1, Output("f2.avi")));
        Output("f1(1).avi"); // claimed, then killed before its record
    }
    ASSERT_TRUE(QFile::remove(out.filePath("f1.avi")));
    Output("f2.avi", "cut"); // changed since it was finished
    TRunJournal again(request, state.path() + "/quillet");
    EXPECT_TRUE(again.interrupted());
    EXPECT_EQ(again.earlierDone(), (QList<TDoneItem>{{2, "f1(1).avi", 9}}));

    // Starting over forgets them all, and the next journal holds none.
    again.ForgetEarlier();
    ASSERT_TRUE(again.Start());
}

// --restart: nothing of the earlier run is offered again, even after another stop.
TEST_F(JournalFixture, StartingOverKeepsNothing) {
    {
        TRunJournal journal(request, state.path() + "/quillet");
        ASSERT_TRUE(journal.Start());
        ASSERT_TRUE(journal.MarkDone(0, Output("f1.avi")));
    }
    {
        TRunJournal again(request, state.path() + "/quillet");
        ASSERT_EQ(again.earlierDone().size(), 1);
        again.ForgetEarlier();
        ASSERT_TRUE(again.Start());
    }
    const TRunJournal third(request, state.path() + "/quillet");
    EXPECT_TRUE(third.interrupted());
    EXPECT_TRUE(third.earlierDone().isEmpty());
}

// A journal that cannot be trusted is renamed aside with a log line, whatever it is, and the
// run is journaled afresh; nothing it leads to is touched.
TEST_F(JournalFixture, DamagedJournalsAreSetAside) {
    QString path;
    QByteArray whole;
    {
        TRunJournal journal(request, state.path() + "/quillet");
        ASSERT_TRUE(journal.Start());
        ASSERT_TRUE(journal.MarkDone(0, Output("f1.avi")));
        path = journal.path();
        whole = ReadAll(path);
    }
    ASSERT_FALSE(whole.isEmpty());
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath("victim");
    WriteFile(victim, whole);
    QByteArray random(3000, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 7919 + 13) % 251);
    QByteArray foreign = whole;
    foreign.replace("f1.mp4", "zz.mp4");
    QByteArray badIndex = whole;
    badIndex.replace("\"item\":0", "\"item\":7");

    const struct {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"truncated", [&] { WriteFile(path, whole.left(whole.size() / 2)); }, "does not parse"},
        {"empty", [&] { WriteFile(path, ""); }, "does not parse"},
        {"random bytes", [&] { WriteFile(path, random); }, "does not parse"},
        {"another request", [&] { WriteFile(path, foreign); }, "not the journal of this run"},
        {"item out of range", [&] { WriteFile(path, badIndex); }, "finished item is not valid"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
         "not a regular file"},
        {"symlink", [&] { ASSERT_TRUE(QFile::link(victim, path)); }, "is a link"},
        {"folder", [&] { ASSERT_TRUE(QDir().mkdir(path)); }, "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        c.make();
        {
            LogCapture log;
            TRunJournal journal(request, state.path() + "/quillet");
            EXPECT_FALSE(journal.interrupted());
            EXPECT_TRUE(journal.earlierDone().isEmpty());
            ASSERT_EQ(log.lines.size(), 1) << log.lines.join('\n').toStdString();
            EXPECT_TRUE(log.lines.first().contains("is damaged"))
                << log.lines.first().toStdString();
            EXPECT_TRUE(log.lines.first().contains(QLatin1String(c.reason)))
                << log.lines.first().toStdString();
            EXPECT_TRUE(QFileInfo(path + ".damaged").exists() ||
                        QFileInfo(path + ".damaged").isSymLink());
            // The run is journaled again, into a regular file of its own.
            ASSERT_TRUE(journal.Start());
            EXPECT_TRUE(QFileInfo(path).isFile() && !QFileInfo(path).isSymLink());
        }
        EXPECT_TRUE(TRunJournal(request, state.path() + "/quillet").interrupted());
        QFile::remove(path);
        if (QFileInfo(path + ".damaged").isDir())
            QDir(path + ".damaged").removeRecursively();
        else
            QFile::remove(path + ".damaged");
    }
    EXPECT_EQ(ReadAll(victim), whole);
}

// What a program finds at its start: the interrupted runs of its kind that no living run holds,
// the newest first; what cannot be one of them is set aside with a log line.
TEST_F(JournalFixture, FindsInterruptedRunsOfItsKind) {
    const QString folder = state.path() + "/quillet";
    auto requestOf = [&](const QString& kind, const QString& item) {
        TRunRequest r = request;
        r.kind = kind;
        r.items = {item};
        return r;
    };
    const TRunRequest older = requestOf("window-convert", "/videos/a.mp4");
    const TRunRequest newer = requestOf("window-convert", "/videos/b.mp4");
    QString olderPath;
    for (const TRunRequest& r : {older, newer, requestOf("convert", "/videos/c.mp4"),
                                 requestOf("window-convert", "/videos/ended.mp4")}) {
        TRunJournal journal(r, folder);
        ASSERT_TRUE(journal.Start());
        if (r.items.first().contains("ended"))
            journal.Finish();
        if (r == older)
            olderPath = journal.path();
    }
    // The older one was written a minute before.
    const qint64 minuteAgo = QDateTime::currentSecsSinceEpoch() - 60;
    const struct timespec times[2] = {{minuteAgo, 0}, {minuteAgo, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(olderPath).constData(), times, 0), 0);
    // A run going on holds its journal: it is not an interrupted one.
    TRunJournal living(requestOf("window-convert", "/videos/living.mp4"), folder);
    ASSERT_TRUE(living.Start());

    // Not journals of a run: cut short, random text, a FIFO, a link, one whose name is not
    // its request's.
    WriteFile(folder + "/window-convert-" + QString(32, u'1') + ".journal",
              ReadAll(olderPath).left(40));
    WriteFile(folder + "/window-convert-" + QString(32, u'2') + ".journal", "random text");
    ASSERT_EQ(
        ::mkfifo(QFile::encodeName(folder + "/window-convert-" + QString(32, u'3') + ".journal")
                     .constData(),
                 0600),
        0);
    ASSERT_TRUE(
        QFile::link(olderPath, folder + "/window-convert-" + QString(32, u'4') + ".journal"));
    WriteFile(folder + "/window-convert-" + QString(32, u'5') + ".journal", ReadAll(olderPath));

    LogCapture log;
    const QList<TRunRequest> found = TRunJournal::FindInterrupted("window-convert", folder);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0], newer);
    EXPECT_EQ(found[1], older);
    EXPECT_EQ(log.lines.size(), 5) << log.lines.join('\n').toStdString();
    for (const QString& line : log.lines)
        EXPECT_TRUE(line.contains("is damaged") && line.contains("set aside"))
            << line.toStdString();
    EXPECT_EQ(StateEntries().filter(QRegularExpression("\\.damaged$")).size(), 5)
        << StateEntries().join(' ').toStdString();
    // Found, the run is continued as any other.
    EXPECT_TRUE(TRunJournal(older, folder).interrupted());
    // A folder with no journals (or none at all) has none to offer.
    EXPECT_TRUE(TRunJournal::FindInterrupted("window-convert", out.path()).isEmpty());
    EXPECT_TRUE(TRunJournal::FindInterrupted("window-convert", out.path() + "/none").isEmpty());
}

// A state folder that cannot be used: one log line, and the run goes on without a journal.
TEST_F(JournalFixture, UnusableStateFolder) {
    WriteFile(state.filePath("quillet"), "a file where the folder should be");
    LogCapture log;
    TRunJournal journal(request, state.path() + "/quillet");
    EXPECT_TRUE(journal.path().isEmpty());
    EXPECT_FALSE(journal.Start());
    EXPECT_FALSE(journal.MarkDone(0, Output("f1.avi")));
    journal.Finish();
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.lines.first().contains("cannot be used"));
}

TEST(RunJournalFolder, FollowsXdgStateHome) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/var/tmp/state");
    EXPECT_EQ(TRunJournal::StateFolder(), "/var/tmp/state/quillet/");
    qputenv("XDG_STATE_HOME", "relative/ignored");
    EXPECT_EQ(TRunJournal::StateFolder(), QDir::homePath() + "/.local/state/quillet/");
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(TRunJournal::StateFolder(), QDir::homePath() + "/.local/state/quillet/");
    if (!saved.isNull())
        qputenv("XDG_STATE_HOME", saved);
}

} // namespace

namespace {

// The writer's durable replace of a state file: a link at the name is replaced, never
// followed; what is not a file cannot be replaced; removing a missing file is no error.
TEST(UserFileDurable, ReplacesStateFilesWithoutFollowingLinks) {
    QTemporaryDir dir, elsewhere;
    const QString victim = elsewhere.filePath("victim");
    WriteFile(victim, "outside");
    const QString state = dir.filePath("run.journal");
    ASSERT_TRUE(QFile::link(victim, state));
    QString error;
    ASSERT_TRUE(TUserFile::ReplaceDurably(state, "journal", &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo(state).isSymLink());
    EXPECT_EQ(ReadAll(state), "journal");
    EXPECT_EQ(ReadAll(victim), "outside");
    ASSERT_TRUE(TUserFile::ReplaceDurably(state, "second", &error));
    EXPECT_EQ(ReadAll(state), "second");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"run.journal"});

    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    EXPECT_FALSE(TUserFile::ReplaceDurably(dir.filePath("folder"), "x", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(dir.filePath("folder")).isDir());

    ASSERT_TRUE(QFile::link(victim, dir.filePath("link")));
    EXPECT_TRUE(TUserFile::RemoveDurably(dir.filePath("link"), &error));
    EXPECT_FALSE(QFileInfo(dir.filePath("link")).isSymLink());
    EXPECT_EQ(ReadAll(victim), "outside");
    EXPECT_TRUE(TUserFile::RemoveDurably(state, &error));
    EXPECT_TRUE(TUserFile::RemoveDurably(state, &error)); // already gone
    EXPECT_FALSE(QFileInfo::exists(state));
}

} // namespace

// The conversion run without a window, with the real encoder on generated files: per-file
// and join runs, files side by side, cancelling (also while preparing), names within a run,
// a run with nothing queued, the totals, a descriptor limit, and the estimate.

#include "ConversionRun.h"
#include "FFEncode.h"
#include "InputReader.h"
#include "Log.h"
#include "Programs.h"
#include "WaitUntil.h"
#include "inputlist_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace quillet;

namespace {

constexpr int64_t kMinute = 60LL * 1000000;

} // namespace

TEST(RunEstimate, ThreeFilesOfTenTwentyAndThirtyMinutes) {
    TRunCounters c;
    c.totalDuration = 60 * kMinute;
    c.TaskSucceeded(10 * kMinute);
    // The second file is at 5 minutes: 15 of 60 minutes are done.
    const TRunCounters::Times t = c.TimesAt(90000, 5 * kMinute);
    ASSERT_TRUE(t.known);
    EXPECT_EQ(t.elapsedMs, 90000);
    EXPECT_EQ(t.estimatedMs, 4 * 90000);
    EXPECT_EQ(t.leftMs, 3 * 90000);
    EXPECT_EQ(FormatClockTime(t.estimatedMs), "0:06:00");
    EXPECT_EQ(FormatClockTime(t.leftMs), "0:04:30");
}

TEST(RunEstimate, EdgesOfTheArithmetic) {
    TRunCounters c;
    c.totalDuration = 10 * kMinute;
    // Nothing done yet: no estimate.
    EXPECT_FALSE(c.TimesAt(5000, 0).known);
    // An estimate below the elapsed time leaves no time.
    EXPECT_EQ(c.TimesAt(1000, 20 * kMinute).leftMs, 0);
    // A file longer than 2^31 microseconds counts in full.
    TRunCounters big;
    big.totalDuration = 40 * kMinute;
    big.TaskSucceeded(36 * kMinute);
    EXPECT_EQ(big.finishedDuration, 36 * kMinute);
    big.TaskSucceeded(-1); // an unknown duration adds nothing
    EXPECT_EQ(big.finishedDuration, 36 * kMinute);
    EXPECT_EQ(big.succeeded, 2);
    // Hours of media with hours of work stay exact enough (no 64-bit overflow).
    TRunCounters hours;
    hours.totalDuration = 10 * 60 * kMinute;
    EXPECT_EQ(hours.TimesAt(3600000, 5 * 60 * kMinute).estimatedMs, 7200000);
}

TEST(RunEstimate, ClockTexts) {
    EXPECT_EQ(FormatClockTime(0), "0:00:00");
    EXPECT_EQ(FormatClockTime(3723999), "1:02:03");
    EXPECT_EQ(FormatClockTime(25LL * 3600 * 1000), "1:00:00"); // the time of day
    EXPECT_EQ(FormatClockTime(-5000), "0:00:00");
    EXPECT_EQ(ConversionListCaptions(false),
              (QStringList{"Name", "Duration", "Status", "Progress", "Path"}));
    EXPECT_EQ(ConversionListCaptions(true),
              (QStringList{"Name", "Duration", "Width x Height", "Aspect Ratio", "Path"}));
}

namespace {

struct Ended {
    bool done = false;
    int total = -1, succeeded = -1;
    QStringList errors;
};

class ConversionRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixtures::LoadLibraries();
        ASSERT_TRUE(out.isValid());
        settings.outputFileDir = out.path() + "/";
        SetLogSink([this](const QString& line) { log << line; });
        encoder.SetProgressInterval(100);
        run = std::make_unique<TConversionRun>(encoder);
        QObject::connect(run.get(), &TConversionRun::runEnded, run.get(),
                         [this](int total, int succeeded, const QStringList& errors) {
                             // The tasks were cleared before the end was announced.
                             EXPECT_TRUE(encoder.Working() == false);
                             ended = {true, total, succeeded, errors};
                         });
        QObject::connect(run.get(), &TConversionRun::rowChanged, run.get(), [this](int row) {
            statuses << QStringLiteral("%1:%2").arg(row).arg(run->rows()[row].third);
        });
    }
    void TearDown() override { SetLogSink(nullptr); }

    // The output choice: class, format index and preset index.
    void Choose(int cls, int fmt, int preset) {
        settings.outputFormatClass = static_cast<std::uint8_t>(cls);
        settings.*(FormatClasses()[static_cast<size_t>(cls)].formatField) =
            static_cast<std::uint8_t>(fmt);
        *PresetField(settings, cls, fmt) = preset;
    }

    QList<TRunInput> Inputs(const QStringList& paths) {
        struct Host : TAddFilesHost {
            QList<TRunInput> inputs;
            void appendRow(const TInputItem& item) override { inputs << TRunInput::From(item); }
            void showFailed(const QStringList&) override {}
        } host;
        AddFiles(paths, host);
        EXPECT_EQ(host.inputs.size(), paths.size());
        return host.inputs;
    }

    // The preparation runs on a thread of its own: waits until its end has been handled here
    // (the rows filled, the encoder started).
    ::testing::AssertionResult WaitForPrepared() { return WAIT_UNTIL(!run->preparing()); }

    ::testing::AssertionResult WaitForEnd(int ms = quillettest::kWaitLimitMs) {
        return quillettest::WaitUntil([&] { return ended.done; }, "the run's end", ms);
    }

    QTemporaryDir out;
    TSettings settings;
    TFFEncoder encoder;
    std::unique_ptr<TConversionRun> run;
    Ended ended;
    QStringList log, statuses;
};

int ClassOf(const char* formatName, int* fmt) {
    for (int c = 0; c < kFormatClassCount; ++c)
        for (int f = 0; f < FormatCount(c); ++f)
            if (qstrcmp(FindFormat(c, f)->name, formatName) == 0) {
                *fmt = f;
                return c;
            }
    ADD_FAILURE() << formatName;
    return -1;
}

} // namespace

TEST_F(ConversionRunTest, PerFileRunWithSameNamedInputs) {
    int fmt = -1;
    const int cls = ClassOf("AVI", &fmt);
    Choose(cls, fmt, 3);
    // Two inputs named alike in different folders, and an audio-only file.
    const QString a = fixtures::CopyAs(fixtures::Video(), "one", "Holiday.mp4");
    const QString b = fixtures::CopyAs(fixtures::Video(), "two", "Holiday.mp4");
    run->Begin(Inputs({a, fixtures::Audio(), b}), settings, false);
    ASSERT_TRUE(WaitForPrepared());

    ASSERT_EQ(run->rows().size(), 3);
    EXPECT_EQ(run->rows()[0].name, "Holiday.mp4");
    EXPECT_EQ(run->rows()[0].path, QFileInfo(a).absolutePath() + "/");
    EXPECT_EQ(run->rows()[0].third, "Waiting...");
    EXPECT_EQ(run->rows()[0].fourth, "");
    EXPECT_EQ(run->rows()[0].duration, FormatDuration(run->rows()[0].durationUs));
    EXPECT_EQ(run->counters().totalFiles, 3);
    EXPECT_EQ(log.count("File has been added to convert list."), 3);
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(ended.total, 3);
    EXPECT_EQ(ended.succeeded, 3);
    EXPECT_TRUE(ended.errors.isEmpty()) << ended.errors.join('\n').toStdString();
    EXPECT_EQ(run->rows()[0].output, out.path() + "/Holiday.avi");
    EXPECT_EQ(run->rows()[2].output, out.path() + "/Holiday(1).avi");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(run->rows()[i].third, "Finish.");
        EXPECT_EQ(run->rows()[i].fourth, "100%");
        EXPECT_EQ(fixtures::FormatName(run->rows()[i].output), "avi");
        EXPECT_NEAR(fixtures::DurationSeconds(run->rows()[i].output), 2.0, 0.2);
    }
    EXPECT_TRUE(statuses.contains("2:Finish."));
    // Every finished file counted its whole duration.
    EXPECT_EQ(run->counters().finishedDuration, run->counters().totalDuration);
    // At rest again.
    EXPECT_EQ(run->currentFile(), "...");
    EXPECT_EQ(run->progressText(), "0%");
    EXPECT_FALSE(encoder.Working());

    // A second run starts its estimate from nothing done.
    ended = {};
    run->Begin(Inputs({fixtures::Audio()}), settings, false);
    EXPECT_EQ(run->counters().finishedDuration, 0);
    EXPECT_EQ(run->counters().succeeded, 0);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ended.succeeded, 1);
    // The first run's file stays: the second writes beside it.
    EXPECT_EQ(run->rows()[0].output, out.path() + "/tone(1).avi");
    EXPECT_TRUE(QFileInfo::exists(out.path() + "/tone.avi"));
}

// "Same as source" goes to a stream copy per file: a file whose codecs fit the container is
// copied packet for packet, one whose sound does not fit is refused with a reason that names
// the codec and the container, and a join, which cannot copy, refuses the run.
TEST_F(ConversionRunTest, SameAsSourceCopiesWhatFitsAndRefusesTheRest) {
    int fmt = -1;
    const int cls = ClassOf("MP4", &fmt);
    Choose(cls, fmt, 19);
    const QString pcm = fixtures::Make("pcm.mkv", {"-f", "lavfi", "-i",
                                                   "testsrc=size=160x120:rate=25:duration=1",
                                                   "-f", "lavfi", "-i", "sine=duration=1", "-c:v",
                                                   "libx264", "-c:a", "pcm_s16le", "-shortest"});
    run->Begin(Inputs({fixtures::Video(), pcm, fixtures::Audio()}), settings, false);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ended.total, 3);
    EXPECT_EQ(ended.succeeded, 2);
    ASSERT_EQ(ended.errors.size(), 1);
    EXPECT_TRUE(ended.errors[0].contains("pcm_s16le") && ended.errors[0].contains("MP4"))
        << ended.errors[0].toStdString();
    ASSERT_EQ(run->rows().size(), 2);
    for (const TRunRow& row : run->rows()) {
        EXPECT_EQ(row.third, "Finish.");
        EXPECT_EQ(fixtures::FormatName(row.output), "mov,mp4,m4a,3gp,3g2,mj2");
    }
    const QString copied = run->rows()[0].output;
    EXPECT_EQ(copied, out.path() + "/clip.mp4");
    auto packets = [](const QString& path) {
        return RunProgram("ffprobe", {"-v", "error", "-count_packets", "-show_entries",
                                      "stream=codec_name,nb_read_packets", "-of", "csv=p=0", path});
    };
    EXPECT_EQ(packets(copied), packets(fixtures::Video()));
    EXPECT_FALSE(QFileInfo::exists(out.path() + "/pcm.mp4"));

    ended = {};
    run->Begin(Inputs({fixtures::Video(), fixtures::Audio()}), settings, true);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ended.succeeded, 0);
    ASSERT_EQ(ended.errors.size(), 1);
    EXPECT_TRUE(ended.errors[0].contains("Same as source")) << ended.errors[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(out.path() + "/Output_Merge.mp4"));
}

TEST_F(ConversionRunTest, CancelDuringTheFirstOfThree) {
    int fmt = -1;
    const int cls = ClassOf("MP4", &fmt);
    Choose(cls, fmt, 3);
    run->simultaneousTasks = 1;
    run->Begin(Inputs({fixtures::Video(), fixtures::Video(), fixtures::Video()}), settings, false);
    ASSERT_TRUE(WaitForPrepared());
    ASSERT_EQ(run->rows().size(), 3);
    run->Cancel();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ended.total, 3);
    EXPECT_EQ(ended.succeeded, 0);
    // The stopped file is cancelled, not in error: no error text, not even the engine's own
    // stop message.
    EXPECT_TRUE(ended.errors.isEmpty()) << ended.errors.join('\n').toStdString();
    // Cancelled, not failed, and the run says it was cancelled.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run->rows()[i].third, "Cancelled.") << i;
    EXPECT_EQ(run->counters().handled, 3);
    // The summary's list names each file that was not converted, the stopped one and the two
    // that never ran, in their order, each as cancelled.
    ASSERT_EQ(run->failures().size(), 3);
    for (const TRunFailure& f : run->failures()) {
        EXPECT_EQ(f.item, fixtures::Video());
        EXPECT_EQ(f.reason, "the conversion was cancelled");
    }
    EXPECT_EQ(run->counters().cancelled, 3);
    EXPECT_EQ(run->counters().failed(), 0);
    EXPECT_TRUE(run->counters().cancelledRun);
    EXPECT_TRUE(log.contains("The conversion was cancelled."));
}

// Six files two at a time: a damaged one fails when it is queued and one that disappears
// after it was queued fails when its task starts; the others convert, and the totals count
// every file given.
TEST_F(ConversionRunTest, SixFilesTwoAtATimeWithTwoBadOnes) {
    int fmt = -1;
    const int cls = ClassOf("AVI", &fmt);
    Choose(cls, fmt, 3);
    run->simultaneousTasks = 2;
    const QString vanishing = fixtures::CopyAs(fixtures::Video(), "six", "vanishing.mp4");
    QList<TRunInput> inputs = Inputs(
        {fixtures::Video(), fixtures::Audio(), fixtures::Video(), vanishing, fixtures::Audio()});
    TRunInput damaged;
    damaged.path = fixtures::Damaged();
    inputs.insert(2, damaged);
    int mostRunning = 0;
    QObject::connect(run.get(), &TConversionRun::statusChanged, run.get(), [&] {
        mostRunning = std::max(mostRunning, static_cast<int>(run->runningRows().size()));
    });
    run->Begin(inputs, settings, false);
    // Tasks start when the preparation's end is handled; the vanishing file's task waits for
    // two others to end.
    ASSERT_TRUE(WaitForPrepared());
    ASSERT_EQ(run->rows().size(), 5);
    ASSERT_TRUE(QFile::remove(vanishing));
    ASSERT_TRUE(WaitForEnd());

    EXPECT_EQ(ended.total, 6);
    EXPECT_EQ(ended.succeeded, 4);
    EXPECT_EQ(run->counters().failed(), 2);
    EXPECT_EQ(run->counters().cancelled, 0);
    EXPECT_FALSE(run->counters().cancelledRun);
    ASSERT_EQ(ended.errors.size(), 2) << ended.errors.join('\n').toStdString();
    EXPECT_TRUE(ended.errors[0].startsWith("File load error: " + fixtures::Damaged()));
    EXPECT_TRUE(ended.errors[1].startsWith("File (3): " + vanishing + ": "))
        << ended.errors[1].toStdString();
    EXPECT_LE(mostRunning, 2);
    for (int i = 0; i < 5; ++i) {
        const TRunRow& row = run->rows()[i];
        if (i == 3) {
            EXPECT_EQ(row.third, "Failed.");
            EXPECT_FALSE(QFile::exists(row.output));
            continue;
        }
        EXPECT_EQ(row.third, "Finish.") << i;
        EXPECT_EQ(fixtures::FormatName(row.output), "avi") << i;
        EXPECT_NEAR(fixtures::DurationSeconds(row.output), 2.0, 0.2) << i;
    }
    // Nothing left behind but the four outputs.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

// Cancel while two tasks run, each with its temporary output made: both are stopped, their
// temporary files removed, and every file is reported as cancelled.
TEST_F(ConversionRunTest, CancelWithTwoTasksRunning) {
    // A slow preset (H.264 at 1920x1080): a task lasts seconds, so neither ends while the test
    // looks for the two outputs, however busy the machine.
    int fmt = -1;
    const int cls = ClassOf("AVI", &fmt);
    Choose(cls, fmt, 1);
    run->simultaneousTasks = 2;
    run->Begin(Inputs({fixtures::Video(), fixtures::Video(), fixtures::Video()}), settings, false);
    ASSERT_TRUE(WaitForPrepared());
    // This thread handles no events meanwhile: both tasks stay at their start.
    ASSERT_TRUE(quillettest::WaitUntil(
        [&] { return QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size() >= 2; },
        "two outputs", quillettest::kWaitLimitMs, quillettest::Events::Hold));
    ASSERT_EQ(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    run->Cancel();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ended.total, 3);
    EXPECT_EQ(ended.succeeded, 0);
    EXPECT_EQ(run->counters().cancelled, 3);
    EXPECT_EQ(run->counters().failed(), 0);
    EXPECT_TRUE(run->counters().cancelledRun);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run->rows()[i].third, "Cancelled.") << i;
    EXPECT_TRUE(ended.errors.isEmpty()) << ended.errors.join('\n').toStdString();
    for (const TRunFailure& f : run->failures())
        EXPECT_EQ(f.reason, "the conversion was cancelled");
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty())
        << QDir(out.path()).entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();
}

// Cancel during the preparation (which runs on its own thread while this one stays free)
// ends the run at once: nothing starts and every file is reported as cancelled.
TEST_F(ConversionRunTest, CancelWhilePreparing) {
    int fmt = -1;
    const int cls = ClassOf("WAV", &fmt);
    Choose(cls, fmt, 0);
    QList<TRunInput> inputs;
    for (int i = 0; i < 40; ++i)
        inputs << Inputs({fixtures::Audio()});
    run->Begin(inputs, settings, false);
    // Whatever the preparation has done by now, its end is handled on this thread, later.
    ASSERT_TRUE(run->preparing());
    run->Cancel();
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ended.total, 40);
    EXPECT_EQ(ended.succeeded, 0);
    EXPECT_EQ(run->counters().cancelled, 40);
    EXPECT_TRUE(run->counters().cancelledRun);
    EXPECT_FALSE(encoder.Working());
    EXPECT_EQ(encoder.TaskCount(), 0);
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// With 64 descriptors a hundred files convert: no file is held open while it waits.
TEST_F(ConversionRunTest, HundredFilesUnderSixtyFourDescriptors) {
    int fmt = -1;
    const int cls = ClassOf("WAV", &fmt);
    Choose(cls, fmt, 0);
    QList<TRunInput> inputs;
    for (int i = 0; i < 100; ++i)
        inputs << Inputs({fixtures::Audio()});
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(64, saved.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    run->Begin(inputs, settings, false);
    const ::testing::AssertionResult endedInTime = WaitForEnd(240000);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    ASSERT_TRUE(endedInTime);
    EXPECT_EQ(ended.total, 100);
    EXPECT_EQ(ended.succeeded, 100) << ended.errors.mid(0, 3).join('\n').toStdString();
    for (int i : {0, 99})
        EXPECT_NEAR(fixtures::DurationSeconds(run->rows()[i].output), 2.0, 0.1) << i;
}

TEST_F(ConversionRunTest, JoinRunOfThreeInputs) {
    int fmt = -1;
    const int cls = ClassOf("AVI", &fmt);
    Choose(cls, fmt, 3);
    run->Begin(Inputs({fixtures::Video(), fixtures::Video(), fixtures::Video()}), settings, true);
    ASSERT_TRUE(WaitForPrepared());
    const QString output = out.path() + "/Output_Merge.avi";
    ASSERT_EQ(run->rows().size(), 3);
    for (const TRunRow& row : run->rows()) {
        EXPECT_EQ(row.third, "320x240");
        EXPECT_EQ(row.fourth, "1.33333337306976");
        EXPECT_EQ(row.path, output);
    }
    EXPECT_EQ(run->counters().totalFiles, 1);
    EXPECT_EQ(run->currentFileTitle(), "Output file:");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ended.total, 1);
    EXPECT_EQ(ended.succeeded, 1);
    EXPECT_TRUE(ended.errors.isEmpty()) << ended.errors.join('\n').toStdString();
    EXPECT_NEAR(fixtures::DurationSeconds(output), 3 * fixtures::DurationSeconds(fixtures::Video()),
                0.3);
    // Progress ran over the sum of the inputs.
    EXPECT_EQ(run->counters().finishedDuration, run->counters().totalDuration);
}

TEST_F(ConversionRunTest, JoinIntoAudioWithATakenName) {
    int fmt = -1;
    const int cls = ClassOf("MP3", &fmt);
    Choose(cls, fmt, 2);
    QFile taken(out.path() + "/Output_Merge.mp3");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("keep me");
    taken.close();
    run->Begin(Inputs({fixtures::Audio(), fixtures::Video(), fixtures::Audio()}), settings, true);
    ASSERT_TRUE(WaitForPrepared());
    ASSERT_EQ(run->rows().size(), 3);
    EXPECT_EQ(run->rows()[0].third, "-1x-1");
    EXPECT_EQ(run->rows()[0].fourth, "-1");
    EXPECT_EQ(run->rows()[1].third, "320x240");
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ended.succeeded, 1) << ended.errors.join('\n').toStdString();
    const QString output = out.path() + "/Output_Merge(1).mp3";
    EXPECT_EQ(fixtures::Codecs(output), QStringList{"mp3"});
    EXPECT_NEAR(fixtures::DurationSeconds(output), 6.0, 0.3);
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "keep me");
}

TEST_F(ConversionRunTest, NothingQueuedGoesStraightToTheEnd) {
    int fmt = -1;
    const int cls = ClassOf("AVI", &fmt);
    Choose(cls, fmt, 3);
    // Files that were listed but cannot be opened any more.
    TRunInput gone;
    gone.path = fixtures::Missing();
    TRunInput damaged;
    damaged.path = fixtures::Damaged();
    run->Begin({gone, damaged}, settings, false);
    EXPECT_FALSE(ended.done); // after the caller has returned
    ASSERT_TRUE(WaitForEnd());
    // Both files count, as failures with their reasons.
    EXPECT_EQ(ended.total, 2);
    EXPECT_EQ(ended.succeeded, 0);
    EXPECT_EQ(run->counters().failed(), 2);
    ASSERT_EQ(ended.errors.size(), 2);
    EXPECT_TRUE(ended.errors[0].startsWith("File load error: " + fixtures::Missing()));
    EXPECT_TRUE(run->rows().isEmpty());
    EXPECT_FALSE(run->running());
    EXPECT_EQ(run->queuedTasks(), 0);
    ASSERT_EQ(run->failures().size(), 2);
    EXPECT_EQ(run->failures()[0].item, fixtures::Missing());
    EXPECT_EQ(run->failures()[1].item, fixtures::Damaged());
    EXPECT_EQ(run->failures()[1].reason, ended.errors[1]);

    // The join form: one output that could not be made.
    ended = {};
    run->Begin({gone}, settings, true);
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(ended.total, 1);
    EXPECT_EQ(ended.succeeded, 0);
    ASSERT_EQ(ended.errors.size(), 1);
    EXPECT_TRUE(ended.errors[0].startsWith("Adding file error: ")) << ended.errors[0].toStdString();
    // One output counted, nothing queued: the completion actions must not take it for work.
    EXPECT_EQ(run->queuedTasks(), 0);
    ASSERT_EQ(run->failures().size(), 1);
    EXPECT_EQ(run->failures()[0].item, fixtures::Missing());
    EXPECT_FALSE(encoder.Working());
    EXPECT_EQ(encoder.TaskCount(), 0);
}

// The main thread blocked for 3 s in the middle of a run (a window busy with something else):
// the engine goes on meanwhile, its published position moves, and the run ends with the same
// result as an unblocked one.
TEST_F(ConversionRunTest, ABlockedMainThreadDoesNotHoldTheEngineUp) {
    int fmt = -1;
    const int cls = ClassOf("AVI", &fmt);
    Choose(cls, fmt, 0); // 1280x720: long enough to be caught running
    run->simultaneousTasks = 1;
    run->Begin(Inputs({fixtures::Video(), fixtures::Video(), fixtures::Video()}), settings, false);
    ASSERT_TRUE(WaitForPrepared());
    // How far the engine says the run's tasks have come, read from what it publishes, and
    // how many of them have published their last report.
    const auto position = [&] {
        int64_t sum = 0;
        int last = 0;
        for (int i = 0; i < 3; ++i) {
            TProgressInfo info;
            if (encoder.LatestProgress(i, &info)) {
                sum += std::max<int64_t>(info.CurrentDuration, 0);
                last += info.InputIndex == -1 ? 1 : 0;
            }
        }
        return std::make_pair(sum, last);
    };
    ASSERT_TRUE(WAIT_UNTIL(position().first > 0 || ended.done));
    ASSERT_GT(position().first, 0);
    // The positions seen during the block, one every tenth of a second.
    std::vector<int64_t> seen;
    int endedBefore = -1, endedAfter = -1;
    bool blocked = false;
    QMetaObject::invokeMethod(
        run.get(),
        [&] {
            endedBefore = position().second;
            seen.push_back(position().first);
            // A fixed time on purpose: what is tested is that time passing on a blocked main
            // thread is time the engine goes on working.
            for (int i = 0; i < 30; ++i) {
                QThread::msleep(100);
                if (position().first != seen.back())
                    seen.push_back(position().first);
            }
            endedAfter = position().second;
            blocked = true;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(WAIT_UNTIL(blocked));
    // An engine that waited for this thread would publish at most one more report and stop;
    // this one reported again and again, or ran to the end of every file, meanwhile.
    EXPECT_TRUE(seen.size() >= 4 || (endedAfter == 3 && endedBefore < 3))
        << seen.size() - 1 << " reports during the block, " << endedAfter << " files ended";
    EXPECT_GT(seen.back(), seen.front());

    ASSERT_TRUE(WaitForEnd(240000)); // 720p under a thread checker takes its time
    EXPECT_EQ(ended.total, 3);
    EXPECT_EQ(ended.succeeded, 3);
    EXPECT_TRUE(ended.errors.isEmpty()) << ended.errors.join('\n').toStdString();
    for (int i = 0; i < 3; ++i) {
        const TRunRow& row = run->rows()[i];
        EXPECT_EQ(row.third, "Finish.") << i;
        EXPECT_EQ(row.fourth, "100%") << i;
        EXPECT_EQ(fixtures::FormatName(row.output), "avi") << i;
        EXPECT_NEAR(fixtures::DurationSeconds(row.output), 2.0, 0.2) << i;
    }
    // The files ended in their order, each once, and no report of a file came after its end.
    EXPECT_EQ(statuses.filter(":Finish."), (QStringList{"0:Finish.", "1:Finish.", "2:Finish."}));
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(statuses.lastIndexOf(QStringLiteral("%1:Finish.").arg(i)),
                  statuses.lastIndexOf(QStringLiteral("%1:Converting...").arg(i)))
            << i;
    EXPECT_EQ(run->counters().finishedDuration, run->counters().totalDuration);
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

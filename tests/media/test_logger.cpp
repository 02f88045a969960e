// The engine logger on the real libavutil: FFmpeg's av_log calls reach OnLog as whole lines.

#include "FFLoad.h"
#include "FFLog.h"
#include "FFThread.h"
#include "Handover.h"
#include "MediaTestSupport.h"
#include "Programs.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstddef>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

struct Line {
    uint32_t ThreadId;
    TLogLevel Level;
    QString Text;
    bool OnMainThread;
};

class MediaLogger : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureCoreApplication();
        ASSERT_TRUE(TFFLoader::Instance().LoadLibrarySet(RequiredLibraries()))
            << TFFLoader::Instance().LastLoadError().toStdString();
    }

    void SetUp() override {
        FLogger = std::make_unique<TFFLogger>();
        FLogger->SetLogLevel(llDebug);
        FLogger->SetOnLog([this](QObject*, uint32_t threadId, TLogLevel level,
                                 const QString& text) {
            std::lock_guard<std::mutex> lock(FMutex);
            FLines.push_back({threadId, level, text,
                              QThread::currentThread() == QCoreApplication::instance()->thread()});
        });
    }
    void TearDown() override { FLogger.reset(); }

    std::vector<Line> Lines() {
        std::lock_guard<std::mutex> lock(FMutex);
        return FLines;
    }
    QStringList Texts() {
        QStringList texts;
        for (const Line& l : Lines())
            texts << l.Text;
        return texts;
    }

    // Runs work on another thread while this (main) thread handles its events, then delivers
    // the lines the work queued for this thread.
    void RunOnWorker(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(WAIT_UNTIL(done.load()));
        worker.join();
        EXPECT_TRUE(DeliverQueued());
    }
    // Handles this thread's events until no handed-over call waits.
    static ::testing::AssertionResult DeliverQueued() {
        return WAIT_UNTIL(PendingHandovers() == 0);
    }

    std::unique_ptr<TFFLogger> FLogger;
    std::mutex FMutex;
    std::vector<Line> FLines;
};

QString Address(const void* p) {
    return QString::asprintf("%016llX",
                             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
}

// A log context of our own with a parent, shaped as FFmpeg expects: AVClass pointer first.
struct TestContext {
    const AVClass* Class;
    void* Parent;
};
const char* ChildName(void*) {
    return "child";
}
const char* ParentName(void*) {
    return "parent";
}
AVClass MakeClass(const char* name, const char* (*itemName)(void*), int parentOffset) {
    AVClass c{};
    c.class_name = name;
    c.item_name = itemName;
    c.version = LIBAVUTIL_VERSION_INT;
    c.parent_log_context_offset = parentOffset;
    return c;
}
const AVClass kChildClass =
    MakeClass("child", &ChildName, static_cast<int>(offsetof(TestContext, Parent)));
const AVClass kParentClass = MakeClass("parent", &ParentName, 0);

} // namespace

TEST_F(MediaLogger, FFmpegLineCarriesTheContextPrefix) {
    AVCodecContext* ctx = FF.avcodec_alloc_context3(FF.avcodec_find_decoder(AV_CODEC_ID_MP3));
    ASSERT_NE(ctx, nullptr);
    FF.av_log(ctx, AV_LOG_ERROR, "Header missing\n");

    TestContext parent{&kParentClass, nullptr};
    TestContext child{&kChildClass, &parent};
    FF.av_log(&child, AV_LOG_WARNING, "from %s %d\n", "child", 7);
    FF.av_log(nullptr, AV_LOG_INFO, "no context\n");

    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 3u) << Texts().join('|').toStdString();
    EXPECT_EQ(lines[0].Text, QStringLiteral("[%1 @ %2]Header missing")
                                 .arg(QString::fromUtf8(ctx->codec->name), Address(ctx)));
    EXPECT_EQ(lines[0].Level, llError);
    EXPECT_EQ(lines[0].ThreadId, CurrentThreadId());
    EXPECT_EQ(lines[1].Text, QStringLiteral("[parent @ %1] [child @ %2]from child 7")
                                 .arg(Address(&parent), Address(&child)));
    EXPECT_EQ(lines[1].Level, llWarning);
    EXPECT_EQ(lines[2].Text, "no context");
    EXPECT_EQ(lines[2].Level, llInfo);
    FF.avcodec_free_context(&ctx);
}

TEST_F(MediaLogger, PiecesAreJoinedPerThread) {
    TestContext parent{&kParentClass, nullptr};
    std::atomic<int> step{0};
    uint32_t idA = 0, idB = 0;
    RunOnWorker([&] {
        std::thread a([&] {
            idA = CurrentThreadId();
            FF.av_log(&parent, AV_LOG_ERROR, "abc");
            step = 1;
            while (step != 2)
                std::this_thread::yield();
            FF.av_log(nullptr, AV_LOG_ERROR, "def\n");
        });
        std::thread b([&] {
            while (step != 1)
                std::this_thread::yield();
            idB = CurrentThreadId();
            FF.av_log(nullptr, AV_LOG_ERROR, "whole line\n");
            step = 2;
        });
        a.join();
        b.join();
    });
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << Texts().join('|').toStdString();
    EXPECT_EQ(lines[0].Text, "whole line");
    EXPECT_EQ(lines[0].ThreadId, idB);
    EXPECT_EQ(lines[1].Text, QStringLiteral("[parent @ %1]abcdef").arg(Address(&parent)));
    EXPECT_EQ(lines[1].ThreadId, idA);
    // Both were delivered on the main thread.
    EXPECT_TRUE(lines[0].OnMainThread);
    EXPECT_TRUE(lines[1].OnMainThread);
}

TEST_F(MediaLogger, MainThreadCanLogWhileAWorkersLineWaitsForIt) {
    // The worker's line waits for the main thread; the main thread logs through FFmpeg before
    // it gets to deliver that line, and its own line is delivered at once.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        FF.av_log(nullptr, AV_LOG_ERROR, "from worker\n");
        done = true;
    });
    // The worker has logged its line, and this thread has not delivered it yet.
    ASSERT_TRUE(quillettest::WaitUntil([&] { return done.load(); }, "the worker's line",
                                       quillettest::kWaitLimitMs, quillettest::Events::Hold));
    FF.av_log(nullptr, AV_LOG_ERROR, "from main\n");
    worker.join();
    EXPECT_TRUE(DeliverQueued());
    EXPECT_EQ(Texts(), QStringList({"from main", "from worker"}));
}

TEST_F(MediaLogger, RepeatedLinesAreCollapsed) {
    for (int i = 0; i < 3; ++i)
        FF.av_log(nullptr, AV_LOG_WARNING, "same line\n");
    FF.av_log(nullptr, AV_LOG_ERROR, "different line\n");
    EXPECT_EQ(Texts(),
              QStringList({"same line", "    Last message repeated 2 times", "different line"}));
    EXPECT_EQ(Lines()[1].Level, llError); // the level of the message that ended the run
}

TEST_F(MediaLogger, LongMessageIsNeverCut) {
    const std::string text(10000, 'x');
    FF.av_log(nullptr, AV_LOG_ERROR, "%s|end\n", text.c_str());
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].Text, QString::fromStdString(text) + "|end");
}

TEST_F(MediaLogger, ALineLoggedInPiecesIsHandedOnInBoundedParts) {
    // 300,000 characters in pieces with no line feed until the end: the text arrives whole,
    // in lines of a bounded size, instead of one buffer that grows for as long as the pieces do.
    const std::string piece = "0123456789";
    for (int i = 0; i < 30000; ++i)
        FF.av_log(nullptr, AV_LOG_ERROR, "%s", piece.c_str());
    FF.av_log(nullptr, AV_LOG_ERROR, "|end\n");
    const QStringList texts = Texts();
    ASSERT_GT(texts.size(), 1);
    for (const QString& text : texts)
        EXPECT_LE(text.size(), 64 * 1024 + 10);
    EXPECT_EQ(texts.join(QString()).size(), 300000 + 4);
    EXPECT_TRUE(texts.join(QString()).endsWith(QStringLiteral("789|end")));
}

TEST_F(MediaLogger, LevelRules) {
    FLogger->SetLogLevel(llError);
    EXPECT_EQ(FF.av_log_get_level(), AV_LOG_ERROR);
    FF.av_log(nullptr, AV_LOG_WARNING, "ffmpeg warning\n");
    FF.av_log(nullptr, AV_LOG_ERROR, "ffmpeg error\n");
    FLogger->LogText(nullptr, llVerbose, "engine verbose");
    FLogger->LogText(nullptr, llInfo, "engine info");
    FLogger->LogFormat(nullptr, llError, "engine %s %d %0.3f", "error", 5, 1.5);

    FLogger->SetLogLevel(llQuiet);
    FLogger->LogText(nullptr, llVerbose, "quiet verbose");
    FLogger->LogText(nullptr, llPanic, "quiet panic");
    FF.av_log(nullptr, AV_LOG_PANIC, "ffmpeg panic\n");

    EXPECT_EQ(Texts(), QStringList({"ffmpeg error", "engine verbose", "engine error 5 1.500"}));
}

// A worker's line is queued for the main thread and the worker goes on at once: here the main
// thread handles no event until the worker has ended.
TEST_F(MediaLogger, EngineMessagesFromWorkersAreQueuedForTheMainThread) {
    QObject source;
    QObject* seenSender = nullptr;
    FLogger->SetOnLog([&](QObject* sender, uint32_t, TLogLevel, const QString& text) {
        seenSender = sender;
        FLines.push_back({0, llError, text, QThread::currentThread() == qApp->thread()});
    });
    std::promise<void> logged;
    std::thread worker([&] {
        FLogger->LogText(&source, llError, "from worker");
        logged.set_value();
    });
    if (logged.get_future().wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        worker.detach(); // it waits for this thread: a failure, not a hang
        FAIL() << "the logging thread waited for the main thread";
    }
    worker.join();
    EXPECT_TRUE(FLines.empty()); // nothing ran yet: this thread handled no event
    ASSERT_TRUE(DeliverQueued());
    EXPECT_EQ(seenSender, &source);
    ASSERT_EQ(FLines.size(), 1u);
    EXPECT_TRUE(FLines[0].OnMainThread);

    // Without the switch the handler runs on the logging thread itself.
    FLogger->SetTriggerEventInMainThread(false);
    RunOnWorker([&] { FLogger->LogText(nullptr, llError, "direct"); });
    ASSERT_EQ(FLines.size(), 2u);
    EXPECT_FALSE(FLines[1].OnMainThread);
    EXPECT_EQ(seenSender, FLogger.get());
}

// A flood of lines from a worker while the main thread is busy: the queue keeps its bound, the
// kept lines come in order, an error logged after the bound still arrives, and one line says
// how many were left out.
TEST_F(MediaLogger, AFloodOfLinesIsBoundedAndTheOverflowCounted) {
    constexpr int kKept = 10000, kOver = 500;
    std::thread worker([&] {
        for (int i = 0; i < kKept + kOver; ++i)
            FF.av_log(nullptr, AV_LOG_INFO, "line %d\n", i);
        FF.av_log(nullptr, AV_LOG_ERROR, "the reason\n");
    });
    worker.join(); // the main thread delivers nothing meanwhile
    EXPECT_TRUE(Lines().empty());
    ASSERT_TRUE(DeliverQueued());
    const std::vector<Line> lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kKept + 2));
    for (int i = 0; i < kKept; i += 997)
        EXPECT_EQ(lines[static_cast<size_t>(i)].Text, QStringLiteral("line %1").arg(i));
    EXPECT_EQ(lines[kKept - 1].Text, QStringLiteral("line %1").arg(kKept - 1));
    EXPECT_EQ(lines[kKept].Text, "the reason");
    EXPECT_EQ(lines[kKept].Level, llError);
    EXPECT_EQ(lines[kKept + 1].Text,
              "500 lines left out: the engine logged faster than they could be shown");
    EXPECT_EQ(lines[kKept + 1].Level, llInfo);
    EXPECT_TRUE(lines[kKept + 1].OnMainThread);

    // The next line after a drain is queued again normally.
    RunOnWorker([] { FF.av_log(nullptr, AV_LOG_WARNING, "after\n"); });
    EXPECT_EQ(Lines().back().Text, "after");
}

TEST(MediaLogLevel, MappingBothWays) {
    const struct {
        int FFmpeg;
        TLogLevel Level;
    } cases[] = {{-8, llQuiet},   {-7, llPanic},   {0, llPanic},  {7, llPanic},    {8, llFatal},
                 {15, llFatal},   {16, llError},   {23, llError}, {24, llWarning}, {32, llInfo},
                 {40, llVerbose}, {47, llVerbose}, {48, llDebug}, {56, llDebug},   {-100, llQuiet}};
    for (const auto& c : cases)
        EXPECT_EQ(LogLevelFromFFmpeg(c.FFmpeg), c.Level) << c.FFmpeg;
    for (int l = llQuiet; l <= llDebug; ++l)
        EXPECT_EQ(LogLevelToFFmpeg(static_cast<TLogLevel>(l)), (l - 1) * 8);
}

TEST(MediaLogLevel, SetByNameAndSingleInstance) {
    TFFLogger logger;
    const struct {
        const char* Name;
        TLogLevel Level;
    } cases[] = {{"Warning", llWarning}, {"20", llError},    {"-8", llQuiet},
                 {"DEBUG", llDebug},     {"quiet", llQuiet}, {"33", llInfo}};
    for (const auto& c : cases) {
        logger.SetLogLevelByName(c.Name);
        EXPECT_EQ(logger.LogLevel(), c.Level) << c.Name;
    }
    EXPECT_THROW(logger.SetLogLevelByName("loud"), std::invalid_argument);
    EXPECT_THROW(logger.SetLogLevelByName(""), std::invalid_argument);

    try {
        TFFLogger second;
        FAIL() << "a second logger was created";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
    }
    EXPECT_EQ(EngineLogger(), &logger);
}

TEST(MediaLogLevel, AutoCreatedLoggerIsReplaced) {
    TFFLogger* automatic = EngineLogger();
    ASSERT_NE(automatic, nullptr);
    EXPECT_TRUE(automatic->AutoCreated());
    int handled = 0;
    automatic->SetOnLog([&](QObject*, uint32_t, TLogLevel, const QString&) { ++handled; });
    {
        TFFLogger own;
        EXPECT_FALSE(own.AutoCreated());
        EXPECT_EQ(EngineLogger(), &own);
    }
    // Without a logger of the program the same automatic logger serves again, as fresh: the
    // process keeps one, whatever number of loggers come and go.
    EXPECT_EQ(EngineLogger(), automatic);
    EXPECT_TRUE(automatic->TriggerEventInMainThread());
    automatic->LogText(nullptr, llError, QStringLiteral("after the program's logger"));
    EXPECT_EQ(handled, 0);
}

// The worker thread component: hand-over to the main thread, waiting start, stops.
#include "NetTestSupport.h"
#include "WinThread.h"

#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using nettest::OnMainThread;
using nettest::WaitSettled;
using nettest::WaitUntil;

namespace {

// Work that takes time: the tests of waiting starts and stops need a worker that stays busy
// for a while, so here time itself is what the test needs.
void SleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Work that a stop must end: left alone it runs twice as long as a test waits for its end.
constexpr int kLongWorkMs = 120000;
constexpr int kStopLimitMs = 60000;

// Work that runs for about `ms`, polling the stop flag like a real work routine.
std::function<void()> PollingWork(int ms, std::atomic<bool>& ended,
                                  std::atomic<bool>* started = nullptr) {
    return [ms, &ended, started] {
        if (started)
            *started = true;
        for (int i = 0; i < ms / 10 && !TCustomWinThread::CurrentWorkerStopped(); ++i)
            SleepMs(10);
        ended = true;
    };
}

TEST(NetThread, PostedCallsRunOnTheMainThreadInOrderWhileTheWorkerGoesOn) {
    TCustomWinThread t;
    std::atomic<bool> workDone{false};
    std::vector<int> order; // main thread only
    bool postsOnMain = true, finishOnMain = false, workOffMain = false;
    t.OnExecute = [&] {
        workOffMain = !OnMainThread();
        for (int i = 0; i < 3; ++i)
            TCustomWinThread::PostFromCurrentWorker([&, i] {
                postsOnMain = postsOnMain && OnMainThread();
                order.push_back(i);
            });
        workDone = true;
    };
    t.OnFinish = [&] {
        finishOnMain = OnMainThread();
        order.push_back(99);
    };
    EXPECT_TRUE(t.Suspended());
    ASSERT_TRUE(t.Start());
    EXPECT_FALSE(t.Suspended());
    // The main thread runs no event meanwhile: a worker that waited for it would never finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!workDone && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(workDone) << "the worker waited for the main thread";
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(t.Busy()); // until the finish step has run
    ASSERT_TRUE(WaitUntil([&] { return !t.Busy(); }, "the finish step"));
    EXPECT_TRUE(workOffMain);
    EXPECT_TRUE(postsOnMain);
    EXPECT_TRUE(finishOnMain);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 99}));
}

TEST(NetThread, ExceptionInWorkIsReportedOnMainThenFinishRuns) {
    TCustomWinThread t;
    std::vector<std::string> events;
    t.OnExecute = [] { throw std::runtime_error("boom"); };
    t.OnException = [&] {
        events.push_back(OnMainThread() ? "exception@main" : "exception@worker");
    };
    t.OnFinish = [&] {
        events.push_back("finish");
        throw std::runtime_error("in finish"); // reported through OnException too
    };
    t.Start();
    ASSERT_TRUE(WaitUntil([&] { return events.size() >= 3 && !t.Busy(); },
                          "events.size() >= 3 && !t.Busy()"));
    EXPECT_EQ(events, (std::vector<std::string>{"exception@main", "finish", "exception@main"}));
}

TEST(NetThread, WaitingStartPumpsEventsAndTheIdleTimeoutRestartsWithEachEvent) {
    TCustomWinThread t;
    std::atomic<bool> ended{false};
    t.OnExecute = PollingWork(2500, ended);
    bool finished = false;
    t.OnFinish = [&] { finished = true; };
    int expired = 0;
    t.OnWaitTimeoutExpired = [&](TCustomWinThread*, bool&) { ++expired; };
    t.WaitThread = true;
    t.WaitTimeout = 1000;
    // An event every 400 ms: the wait never sees a silent second.
    QTimer messages;
    int delivered = 0;
    QObject::connect(&messages, &QTimer::timeout, [&] { ++delivered; });
    messages.start(400);
    EXPECT_TRUE(t.Start());
    EXPECT_TRUE(ended);
    EXPECT_TRUE(finished); // the finish step was delivered inside the waiting Start
    EXPECT_EQ(expired, 0);
    EXPECT_GE(delivered, 4);
}

TEST(NetThread, TimeoutWithTerminateAbandonsTheWorker) {
    TCustomWinThread t;
    std::atomic<bool> ended{false};
    t.OnExecute = PollingWork(kLongWorkMs, ended);
    bool finished = false;
    t.OnFinish = [&] { finished = true; };
    int expired = 0;
    t.OnWaitTimeoutExpired = [&](TCustomWinThread* sender, bool& terminate) {
        EXPECT_EQ(sender, &t);
        EXPECT_TRUE(terminate);
        ++expired;
    };
    t.WaitThread = true;
    t.WaitTimeout = 300;
    EXPECT_FALSE(t.Start());
    EXPECT_EQ(expired, 1);
    EXPECT_FALSE(t.Busy());
    EXPECT_TRUE(t.Suspended()); // a fresh, idle worker took its place
    ASSERT_TRUE(WaitUntil([&] { return ended.load(); }, "the abandoned work to notice and return",
                          kStopLimitMs));
    ASSERT_TRUE(WaitSettled());
    EXPECT_FALSE(finished); // an abandoned worker raises nothing
}

TEST(NetThread, TimeoutLeftRunningReturnsTrueAndWorkContinues) {
    TCustomWinThread t;
    std::atomic<bool> ended{false};
    t.OnExecute = PollingWork(800, ended);
    bool finished = false;
    t.OnFinish = [&] { finished = true; };
    t.OnWaitTimeoutExpired = [](TCustomWinThread*, bool& terminate) { terminate = false; };
    t.WaitThread = true;
    t.WaitTimeout = 200;
    EXPECT_TRUE(t.Start());
    EXPECT_TRUE(t.Busy());
    EXPECT_FALSE(ended);
    ASSERT_TRUE(WaitUntil([&] { return finished; }, "finished"));
    EXPECT_TRUE(ended);
}

TEST(NetThread, StartFromInsideTheFinishStepReplacesTheFinishingWorker) {
    TCustomWinThread t;
    int runs = 0;
    int finishes = 0;
    bool continuedAfterStart = false;
    t.OnExecute = [&] {};
    t.OnFinish = [&] {
        ++finishes;
        if (finishes == 1) {
            ++runs;
            EXPECT_TRUE(t.Start()); // the worker delivering this very call is abandoned
            continuedAfterStart = true;
        }
    };
    t.Start();
    ASSERT_TRUE(
        WaitUntil([&] { return finishes == 2 && !t.Busy(); }, "finishes == 2 && !t.Busy()"));
    EXPECT_TRUE(continuedAfterStart);
    ASSERT_TRUE(WaitSettled());
    EXPECT_EQ(finishes, 2);
}

TEST(NetThread, CooperativeAndForcedStops) {
    TCustomWinThread t;
    std::atomic<bool> ended{false}, started{false};
    bool finished = false;
    t.OnExecute = PollingWork(kLongWorkMs, ended, &started);
    t.OnFinish = [&] { finished = true; };
    t.Start();
    EXPECT_TRUE(t.Busy()); // from the start on, so that a stop right away is not lost
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, "started.load()"));
    t.Stop(false); // the work polls the flag and returns; the finish step still runs
    EXPECT_TRUE(t.Terminated());
    ASSERT_TRUE(
        WaitUntil([&] { return finished; }, "the stopped work's finish step", kStopLimitMs));

    ended = false;
    started = false;
    finished = false;
    t.Start();
    ASSERT_TRUE(WaitUntil([&] { return started.load(); }, "started.load()"));
    t.Stop(true);
    EXPECT_FALSE(t.Busy());
    EXPECT_TRUE(t.Suspended());
    ASSERT_TRUE(
        WaitUntil([&] { return ended.load(); }, "the stopped work to return", kStopLimitMs));
    ASSERT_TRUE(WaitSettled());
    EXPECT_FALSE(finished);
}

TEST(NetThread, WorkerEndingItselfStaysBusyUntilTheNextStart) {
    TCustomWinThread t;
    bool handedAfterEnd = false;
    bool finished = false;
    t.OnExecute = [&] {
        t.Stop(true); // ends the calling worker
        handedAfterEnd = TCustomWinThread::PostFromCurrentWorker([] {});
    };
    t.OnFinish = [&] { finished = true; };
    t.Start();
    ASSERT_TRUE(WaitSettled());
    EXPECT_FALSE(handedAfterEnd);
    EXPECT_FALSE(finished);
    EXPECT_TRUE(t.Busy());
    t.OnExecute = [] {};
    t.Start();
    ASSERT_TRUE(WaitUntil([&] { return finished; }, "finished"));
}

TEST(NetThread, DestroyingTheComponentAbandonsItsWorker) {
    std::atomic<bool> ended{false}, started{false};
    bool finished = false;
    {
        TCustomWinThread t;
        t.OnExecute = PollingWork(kLongWorkMs, ended, &started);
        t.OnFinish = [&] { finished = true; };
        t.Start();
        ASSERT_TRUE(WaitUntil([&] { return started.load(); }, "started.load()"));
    }
    ASSERT_TRUE(
        WaitUntil([&] { return ended.load(); }, "the stopped work to return", kStopLimitMs));
    ASSERT_TRUE(WaitSettled());
    EXPECT_FALSE(finished);

    // Never started: the work never runs.
    std::atomic<bool> ran{false};
    {
        TCustomWinThread idle;
        idle.OnExecute = [&] { ran = true; };
    }
    ASSERT_TRUE(WaitSettled());
    EXPECT_FALSE(ran);
}

TEST(NetThread, HandOffObjectLivesWhileAnyWorkerDoes) {
    ASSERT_TRUE(WaitSettled()); // earlier workers' objects go with their threads
    ASSERT_TRUE(WAIT_UNTIL(!TEventWinThread::HandOffAlive()));
    {
        TCustomWinThread a;
        EXPECT_TRUE(TEventWinThread::HandOffAlive());
        { TCustomWinThread b; }
        EXPECT_TRUE(TEventWinThread::HandOffAlive());
    }
    EXPECT_FALSE(TEventWinThread::HandOffAlive());
    TCustomWinThread again;
    EXPECT_TRUE(TEventWinThread::HandOffAlive());
}

TEST(NetThread, PriorityIsKeptAcrossReplacements) {
    TCustomWinThread t;
    EXPECT_EQ(t.Priority(), TThreadPriority::tpNormal);
    t.SetPriority(TThreadPriority::tpLower);
    bool finished = false;
    t.OnExecute = [] {};
    t.OnFinish = [&] { finished = true; };
    t.Start();
    EXPECT_EQ(t.Priority(), TThreadPriority::tpLower);
    ASSERT_TRUE(WaitUntil([&] { return finished; }, "finished"));
    t.Stop(true);
    EXPECT_EQ(t.Priority(), TThreadPriority::tpLower);
}

} // namespace

// Calls handed from worker threads to the main thread: they run there, the waiting worker is
// released, and a call whose receiver is gone is skipped without leaving anyone waiting.

#include "Handover.h"

#include "Programs.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

bool OnMain() {
    return QThread::currentThread() == EnsureCoreApplication()->thread();
}

TEST(Handover, WorkerWaitsWhileTheCallRunsOnTheMainThread) {
    EnsureCoreApplication();
    QObject context;
    std::atomic<bool> ranOnMain{false};
    int value = 0; // written on the main thread, read by the worker after the wait
    auto result = std::async(std::launch::async, [&] {
        const bool ran = InvokeAndWait(&context, [&] {
            ranOnMain = OnMain();
            value = 42;
        });
        return ran ? value : -1;
    });
    ASSERT_TRUE(WAIT_UNTIL(result.wait_for(std::chrono::seconds(0)) == std::future_status::ready));
    EXPECT_EQ(result.get(), 42);
    EXPECT_TRUE(ranOnMain);
}

TEST(Handover, OnTheMainThreadTheCallRunsAtOnce) {
    EnsureCoreApplication();
    QObject context;
    bool ran = false;
    EXPECT_TRUE(InvokeAndWait(&context, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

// The receiver is destroyed while the call waits in the queue: the call is skipped and the
// worker returns false instead of waiting for ever.
TEST(Handover, ReceiverGoneBeforeDeliverySkipsTheCallAndReleasesTheWorker) {
    EnsureCoreApplication();
    auto context = std::make_unique<QObject>();
    std::atomic<bool> ran{false};
    QObject* raw = context.get();
    auto result =
        std::async(std::launch::async, [&] { return InvokeAndWait(raw, [&] { ran = true; }); });
    // The call is queued and not delivered (this thread does not handle events yet); then the
    // receiver goes, and only then are the events handled.
    ASSERT_TRUE(quillettest::WaitUntil([] { return PendingHandovers() > 0; },
                                       "the call to be queued", quillettest::kWaitLimitMs,
                                       quillettest::Events::Hold));
    ASSERT_EQ(PendingHandovers(), 1);
    context.reset();
    ASSERT_TRUE(WAIT_UNTIL(result.wait_for(std::chrono::seconds(0)) == std::future_status::ready));
    EXPECT_FALSE(result.get());
    EXPECT_FALSE(ran);
}

TEST(Handover, LaterCallsRunInOrderAndSkipAGoneReceiver) {
    EnsureCoreApplication();
    QObject kept;
    auto gone = std::make_unique<QObject>();
    std::vector<int> order;
    std::thread worker([&] {
        InvokeLater(&kept, [&] { order.push_back(1); });
        InvokeLater(gone.get(), [&] { order.push_back(99); });
        InvokeLater(&kept, [&] { order.push_back(2); });
    });
    worker.join();
    gone.reset();
    ASSERT_TRUE(WAIT_UNTIL(order.size() >= 2));
    quillettest::DeliverPostedEvents();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

} // namespace

// The scheduler's queues between stages: every item arrives once and in order whatever the
// capacity, nobody sleeps through a wake-up (a lost one hangs a conversion), and closing a
// queue wakes both sides and frees what it held.
#include "pipeline/Scheduler.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// The deadline only keeps a broken queue from hanging the test; it is never what is measured.
constexpr auto kDeadline = std::chrono::seconds(60);

std::atomic<int> gFreed{0};

void FreeInt(int** item) {
    if (*item)
        ++gFreed;
    delete *item;
    *item = nullptr;
}

using TIntQueue = TStageQueue<int, &FreeInt>;

} // namespace

// A producer far ahead of its consumer and one far behind it, through queues of every size
// the stages use (1 and 2 are the smallest picture queues).
TEST(PipelineQueues, EveryItemArrivesOnceInOrderAtAnyCapacity) {
    for (const size_t capacity : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(64)}) {
        for (const bool slowConsumer : {false, true}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) +
                         (slowConsumer ? ", slow consumer" : ", slow producer"));
            constexpr int kItems = 20000;
            gFreed = 0;
            TIntQueue queue(capacity);
            auto producer = std::async(std::launch::async, [&] {
                for (int i = 0; i < kItems; ++i) {
                    if (!slowConsumer && i % 64 == 0)
                        std::this_thread::yield();
                    if (!queue.Push(new int(i)))
                        return false;
                }
                return queue.Push(nullptr);
            });
            auto consumer = std::async(std::launch::async, [&] {
                std::vector<int> got;
                for (;;) {
                    int* item = nullptr;
                    if (!queue.Pop(&item))
                        return got;
                    if (!item)
                        return got;
                    if (slowConsumer && got.size() % 64 == 0)
                        std::this_thread::yield();
                    got.push_back(*item);
                    FreeInt(&item);
                }
            });
            const bool ended = producer.wait_for(kDeadline) == std::future_status::ready &&
                               consumer.wait_for(kDeadline) == std::future_status::ready;
            queue.Close(); // a side left asleep would otherwise keep the test from ending
            ASSERT_TRUE(ended) << "a side of the queue slept through its wake-up";
            EXPECT_TRUE(producer.get());
            const std::vector<int> got = consumer.get();
            ASSERT_EQ(got.size(), size_t(kItems));
            for (int i = 0; i < kItems; ++i)
                ASSERT_EQ(got[i], i);
        }
    }
}

TEST(PipelineQueues, CloseWakesBothSidesAndFreesWhatWasQueued) {
    gFreed = 0;
    TIntQueue full(2);
    ASSERT_TRUE(full.Push(new int(1)));
    ASSERT_TRUE(full.Push(new int(2)));
    auto blockedPush = std::async(std::launch::async, [&] { return full.Push(new int(3)); });
    TIntQueue empty(2);
    auto blockedPop = std::async(std::launch::async, [&] {
        int* item = nullptr;
        return empty.Pop(&item);
    });
    // Both calls wait (full, empty) until Close, whenever they got there.
    full.Close();
    empty.Close();
    ASSERT_EQ(blockedPush.wait_for(kDeadline), std::future_status::ready);
    ASSERT_EQ(blockedPop.wait_for(kDeadline), std::future_status::ready);
    EXPECT_FALSE(blockedPush.get());
    EXPECT_FALSE(blockedPop.get());
    EXPECT_EQ(gFreed, 3); // the two queued and the one refused
    int* item = nullptr;
    EXPECT_FALSE(full.Pop(&item));
}

// A branch runs what is posted in order, and WaitIdle returns only once all of it ran, also
// when the poster had to wait for room many times.
TEST(PipelineQueues, BranchRunsTasksInOrderAndWaitIdleSeesThemAll) {
    for (const size_t capacity : {size_t(1), size_t(4), size_t(32)}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        TBranch branch(capacity);
        auto runner = std::async(std::launch::async, [&] {
            QString error;
            return branch.Run(&error);
        });
        std::vector<int> ran; // written by the branch's thread only, read after WaitIdle
        constexpr int kTasks = 5000;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kTasks; ++i) {
                ASSERT_TRUE(branch.Post([&ran, i](QString*) {
                    ran.push_back(i);
                    return true;
                }));
            }
            ASSERT_TRUE(branch.WaitIdle());
            ASSERT_EQ(ran.size(), size_t(kTasks) * (round + 1));
        }
        for (size_t i = 0; i < ran.size(); ++i)
            ASSERT_EQ(ran[i], int(i % kTasks));
        branch.End();
        ASSERT_EQ(runner.wait_for(kDeadline), std::future_status::ready);
        EXPECT_TRUE(runner.get());
    }
}

TEST(PipelineQueues, ClosingABranchWakesAPosterAndDropsItsTasks) {
    TBranch branch(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    auto runner = std::async(std::launch::async, [&] {
        QString error;
        return branch.Run(&error);
    });
    // The first task holds the branch's thread; the second fills it; the third waits for room.
    ASSERT_TRUE(branch.Post([&](QString*) {
        released.wait();
        ++ran;
        return true;
    }));
    ASSERT_TRUE(branch.Post([&](QString*) {
        ++ran;
        return true;
    }));
    auto blockedPost = std::async(std::launch::async, [&] {
        return branch.Post([&](QString*) {
            ++ran;
            return true;
        });
    });
    branch.Close();
    ASSERT_EQ(blockedPost.wait_for(kDeadline), std::future_status::ready);
    release.set_value();
    ASSERT_EQ(runner.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(runner.get());
    // The third was refused and the second dropped: only the task already running ran.
    EXPECT_FALSE(blockedPost.get());
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(branch.WaitIdle());
}

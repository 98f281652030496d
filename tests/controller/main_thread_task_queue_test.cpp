#include "controller/main_thread_task_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using Steinberg::Vst::MainThreadTaskQueue;

namespace {
void onOtherThread(const std::function<void()>& fn)
{
    std::thread t(fn);
    t.join();
}
} // namespace

// Owner-thread posts run before post returns, even with foreign tasks pending.
TEST(MainThreadTaskQueue, OwnerPostRunsAtOnceForeignPostsWaitInOrder)
{
    MainThreadTaskQueue queue;
    std::vector<int> order;
    onOtherThread([&] {
        for (int i = 1; i <= 3; ++i)
            queue.post([&order, i] { order.push_back(i); });
    });
    EXPECT_TRUE(order.empty());
    queue.post([&] { order.push_back(0); });
    EXPECT_EQ(order, (std::vector<int>{0}));
    queue.drain();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    queue.drain(); // empty drain does nothing
    EXPECT_EQ(order.size(), 4u);
}

// A task posted by another thread while a drain runs waits for the next drain.
TEST(MainThreadTaskQueue, PostDuringDrainRunsAtNextDrain)
{
    MainThreadTaskQueue queue;
    std::atomic<bool> posted{false};
    std::atomic<int> ran{0};
    std::thread worker;
    onOtherThread([&] {
        queue.post([&] {
            worker = std::thread([&] {
                queue.post([&] { ran += 10; }); // blocks until the drain ends
                posted = true;
            });
            // Give the worker a chance to block on the lock; correctness doesn't depend on it.
            std::this_thread::yield();
            ran += 1;
        });
    });
    queue.drain();
    worker.join();
    EXPECT_TRUE(posted);
    EXPECT_EQ(ran.load(), 1);
    queue.drain();
    EXPECT_EQ(ran.load(), 11);
}

// A task that posts on the owner thread runs the new task nested inside itself.
TEST(MainThreadTaskQueue, NestedOwnerPostRunsInline)
{
    MainThreadTaskQueue queue;
    std::vector<int> order;
    onOtherThread([&] {
        queue.post([&] {
            order.push_back(1);
            queue.post([&] { order.push_back(2); });
            order.push_back(3);
        });
    });
    queue.drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// Replacing the current queue: later posts go to the new one; the old one's tasks never run.
TEST(MainThreadTaskQueue, CurrentQueueReplacement)
{
    auto first = std::make_shared<MainThreadTaskQueue>();
    Steinberg::Vst::setCurrentQueue(first);
    int ranOld = 0, ranNew = 0;
    onOtherThread([&] { Steinberg::Vst::currentQueue()->post([&] { ++ranOld; }); });
    auto second = std::make_shared<MainThreadTaskQueue>();
    Steinberg::Vst::setCurrentQueue(second);
    onOtherThread([&] { Steinberg::Vst::currentQueue()->post([&] { ++ranNew; }); });
    Steinberg::Vst::currentQueue()->drain();
    EXPECT_EQ(ranOld, 0);
    EXPECT_EQ(ranNew, 1);
    EXPECT_EQ(first->pendingCount(), 1u);
    Steinberg::Vst::setCurrentQueue(nullptr);
}

// Every wake-up hook fires once per foreign post; owner posts and removed hooks fire nothing.
TEST(MainThreadTaskQueue, WakeUpsFollowForeignPosts)
{
    MainThreadTaskQueue queue;
    std::atomic<int> first{0};
    std::atomic<int> second{0};
    const int a = queue.addWakeUp([&] { ++first; });
    const int b = queue.addWakeUp([&] { ++second; });
    EXPECT_NE(a, b);
    queue.post([] {});
    EXPECT_EQ(first.load(), 0);
    onOtherThread(
        [&]
        {
            queue.post([] {});
            queue.post([] {});
        });
    EXPECT_EQ(first.load(), 2);
    EXPECT_EQ(second.load(), 2);
    EXPECT_EQ(queue.pendingCount(), 2u);
    queue.removeWakeUp(a);
    onOtherThread([&] { queue.post([] {}); });
    EXPECT_EQ(first.load(), 2);
    EXPECT_EQ(second.load(), 3);
    queue.removeWakeUp(b);
    onOtherThread([&] { queue.post([] {}); });
    EXPECT_EQ(second.load(), 3);
    queue.drain();
    EXPECT_EQ(queue.pendingCount(), 0u);
}

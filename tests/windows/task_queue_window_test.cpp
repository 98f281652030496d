// On Windows the task queue wakes its owner thread through that thread's message loop: tasks
// posted from other threads run when the loop dispatches, with nobody calling drain.

#include "controller/main_thread_task_queue.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{

using Steinberg::Vst::MainThreadTaskQueue;

// Takes every message waiting for this thread and dispatches it; returns how many there were.
int dispatchWaiting()
{
    int count = 0;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
        ++count;
        DispatchMessageW(&message);
    }
    return count;
}

TEST(MainThreadTaskQueueWindow, ForeignPostsRunFromTheMessageLoop)
{
    MainThreadTaskQueue queue;
    std::atomic<int> ran{0};
    std::thread(
        [&]
        {
            for (int i = 0; i < 3; ++i)
                queue.post([&] { ++ran; });
        })
        .join();
    // A timer bounds the loop; the queue's own message comes first.
    const UINT_PTR timer = SetTimer(nullptr, 0, 10000, nullptr);
    MSG message;
    while (ran.load() < 3 && GetMessageW(&message, nullptr, 0, 0) > 0 && message.message != WM_TIMER)
        DispatchMessageW(&message);
    KillTimer(nullptr, timer);
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(queue.pendingCount(), 0u);
}

// A burst of posts costs one message, and a quiet queue none.
TEST(MainThreadTaskQueueWindow, ABurstOfPostsSendsOneMessage)
{
    MainThreadTaskQueue queue;
    dispatchWaiting();
    EXPECT_EQ(dispatchWaiting(), 0);
    std::atomic<int> ran{0};
    std::thread(
        [&]
        {
            for (int i = 0; i < 100; ++i)
                queue.post([&] { ++ran; });
        })
        .join();
    EXPECT_EQ(dispatchWaiting(), 1);
    EXPECT_EQ(ran.load(), 100);
    // The next burst wakes the thread again.
    std::thread([&] { queue.post([&] { ++ran; }); }).join();
    EXPECT_EQ(dispatchWaiting(), 1);
    EXPECT_EQ(ran.load(), 101);
}

// A queue that goes while its message is on the way: the message finds no queue, nothing runs.
TEST(MainThreadTaskQueueWindow, AMessageForADestroyedQueueIsHarmless)
{
    auto queue = std::make_unique<MainThreadTaskQueue>();
    bool ran = false;
    std::thread([&] { queue->post([&] { ran = true; }); }).join();
    queue.reset();
    dispatchWaiting();
    EXPECT_FALSE(ran);
    // A new queue registers the window class again and works.
    MainThreadTaskQueue next;
    std::thread([&] { next.post([&] { ran = true; }); }).join();
    dispatchWaiting();
    EXPECT_TRUE(ran);
}

} // namespace

#pragma once
// Moves work onto the user-interface thread. A closure posted on the queue's owner thread
// runs at once; one posted on any other thread waits until the owner thread drains the
// queue (an attached editor does, woken by the queue's wake-up hook, or on its idle timer).
// On Windows, where hosts give plug-ins no run loop, the queue wakes its owner thread itself: a
// message-only window made on that thread receives one posted message per burst of posts and
// drains, so the host's own message loop runs the tasks, at no cost while nothing is posted.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Steinberg::Vst {

class MainThreadTaskQueue
{
public:
    using Task = std::function<void()>;

    // Records the calling thread as the owner thread (on Windows also makes its window there).
    // Thread-safe: n/a. Realtime-safe: no.
    MainThreadTaskQueue();
    // Pending tasks are dropped. On Windows destroys the window; on another thread it only
    // detaches the window from the queue and asks the owner thread to destroy it.
    // Thread-safe: n/a (no other call may run). Realtime-safe: no.
    ~MainThreadTaskQueue();
    MainThreadTaskQueue(const MainThreadTaskQueue&) = delete;
    MainThreadTaskQueue& operator=(const MainThreadTaskQueue&) = delete;

    // Runs the task on the owner thread: at once (no lock) when called there, otherwise
    // appends a copy to the pending tasks. Tasks must not throw.
    // Thread-safe: yes. Realtime-safe: no (allocates; waits while a drain runs).
    void post(Task task);

    // Runs every pending task, oldest first, holding the lock; tasks posted by other threads
    // meanwhile wait for the next drain. Must not be called from inside a task.
    // Thread-safe: owner thread only. Realtime-safe: no.
    void drain();

    // Hooks called after a task from another thread was added, so the owner thread's event
    // loop can wake up and drain instead of polling (one per open editor; each may drain the
    // whole queue). They run under the queue's lock: they must not block, throw or take
    // another lock. addWakeUp returns the id that removes the hook again.
    // Thread-safe: yes. Realtime-safe: no.
    int addWakeUp(std::function<void()> wake);
    void removeWakeUp(int id);

    // True when the queue drains itself from the owner thread's message loop (Windows, once its
    // window exists), so nobody needs to poll it. Thread-safe: yes.
    bool drainsItself() const noexcept
    {
#if defined(_WIN32)
        return window != nullptr;
#else
        return false;
#endif
    }

    // Thread-safe: yes.
    bool isOwnerThread() const { return std::this_thread::get_id() == owner; }
    // Number of tasks waiting. Thread-safe: yes (takes the lock).
    size_t pendingCount();

private:
    const std::thread::id owner;
    std::deque<Task> pending;
    std::vector<std::pair<int, std::function<void()>>> wakeUps;
    int nextWakeUpId = 1;
    std::mutex lock;
#if defined(_WIN32)
    void* window = nullptr;                   // HWND of the message-only window; owner thread
    std::atomic<bool> drainRequested{false}; // a drain message is on its way
    friend struct QueueWindow;
#endif
};

// The process-wide current queue: every controller initialisation makes a new one current.
// A replaced queue stays alive while someone still holds it (a poster in the middle of post),
// and its pending tasks never run. Thread-safe: yes. Realtime-safe: no.
std::shared_ptr<MainThreadTaskQueue> currentQueue();
void setCurrentQueue(std::shared_ptr<MainThreadTaskQueue> queue);

} // namespace Steinberg::Vst

#include "main_thread_task_queue.h"

#include <new>
#include <utility>

namespace Steinberg::Vst {

MainThreadTaskQueue::MainThreadTaskQueue() : owner(std::this_thread::get_id()) {}

void MainThreadTaskQueue::post(Task task)
{
    if (isOwnerThread())
    {
        task();
        return;
    }
    std::lock_guard guard(lock);
    pending.push_back(std::move(task));
    for (auto& [id, wake] : wakeUps)
        wake();
}

int MainThreadTaskQueue::addWakeUp(std::function<void()> wake)
{
    std::lock_guard guard(lock);
    const int id = nextWakeUpId++;
    wakeUps.emplace_back(id, std::move(wake));
    return id;
}

void MainThreadTaskQueue::removeWakeUp(int id)
{
    std::lock_guard guard(lock);
    std::erase_if(wakeUps, [id](const auto& entry) { return entry.first == id; });
}

void MainThreadTaskQueue::drain()
{
    std::lock_guard guard(lock);
    while (!pending.empty())
    {
        pending.front()();
        pending.pop_front();
    }
}

size_t MainThreadTaskQueue::pendingCount()
{
    std::lock_guard guard(lock);
    return pending.size();
}

namespace {

// The current queue lives in storage that is never destroyed: a host may release a controller
// from its exit handler, after this module's static objects were destroyed, and that controller
// must still find a valid (by then empty) current queue.
struct Current
{
    std::mutex lock;
    std::shared_ptr<MainThreadTaskQueue> queue;
};

Current& current()
{
    alignas(Current) static unsigned char storage[sizeof(Current)];
    static Current* const instance = new (storage) Current;
    return *instance;
}

// When the module is unloaded (or the process exits) the current queue and its pending tasks are
// released, so nothing stays allocated once the module is gone; the holder stays valid and empty.
struct ReleaseCurrentAtUnload
{
    ReleaseCurrentAtUnload() { current(); }
    ~ReleaseCurrentAtUnload() { setCurrentQueue(nullptr); }
} releaseCurrentAtUnload;

} // namespace

std::shared_ptr<MainThreadTaskQueue> currentQueue()
{
    Current& c = current();
    std::lock_guard guard(c.lock);
    return c.queue;
}

void setCurrentQueue(std::shared_ptr<MainThreadTaskQueue> queue)
{
    Current& c = current();
    std::shared_ptr<MainThreadTaskQueue> replaced;
    {
        std::lock_guard guard(c.lock);
        replaced = std::exchange(c.queue, std::move(queue));
    }
    // The replaced queue (and its never-run tasks) is released outside the lock.
}

} // namespace Steinberg::Vst

#include "main_thread_task_queue.h"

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
std::mutex currentLock;
std::shared_ptr<MainThreadTaskQueue> current;
} // namespace

std::shared_ptr<MainThreadTaskQueue> currentQueue()
{
    std::lock_guard guard(currentLock);
    return current;
}

void setCurrentQueue(std::shared_ptr<MainThreadTaskQueue> queue)
{
    std::shared_ptr<MainThreadTaskQueue> replaced;
    {
        std::lock_guard guard(currentLock);
        replaced = std::exchange(current, std::move(queue));
    }
    // The replaced queue (and its never-run tasks) is released outside the lock.
}

} // namespace Steinberg::Vst

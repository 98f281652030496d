#include "main_thread_task_queue.h"

#include <new>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace Steinberg::Vst {

#if defined(_WIN32)

// The window class of the queues' message-only windows: registered with the first window,
// unregistered with the last, so no class outlives this module's code.
struct QueueWindow
{
    static constexpr UINT kDrain = WM_APP + 1;
    static constexpr const wchar_t* kClassName = L"TandrelBridgeTaskQueue";

    static HINSTANCE module()
    {
        HMODULE handle = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&QueueWindow::module), &handle);
        return handle;
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l)
    {
        if (message == kDrain)
        {
            if (auto* queue = reinterpret_cast<MainThreadTaskQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            {
                // Cleared first: a post during the drain sends the next message.
                queue->drainRequested.store(false, std::memory_order_release);
                queue->drain();
            }
            return 0;
        }
        return DefWindowProcW(window, message, w, l);
    }

    // Trivially destructible: a queue may go after this module's static objects.
    static inline SRWLOCK classLock = SRWLOCK_INIT;
    static inline int windows = 0;

    static HWND create(MainThreadTaskQueue* queue)
    {
        AcquireSRWLockExclusive(&classLock);
        if (windows == 0)
        {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = &procedure;
            windowClass.hInstance = module();
            windowClass.lpszClassName = kClassName;
            RegisterClassExW(&windowClass);
        }
        HWND window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module(), nullptr);
        if (window)
        {
            ++windows;
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue));
        }
        else if (windows == 0)
            UnregisterClassW(kClassName, module());
        ReleaseSRWLockExclusive(&classLock);
        return window;
    }

    static void destroy(HWND window, bool onOwnerThread)
    {
        SetWindowLongPtrW(window, GWLP_USERDATA, 0); // a message still on its way finds no queue
        if (!onOwnerThread)
        {
            // Only the owner thread may destroy it; the class then stays registered.
            PostMessageW(window, WM_CLOSE, 0, 0);
            return;
        }
        DestroyWindow(window);
        AcquireSRWLockExclusive(&classLock);
        if (--windows == 0)
            UnregisterClassW(kClassName, module());
        ReleaseSRWLockExclusive(&classLock);
    }
};

MainThreadTaskQueue::MainThreadTaskQueue() : owner(std::this_thread::get_id())
{
    window = QueueWindow::create(this);
}

MainThreadTaskQueue::~MainThreadTaskQueue()
{
    if (window)
        QueueWindow::destroy(static_cast<HWND>(window), isOwnerThread());
}

#else

MainThreadTaskQueue::MainThreadTaskQueue() : owner(std::this_thread::get_id()) {}

MainThreadTaskQueue::~MainThreadTaskQueue() = default;

#endif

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
#if defined(_WIN32)
    if (window && !drainRequested.exchange(true, std::memory_order_acq_rel))
        PostMessageW(static_cast<HWND>(window), QueueWindow::kDrain, 0, 0);
#endif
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

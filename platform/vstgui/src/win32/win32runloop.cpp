// Timers on the UI thread's message loop (Windows hosts give plug-ins no run loop interface).

#include "vstgui/win32.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>

namespace VSTGUI
{

namespace
{

// Finds the module that contains this function's code, not the host's executable; the reference
// count is unchanged, so the handle needs no release.
HMODULE thisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

// Serves timers through a hidden message-only window, created at the first timer and destroyed
// with the last. WM_TIMER is posted to the thread that created the window, so the handlers run on
// that thread's message loop.
class Win32RunLoop : public IRunLoop
{
public:
    Win32RunLoop()
    {
        wchar_t buffer[64];
        // Putting the module address in the class name gives each loaded module its own window
        // class, whose procedure points into that module.
        swprintf(buffer, 64, L"TandrelTimers%p", static_cast<void*>(thisModule()));
        className = buffer;
    }
    ~Win32RunLoop() noexcept override
    {
        // Handlers are not owned; clearing just drops the pointers, so destroyWindow() kills no
        // timers itself.
        timers.clear();
        destroyWindow();
    }
    Win32RunLoop(const Win32RunLoop&) = delete;
    Win32RunLoop& operator=(const Win32RunLoop&) = delete;

    // Event handlers are not supported, so both calls report failure.
    bool registerEventHandler(int, IEventHandler*) override { return false; }
    bool unregisterEventHandler(IEventHandler*) override { return false; }

    // A null handler or one that already has a timer is refused. The interval is raised to at
    // least USER_TIMER_MINIMUM, so 0 ms becomes that minimum. Ids start at 1 and only grow, so an
    // id is not reused.
    bool registerTimer(uint64_t intervalMs, ITimerHandler* handler) override
    {
        if (!handler)
            return false;
        for (const auto& [id, h] : timers)
            if (h == handler)
                return false;
        if (!window && !createWindow())
            return false;
        const UINT_PTR id = nextId++;
        if (!SetTimer(window, id, static_cast<UINT>(std::max<uint64_t>(USER_TIMER_MINIMUM, intervalMs)),
                      nullptr))
        {
            // A failed first timer leaves no window behind.
            if (timers.empty())
                destroyWindow();
            return false;
        }
        timers.emplace(id, handler);
        return true;
    }

    bool unregisterTimer(ITimerHandler* handler) override
    {
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->second == handler)
            {
                KillTimer(window, it->first);
                timers.erase(it);
                // No timer, no window: an idle editor costs nothing. (A window may destroy itself from
                // inside its own procedure: fire() touches nothing after the handler.)
                if (timers.empty())
                    destroyWindow();
                return true;
            }
        return false;
    }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // The object pointer is set by createWindow() and zeroed by destroyWindow(), so messages
        // that arrive without it go to DefWindowProcW.
        auto* self = reinterpret_cast<Win32RunLoop*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && message == WM_TIMER)
        {
            self->fire(static_cast<UINT_PTR>(wParam));
            return 0;
        }
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }

    void fire(UINT_PTR id)
    {
        // A timer message already queued for a removed timer finds no entry and is dropped.
        auto it = timers.find(id);
        if (it == timers.end())
            return;
        // May unregister itself or others, or even end this loop: nothing of it is touched afterwards.
        it->second->onTimer();
    }

    bool createWindow()
    {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &Win32RunLoop::proc;
        wc.hInstance = thisModule();
        wc.lpszClassName = className.c_str();
        // A class already registered by another loop of this module is reused.
        if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return false;
        window = CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 thisModule(), nullptr);
        if (!window)
        {
            UnregisterClassW(className.c_str(), thisModule());
            return false;
        }
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        return true;
    }

    void destroyWindow()
    {
        if (!window)
            return;
        for (const auto& [id, handler] : timers)
            KillTimer(window, id);
        // Clearing the pointer first keeps messages sent during destruction away from this object.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        DestroyWindow(window);
        window = nullptr;
        // Fails while another loop of this module still has its window; the last one unregisters.
        UnregisterClassW(className.c_str(), thisModule());
    }

    std::wstring className;
    HWND window{nullptr};
    std::map<UINT_PTR, ITimerHandler*> timers;
    UINT_PTR nextId{1};
};

} // namespace

std::shared_ptr<IRunLoop> createWin32RunLoop()
{
    return std::make_shared<Win32RunLoop>();
}

} // namespace VSTGUI

/*
 * Keeps one process-wide IRunLoop slot that RunLoop::get and RunLoop::set read and replace; get
 * never creates a default. It also supplies two implementations. On non-Windows builds,
 * wrapHostRunLoop returns a HostRunLoop that forwards registrations to the host's Linux run loop,
 * wrapping each plug-in handler in a reference-counted proxy recorded in a map keyed by the
 * handler pointer. ManualRunLoop keeps its own timer and descriptor lists instead: advance moves a
 * virtual clock and fires due timers in order, while waitForEvents and dispatchEvents poll the
 * registered descriptors.
 */
#include "vstgui/runloop.h"

#include "base/source/fobject.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <map>

namespace VSTGUI
{

namespace
{

std::shared_ptr<IRunLoop>& currentRunLoop()
{
    static std::shared_ptr<IRunLoop> loop;
    return loop;
}

#if !defined(_WIN32)
// The SDK's handler interfaces have no virtual destructor; the proxies are only released through FObject.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class TimerProxy : public Steinberg::FObject, public Steinberg::Linux::ITimerHandler
{
public:
    // Forwards the host's timer callback to the plug-in handler, which the proxy does not own.
    explicit TimerProxy(IRunLoop::ITimerHandler* h) : handler(h) {}
    void PLUGIN_API onTimer() override { handler->onTimer(); }

    OBJ_METHODS(TimerProxy, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::Linux::ITimerHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    IRunLoop::ITimerHandler* handler;
};

class EventProxy : public Steinberg::FObject, public Steinberg::Linux::IEventHandler
{
public:
    explicit EventProxy(IRunLoop::IEventHandler* h) : handler(h) {}
    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor) override { handler->onEvent(); }

    OBJ_METHODS(EventProxy, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::Linux::IEventHandler)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

private:
    IRunLoop::IEventHandler* handler;
};

#pragma GCC diagnostic pop

// Adapts the host's run loop. The proxies stay alive until unregistered (or until this adapter dies).
class HostRunLoop : public IRunLoop
{
public:
    explicit HostRunLoop(Steinberg::Linux::IRunLoop* loop) : host(loop) {}
    // Unregisters every proxy still on record so the host stops calling into handlers once the
    // adapter is gone; the maps then drop their references.
    ~HostRunLoop() noexcept override
    {
        for (auto& [handler, proxy] : timers)
            host->unregisterTimer(proxy);
        for (auto& [handler, proxy] : events)
            host->unregisterEventHandler(proxy);
    }

    bool registerEventHandler(int fd, IEventHandler* handler) override
    {
        // Each handler pointer may be registered once; null and repeated handlers are refused
        // before the host is asked.
        if (!handler || events.count(handler))
            return false;
        // owned adopts the new proxy's initial reference, so if the host refuses the proxy, the
        // local IPtr releases it when the function returns.
        auto proxy = Steinberg::owned(new EventProxy(handler));
        if (host->registerEventHandler(proxy, fd) != Steinberg::kResultTrue)
            return false;
        events.emplace(handler, proxy);
        return true;
    }
    bool unregisterEventHandler(IEventHandler* handler) override
    {
        auto it = events.find(handler);
        if (it == events.end())
            return false;
        host->unregisterEventHandler(it->second);
        events.erase(it);
        return true;
    }
    // intervalMs is passed to the host unchanged, whereas ManualRunLoop raises 0 to 1.
    bool registerTimer(uint64_t intervalMs, ITimerHandler* handler) override
    {
        if (!handler || timers.count(handler))
            return false;
        auto proxy = Steinberg::owned(new TimerProxy(handler));
        if (host->registerTimer(proxy, intervalMs) != Steinberg::kResultTrue)
            return false;
        timers.emplace(handler, proxy);
        return true;
    }
    bool unregisterTimer(ITimerHandler* handler) override
    {
        auto it = timers.find(handler);
        if (it == timers.end())
            return false;
        host->unregisterTimer(it->second);
        timers.erase(it);
        return true;
    }

private:
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> host;
    std::map<ITimerHandler*, Steinberg::IPtr<TimerProxy>> timers;
    std::map<IEventHandler*, Steinberg::IPtr<EventProxy>> events;
};

#endif

} // namespace

namespace RunLoop
{
std::shared_ptr<IRunLoop> get()
{
    return currentRunLoop();
}

void set(std::shared_ptr<IRunLoop> runLoop)
{
    currentRunLoop() = std::move(runLoop);
}
} // namespace RunLoop

// Returns null for a null host loop, and always on Windows, so callers must cope with having no
// run loop.
std::shared_ptr<IRunLoop> wrapHostRunLoop(Steinberg::Linux::IRunLoop* hostRunLoop)
{
#if defined(_WIN32)
    (void)hostRunLoop; // Windows hosts have no run loop interface
    return nullptr;
#else
    if (!hostRunLoop)
        return nullptr;
    return std::make_shared<HostRunLoop>(hostRunLoop);
#endif
}

// Refuses null handlers, negative descriptors and a handler that is already registered, so one
// handler watches exactly one descriptor.
bool ManualRunLoop::registerEventHandler(int fd, IEventHandler* handler)
{
    if (!handler || fd < 0)
        return false;
    auto it = std::find_if(eventHandlers.begin(), eventHandlers.end(),
                           [&](const Event& e) { return e.handler == handler; });
    if (it != eventHandlers.end())
        return false;
    eventHandlers.push_back({fd, handler});
    return true;
}

bool ManualRunLoop::unregisterEventHandler(IEventHandler* handler)
{
    auto it = std::find_if(eventHandlers.begin(), eventHandlers.end(),
                           [&](const Event& e) { return e.handler == handler; });
    if (it == eventHandlers.end())
        return false;
    eventHandlers.erase(it);
    return true;
}

bool ManualRunLoop::registerTimer(uint64_t intervalMs, ITimerHandler* handler)
{
    if (!handler)
        return false;
    auto it =
        std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == handler; });
    if (it != timers.end())
        return false;
    // With a zero interval, due would not change after each firing and advance would loop forever,
    // so the interval is raised to 1 ms. The first firing comes one interval after the current
    // virtual time.
    intervalMs = std::max<uint64_t>(intervalMs, 1);
    timers.push_back({handler, intervalMs, currentTime + intervalMs, nextOrder++});
    return true;
}

bool ManualRunLoop::unregisterTimer(ITimerHandler* handler)
{
    auto it =
        std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == handler; });
    if (it == timers.end())
        return false;
    timers.erase(it);
    return true;
}

// Fires timers in due order until the next one lies beyond currentTime + ms, possibly several
// times each, and returns the number of callbacks. For example, with A every 10 and B every 15
// from time 0, advance(30) fires A at 10, B at 15, A at 20, then B and A at 30: five calls.
size_t ManualRunLoop::advance(uint64_t ms)
{
    const auto end = currentTime + ms;
    size_t fired = 0;
    while (true)
    {
        // The earliest due timer (registration order breaks ties); handlers may (un)register timers.
        auto next = std::min_element(timers.begin(), timers.end(),
                                     [](const Timer& a, const Timer& b)
                                     { return a.due != b.due ? a.due < b.due : a.order < b.order; });
        if (next == timers.end() || next->due > end)
            break;
        // During each callback the virtual clock stands at that timer's due time, so timers
        // registered from inside the callback are scheduled from that moment.
        currentTime = next->due;
        next->due += next->interval;
        // Renumbering puts a timer that just fired behind any others due at the same time, so
        // equal timers take turns.
        next->order = nextOrder++;
        // The handler is copied out first because the callback may add or remove timers, which can
        // move or erase the element that next points to.
        auto* handler = next->handler;
        handler->onTimer();
        ++fired;
    }
    // The clock always ends exactly at the requested time, even when nothing fired.
    currentTime = end;
    return fired;
}

#if defined(_WIN32)
// Windows: no descriptors to watch (the window system's events come through the message loop).
size_t ManualRunLoop::waitForEvents(int timeoutMs)
{
    // Sleeps only for a positive timeout and always reports no events.
    if (timeoutMs > 0)
        Sleep(static_cast<DWORD>(timeoutMs));
    return 0;
}

size_t ManualRunLoop::dispatchEvents()
{
    return 0;
}
#else
// Polls all registered descriptors for input at once. With no handlers it returns 0 straight away
// without waiting; a timeout or a poll error also gives 0. When something is ready, dispatchEvents
// rechecks each descriptor on its own.
size_t ManualRunLoop::waitForEvents(int timeoutMs)
{
    std::vector<pollfd> fds;
    for (const auto& e : eventHandlers)
        fds.push_back({e.fd, POLLIN, 0});
    if (fds.empty() || ::poll(fds.data(), fds.size(), timeoutMs) <= 0)
        return 0;
    return dispatchEvents();
}

size_t ManualRunLoop::dispatchEvents()
{
    size_t called = 0;
    // Iterates over a copy because a handler may register or unregister handlers; handlers added
    // during this pass wait until the next one.
    auto copy = eventHandlers;
    for (const auto& e : copy)
    {
        pollfd p{e.fd, POLLIN, 0};
        // Each descriptor is polled again without waiting. Hang-up and error also count as ready,
        // so a handler can notice a closed descriptor.
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // Skips a handler that an earlier callback in this same pass has unregistered.
        auto stillThere = std::find_if(eventHandlers.begin(), eventHandlers.end(),
                                       [&](const Event& x) { return x.handler == e.handler; });
        if (stillThere == eventHandlers.end())
            continue;
        e.handler->onEvent();
        ++called;
    }
    return called;
}
#endif

} // namespace VSTGUI

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Steinberg::Linux
{
class IRunLoop;
}

namespace VSTGUI
{

// The run loop that drives timers and file-descriptor events. In a host it wraps the host's
// Linux::IRunLoop (from the IPlugFrame); tests and tools use ManualRunLoop, which runs in virtual time.
// Every call and callback happens on the UI thread. Handlers must outlive their registration.
class IRunLoop
{
public:
    class ITimerHandler
    {
    public:
        virtual ~ITimerHandler() noexcept = default;
        virtual void onTimer() = 0;
    };
    class IEventHandler
    {
    public:
        virtual ~IEventHandler() noexcept = default;
        virtual void onEvent() = 0;
    };

    virtual ~IRunLoop() noexcept = default;
    // The handler is called whenever `fd` is readable.
    virtual bool registerEventHandler(int fd, IEventHandler* handler) = 0;
    virtual bool unregisterEventHandler(IEventHandler* handler) = 0;
    // The handler is called every `intervalMs` until unregistered.
    virtual bool registerTimer(uint64_t intervalMs, ITimerHandler* handler) = 0;
    virtual bool unregisterTimer(ITimerHandler* handler) = 0;
};

// The process-wide current run loop: timers register with the one current when they start.
// VSTGUIEditor installs the host's loop on attach. Thread-safe: no (UI thread). Realtime-safe: no.
namespace RunLoop
{
std::shared_ptr<IRunLoop> get();
void set(std::shared_ptr<IRunLoop> runLoop);
} // namespace RunLoop

// Wraps a host run loop (adds a reference to it). Returns null for a null loop.
std::shared_ptr<IRunLoop> wrapHostRunLoop(Steinberg::Linux::IRunLoop* hostRunLoop);

// A run loop driven by hand, in virtual milliseconds: advance() fires every timer that falls due, in time
// order; dispatchEvents() calls the handlers of readable file descriptors (poll with no wait).
// Thread-safe: no. Realtime-safe: no.
class ManualRunLoop : public IRunLoop
{
public:
    bool registerEventHandler(int fd, IEventHandler* handler) override;
    bool unregisterEventHandler(IEventHandler* handler) override;
    bool registerTimer(uint64_t intervalMs, ITimerHandler* handler) override;
    bool unregisterTimer(ITimerHandler* handler) override;

    // Moves virtual time forward by `ms`, firing due timers; returns how many fired.
    size_t advance(uint64_t ms);
    // Calls the handlers of readable descriptors once; returns how many were called.
    size_t dispatchEvents();
    uint64_t now() const noexcept { return currentTime; }
    size_t timerCount() const noexcept { return timers.size(); }
    size_t eventHandlerCount() const noexcept { return eventHandlers.size(); }

private:
    struct Timer
    {
        ITimerHandler* handler;
        uint64_t interval;
        uint64_t due;
        uint64_t order;
    };
    struct Event
    {
        int fd;
        IEventHandler* handler;
    };
    std::vector<Timer> timers;
    std::vector<Event> eventHandlers;
    uint64_t currentTime{0};
    uint64_t nextOrder{0};
};

} // namespace VSTGUI

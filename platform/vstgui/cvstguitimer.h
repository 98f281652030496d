#pragma once

#include "vstgui/runloop.h"
#include "vstgui/vstguibase.h"

#include <functional>
#include <memory>

namespace VSTGUI
{

// A repeating timer on the current run loop (runloop.h). Each tick either calls the callback or sends
// notify(timer, kMsgTimer) to the target. Reference counted; stop it (or let it die) before the target
// goes away. Thread-safe: no (UI thread). Realtime-safe: no.
class CVSTGUITimer : public CBaseObject
{
public:
    using CallbackFunc = std::function<void(CVSTGUITimer*)>;

    // The message sent to the target on each tick: the text "timer fired". Compare it by pointer.
    static const IdStringPtr kMsgTimer;

    CVSTGUITimer(CBaseObject* target, uint32_t fireTimeMs = 100, bool doStart = false);
    CVSTGUITimer(CallbackFunc callback, uint32_t fireTimeMs = 100, bool doStart = true);
    ~CVSTGUITimer() noexcept override;

    // Registers with the current run loop; false when there is none (then the timer stays stopped).
    bool start();
    bool stop();
    bool isRunning() const noexcept { return runLoop_ != nullptr; }
    // Changes the period, restarting the timer if it runs.
    bool setFireTime(uint32_t newFireTimeMs);
    uint32_t getFireTime() const noexcept { return fireTime_; }

private:
    class Handler;
    void fire();

    CBaseObject* target_{nullptr};
    CallbackFunc callback_;
    uint32_t fireTime_;
    std::shared_ptr<IRunLoop> runLoop_;
    std::unique_ptr<Handler> handler_;
};

} // namespace VSTGUI

/*
 * Wraps a run-loop timer that, on each tick, either calls a stored callback or sends kMsgTimer to
 * a target object. Handler is the object registered with the loop, and it forwards each tick to
 * fire(). runLoop_ is non-null exactly while the timer is registered, so start, stop and
 * setFireTime use it as the running flag.
 */
#include "vstgui/cvstguitimer.h"

namespace VSTGUI
{

const IdStringPtr CVSTGUITimer::kMsgTimer = "timer fired";

class CVSTGUITimer::Handler : public IRunLoop::ITimerHandler
{
public:
    explicit Handler(CVSTGUITimer* t) : timer(t) {}
    void onTimer() override { timer->fire(); }

private:
    CVSTGUITimer* timer;
};

CVSTGUITimer::CVSTGUITimer(CBaseObject* timerTarget, uint32_t fireTimeMs, bool doStart)
    : target_(timerTarget), fireTime_(fireTimeMs), handler_(std::make_unique<Handler>(this))
{
    if (doStart)
        start();
}

CVSTGUITimer::CVSTGUITimer(CallbackFunc timerCallback, uint32_t fireTimeMs, bool doStart)
    : callback_(std::move(timerCallback)), fireTime_(fireTimeMs), handler_(std::make_unique<Handler>(this))
{
    if (doStart)
        start();
}

CVSTGUITimer::~CVSTGUITimer() noexcept
{
    stop();
}

bool CVSTGUITimer::start()
{
    // Starting a timer that is already running succeeds without registering it a second time.
    if (runLoop_)
        return true;
    auto loop = RunLoop::get();
    if (!loop || !loop->registerTimer(fireTime_, handler_.get()))
        return false;
    runLoop_ = std::move(loop);
    return true;
}

bool CVSTGUITimer::stop()
{
    if (!runLoop_)
        return false;
    runLoop_->unregisterTimer(handler_.get());
    runLoop_.reset();
    return true;
}

// If registering again with the new period fails, the timer is left stopped and false is returned.
bool CVSTGUITimer::setFireTime(uint32_t newFireTimeMs)
{
    if (newFireTimeMs == fireTime_)
        return true;
    fireTime_ = newFireTimeMs;
    if (!runLoop_)
        return true;
    // Restart on the same loop with the new period.
    auto loop = runLoop_;
    stop();
    if (!loop->registerTimer(fireTime_, handler_.get()))
        return false;
    runLoop_ = std::move(loop);
    return true;
}

void CVSTGUITimer::fire()
{
    // The callback may stop or release this timer.
    remember();
    // A callback takes precedence; the target is notified only when no callback was given.
    if (callback_)
        callback_(this);
    else if (target_)
        target_->notify(this, kMsgTimer);
    forget();
}

} // namespace VSTGUI

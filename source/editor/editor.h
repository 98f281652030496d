#pragma once
// The plug-in's window and the sub-controller of its UI description. Everything here runs on
// the host's user-interface thread.

#include "controller/main_thread_task_queue.h"
#include "editor/linktextbutton.h"

#include "vstgui/ccontrol.h"
#include "vstgui/cvstguitimer.h"
#include "vstgui/icontroller.h"
#include "vstgui/vst3editor.h"

#if !defined(_WIN32)
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace VSTGUI {

// Shows the template "view" of "editor.uidesc" and drains the main-thread task queue on every
// tick of its 10 ms idle timer, so view updates posted from other threads appear.
// While attached, the queue wakes the editor instead: a post from another thread signals an
// eventfd watched by the host's run loop, and the editor drains and runs the frame's idle work
// then. On Windows the queue drains itself from the host's message loop (views invalidate at
// once, so there is no idle work left). The idle timer is stopped meanwhile, so an idle editor
// leaves the UI thread asleep; it keeps running when no wake-up channel can be set up.
class MyEditor : public VST3Editor
{
public:
    MyEditor(Steinberg::Vst::EditController* editController, UTF8StringPtr templateName, UTF8StringPtr xmlFile)
        : VST3Editor(editController, templateName, xmlFile)
    {
        setIdleRate(10);
    }
    ~MyEditor() noexcept override { stopWakeUps(); }

    CMessageResult notify(CBaseObject* sender, IdStringPtr message) override
    {
        // The timer message is recognised by identity, never by its text.
        if (message == CVSTGUITimer::kMsgTimer)
        {
            if (auto queue = Steinberg::Vst::currentQueue())
                queue->drain();
        }
        return VSTGUIEditor::notify(sender, message);
    }

    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override
    {
        const Steinberg::tresult result = VST3Editor::attached(parent, type);
        if (result == Steinberg::kResultOk)
            startWakeUps();
        return result;
    }

    Steinberg::tresult PLUGIN_API removed() override
    {
        stopWakeUps();
        return VST3Editor::removed();
    }

    // True while posts wake the editor (and its idle timer is stopped).
    bool isWokenByQueue() const noexcept { return wakeFd >= 0 || drainedByQueue; }

private:
    class WakeHandler : public IRunLoop::IEventHandler
    {
    public:
        explicit WakeHandler(MyEditor& e) : editor(e) {}
        void onEvent() override { editor.onWakeUp(); }

    private:
        MyEditor& editor;
    };

    void startWakeUps()
    {
        auto queue = Steinberg::Vst::currentQueue();
#if defined(_WIN32)
        // No descriptors on Windows; a queue that drains itself needs no timer.
        if (queue && queue->drainsItself())
        {
            drainedByQueue = true;
            setIdleTimerRunning(false);
            notify(nullptr, CVSTGUITimer::kMsgTimer); // what was posted while no editor was open
        }
        return;
#else
        if (!queue || !runLoop_ || wakeFd >= 0)
            return;
        const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0)
            return;
        if (!runLoop_->registerEventHandler(fd, &wakeHandler))
        {
            ::close(fd);
            return;
        }
        wakeFd = fd;
        wakeQueue = queue;
        wakeId = queue->addWakeUp(
            [fd]
            {
                const uint64_t one = 1;
                // A full counter already means "wake up"; nothing else can go wrong here.
                [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
            });
        setIdleTimerRunning(false);
        // What was posted while no editor was open runs now, as at the first tick.
        notify(nullptr, CVSTGUITimer::kMsgTimer);
#endif
    }

    void stopWakeUps()
    {
        drainedByQueue = false;
        if (wakeFd < 0)
            return;
        if (auto queue = wakeQueue.lock())
            queue->removeWakeUp(wakeId);
        wakeQueue.reset();
        if (runLoop_)
            runLoop_->unregisterEventHandler(&wakeHandler);
#if !defined(_WIN32)
        ::close(std::exchange(wakeFd, -1));
#endif
    }

    void onWakeUp()
    {
#if !defined(_WIN32)
        uint64_t count = 0;
        [[maybe_unused]] auto read = ::read(wakeFd, &count, sizeof count);
#endif
        notify(nullptr, CVSTGUITimer::kMsgTimer);
    }

    WakeHandler wakeHandler{*this};
    std::weak_ptr<Steinberg::Vst::MainThreadTaskQueue> wakeQueue;
    int wakeId = 0;
    int wakeFd = -1;
    bool drainedByQueue = false;
};

// Answers every sub-controller request of the description: builds the link buttons, hands every
// finished view to the controller's binding, and turns the end of each edit into a command.
template <class Controller> class TandrelBridgeUIMessageController : public IController, public ViewListenerAdapter
{
public:
    explicit TandrelBridgeUIMessageController(Controller* owner) : controller(owner) {}
    ~TandrelBridgeUIMessageController() noexcept override = default;

    void valueChanged(CControl*) override {}
    void controlBeginEdit(CControl*) override {}
    void controlEndEdit(CControl* control) override { controller->handleControlEndEdit(control); }

    CView* createView(const UIAttributes& attributes, const IUIDescription* description) override
    {
        const std::string* className = attributes.getAttributeValue("class");
        if (className && *className == "LinkTextButton")
            return LinkTextButton::create(attributes, description, this);
        return nullptr;
    }

    CView* verifyView(CView* view, const UIAttributes& attributes, const IUIDescription*) override
    {
        controller->bindView(view, attributes);
        return view;
    }

    void viewLostFocus(CView*) override {}
    void viewWillDelete(CView*) override {}

private:
    Controller* controller;
};

} // namespace VSTGUI

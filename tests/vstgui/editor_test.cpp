/*
 * Tests that VST3Editor loads its description from the bundle resources, builds its frame on
 * attach and reports each lifecycle step to the edit controller acting as its delegate.
 * TestController creates a SubController for the "Messages" scope. That sub-controller passes
 * every view it verifies back to bind, which watches the one label with tag 1003 until the view is
 * removed. Callbacks append to the fixture's log through note, which lets each test compare the
 * exact order of events. HostFrame stands in for the host's IPlugFrame and run loop, recording
 * resize requests and holding registered timers until fireAll runs them. TickingEditor counts the
 * idle-timer notifications the editor receives.
 */
#include "helpers.h"

#include "base/source/fobject.h"
#include "pluginterfaces/base/ustring.h"
#include "pluginterfaces/gui/iplugview.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace VSTGUI;
using namespace VSTGUI::test;
using namespace Steinberg;

namespace
{

// Points at the running fixture's log only between SetUp and TearDown, so callbacks that arrive
// outside a test are dropped.
std::vector<std::string>* eventLog = nullptr;
void note(const std::string& e)
{
    if (eventLog)
        eventLog->push_back(e);
}

class TestController;
// Declared ahead so that SubController can reach TestController::bind before that class is
// complete.
void bindView(TestController* controller, CView* view);

// Hands every view of its scope to the controller, as the plug-in's sub-controller does.
class SubController : public IController, public ViewListenerAdapter
{
public:
    explicit SubController(TestController* c) : controller(c) { note("sub created"); }
    ~SubController() override { note("sub deleted"); }
    void valueChanged(CControl*) override {}
    void controlEndEdit(CControl* c) override { note("sub EE " + std::to_string(c->getTag())); }
    // Called for each view in the sub-controller's scope after it is built, including the scoping
    // container itself, so every view is offered to the controller for binding.
    CView* verifyView(CView* view, const UIAttributes& a, const IUIDescription*) override
    {
        if (auto* label = a.getAttributeValue("uidesc-label"))
            note("sub verify " + *label);
        bindView(controller, view);
        return view;
    }
    TestController* controller;
};

// An edit controller that is its editor's delegate and listens to one bound view.
class TestController : public Vst::EditController, public VST3EditorDelegate, public ViewListenerAdapter
{
public:
    IController* createSubController(UTF8StringPtr name, const IUIDescription*, VST3Editor*) override
    {
        note(std::string("createSubController ") + name);
        return new SubController(this);
    }
    void bind(CView* view)
    {
        // Only a CTextLabel with tag 1003 is watched, and only one can be bound at a time.
        if (auto* label = dynamic_cast<CTextLabel*>(view); label && label->getTag() == 1003)
        {
            bound = label;
            label->registerViewListener(this);
        }
    }
    // Unregisters and clears the pointer when the bound view goes away, so bound never dangles
    // after the editor is removed.
    void viewRemoved(CView* view) override
    {
        if (view == bound)
        {
            note("viewRemoved");
            view->unregisterViewListener(this);
            bound = nullptr;
        }
    }
    void didOpen(VST3Editor*) override { note("didOpen"); }
    void willClose(VST3Editor*) override { note("willClose"); }
    void editorAttached(Vst::EditorView*) override
    {
        // Logs whether binding happened before the host was told of the attach.
        note(bound ? "editorAttached (bound)" : "editorAttached");
    }
    void editorRemoved(Vst::EditorView*) override { note("editorRemoved"); }
    void editorDestroyed(Vst::EditorView*) override { note("editorDestroyed"); }

    Vst::ParameterContainer& params() { return parameters; }

    CTextLabel* bound{nullptr};
};

void bindView(TestController* controller, CView* view)
{
    controller->bind(view);
}

// A host frame offering a run loop, recording resize requests. (The SDK's interfaces have no virtual
// destructor; the object is only released through FObject.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class HostFrame : public FObject, public IPlugFrame, public Linux::IRunLoop
{
public:
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override
    {
        // Records the request, then applies it straight away through onSize, as a host that
        // accepts every resize would.
        resizes.push_back(*newSize);
        ViewRect current;
        view->getSize(&current);
        return view->onSize(newSize);
    }
    tresult PLUGIN_API registerEventHandler(Linux::IEventHandler*, Linux::FileDescriptor) override
    {
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler*) override { return kResultTrue; }
    tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override
    {
        // Holds a reference while the timer is registered; unregisterTimer gives it back.
        handler->addRef();
        timers.push_back({handler, ms});
        return kResultTrue;
    }
    tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override
    {
        for (auto it = timers.begin(); it != timers.end(); ++it)
            if (it->first == handler)
            {
                it->first->release();
                timers.erase(it);
                return kResultTrue;
            }
        return kResultFalse;
    }
    void fireAll()
    {
        // Works on a copy because a handler may unregister timers from inside onTimer, which would
        // invalidate iteration over the live vector.
        auto copy = timers;
        for (auto& [handler, ms] : copy)
            handler->onTimer();
    }

    OBJ_METHODS(HostFrame, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(IPlugFrame)
    DEF_INTERFACE(Linux::IRunLoop)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

    std::vector<ViewRect> resizes;
    std::vector<std::pair<Linux::ITimerHandler*, Linux::TimerInterval>> timers;
};
#pragma GCC diagnostic pop

// An editor that counts idle ticks, recognising the timer message by pointer.
class TickingEditor : public VST3Editor
{
public:
    using VST3Editor::VST3Editor;
    CMessageResult notify(CBaseObject* sender, IdStringPtr message) override
    {
        // The sender's message is compared by pointer with the timer constant, so a different
        // string with the same text counts as another message.
        if (message == CVSTGUITimer::kMsgTimer)
            ++ticks;
        else
            ++others;
        // Forwards every message, so the editor's own idle handling still runs.
        return VST3Editor::notify(sender, message);
    }
    int ticks{0};
    int others{0};
};

const char* kEditorDescription = R"(<?xml version="1.0" encoding="UTF-8"?>
<vstgui-ui-description version="1">
  <control-tags><control-tag name="Title" tag="1003"/><control-tag name="Bypass" tag="2"/></control-tags>
  <template name="view" size="240, 120" minSize="200, 100" maxSize="400, 200" background-color="#202020">
    <view class="CViewContainer" origin="0, 0" size="240, 60" sub-controller="Messages" uidesc-label="Panel">
      <view class="CTextLabel" control-tag="Title" origin="10, 10" size="100, 20" uidesc-label="Title"/>
      <view class="CTextButton" control-tag="1000" origin="120, 10" size="60, 20" title="Go"/>
    </view>
    <view class="CTextButton" control-tag="Bypass" origin="10, 80" size="60, 20" kick-style="false" title="Bypass"/>
    <view class="COptionMenu" control-tag="5" origin="80, 80" size="60, 20"/>
  </template>
</vstgui-ui-description>
)";

class EditorTest : public ::testing::Test
{
protected:
    // The description file must exist and the bundle path be set before any editor is built,
    // because the editor reads the file by name.
    void SetUp() override
    {
        eventLog = &log;
        std::ofstream(bundle.file("editor.uidesc")) << kEditorDescription;
        setBundleResourcesPath(bundle.path().string());
        setPlatformBackend(createOffscreenBackend());
        controller = new TestController;
        controller->initialize(nullptr);
    }
    void TearDown() override
    {
        // terminate runs before the final release, which tears the controller down.
        controller->terminate();
        controller->release();
        setBundleResourcesPath("");
        eventLog = nullptr;
    }

    std::vector<std::string> log;
    TempDir bundle;
    TestController* controller{nullptr};
    // Provides the run loop that editor timers use, unless a test replaces it.
    RunLoopScope runLoop;
};

TEST_F(EditorTest, LifecycleReachesTheControllerInOrder)
{
    // The editor reads the description here, and nothing reaches the controller until attach.
    auto* editor = new TickingEditor(controller, "view", "editor.uidesc");
    ViewRect size;
    ASSERT_EQ(editor->getSize(&size), kResultTrue); // valid before attach
    EXPECT_EQ(size.getWidth(), 240);
    EXPECT_EQ(size.getHeight(), 120);
    EXPECT_EQ(editor->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(editor->isPlatformTypeSupported("HWND"), kResultFalse);
    EXPECT_EQ(editor->isPlatformTypeSupported(nullptr), kResultFalse);
    EXPECT_TRUE(log.empty());

    // The parent handle is a dummy, because rendering goes to the offscreen backend.
    ASSERT_EQ(editor->attached(reinterpret_cast<void*>(0x1234), kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(log,
              (std::vector<std::string>{"createSubController Messages", "sub created", "sub verify Title",
                                        "sub verify Panel", "didOpen", "editorAttached (bound)"}));
    ASSERT_NE(editor->getFrame(), nullptr);
    EXPECT_EQ(editor->getFrame()->getViewSize(), CRect(0, 0, 240, 120));
    EXPECT_TRUE(CView::isImmediateDirtyMode());

    // A click on the button inside the sub-controller's scope reaches the sub-controller.
    log.clear();
    // The point lies on the Go button, which sits at 120, 10 with size 60, 20 inside the
    // sub-controller's panel.
    CPoint p(130, 15);
    editor->getFrame()->platformOnMouseDown(p, kLButton);
    editor->getFrame()->platformOnMouseUp(p, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"sub EE 1000"}));

    log.clear();
    EXPECT_EQ(editor->removed(), kResultTrue);
    // The view is removed and the sub-controller deleted between willClose and editorRemoved,
    // which clears bound.
    EXPECT_EQ(log, (std::vector<std::string>{"willClose", "viewRemoved", "sub deleted", "editorRemoved"}));
    EXPECT_EQ(controller->bound, nullptr);
    // No timer is left running once removed returns.
    EXPECT_EQ(runLoop.loop().timerCount(), 0u);

    log.clear();
    editor->release();
    // The final release is what reports editorDestroyed.
    EXPECT_EQ(log, (std::vector<std::string>{"editorDestroyed"}));
}

TEST_F(EditorTest, IdleTicksReachNotifyWithTheTimerMessageWhileAttached)
{
    auto* editor = new TickingEditor(controller, "view", "editor.uidesc");
    runLoop.loop().advance(1000);
    EXPECT_EQ(editor->ticks, 0); // not attached: no timer
    ASSERT_EQ(editor->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultTrue);
    EXPECT_EQ(editor->getIdleRate(), 300);
    runLoop.loop().advance(300);
    // At the default rate of 300 ms, 300 ms gives exactly one tick.
    EXPECT_EQ(editor->ticks, 1);
    editor->setIdleRate(10);
    runLoop.loop().advance(30);
    // At 10 ms, 30 ms more gives three ticks, for 4 in all.
    EXPECT_EQ(editor->ticks, 4);
    static const char otherCopy[] = "timer fired";
    editor->notify(nullptr, otherCopy); // same text, other pointer
    EXPECT_EQ(editor->ticks, 4);
    EXPECT_EQ(editor->others, 1);
    editor->removed();
    runLoop.loop().advance(100);
    // After removed, the timer is gone and the count stays at 4.
    EXPECT_EQ(editor->ticks, 4);
    editor->release();
}

TEST_F(EditorTest, UsesTheHostRunLoopAndUnregistersBeforeRemovedReturns)
{
    // With no global run loop, the editor has only the host frame's IRunLoop to put timers on.
    RunLoop::set(nullptr);
    auto* host = new HostFrame;
    auto* editor = new TickingEditor(controller, "view", "editor.uidesc");
    editor->setFrame(host);
    ASSERT_EQ(editor->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultTrue);
    // The idle timer runs on the host's loop; the parameter timer only runs while a control is bound to a
    // parameter, and none is here.
    ASSERT_EQ(host->timers.size(), 1u);
    host->fireAll();
    EXPECT_EQ(editor->ticks, 1);
    EXPECT_TRUE(host->resizes.empty()); // already the right size

    // Resizing within the template's limits.
    ViewRect wanted(0, 0, 1000, 10);
    EXPECT_EQ(editor->canResize(), kResultTrue);
    // The request of 1000 x 10 is clamped to the template's maxSize width of 400 and minSize
    // height of 100.
    EXPECT_EQ(editor->checkSizeConstraint(&wanted), kResultTrue);
    EXPECT_EQ(wanted.getWidth(), 400);
    EXPECT_EQ(wanted.getHeight(), 100);
    // The request goes through the host's resizeView, which then resizes both the frame and the
    // template's root view.
    EXPECT_TRUE(editor->requestResize(CPoint(300, 150)));
    ASSERT_EQ(host->resizes.size(), 1u);
    EXPECT_EQ(editor->getFrame()->getViewSize(), CRect(0, 0, 300, 150));
    EXPECT_EQ(editor->getFrame()->getView(0)->getViewSize(), CRect(0, 0, 300, 150));

    // Showing a template again builds it anew and keeps the idle rate.
    editor->setIdleRate(10);
    EXPECT_TRUE(editor->exchangeView("view"));
    EXPECT_FALSE(editor->exchangeView("nope"));
    EXPECT_EQ(editor->getIdleRate(), 10);
    // The rebuilt view comes back at the template's own size of 240, 120.
    EXPECT_EQ(editor->getFrame()->getViewSize(), CRect(0, 0, 240, 120));

    editor->removed();
    // removed must unregister the idle timer from the host before it returns, because the host is
    // released straight after.
    EXPECT_TRUE(host->timers.empty());
    // Detaches the frame before release, so the editor does not keep a pointer to the host object.
    editor->setFrame(nullptr);
    editor->release();
    host->release();
}

TEST_F(EditorTest, BindsControlsToParametersOutsideSubControllers)
{
    // The arguments after the title and units are the step count, default value, flags and
    // parameter id. Bypass has 1 step and id 2; Mode has 2 steps and id 5.
    controller->params().addParameter(STR16("Bypass"), nullptr, 1, 0, Vst::ParameterInfo::kCanAutomate, 2);
    controller->params().addParameter(STR16("Mode"), nullptr, 2, 0, Vst::ParameterInfo::kCanAutomate, 5);
    auto* editor = new TickingEditor(controller, "view", "editor.uidesc");
    ASSERT_EQ(editor->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultTrue);
    CTextButton* bypass = nullptr;
    COptionMenu* mode = nullptr;
    editor->getFrame()->forEachChildOfType<CTextButton>(
        [&](CTextButton* b)
        {
            if (b->getTag() == 2)
                bypass = b;
        });
    editor->getFrame()->forEachChildOfType<COptionMenu>([&](COptionMenu* m) { mode = m; });
    ASSERT_NE(bypass, nullptr);
    ASSERT_NE(mode, nullptr);
    // A control whose tag is a parameter id and that lies outside any sub-controller scope gets
    // the editor as its listener.
    EXPECT_EQ(bypass->getListener(), static_cast<IControlListener*>(editor));
    // A parameter with 2 steps gives 2 + 1 = 3 entries.
    EXPECT_EQ(mode->getNbEntries(), 3); // refilled from the parameter's steps

    // The point lies on the Bypass button at 10, 80 with size 60, 20, and a click on that on-off
    // button sets the parameter to 1.0.
    CPoint p(20, 90);
    editor->getFrame()->platformOnMouseDown(p, kLButton);
    editor->getFrame()->platformOnMouseUp(p, 0);
    EXPECT_EQ(controller->getParamNormalized(2), 1.0);

    controller->setParamNormalized(5, 1.0);
    // The change reaches the menu only when the parameter timer runs. A normalized 1.0 across 2
    // steps becomes entry 2.
    runLoop.loop().advance(40);
    EXPECT_EQ(mode->getValue(), 2);
    editor->removed();
    editor->release();
}

TEST_F(EditorTest, ABrokenDescriptionFailsTheAttachCleanly)
{
    std::ofstream(bundle.file("broken.uidesc")) << "<vstgui-ui-description><bogus/></vstgui-ui-description>";
    auto* editor = new TickingEditor(controller, "view", "broken.uidesc");
    // The description is read when the editor is constructed, so the failure is visible before
    // attach.
    EXPECT_FALSE(editor->isDescriptionValid());
    EXPECT_NE(editor->getUIDescription()->getLastError().find("bogus"), std::string::npos);
    EXPECT_EQ(editor->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultFalse);
    EXPECT_EQ(editor->getFrame(), nullptr);
    // A failed attach builds no frame and calls the delegate for nothing, not even the
    // sub-controller.
    EXPECT_TRUE(log.empty());
    editor->release();
    EXPECT_EQ(log, (std::vector<std::string>{"editorDestroyed"}));
}

} // namespace

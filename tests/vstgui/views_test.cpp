/*
 * Tests of the view tree: which view receives a press, when listeners hear about attaching,
 * removal, deletion, focus and mouse-enable changes, how invalidation follows visibility and the
 * dirty mode, when deferred work runs, and how autosizing follows a resized parent. Probe and
 * ViewLog both append to a vector owned by the test, so one ordered list shows events from views
 * and listeners together and is compared whole. Views are created with new and handed to a
 * container or frame. Listeners that outlive a view must unregister, either when it is deleted or
 * before the test ends.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace VSTGUI;
using namespace VSTGUI::test;

namespace
{

// A view that records presses and answers with a chosen result.
class Probe : public CView
{
public:
    // The log is held by reference and must outlive the probe; answer is what onMouseDown returns,
    // so a test can choose whether a press counts as consumed.
    Probe(const CRect& r, std::string n, std::vector<std::string>& l,
          CMouseEventResult a = kMouseEventHandled)
        : CView(r), name(std::move(n)), log(l), answer(a)
    {
    }
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState&) override
    {
        log.push_back(name + " down");
        return answer;
    }
    // Releases are always reported as handled, whatever answer is set.
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState&) override
    {
        log.push_back(name + " up");
        return kMouseEventHandled;
    }
    // Crossings are only logged; returning kMouseEventNotImplemented leaves the result to the
    // default handling.
    CMouseEventResult onMouseEntered(CPoint& where, const CButtonState&) override
    {
        log.push_back(name + " entered");
        return kMouseEventNotImplemented;
    }
    CMouseEventResult onMouseExited(CPoint& where, const CButtonState&) override
    {
        log.push_back(name + " exited");
        return kMouseEventNotImplemented;
    }
    std::string name;
    std::vector<std::string>& log;
    CMouseEventResult answer;
};

// Records view-listener calls, optionally unregistering itself on removal as a controller does.
class ViewLog : public ViewListenerAdapter
{
public:
    explicit ViewLog(std::vector<std::string>& l) : log(l) {}
    void viewAttached(CView* v) override { log.push_back(nameOf(v) + " attached"); }
    void viewRemoved(CView* v) override
    {
        // getFrame() at removal shows whether the view was still in a frame when the removal was
        // reported.
        log.push_back(nameOf(v) + (v->getFrame() ? " removed(in frame)" : " removed(no frame)"));
        // Unregistering inside the callback tests that a listener may leave while the view is
        // notifying it; the frame-close test turns this on.
        if (unregisterOnRemove)
            v->unregisterViewListener(this);
    }
    void viewWillDelete(CView* v) override
    {
        log.push_back(nameOf(v) + " deleted");
        // The listener always unregisters on deletion, because in these tests it outlives the
        // views it watches.
        v->unregisterViewListener(this);
    }
    void viewTookFocus(CView* v) override { log.push_back(nameOf(v) + " took focus"); }
    void viewLostFocus(CView* v) override { log.push_back(nameOf(v) + " lost focus"); }
    void viewOnMouseEnabled(CView* v, bool state) override
    {
        log.push_back(nameOf(v) + (state ? " enabled" : " disabled"));
    }
    // Views without a name log as "?".
    std::string nameOf(CView* v) const
    {
        auto it = names.find(v);
        return it == names.end() ? "?" : it->second;
    }
    std::map<CView*, std::string> names;
    std::vector<std::string>& log;
    bool unregisterOnRemove{false};
};

TEST(ViewTree, HitTestingHonoursVisibilityAlphaMouseEnabledAndTransparency)
{
    struct Case
    {
        const char* what;
        std::function<void(CView* top, CViewContainer* parent)> setup;
        CMouseEventResult topAnswer;
        const char* expected;
    };
    // Each case changes top or parent after attaching, sets what top answers to a press, and gives
    // the joined log expected for one press. Notable rows: alpha 0 is skipped but alpha 0.1 is
    // not; an opaque top that does not consume still blocks bottom; a transparent top that answers
    // NotImplemented lets the press reach bottom; a hidden or mouse-disabled parent hides both
    // children.
    const Case cases[] = {
        {"top consumes", [](CView*, CViewContainer*) {}, kMouseEventHandled, "top down"},
        {"hidden top", [](CView* t, CViewContainer*) { t->setVisible(false); }, kMouseEventHandled,
         "bottom down"},
        {"top at alpha 0", [](CView* t, CViewContainer*) { t->setAlphaValue(0); }, kMouseEventHandled,
         "bottom down"},
        {"top at alpha 0.1", [](CView* t, CViewContainer*) { t->setAlphaValue(0.1f); }, kMouseEventHandled,
         "top down"},
        {"mouse-disabled top", [](CView* t, CViewContainer*) { t->setMouseEnabled(false); },
         kMouseEventHandled, "bottom down"},
        {"opaque top does not consume", [](CView*, CViewContainer*) {}, kMouseEventNotHandled, "top down"},
        {"transparent top does not consume", [](CView* t, CViewContainer*) { t->setTransparency(true); },
         kMouseEventNotImplemented, "top down, bottom down"},
        {"mouse-disabled parent", [](CView*, CViewContainer* p) { p->setMouseEnabled(false); },
         kMouseEventHandled, ""},
        {"hidden parent", [](CView*, CViewContainer* p) { p->setVisible(false); }, kMouseEventHandled, ""},
    };
    for (const auto& tc : cases)
    {
        std::vector<std::string> log;
        OpenFrame frame;
        auto* parent = new CViewContainer(CRect(10, 10, 110, 90));
        parent->setTransparency(true);
        auto* bottom = new Probe(CRect(0, 0, 50, 50), "bottom", log);
        // Top is added after bottom, so it overlaps bottom fully and is tried first.
        auto* top = new Probe(CRect(0, 0, 50, 50), "top", log, tc.topAnswer);
        parent->addView(bottom);
        parent->addView(top);
        frame->addView(parent);
        tc.setup(top, parent);
        // The frame point (20, 20) is (10, 10) in the parent, which lies inside both probes.
        frame.down(20, 20);
        std::string joined;
        for (const auto& e : log)
            joined += (joined.empty() ? "" : ", ") + e;
        EXPECT_EQ(joined, tc.expected) << tc.what;
    }
}

TEST(ViewTree, AnOpaqueLabelBlocksClicksToWhatLiesBelow)
{
    std::vector<std::string> log;
    OpenFrame frame;
    frame->addView(new Probe(CRect(0, 0, 100, 100), "below", log));
    auto* label = new CTextLabel(CRect(0, 0, 50, 50), "label");
    frame->addView(label);
    frame.down(10, 10);
    // The label does not record the press, yet as an opaque view it stops the press from reaching
    // the probe below.
    EXPECT_TRUE(log.empty());
    label->setTransparency(true);
    frame.down(10, 10);
    // Once the label is transparent, the same press reaches the probe.
    EXPECT_EQ(log, (std::vector<std::string>{"below down"}));
}

TEST(ViewTree, ViewRemovedComesOnlyForAttachedViewsChildrenFirst)
{
    std::vector<std::string> log;
    ViewLog listener(log);
    {
        OpenFrame frame;
        auto* outer = new CViewContainer(CRect(0, 0, 100, 100));
        auto* inner = new CView(CRect(0, 0, 10, 10));
        listener.names = {{outer, "outer"}, {inner, "inner"}};
        // Listeners are registered before attaching; adding inner to a container that is not in a
        // frame logs nothing.
        outer->registerViewListener(&listener);
        inner->registerViewListener(&listener);
        outer->addView(inner);
        EXPECT_TRUE(log.empty()); // not attached yet
        frame->addView(outer);
        // Attaching reports the parent first, then its children.
        EXPECT_EQ(log, (std::vector<std::string>{"outer attached", "inner attached"}));

        log.clear();
        // remember adds a reference so that the forget done by removeView(outer, true) does not
        // delete outer; removal reports children before their parent.
        outer->remember();
        frame->removeView(outer, true);
        EXPECT_EQ(log, (std::vector<std::string>{"inner removed(in frame)", "outer removed(in frame)"}));
        EXPECT_FALSE(inner->isAttached());
        EXPECT_EQ(inner->getParentView(), outer); // the subtree stays whole

        log.clear();
        outer->forget();
        // Dropping the last reference deletes the subtree, again inner before outer.
        EXPECT_EQ(log, (std::vector<std::string>{"inner deleted", "outer deleted"}));
    }
    // Never attached: removal tells nobody.
    log.clear();
    auto* loose = new CViewContainer(CRect(0, 0, 10, 10));
    auto* child = new CView(CRect(0, 0, 1, 1));
    listener.names = {{child, "child"}};
    child->registerViewListener(&listener);
    loose->addView(child);
    // The container was never attached, so removing child with forget only reports its deletion.
    loose->removeView(child, true);
    EXPECT_EQ(log, (std::vector<std::string>{"child deleted"}));
    loose->forget();
}

TEST(ViewTree, ClosingTheFrameRemovesEveryViewAndListenersMayUnregisterThere)
{
    std::vector<std::string> log;
    ViewLog listener(log);
    listener.unregisterOnRemove = true;
    // A hand-built frame lets views and the listener be set up before open; the log is cleared
    // after open to drop the attach entries.
    auto* frame = new CFrame(CRect(0, 0, 50, 50), nullptr);
    auto* a = new CView(CRect(0, 0, 10, 10));
    auto* b = new CView(CRect(10, 0, 20, 10));
    listener.names = {{a, "a"}, {b, "b"}};
    frame->addView(a);
    frame->addView(b);
    a->registerViewListener(&listener);
    b->registerViewListener(&listener);
    ASSERT_TRUE(frame->open(nullptr, kPlatformTypeOffscreen));
    log.clear();
    frame->close();
    // Close removes a then b while both are still in the frame; no deleted entries follow, because
    // the listener unregisters itself during removal.
    EXPECT_EQ(log, (std::vector<std::string>{"a removed(in frame)", "b removed(in frame)"}));
}

TEST(ViewTree, InvalidationRespectsVisibilityAndTheDirtyMode)
{
    OpenFrame frame(200, 100);
    auto* box = new CViewContainer(CRect(20, 10, 120, 90));
    auto* view = new CView(CRect(5, 5, 25, 15));
    box->addView(view);
    frame->addView(box);
    auto& offscreen = frame.offscreen();
    // The first render clears the invalid list so that each later check sees only the step just
    // made.
    offscreen.render();
    ASSERT_TRUE(offscreen.getInvalidRects().empty());

    // The view at (5, 5, 25, 15) inside the box at (20, 10) covers (25, 15, 45, 25) in frame
    // coordinates.
    const CRect inFrame(25, 15, 45, 25);
    view->invalid();
    EXPECT_EQ(offscreen.getInvalidRects(), std::vector<CRect>{inFrame});
    offscreen.render();

    // Hiding repaints the area once; a hidden view's own invalidations are dropped.
    view->setVisible(false);
    // Hiding invalidates the view's area once.
    EXPECT_EQ(offscreen.getInvalidRects(), std::vector<CRect>{inFrame});
    offscreen.render();
    view->invalid();
    // Invalidating a hidden view adds nothing.
    EXPECT_TRUE(offscreen.getInvalidRects().empty());
    view->setVisible(true);
    EXPECT_EQ(offscreen.getInvalidRects(), std::vector<CRect>{inFrame});
    offscreen.render();

    // Fading out still repaints (through the parent).
    view->setAlphaValue(0);
    EXPECT_EQ(offscreen.getInvalidRects(), std::vector<CRect>{inFrame});
    offscreen.render();
    view->setAlphaValue(1);
    // Restoring alpha and rendering leaves the invalid list empty again.
    offscreen.render();

    // A hidden ancestor drops its descendants' invalidations.
    box->setVisible(false);
    // This render clears the box's own invalidation from being hidden, so the next check sees only
    // the child's.
    offscreen.render();
    view->invalid();
    EXPECT_TRUE(offscreen.getInvalidRects().empty());
    box->setVisible(true);
    offscreen.render();

    // Classic mode: setDirty waits for idle(); immediate mode invalidates at once.
    const bool wasImmediate = CView::isImmediateDirtyMode();
    CView::setImmediateDirtyMode(false);
    view->setDirty(true);
    EXPECT_TRUE(offscreen.getInvalidRects().empty());
    frame->idle();
    // idle() turns the dirty flag into the view's invalid rect, and the render that follows clears
    // the flag.
    EXPECT_EQ(offscreen.getInvalidRects(), std::vector<CRect>{inFrame});
    offscreen.render();
    EXPECT_FALSE(view->isDirty());
    CView::setImmediateDirtyMode(true);
    view->setDirty(true);
    EXPECT_EQ(offscreen.getInvalidRects(), std::vector<CRect>{inFrame});
    CView::setImmediateDirtyMode(wasImmediate);
}

TEST(ViewTree, WorkDeferredDuringAnEventRunsAfterIt)
{
    std::vector<std::string> log;
    OpenFrame frame;
    class Deferring : public CView
    {
    public:
        Deferring(std::vector<std::string>& l) : CView(CRect(0, 0, 50, 50)), log(l) {}
        CMouseEventResult onMouseDown(CPoint&, const CButtonState&) override
        {
            // The callback is queued while the event is being handled and runs only after the
            // handler returns, so "handler" is logged first.
            getFrame()->doAfterEventProcessing([this] { log.push_back("deferred"); });
            log.push_back("handler");
            return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        }
        std::vector<std::string>& log;
    };
    frame->addView(new Deferring(log));
    frame.down(5, 5);
    EXPECT_EQ(log, (std::vector<std::string>{"handler", "deferred"}));
    log.clear();
    // Outside of event processing the callback runs at once.
    frame->doAfterEventProcessing([&] { log.push_back("now"); });
    EXPECT_EQ(log, (std::vector<std::string>{"now"}));
}

TEST(ViewTree, PointerCrossingsAndFocus)
{
    std::vector<std::string> log;
    OpenFrame frame;
    auto* box = new CViewContainer(CRect(0, 0, 100, 100));
    box->setTransparency(true);
    auto* a = new Probe(CRect(10, 10, 30, 30), "a", log);
    a->setWantsFocus(true);
    auto* b = new Probe(CRect(50, 10, 70, 30), "b", log);
    b->setWantsFocus(true);
    box->addView(a);
    box->addView(b);
    frame->addView(box);
    ViewLog listener(log);
    listener.names = {{a, "a"}, {b, "b"}};
    a->registerViewListener(&listener);
    b->registerViewListener(&listener);

    // The moves carry no buttons: the first enters a, the second stays inside a and logs nothing,
    // and the third leaves a for b. Leaving the frame then exits b.
    frame.move(15, 15, 0);
    frame.move(16, 16, 0);
    frame.move(55, 15, 0);
    CPoint outside(150, 150);
    frame->platformOnMouseExited(outside, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"a entered", "a exited", "b entered", "b exited"}));

    log.clear();
    frame.move(15, 15, 0);
    frame.click(15, 15);
    frame.move(55, 15, 0);
    frame.click(55, 15);
    // Focus is taken after the press handler runs and before the release; a loses focus only when
    // b is pressed.
    EXPECT_EQ(log, (std::vector<std::string>{"a entered", "a down", "a took focus", "a up", "a exited",
                                             "b entered", "b down", "a lost focus", "b took focus", "b up"}));
    EXPECT_EQ(frame->getFocusView(), b);
    // The listener is declared after the frame, so it is destroyed first; it must be removed from
    // the views, which live until the frame closes.
    a->unregisterViewListener(&listener);
    b->unregisterViewListener(&listener);
}

TEST(ViewTree, MouseEnabledChangesAreReportedAndAutosizeFollowsTheParent)
{
    std::vector<std::string> log;
    ViewLog listener(log);
    auto* box = new CViewContainer(CRect(0, 0, 100, 100));
    auto* stretch = new CView(CRect(10, 10, 90, 20));
    stretch->setAutosizeFlags(kAutosizeLeft | kAutosizeRight);
    auto* follow = new CView(CRect(80, 80, 90, 90));
    follow->setAutosizeFlags(kAutosizeRight | kAutosizeBottom);
    box->addView(stretch);
    box->addView(follow);
    listener.names = {{stretch, "stretch"}};
    stretch->registerViewListener(&listener);
    stretch->setMouseEnabled(false);
    // A second disable changes nothing and is not reported.
    stretch->setMouseEnabled(false);
    stretch->setMouseEnabled(true);
    EXPECT_EQ(log, (std::vector<std::string>{"stretch disabled", "stretch enabled"}));
    // The box grows by 50 in width and 20 in height. With left|right, stretch keeps both margins:
    // its right edge goes from 90 to 140. With right|bottom, follow moves by (50, 20): (80, 80,
    // 90, 90) becomes (130, 100, 140, 110).
    box->setViewSize(CRect(0, 0, 150, 120));
    EXPECT_EQ(stretch->getViewSize(), CRect(10, 10, 140, 20));
    EXPECT_EQ(follow->getViewSize(), CRect(130, 100, 140, 110));
    // The listener is unregistered before the box is released, so nothing is logged during
    // teardown.
    stretch->unregisterViewListener(&listener);
    box->forget();
}

} // namespace

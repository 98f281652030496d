#pragma once

#include "vstgui/cbitmap.h"
#include "vstgui/cbuttonstate.h"
#include "vstgui/crect.h"
#include "vstgui/utf8string.h"
#include "vstgui/vstguibase.h"

#include <vector>

namespace VSTGUI
{

class CDrawContext;
class CFrame;
class CView;
class CViewContainer;
class IController;

// Observes one view. Register with CView::registerViewListener. Every call comes on the UI thread.
class IViewListener
{
public:
    virtual ~IViewListener() noexcept = default;
    virtual void viewSizeChanged(CView* view, const CRect& oldSize) = 0;
    // The view joined a tree that hangs in a frame.
    virtual void viewAttached(CView* view) = 0;
    // The attached view leaves the tree (removeView, removeAll, an ancestor's removal, frame close).
    // Children are told before their container, while getFrame() is still valid.
    virtual void viewRemoved(CView* view) = 0;
    virtual void viewLostFocus(CView* view) = 0;
    virtual void viewTookFocus(CView* view) = 0;
    // The last reference is going; unregister here at the latest.
    virtual void viewWillDelete(CView* view) = 0;
    virtual void viewOnMouseEnabled(CView* view, bool state) = 0;
};

// An IViewListener whose operations all do nothing.
class ViewListenerAdapter : public IViewListener
{
public:
    void viewSizeChanged(CView* view, const CRect& oldSize) override {}
    void viewAttached(CView* view) override {}
    void viewRemoved(CView* view) override {}
    void viewLostFocus(CView* view) override {}
    void viewTookFocus(CView* view) override {}
    void viewWillDelete(CView* view) override {}
    void viewOnMouseEnabled(CView* view, bool state) override {}
};

// Autosize flags: how a child follows its container's size changes.
enum
{
    kAutosizeNone = 0,
    kAutosizeLeft = 1 << 0,
    kAutosizeTop = 1 << 1,
    kAutosizeRight = 1 << 2,
    kAutosizeBottom = 1 << 3,
    kAutosizeColumn = 1 << 4,
    kAutosizeRow = 1 << 5,
    kAutosizeAll = kAutosizeLeft | kAutosizeTop | kAutosizeRight | kAutosizeBottom,
};

// The base of all views. A view's rect (getViewSize) is in its parent container's coordinates, and so is
// every mouse position passed to it. Views are reference counted (see vstguibase.h); a container owns the
// reference handed to addView. Release a view with forget(), never delete.
// Thread-safe: no, every operation belongs to the UI thread. Realtime-safe: no.
class CView : public CBaseObject
{
public:
    explicit CView(const CRect& size);
    ~CView() noexcept override;

    // Drawing. drawRect draws the part inside `updateRect` (both in parent coordinates); the default
    // calls draw(). draw() must clear the dirty flag (setDirty(false)).
    virtual void draw(CDrawContext* context);
    virtual void drawRect(CDrawContext* context, const CRect& updateRect);

    // In classic mode setDirty(true) only sets a flag that CFrame::idle() turns into an invalidation; in
    // immediate-dirty mode (VST3Editor turns it on) it invalidates at once.
    virtual void setDirty(bool state = true);
    virtual bool isDirty() const { return dirty_; }
    // Invalidates the whole view now (clears the dirty flag). Painting follows later, never inside.
    virtual void invalid();
    // Invalidates `rect`, given in parent coordinates.
    virtual void invalidRect(const CRect& rect);
    static void setImmediateDirtyMode(bool state) noexcept;
    static bool isImmediateDirtyMode() noexcept;

    // Geometry.
    const CRect& getViewSize() const noexcept { return size_; }
    virtual void setViewSize(const CRect& rect, bool invalidate = true);
    // The clickable area, in parent coordinates; setViewSize resets it to the rect.
    const CRect& getMouseableArea() const noexcept { return mouseableArea_; }
    virtual void setMouseableArea(const CRect& rect) { mouseableArea_ = rect; }
    CCoord getWidth() const noexcept { return size_.getWidth(); }
    CCoord getHeight() const noexcept { return size_.getHeight(); }
    // Converts between this view's parent coordinates and frame coordinates.
    CPoint& localToFrame(CPoint& point) const;
    CPoint& frameToLocal(CPoint& point) const;
    // Called by a resizing parent with its size change (autosize flags decide).
    virtual void parentSizeChanged(const CRect& oldParentSize, const CRect& newParentSize);

    // Visibility: hiding invalidates first, showing invalidates after. Visible means the flag is set and
    // alpha > 0; invisible views are neither drawn nor hit, and their invalidations are dropped.
    virtual void setVisible(bool state);
    bool isVisible() const noexcept { return visible_ && alphaValue_ > 0.f; }
    // Alpha multiplies down the tree. A change makes the parent invalidate this view's rect.
    virtual void setAlphaValue(float alpha);
    float getAlphaValue() const noexcept { return alphaValue_; }
    // Disabled views are skipped by hit testing, so clicks reach what lies below.
    virtual void setMouseEnabled(bool state);
    bool getMouseEnabled() const noexcept { return mouseEnabled_; }
    void setWantsFocus(bool state) noexcept { wantsFocusFlag_ = state; }
    bool wantsFocus() const noexcept { return wantsFocusFlag_; }
    // Transparent views let unconsumed clicks fall through to the views below.
    virtual void setTransparency(bool state);
    bool getTransparency() const noexcept { return transparent_; }
    void setAutosizeFlags(int32_t flags) noexcept { autosizeFlags_ = flags; }
    int32_t getAutosizeFlags() const noexcept { return autosizeFlags_; }
    void setTooltipText(const UTF8String& text) { tooltip_ = text; }
    const UTF8String& getTooltipText() const noexcept { return tooltip_; }

    // Background bitmap (drawn at the rect's top-left, unscaled) and the one used while mouse-disabled.
    // The view remembers them.
    virtual void setBackground(CBitmap* bitmap);
    CBitmap* getBackground() const noexcept { return background_; }
    virtual void setDisabledBackground(CBitmap* bitmap);
    CBitmap* getDisabledBackground() const noexcept { return disabledBackground_; }
    // The bitmap to draw now: the disabled one while mouse-disabled, if any.
    CBitmap* getDrawBackground() const noexcept;

    // Mouse events, with `where` in parent coordinates. The defaults do not handle anything.
    virtual CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseCancel();
    virtual CMouseEventResult onMouseEntered(CPoint& where, const CButtonState& buttons);
    virtual CMouseEventResult onMouseExited(CPoint& where, const CButtonState& buttons);
    virtual bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons);
    // Keys: return 1 when handled, -1 when not.
    virtual int32_t onKeyDown(VstKeyCode& keyCode);
    virtual int32_t onKeyUp(VstKeyCode& keyCode);
    virtual bool hitTest(const CPoint& where, const CButtonState& buttons = CButtonState(-1));

    // Tree.
    CView* getParentView() const noexcept { return parentView_; }
    CFrame* getFrame() const noexcept { return parentFrame_; }
    bool isAttached() const noexcept { return attachedFlag_; }
    // Called by containers; listeners get viewAttached / viewRemoved.
    virtual bool attached(CView* parent);
    virtual bool removed(CView* parent);
    // Internal: sets the parent without attaching (containers call it on addView/removeView).
    void setParentView(CView* parent) noexcept { parentView_ = parent; }

    // Focus, driven by CFrame::setFocusView.
    virtual void takeFocus();
    virtual void looseFocus();

    void registerViewListener(IViewListener* listener);
    void unregisterViewListener(IViewListener* listener);

    // The sub-controller made for this view's description node. The view owns it: it is released when the
    // view is destroyed, or earlier through releaseSubController() (VST3Editor does it when the view leaves
    // its open frame). Releasing means forget() for a CBaseObject, delete otherwise.
    void setSubController(IController* controller);
    IController* getSubController() const noexcept { return subController_; }
    void releaseSubController();

protected:
    void beforeDelete() override;
    // Draws the background bitmap (if any) at the rect's top-left.
    void drawBackgroundBitmap(CDrawContext* context);
    template <class F> void forEachListener(F&& f);

private:
    CRect size_;
    CRect mouseableArea_;
    CView* parentView_{nullptr};
    CFrame* parentFrame_{nullptr};
    SharedPointer<CBitmap> background_;
    SharedPointer<CBitmap> disabledBackground_;
    std::vector<IViewListener*> listeners_;
    IController* subController_{nullptr};
    UTF8String tooltip_;
    int32_t autosizeFlags_{kAutosizeNone};
    float alphaValue_{1.f};
    bool dirty_{false};
    bool visible_{true};
    bool mouseEnabled_{true};
    bool wantsFocusFlag_{false};
    bool transparent_{false};
    bool attachedFlag_{false};

    friend class CViewContainer;
    friend class CFrame;
};

} // namespace VSTGUI

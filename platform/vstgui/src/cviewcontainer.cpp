/*
 * Keeps an ordered list of child views and passes drawing, invalidation, resizing, attachment and
 * mouse or wheel events on to them. Points and rects coming from the parent are shifted into the
 * container's local space, which is the space the child sizes use. The order of children_ is the z
 * order. Drawing walks it from first to last, so later children paint on top, while hit tests and
 * event routing walk it in reverse so the topmost child wins. A child that fully handles a mouse
 * down is stored in mouseDownView_, and it gets the later moved, up and cancel events until up,
 * cancel, removal or detachment clears it.
 */
#include "vstgui/cviewcontainer.h"

#include "vstgui/ccontrol.h"
#include "vstgui/cframe.h"

#include <algorithm>

namespace VSTGUI
{

namespace
{
// Keeps a view alive while an event is dispatched to it.
struct Guard
{
    explicit Guard(CView* v) : view(v) { view->remember(); }
    ~Guard() { view->forget(); }
    // Copying is deleted so that each remember in the constructor is matched by exactly one forget
    // in the destructor.
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    CView* view;
};

// True for the two results that end the search in onMouseDown; any other result lets the search go
// on to the child below, as long as the current child is transparent.
bool consumed(CMouseEventResult r)
{
    return r == kMouseEventHandled || r == kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}
} // namespace

CViewContainer::CViewContainer(const CRect& size) : CView(size) {}

CViewContainer::~CViewContainer() noexcept
{
    // Normally empty already (beforeDelete); this covers a container that was deleted directly.
    for (auto* child : children_)
    {
        // Each child loses its parent link before this container's reference to it is released.
        child->setParentView(nullptr);
        child->forget();
    }
}

void CViewContainer::beforeDelete()
{
    // Removes and releases every child before the base teardown runs, so the destructor's loop
    // usually finds an empty list.
    removeAll(true);
    CView::beforeDelete();
}

bool CViewContainer::addView(CView* view)
{
    return addView(view, nullptr);
}

// Rejects null, the container itself, a view that already has a parent and a view that is already
// in the list. When before is null or not a child, the new view goes to the end of the list, which
// puts it on top.
bool CViewContainer::addView(CView* view, CView* before)
{
    if (!view || view == this || view->getParentView() ||
        std::find(children_.begin(), children_.end(), view) != children_.end())
        return false;
    auto it = before ? std::find(children_.begin(), children_.end(), before) : children_.end();
    children_.insert(it, view);
    view->setParentView(this);
    // Only a container that is itself attached attaches the new child and invalidates it; for a
    // detached container, attached() reaches the child later.
    if (isAttached())
    {
        view->attached(this);
        view->invalid();
    }
    return true;
}

// Returns false for a view that is not a child. If the view holds the mouse capture, the capture
// is cleared first so that no later event reaches it.
bool CViewContainer::removeView(CView* view, bool withForget)
{
    auto it = std::find(children_.begin(), children_.end(), view);
    if (it == children_.end())
        return false;
    if (mouseDownView_ == view)
        mouseDownView_ = nullptr;
    if (view->isAttached())
    {
        view->invalid();
        view->removed(this);
    }
    // The search is repeated because removed() is virtual and may change children_, which would
    // invalidate the iterator found above.
    it = std::find(children_.begin(), children_.end(), view);
    if (it != children_.end())
        children_.erase(it);
    view->setParentView(nullptr);
    // Without withForget, the view's reference count is left as it was.
    if (withForget)
        view->forget();
    return true;
}

// Always removes the current front child until the list is empty, so each removal sees the
// remaining list. Returns true even when there were no children.
bool CViewContainer::removeAll(bool withForget)
{
    while (!children_.empty())
        removeView(children_.front(), withForget);
    mouseDownView_ = nullptr;
    return true;
}

// newIndex counts positions after the view has been taken out. For example, with children A,B,C,
// moving A to 2 gives B,C,A. An index equal to or above the count fails, so the top position is
// count - 1.
bool CViewContainer::changeViewZOrder(CView* view, uint32_t newIndex)
{
    auto it = std::find(children_.begin(), children_.end(), view);
    if (it == children_.end() || newIndex >= children_.size())
        return false;
    children_.erase(it);
    children_.insert(children_.begin() + newIndex, view);
    view->invalid();
    return true;
}

// With deep set, each child is compared first, then its own subtree is searched, and only after
// that the siblings that follow it.
bool CViewContainer::isChild(CView* view, bool deep) const
{
    for (auto* child : children_)
    {
        if (child == view)
            return true;
        if (deep)
            if (auto* c = dynamic_cast<CViewContainer*>(child); c && c->isChild(view, true))
                return true;
    }
    return false;
}

// where is in this container's local space. Children are tried topmost first, skipping invisible
// ones and, with mustBeMouseEnabled, mouse-disabled ones. With deep set, a hit container is
// searched with the point shifted into its own space, and the container itself is returned when
// nothing inside it matches. For example, (30,40) over a child container at (10,10) is passed down
// as (20,30).
CView* CViewContainer::getViewAt(const CPoint& where, bool deep, bool mustBeMouseEnabled) const
{
    for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    {
        auto* child = *it;
        if (!child->isVisible() || (mustBeMouseEnabled && !child->getMouseEnabled()))
            continue;
        if (!child->getViewSize().pointInside(where))
            continue;
        if (deep)
        {
            if (auto* c = dynamic_cast<CViewContainer*>(child))
            {
                CPoint local(where);
                local.offsetInverse(c->getViewSize().getTopLeft());
                if (auto* inner = c->getViewAt(local, true, mustBeMouseEnabled))
                    return inner;
            }
        }
        return child;
    }
    return nullptr;
}

void CViewContainer::setBackgroundColor(const CColor& color)
{
    // Both setters request a redraw only when the value actually changes.
    if (backgroundColor_ == color)
        return;
    backgroundColor_ = color;
    setDirty(true);
}

void CViewContainer::setBackgroundColorDrawStyle(CDrawStyle style)
{
    if (backgroundColorDrawStyle_ == style)
        return;
    backgroundColorDrawStyle_ = style;
    setDirty(true);
}

void CViewContainer::draw(CDrawContext* context)
{
    // The view size is in the parent's coordinates, which is the space drawRect expects for its
    // update rect.
    drawRect(context, getViewSize());
}

// updateRect arrives in the parent's coordinates and is shifted into local space, then cut to the
// container's bounds. For example, a 200x100 container at (100,50) given (120,60)-(400,400) draws
// the local area (20,10)-(200,100).
void CViewContainer::drawRect(CDrawContext* context, const CRect& updateRect)
{
    const auto& size = getViewSize();
    CRect local(updateRect);
    local.offsetInverse(size.getTopLeft());
    local.bound(CRect(0, 0, size.getWidth(), size.getHeight()));
    if (local.isEmpty())
    {
        // When nothing is visible the dirty flag is still cleared, so the view is no longer marked
        // as needing a draw.
        setDirty(false);
        return;
    }
    // The outer state is saved so that the translation and clip are undone after all children have
    // been drawn.
    context->saveGlobalState();
    context->translate(size.getTopLeft());
    context->setClipRect(local);
    drawBackgroundRect(context, local);
    // A child's alpha is multiplied by the alpha in effect for the container; for example, 0.5
    // times a child's 0.8 draws that child at 0.4.
    auto alpha = context->getGlobalAlpha();
    // The loop runs over a copy, so a child that adds or removes views while drawing does not
    // invalidate it.
    for (auto* child : std::vector<CView*>(children_))
    {
        if (!child->isVisible())
            continue;
        // Each child is drawn only where its frame meets the update area; a child entirely outside
        // that area is skipped.
        CRect clip(child->getViewSize());
        clip.bound(local);
        if (clip.isEmpty())
            continue;
        context->saveGlobalState();
        context->setClipRect(clip);
        context->setGlobalAlpha(alpha * child->getAlphaValue());
        child->drawRect(context, clip);
        context->restoreGlobalState();
    }
    context->restoreGlobalState();
    setDirty(false);
}

void CViewContainer::drawBackgroundRect(CDrawContext* context, const CRect& updateRect)
{
    CRect whole(0, 0, getWidth(), getHeight());
    if (auto* bitmap = getDrawBackground())
    {
        // A background bitmap takes precedence: it is stretched over the whole local bounds, and
        // the colour and draw style are ignored.
        context->drawBitmap(bitmap, whole);
        return;
    }
    // Also drawn when transparent, as long as the colour itself is translucent.
    if (getTransparency() && backgroundColor_.alpha == 255)
        return;
    // A fully transparent colour draws nothing.
    if (backgroundColor_.alpha == 0)
        return;
    context->setFillColor(backgroundColor_);
    context->setFrameColor(backgroundColor_);
    context->setLineWidth(1);
    // An opaque colour that is both filled and stroked looks the same as a plain fill, so only the
    // update area is filled.
    if (backgroundColorDrawStyle_ == kDrawFilledAndStroked && backgroundColor_.alpha == 255)
    {
        context->drawRect(updateRect, kDrawFilled);
        return;
    }
    if (backgroundColorDrawStyle_ == kDrawFilled)
    {
        context->drawRect(whole, kDrawFilled);
        return;
    }
    CRect outline(whole);
    // The half-pixel inset puts the centre of the 1-wide stroke inside the bounds, so the stroke
    // covers the edge pixels instead of straddling them.
    outline.inset(0.5, 0.5);
    // The filled-and-stroked style with a translucent colour fills the whole area and then strokes
    // over it; every other style only strokes.
    if (backgroundColorDrawStyle_ == kDrawFilledAndStroked)
        context->drawRect(whole, kDrawFilled);
    context->drawRect(outline, kDrawStroked);
}

// rect is in local space; it is moved into the parent's space and cut to this view's size before
// being passed up. For example, local (0,0)-(50,50) in a container at (10,20) becomes
// (10,20)-(60,70).
void CViewContainer::invalidRect(const CRect& rect)
{
    CRect r(rect);
    r.offset(getViewSize().getTopLeft());
    r.bound(getViewSize());
    if (!r.isEmpty())
        CView::invalidRect(r);
}

void CViewContainer::invalid()
{
    // The dirty flag is cleared directly, and then the whole local area is invalidated, which
    // invalidRect translates outward.
    CView::setDirty(false);
    invalidRect(CRect(0, 0, getWidth(), getHeight()));
}

void CViewContainer::setViewSize(const CRect& rect, bool invalidate)
{
    auto oldSize = getViewSize();
    if (rect == oldSize)
        return;
    CView::setViewSize(rect, invalidate);
    CRect oldLocal(0, 0, oldSize.getWidth(), oldSize.getHeight());
    CRect newLocal(0, 0, rect.getWidth(), rect.getHeight());
    // Children are told only when the width or height changes. A pure move leaves their local
    // space unchanged.
    if (oldLocal != newLocal)
        for (auto* child : std::vector<CView*>(children_))
            child->parentSizeChanged(oldLocal, newLocal);
}

// where is in the parent's space, and children are tried topmost first in local space. The loop
// runs over a copy, and each entry is checked against the live list, so a child removed by an
// earlier handler is skipped.
CMouseEventResult CViewContainer::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    CPoint local(where);
    local.offsetInverse(getViewSize().getTopLeft());
    auto copy = children_;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it)
    {
        auto* child = *it;
        if (std::find(children_.begin(), children_.end(), child) == children_.end())
            continue;
        if (!child->isVisible() || !child->getMouseEnabled() || !child->hitTest(local, buttons))
            continue;
        Guard guard(child);
        CPoint p(local);
        CMouseEventResult result = kMouseEventNotHandled;
        // A control can claim the event through interceptMouseDown, which then supplies the
        // result; otherwise the child's own onMouseDown runs.
        auto* control = dynamic_cast<CControl*>(child);
        if (!control || !control->interceptMouseDown(buttons, result))
            result = child->onMouseDown(p, buttons);
        if (consumed(result))
        {
            // Only a full kMouseEventHandled captures the later moves and ups, and only if the
            // child still belongs to this container after its handler has run.
            if (result == kMouseEventHandled && child->getParentView() == this)
                mouseDownView_ = child;
            if (child->wantsFocus() && child->getFrame())
                child->getFrame()->setFocusView(child);
            return result;
        }
        // An opaque child that did not take the event still hides the children beneath it, and its
        // result is returned.
        if (!child->getTransparency())
            return result;
    }
    return kMouseEventNotHandled;
}

CMouseEventResult CViewContainer::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    // Moves go only to the captured child, in local coordinates. The capture ends when that child
    // says it needs no more move events, unless its handler has already changed the capture.
    if (!mouseDownView_)
        return kMouseEventNotHandled;
    auto* view = mouseDownView_;
    Guard guard(view);
    CPoint p(where);
    p.offsetInverse(getViewSize().getTopLeft());
    auto result = view->onMouseMoved(p, buttons);
    if (result == kMouseMoveEventHandledButDontNeedMoreEvents || result == kMouseEventNotHandled)
        if (mouseDownView_ == view && result == kMouseMoveEventHandledButDontNeedMoreEvents)
            mouseDownView_ = nullptr;
    return result;
}

CMouseEventResult CViewContainer::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    // The capture is cleared before the up event is dispatched, so any event arriving during the
    // handler finds no captured view.
    auto* view = std::exchange(mouseDownView_, nullptr);
    if (!view)
        return kMouseEventNotHandled;
    Guard guard(view);
    CPoint p(where);
    p.offsetInverse(getViewSize().getTopLeft());
    return view->onMouseUp(p, buttons);
}

CMouseEventResult CViewContainer::onMouseCancel()
{
    // Cancel reaches only the captured child, and the capture is cleared first, as in onMouseUp.
    auto* view = std::exchange(mouseDownView_, nullptr);
    if (!view)
        return kMouseEventNotHandled;
    Guard guard(view);
    return view->onMouseCancel();
}

// Routed like onMouseDown, topmost hit child first. A handled wheel event returns true, and an
// opaque child that ignores it ends the search with false.
bool CViewContainer::onWheel(const CPoint& where, const float& distance, const CButtonState& buttons)
{
    CPoint local(where);
    local.offsetInverse(getViewSize().getTopLeft());
    auto copy = children_;
    for (auto it = copy.rbegin(); it != copy.rend(); ++it)
    {
        auto* child = *it;
        if (!child->isVisible() || !child->getMouseEnabled() || !child->hitTest(local, buttons))
            continue;
        Guard guard(child);
        if (child->onWheel(local, distance, buttons))
            return true;
        if (!child->getTransparency())
            return false;
    }
    return false;
}

bool CViewContainer::hitTest(const CPoint& where, const CButtonState& buttons)
{
    // Only the base test is used; the children are not consulted.
    return CView::hitTest(where, buttons);
}

bool CViewContainer::attached(CView* parent)
{
    // Children are attached only after the base attach succeeds, and this container is passed to
    // them as their parent.
    if (!CView::attached(parent))
        return false;
    for (auto* child : std::vector<CView*>(children_))
        child->attached(this);
    return true;
}

bool CViewContainer::removed(CView* parent)
{
    // A container that is not attached returns false and leaves its children alone. Otherwise the
    // capture is dropped and the children are detached before the container itself.
    if (!isAttached())
        return false;
    mouseDownView_ = nullptr;
    for (auto* child : std::vector<CView*>(children_))
        child->removed(this);
    return CView::removed(parent);
}

} // namespace VSTGUI

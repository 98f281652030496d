/*
 * Implements the base view: its rectangle, visibility, backgrounds, dirty state, autosizing,
 * attachment to a parent and frame, listener calls, and ownership of an optional sub-controller.
 * Repaint requests travel upward. setDirty either marks the view or, in the process-wide immediate
 * mode, calls invalid. invalid passes the view rectangle to the parent's invalidRect, and the
 * chain stops at an invisible view or one without a parent. Listener callbacks go through
 * forEachListener, which tolerates listeners leaving during a callback. The mouse, wheel and key
 * handlers here return not-implemented or unhandled results for subclasses to override.
 */
#include "vstgui/cview.h"

#include "vstgui/cdrawcontext.h"
#include "vstgui/cframe.h"
#include "vstgui/icontroller.h"

#include <algorithm>

namespace VSTGUI
{

namespace
{
// Shared by every view in the process and reached only through the static mode accessors.
bool immediateDirty = false;
}

void CView::setImmediateDirtyMode(bool state) noexcept
{
    immediateDirty = state;
}

bool CView::isImmediateDirtyMode() noexcept
{
    return immediateDirty;
}

CView::CView(const CRect& rect) : size_(rect), mouseableArea_(rect) {}

CView::~CView() noexcept
{
    // Destruction releases the sub-controller; beforeDelete releases it earlier, after telling
    // listeners.
    releaseSubController();
}

void CView::beforeDelete()
{
    forEachListener([this](IViewListener* l) { l->viewWillDelete(this); });
    releaseSubController();
}

template <class F> void CView::forEachListener(F&& f)
{
    if (listeners_.empty())
        return;
    // Listeners may unregister themselves (or others) while being told.
    auto copy = listeners_;
    for (auto* l : copy)
        if (std::find(listeners_.begin(), listeners_.end(), l) != listeners_.end())
            f(l);
}

void CView::draw(CDrawContext* context)
{
    drawBackgroundBitmap(context);
    setDirty(false);
}

void CView::drawRect(CDrawContext* context, const CRect& updateRect)
{
    draw(context);
}

void CView::drawBackgroundBitmap(CDrawContext* context)
{
    if (auto* bitmap = getDrawBackground())
        context->drawBitmap(bitmap, size_, CPoint(0, 0));
}

CBitmap* CView::getDrawBackground() const noexcept
{
    // The disabled background takes over only while mouse input is off and one is set.
    if (!mouseEnabled_ && disabledBackground_)
        return disabledBackground_;
    return background_;
}

void CView::setDirty(bool state)
{
    // In immediate mode a dirty mark becomes an invalidation at once and the flag is left as it
    // was.
    if (state && immediateDirty)
    {
        invalid();
        return;
    }
    dirty_ = state;
}

void CView::invalid()
{
    // The flag is cleared because the area has now been handed up for repainting.
    dirty_ = false;
    invalidRect(size_);
}

void CView::invalidRect(const CRect& rect)
{
    if (!isVisible() || !parentView_)
        return;
    parentView_->invalidRect(rect);
}

void CView::setViewSize(const CRect& rect, bool invalidate)
{
    if (rect == size_)
        return;
    auto oldSize = size_;
    // Invalidating both before and after the change repaints the old area and the new one.
    if (invalidate)
        invalid();
    size_ = rect;
    // Any custom mouseable area is reset to the new rectangle.
    mouseableArea_ = rect;
    if (invalidate)
        invalid();
    forEachListener([&](IViewListener* l) { l->viewSizeChanged(this, oldSize); });
}

CPoint& CView::localToFrame(CPoint& point) const
{
    // Adds each ancestor's origin except the topmost one without a parent, whose coordinates are
    // the frame's; frameToLocal subtracts the same offsets.
    for (auto* p = parentView_; p && p->parentView_; p = p->parentView_)
        point.offset(p->size_.left, p->size_.top);
    return point;
}

CPoint& CView::frameToLocal(CPoint& point) const
{
    for (auto* p = parentView_; p && p->parentView_; p = p->parentView_)
        point.offset(-p->size_.left, -p->size_.top);
    return point;
}

void CView::parentSizeChanged(const CRect& oldParentSize, const CRect& newParentSize)
{
    auto dw = newParentSize.getWidth() - oldParentSize.getWidth();
    auto dh = newParentSize.getHeight() - oldParentSize.getHeight();
    if ((dw == 0 && dh == 0) || autosizeFlags_ == kAutosizeNone)
        return;
    auto r = size_;
    // Right alone moves the view with the right edge, while left and right together stretch it.
    // E.g. a parent 20 wider shifts a right-only view by 20, but widens a left-and-right view by
    // 20. Bottom and top work the same way vertically.
    if (autosizeFlags_ & kAutosizeRight)
    {
        if (!(autosizeFlags_ & kAutosizeLeft))
            r.left += dw;
        r.right += dw;
    }
    if (autosizeFlags_ & kAutosizeBottom)
    {
        if (!(autosizeFlags_ & kAutosizeTop))
            r.top += dh;
        r.bottom += dh;
    }
    setViewSize(r);
}

void CView::setVisible(bool state)
{
    if (visible_ == state)
        return;
    // invalidRect skips invisible views, so hiding invalidates before clearing the flag and
    // showing sets it before invalidating.
    if (!state)
    {
        invalid();
        visible_ = false;
    }
    else
    {
        visible_ = true;
        invalid();
    }
}

void CView::setAlphaValue(float alpha)
{
    if (alpha == alphaValue_)
        return;
    alphaValue_ = alpha;
    // Goes through the parent so that fading out to 0 still repaints the area.
    if (parentView_)
        parentView_->invalidRect(size_);
}

void CView::setMouseEnabled(bool state)
{
    if (mouseEnabled_ == state)
        return;
    mouseEnabled_ = state;
    // Only a view with a disabled background looks different when toggled.
    if (disabledBackground_)
        setDirty(true);
    forEachListener([&](IViewListener* l) { l->viewOnMouseEnabled(this, state); });
}

void CView::setTransparency(bool state)
{
    if (transparent_ == state)
        return;
    transparent_ = state;
    setDirty(true);
}

void CView::setBackground(CBitmap* bitmap)
{
    background_ = bitmap;
    setDirty(true);
}

void CView::setDisabledBackground(CBitmap* bitmap)
{
    disabledBackground_ = bitmap;
    // A new disabled background only shows, and so only needs a repaint, while the view is
    // disabled.
    if (!mouseEnabled_)
        setDirty(true);
}

CMouseEventResult CView::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseCancel()
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseEntered(CPoint& where, const CButtonState& buttons)
{
    return kMouseEventNotImplemented;
}

CMouseEventResult CView::onMouseExited(CPoint& where, const CButtonState& buttons)
{
    return kMouseEventNotImplemented;
}

bool CView::onWheel(const CPoint& where, const float& distance, const CButtonState& buttons)
{
    return false;
}

int32_t CView::onKeyDown(VstKeyCode& keyCode)
{
    return -1;
}

int32_t CView::onKeyUp(VstKeyCode& keyCode)
{
    return -1;
}

bool CView::hitTest(const CPoint& where, const CButtonState& buttons)
{
    // Hit testing uses the mouseable area, not the view size.
    return mouseableArea_.pointInside(where);
}

bool CView::attached(CView* parent)
{
    // Attaching a second time or to no parent fails and changes nothing.
    if (attachedFlag_ || !parent)
        return false;
    parentView_ = parent;
    parentFrame_ = parent->getFrame();
    attachedFlag_ = true;
    if (parentFrame_)
        parentFrame_->onViewAdded(this);
    // Listeners hear of the attachment after the frame has been told.
    forEachListener([this](IViewListener* l) { l->viewAttached(this); });
    return true;
}

bool CView::removed(CView* parent)
{
    if (!attachedFlag_)
        return false;
    // Listeners are told before the frame forgets the view.
    forEachListener([this](IViewListener* l) { l->viewRemoved(this); });
    if (parentFrame_)
        parentFrame_->onViewRemoved(this);
    parentFrame_ = nullptr;
    attachedFlag_ = false;
    return true;
}

void CView::takeFocus()
{
    forEachListener([this](IViewListener* l) { l->viewTookFocus(this); });
}

void CView::looseFocus()
{
    forEachListener([this](IViewListener* l) { l->viewLostFocus(this); });
}

void CView::registerViewListener(IViewListener* listener)
{
    // Null and duplicate listeners are ignored, so each is called at most once per event.
    if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void CView::unregisterViewListener(IViewListener* listener)
{
    // Removes every entry equal to the listener; one not registered is left alone.
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void CView::setSubController(IController* controller)
{
    // Setting the same controller again does not release it.
    if (controller == subController_)
        return;
    releaseSubController();
    subController_ = controller;
}

void CView::releaseSubController()
{
    // The member is cleared before releasing, so a reentrant call finds nothing left to release.
    auto* controller = std::exchange(subController_, nullptr);
    if (!controller)
        return;
    // Controllers derived from CBaseObject are released with forget; any other is deleted, so the
    // view owns it.
    if (auto* object = dynamic_cast<CBaseObject*>(controller))
        object->forget();
    else
        delete controller;
}

} // namespace VSTGUI

/*
 * Hosts the root view container inside a platform window and dispatches platform mouse, key,
 * wheel, activation and scale events into the view tree. A modal view takes input before the
 * normal children, and a focus view gets keys when there is no modal view. The frame also tracks
 * the chain of views under the pointer to send enter and exit events. An event scope counts nested
 * dispatches and runs deferred work after the outermost one ends. Views that are removed are
 * cleared from the focus, modal and hover state so no stale pointer is left.
 */
#include "vstgui/cframe.h"

#include <algorithm>

namespace VSTGUI
{

// Counts nested event dispatches; the outermost one runs the deferred work when it ends.
struct CFrame::EventScope
{
    // Holds a reference for the duration of the dispatch, so a handler that closes the frame
    // cannot delete it mid-event.
    explicit EventScope(CFrame* f) : frame(f)
    {
        frame->remember();
        ++frame->eventDepth_;
    }
    ~EventScope()
    {
        if (--frame->eventDepth_ == 0)
        {
            // Loops because deferred work may queue more work. The list is moved out and cleared,
            // since a moved-from vector has no guaranteed state.
            while (!frame->afterEvent_.empty())
            {
                auto work = std::move(frame->afterEvent_);
                frame->afterEvent_.clear();
                for (auto& f : work)
                    f();
            }
        }
        frame->forget();
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;
    CFrame* frame;
};

CFrame::CFrame(const CRect& size, VSTGUIEditorInterface* editor) : CViewContainer(size), editor_(editor) {}

CFrame::~CFrame() noexcept = default;

void CFrame::beforeDelete()
{
    CViewContainer::beforeDelete();
    platformFrame_.reset();
}

bool CFrame::open(void* parent, UTF8StringPtr platformType, const PlatformFrameConfig& config)
{
    // A frame that is already open cannot be opened again.
    if (platformFrame_)
        return false;
    auto backend = getPlatformBackend();
    if (!backend)
        return false;
    const char* type = platformType;
    // Without an explicit type, offscreen is used when the backend supports it, otherwise the X11
    // embed-window type.
    if (!type)
        type = backend->isPlatformTypeSupported(kPlatformTypeOffscreen) ? kPlatformTypeOffscreen
                                                                        : kPlatformTypeX11EmbedWindowID;
    if (!backend->isPlatformTypeSupported(type))
        return false;
    CRect frameRect(0, 0, getWidth(), getHeight());
    platformFrame_ = backend->createFrame(*this, frameRect, parent, type, config);
    if (!platformFrame_)
        return false;
    scaleFactor_ = platformFrame_->getScaleFactor();
    // The frame is the root of its tree: attach it to itself, then its children.
    parentFrame_ = this;
    attachedFlag_ = true;
    // Iterates over a copy, since attaching a child may change the child list.
    for (auto* child : std::vector<CView*>(getChildren()))
        child->attached(this);
    invalid();
    return true;
}

void CFrame::close()
{
    // The guard keeps a re-entrant close, e.g. from a view removed below, from running twice.
    if (closing_)
        return;
    closing_ = true;
    setModalView(nullptr);
    focusView_ = nullptr;
    removeAll(true);
    mouseViews_.clear();
    platformFrame_.reset();
    attachedFlag_ = false;
    parentFrame_ = nullptr;
    // Releases the frame's own reference, which may delete it; nothing may touch members after
    // this.
    forget();
}

bool CFrame::setSize(CCoord width, CCoord height)
{
    CRect r(getViewSize());
    r.setWidth(width);
    r.setHeight(height);
    setViewSize(r);
    return true;
}

bool CFrame::setScaleFactor(double factor)
{
    // Before the platform frame exists, the factor is only stored; open() later replaces it with
    // the platform's value.
    if (!platformFrame_)
    {
        scaleFactor_ = factor;
        return true;
    }
    if (!platformFrame_->setScaleFactor(factor))
        return false;
    // The platform may adjust the factor, so the one it reports back is stored.
    scaleFactor_ = platformFrame_->getScaleFactor();
    invalid();
    return true;
}

void CFrame::setViewSize(const CRect& rect, bool invalidate)
{
    CViewContainer::setViewSize(rect, invalidate);
    if (platformFrame_)
        platformFrame_->setSize(CRect(0, 0, rect.getWidth(), rect.getHeight()));
}

void CFrame::idle()
{
    invalidateDirtyViews(this);
}

void CFrame::invalidateDirtyViews(CView* view)
{
    // Hidden views and their whole subtrees are skipped.
    if (!view->isVisible())
        return;
    if (view->isDirty())
        view->invalid();
    if (auto* container = dynamic_cast<CViewContainer*>(view))
        for (auto* child : std::vector<CView*>(container->getChildren()))
            invalidateDirtyViews(child);
}

void CFrame::invalidRect(const CRect& rect)
{
    if (!isVisible() || !platformFrame_)
        return;
    CRect r(rect);
    // The rect is cut to the frame's bounds, and an empty result sends nothing to the platform.
    r.bound(CRect(0, 0, getWidth(), getHeight()));
    if (!r.isEmpty())
        platformFrame_->invalidRect(r);
}

void CFrame::invalid()
{
    // The dirty flag is cleared first, since the whole area is about to be repainted.
    CView::setDirty(false);
    invalidRect(CRect(0, 0, getWidth(), getHeight()));
}

bool CFrame::removeView(CView* view, bool withForget)
{
    if (view == modalView_)
        modalView_ = nullptr;
    return CViewContainer::removeView(view, withForget);
}

bool CFrame::removeAll(bool withForget)
{
    modalView_ = nullptr;
    return CViewContainer::removeAll(withForget);
}

void CFrame::setFocusView(CView* view)
{
    if (view == focusView_)
        return;
    auto* old = focusView_;
    focusView_ = view;
    // After the old view loses focus, focus is re-checked because looseFocus may have moved it
    // elsewhere; the new view takes focus only if it still holds it.
    if (old)
        old->looseFocus();
    if (view && focusView_ == view)
        view->takeFocus();
}

bool CFrame::setModalView(CView* view)
{
    if (view)
    {
        // Only one modal view at a time; a second request fails without adding the view.
        if (modalView_)
            return false;
        if (!addView(view))
            return false;
        modalView_ = view;
        // Clearing the mouse-down view keeps a press that is in progress from going on to a view
        // under the new modal one.
        setMouseDownView(nullptr);
        return true;
    }
    // The pointer is cleared before removal, so removeView and onViewRemoved do not act on it
    // again.
    if (auto* old = std::exchange(modalView_, nullptr))
        removeView(old, true);
    return true;
}

void CFrame::doAfterEventProcessing(std::function<void()> func)
{
    if (!func)
        return;
    // During dispatch the function waits for the outermost event scope to end; outside any event
    // it runs at once.
    if (eventDepth_ > 0)
        afterEvent_.push_back(std::move(func));
    else
        func();
}

void CFrame::registerViewAddedRemovedObserver(IViewAddedRemovedObserver* observer)
{
    if (observer && std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void CFrame::unregisterViewAddedRemovedObserver(IViewAddedRemovedObserver* observer)
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void CFrame::onViewAdded(CView* view)
{
    for (auto* o : std::vector<IViewAddedRemovedObserver*>(observers_))
        o->onViewAdded(this, view);
}

void CFrame::onViewRemoved(CView* view)
{
    // Removed views are dropped from the focus, modal and hover state so no pointer to them
    // survives.
    if (focusView_ == view)
        focusView_ = nullptr;
    if (modalView_ == view)
        modalView_ = nullptr;
    mouseViews_.erase(std::remove(mouseViews_.begin(), mouseViews_.end(), view), mouseViews_.end());
    for (auto* o : std::vector<IViewAddedRemovedObserver*>(observers_))
        o->onViewRemoved(this, view);
}

void CFrame::platformDrawRect(CDrawContext* context, const CRect& rect)
{
    if (!isVisible())
        return;
    // Saving and restoring around the draw keeps the frame's global alpha out of the caller's
    // state.
    context->saveGlobalState();
    context->setGlobalAlpha(getAlphaValue());
    drawRect(context, rect);
    context->restoreGlobalState();
}

void CFrame::updateMouseViews(const CPoint& where, const CButtonState& buttons)
{
    // The chain of views under the pointer, outermost first.
    std::vector<CView*> chain;
    CViewContainer* container = this;
    CPoint local(where);
    // With a modal view, hover can only reach the modal view and its descendants; a miss on it
    // leaves the chain empty.
    if (modalView_)
    {
        if (modalView_->isVisible() && modalView_->hitTest(local, buttons))
            chain.push_back(modalView_);
        container = dynamic_cast<CViewContainer*>(modalView_);
        if (!container || chain.empty())
            container = nullptr;
        else
            local.offsetInverse(modalView_->getViewSize().getTopLeft());
    }
    while (container)
    {
        CView* hit = nullptr;
        const auto& kids = container->getChildren();
        // Children are scanned from last to first, so the topmost hit wins. Each level converts
        // the point into that container's coordinates.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        {
            auto* child = *it;
            // The modal view is already handled above, so it is skipped among the frame's own
            // children.
            if (child == modalView_ && container == this)
                continue;
            if (child->isVisible() && child->getMouseEnabled() && child->hitTest(local, buttons))
            {
                hit = child;
                break;
            }
        }
        if (!hit)
            break;
        chain.push_back(hit);
        container = dynamic_cast<CViewContainer*>(hit);
        if (container)
            local.offsetInverse(hit->getViewSize().getTopLeft());
    }
    auto contains = [](const std::vector<CView*>& v, CView* view)
    { return std::find(v.begin(), v.end(), view) != v.end(); };
    auto old = mouseViews_;
    mouseViews_ = chain;
    // Views that left the chain are exited from innermost outward, then new ones are entered from
    // outermost inward. Going from [A, B] to [A, C] exits B and then enters C; A gets nothing.
    for (auto it = old.rbegin(); it != old.rend(); ++it)
    {
        if (contains(chain, *it) || !(*it)->isAttached())
            continue;
        CPoint p(where);
        (*it)->frameToLocal(p);
        (*it)->onMouseExited(p, buttons);
    }
    for (auto* view : chain)
    {
        if (contains(old, view) || !view->isAttached())
            continue;
        CPoint p(where);
        view->frameToLocal(p);
        view->onMouseEntered(p, buttons);
    }
}

void CFrame::clearMouseViews(const CPoint& where, const CButtonState& buttons)
{
    // Everything is exited, innermost first. Moving plus clear leaves the member in a known empty
    // state.
    auto old = std::move(mouseViews_);
    mouseViews_.clear();
    for (auto it = old.rbegin(); it != old.rend(); ++it)
    {
        if (!(*it)->isAttached())
            continue;
        CPoint p(where);
        (*it)->frameToLocal(p);
        (*it)->onMouseExited(p, buttons);
    }
}

CMouseEventResult CFrame::platformOnMouseDown(CPoint& where, const CButtonState& buttons)
{
    EventScope scope(this);
    if (modalView_)
    {
        auto* modal = modalView_;
        // The modal view is held across the call because its handler may close it. It becomes the
        // mouse-down view only if it handled the press and is still modal.
        modal->remember();
        CPoint p(where);
        auto result = modal->onMouseDown(p, buttons);
        if (result == kMouseEventHandled && modalView_ == modal)
            setMouseDownView(modal);
        modal->forget();
        return result;
    }
    return onMouseDown(where, buttons);
}

CMouseEventResult CFrame::platformOnMouseMoved(CPoint& where, const CButtonState& buttons)
{
    EventScope scope(this);
    updateMouseViews(where, buttons);
    // While the modal view has no press in progress, moves go straight to it; otherwise the normal
    // container path tracks the pressed view.
    if (modalView_ && !getMouseDownView())
    {
        auto* modal = modalView_;
        modal->remember();
        CPoint p(where);
        auto result = modal->onMouseMoved(p, buttons);
        modal->forget();
        return result;
    }
    return onMouseMoved(where, buttons);
}

CMouseEventResult CFrame::platformOnMouseUp(CPoint& where, const CButtonState& buttons)
{
    EventScope scope(this);
    CMouseEventResult result;
    if (modalView_ && !getMouseDownView())
    {
        // A release that started outside the modal view (e.g. the press that opened it).
        auto* modal = modalView_;
        modal->remember();
        CPoint p(where);
        result = modal->onMouseUp(p, buttons);
        modal->forget();
    }
    else
        result = onMouseUp(where, buttons);
    // Hover is refreshed after the release, since the handler may have changed the tree.
    updateMouseViews(where, buttons);
    return result;
}

CMouseEventResult CFrame::platformOnMouseExited(CPoint& where, const CButtonState& buttons)
{
    EventScope scope(this);
    clearMouseViews(where, buttons);
    return kMouseEventHandled;
}

bool CFrame::platformOnMouseWheel(const CPoint& where, float distance, const CButtonState& buttons)
{
    EventScope scope(this);
    if (modalView_)
        return modalView_->onWheel(where, distance, buttons);
    return onWheel(where, distance, buttons);
}

bool CFrame::platformOnKeyDown(VstKeyCode& key)
{
    EventScope scope(this);
    // A modal view takes every key; a result of 1 means handled.
    if (modalView_)
        return modalView_->onKeyDown(key) == 1;
    if (focusView_)
    {
        auto* view = focusView_;
        // The focus view is held across the call because its handler may remove it.
        view->remember();
        auto handled = view->onKeyDown(key) == 1;
        view->forget();
        return handled;
    }
    return false;
}

bool CFrame::platformOnKeyUp(VstKeyCode& key)
{
    EventScope scope(this);
    if (modalView_)
        return modalView_->onKeyUp(key) == 1;
    if (focusView_)
    {
        auto* view = focusView_;
        view->remember();
        auto handled = view->onKeyUp(key) == 1;
        view->forget();
        return handled;
    }
    return false;
}

void CFrame::platformOnActivate(bool state)
{
    active_ = state;
}

void CFrame::platformOnScaleFactorChanged(double factor)
{
    // The editor decides (it tells the host about the new size); without one the frame follows itself.
    if (editor_)
        editor_->onPlatformScaleFactorChanged(factor);
    else
        setScaleFactor(factor);
}

} // namespace VSTGUI

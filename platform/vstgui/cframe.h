#pragma once

#include "vstgui/cviewcontainer.h"
#include "vstgui/platform.h"

#include <functional>
#include <memory>
#include <vector>

namespace VSTGUI
{

// What a frame reports to the editor that owns it: controls bracket every user edit with these.
class VSTGUIEditorInterface
{
public:
    virtual ~VSTGUIEditorInterface() noexcept = default;
    virtual void beginEdit(int32_t index) {}
    virtual void endEdit(int32_t index) {}
    virtual CFrame* getFrame() const = 0;
    // The platform window now shows `factor` device pixels per unit (it moved to another display).
    virtual void onPlatformScaleFactorChanged(double factor) {}
};

// Told about every view that joins or leaves an open frame's tree.
class IViewAddedRemovedObserver
{
public:
    virtual ~IViewAddedRemovedObserver() noexcept = default;
    virtual void onViewAdded(CFrame* frame, CView* view) = 0;
    virtual void onViewRemoved(CFrame* frame, CView* view) = 0;
};

// The root container. It owns the platform window (through the backend seam of platform.h), collects
// invalid rectangles, turns dirty flags into invalidations on idle(), routes mouse and key events
// (modal view first, then the tree; focus and the pressed view keep events), and runs work deferred
// until the current event has been dispatched. Lifetime: created with new, released by close() (which
// removes all views and forgets the frame). Thread-safe: no (UI thread). Realtime-safe: no.
class CFrame : public CViewContainer, public IPlatformFrameCallback
{
public:
    CFrame(const CRect& size, VSTGUIEditorInterface* editor);

    // Opens the platform frame inside `parent` (for X11 a window id as void*), using the current platform
    // backend. `platformType` null means the backend's native type.
    bool open(void* parent, UTF8StringPtr platformType = nullptr,
              const PlatformFrameConfig& config = PlatformFrameConfig());
    // Removes all views (viewRemoved for each), closes the platform frame and forgets this frame.
    void close();
    bool isOpen() const noexcept { return platformFrame_ != nullptr; }
    IPlatformFrame* getPlatformFrame() const noexcept { return platformFrame_.get(); }

    bool setSize(CCoord width, CCoord height);
    // Device pixels per frame unit (taken from the open() configuration, changeable while open): the
    // native window is this many times the frame's size and everything is drawn at that resolution.
    bool setScaleFactor(double factor);
    double getScaleFactor() const noexcept { return scaleFactor_; }
    // Invalidates every dirty, visible view (classic dirty mode); the editor timer calls it.
    void idle();

    VSTGUIEditorInterface* getEditor() const noexcept { return editor_; }
    void setEditor(VSTGUIEditorInterface* newEditor) noexcept { editor_ = newEditor; }

    // Focus: the old view gets looseFocus (viewLostFocus), the new one takeFocus (viewTookFocus).
    void setFocusView(CView* view);
    CView* getFocusView() const noexcept { return focusView_; }
    // A modal view receives every mouse and key event until it is unset; the frame adds it on top and
    // removes (and forgets) it again on setModalView(nullptr).
    bool setModalView(CView* view);
    CView* getModalView() const noexcept { return modalView_; }

    // Runs `func` after the event being dispatched, or at once outside any event.
    void doAfterEventProcessing(std::function<void()> func);
    bool inEventProcessing() const noexcept { return eventDepth_ > 0; }

    void registerViewAddedRemovedObserver(IViewAddedRemovedObserver* observer);
    void unregisterViewAddedRemovedObserver(IViewAddedRemovedObserver* observer);

    // Frame coordinates are its own coordinates (origin 0, 0).
    void invalidRect(const CRect& rect) override;
    void invalid() override;
    void setViewSize(const CRect& rect, bool invalidate = true) override;
    bool removeView(CView* view, bool withForget = true) override;
    bool removeAll(bool withForget = true) override;

    // Called by attached()/removed() of every view in this frame.
    void onViewAdded(CView* view);
    void onViewRemoved(CView* view);

    // IPlatformFrameCallback: events from the platform frame (and from tests), in frame coordinates.
    void platformDrawRect(CDrawContext* context, const CRect& rect) override;
    CMouseEventResult platformOnMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult platformOnMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult platformOnMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult platformOnMouseExited(CPoint& where, const CButtonState& buttons) override;
    bool platformOnMouseWheel(const CPoint& where, float distance, const CButtonState& buttons) override;
    bool platformOnKeyDown(VstKeyCode& key) override;
    bool platformOnKeyUp(VstKeyCode& key) override;
    void platformOnActivate(bool state) override;
    void platformOnScaleFactorChanged(double factor) override;

    bool isActive() const noexcept { return active_; }

protected:
    ~CFrame() noexcept override;
    void beforeDelete() override;

private:
    struct EventScope;
    void updateMouseViews(const CPoint& where, const CButtonState& buttons);
    void clearMouseViews(const CPoint& where, const CButtonState& buttons);
    void invalidateDirtyViews(CView* view);

    VSTGUIEditorInterface* editor_;
    std::unique_ptr<IPlatformFrame> platformFrame_;
    CView* focusView_{nullptr};
    CView* modalView_{nullptr};
    std::vector<CView*> mouseViews_;
    std::vector<std::function<void()>> afterEvent_;
    std::vector<IViewAddedRemovedObserver*> observers_;
    int eventDepth_{0};
    double scaleFactor_{1.0};
    bool active_{true};
    bool closing_{false};
};

} // namespace VSTGUI

#pragma once

#include "vstgui/ccolor.h"
#include "vstgui/cdrawcontext.h"
#include "vstgui/cview.h"

#include <vector>

namespace VSTGUI
{

// A view holding child views, drawn back to front (the last added is on top). Children's rects are in
// this container's coordinates (0, 0 = its top-left corner). The container owns one reference of each
// child: addView() takes over the caller's reference, removeView(view, true) and destruction forget it.
// Thread-safe: no (UI thread). Realtime-safe: no.
class CViewContainer : public CView
{
public:
    explicit CViewContainer(const CRect& size);
    ~CViewContainer() noexcept override;

    // Appends (on top) or inserts before `before`. Takes over the caller's reference; when this container
    // is attached, the child is attached and invalidated. Returns false for null or an already added view.
    virtual bool addView(CView* view);
    virtual bool addView(CView* view, CView* before);
    // Detaches (viewRemoved while still attached), then drops the container's reference if withForget.
    virtual bool removeView(CView* view, bool withForget = true);
    virtual bool removeAll(bool withForget = true);
    virtual bool changeViewZOrder(CView* view, uint32_t newIndex);

    bool isChild(CView* view, bool deep = false) const;
    uint32_t getNbViews() const noexcept { return static_cast<uint32_t>(children_.size()); }
    CView* getView(uint32_t index) const noexcept
    {
        return index < children_.size() ? children_[index] : nullptr;
    }
    const std::vector<CView*>& getChildren() const noexcept { return children_; }
    // The top-most child under `where` (this container's coordinates); deep descends into containers.
    CView* getViewAt(const CPoint& where, bool deep = false, bool mustBeMouseEnabled = false) const;
    // Calls f for every descendant of type T (deep) or every child (not deep).
    template <class T, class F> void forEachChildOfType(F&& f, bool deep = true) const
    {
        for (auto* child : std::vector<CView*>(children_))
        {
            if (auto* t = dynamic_cast<T*>(child))
                f(t);
            if (deep)
                if (auto* c = dynamic_cast<CViewContainer*>(child))
                    c->forEachChildOfType<T>(f, true);
        }
    }

    // Background: the bitmap if set, else the colour (default opaque black).
    virtual void setBackgroundColor(const CColor& color);
    const CColor& getBackgroundColor() const noexcept { return backgroundColor_; }
    void setBackgroundColorDrawStyle(CDrawStyle style);
    CDrawStyle getBackgroundColorDrawStyle() const noexcept { return backgroundColorDrawStyle_; }

    void draw(CDrawContext* context) override;
    void drawRect(CDrawContext* context, const CRect& updateRect) override;
    // Draws the background part inside `updateRect` (this container's coordinates).
    virtual void drawBackgroundRect(CDrawContext* context, const CRect& updateRect);
    // Unlike CView::invalidRect, `rect` is in this container's own coordinates.
    void invalidRect(const CRect& rect) override;
    void invalid() override;
    void setViewSize(const CRect& rect, bool invalidate = true) override;

    // Mouse dispatch: children top-most first, skipping invisible, mouse-disabled or missed ones. A child
    // that consumes the event ends the search; so does a child that does not but is opaque (swallowed).
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseCancel() override;
    bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) override;
    bool hitTest(const CPoint& where, const CButtonState& buttons = CButtonState(-1)) override;

    bool attached(CView* parent) override;
    bool removed(CView* parent) override;

protected:
    void beforeDelete() override;
    // The child that took the current press (gets move and release), or null.
    CView* getMouseDownView() const noexcept { return mouseDownView_; }
    void setMouseDownView(CView* view) noexcept { mouseDownView_ = view; }

private:
    std::vector<CView*> children_;
    CView* mouseDownView_{nullptr};
    CColor backgroundColor_{kBlackCColor};
    CDrawStyle backgroundColorDrawStyle_{kDrawFilledAndStroked};
};

} // namespace VSTGUI

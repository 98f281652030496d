#pragma once

#include "vstgui/ccontrol.h"
#include "vstgui/cvstguitimer.h"

namespace VSTGUI
{

// An animation of stacked frames. Closed, it draws nothing (the parent shows through); opened, it draws
// the current frame. With a classic stacked bitmap the value is a pixel offset (nextPixmap adds one image
// height and wraps to 0 once value >= total - height); with a multi-frame bitmap it is the frame number.
// With an animation time > 0, a timer (running while opened and attached) calls nextPixmap() and invalid().
// A left click toggles open/closed, sets the value to 0 and sends VC (no BE/EE).
// Thread-safe: no (UI thread). Realtime-safe: no.
class CAutoAnimation : public CControl
{
public:
    CAutoAnimation(const CRect& size, IControlListener* listener, int32_t tag, CBitmap* background,
                   const CPoint& offset = CPoint(0, 0));
    CAutoAnimation(const CRect& size, IControlListener* listener, int32_t tag, int32_t subPixmaps,
                   CCoord heightOfOneImage, CBitmap* background, const CPoint& offset = CPoint(0, 0));
    ~CAutoAnimation() noexcept override;

    virtual void openWindow();
    virtual void closeWindow();
    bool isWindowOpened() const noexcept { return windowOpened_; }
    virtual void nextPixmap();
    virtual void previousPixmap();
    // Milliseconds per frame; 0 means the application advances the frames itself.
    void setAnimationTime(uint32_t ms);
    uint32_t getAnimationTime() const noexcept { return animationTime_; }
    void setHeightOfOneImage(CCoord height);
    CCoord getHeightOfOneImage() const noexcept { return heightOfOneImage_; }
    void setNumSubPixmaps(int32_t count) noexcept { subPixmaps_ = count; }
    int32_t getNumSubPixmaps() const noexcept { return subPixmaps_; }
    void setBitmapOffset(const CPoint& p) noexcept { offset_ = p; }

    void setBackground(CBitmap* bitmap) override;
    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    bool attached(CView* parent) override;
    bool removed(CView* parent) override;

private:
    void updateRange();
    void updateTimer();

    CPoint offset_;
    CCoord heightOfOneImage_;
    int32_t subPixmaps_{0};
    uint32_t animationTime_{0};
    SharedPointer<CVSTGUITimer> timer_;
    bool windowOpened_{false};
};

} // namespace VSTGUI

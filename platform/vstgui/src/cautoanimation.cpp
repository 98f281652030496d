/*
 * Animates a control by stepping through the frames of its background bitmap on a timer while the
 * control is "open". A click toggles between open and closed, resets the value to 0 and notifies
 * the listener. The value is a frame index for a multi-frame bitmap; otherwise it is a vertical
 * pixel offset into a strip of stacked images, which draw passes as the bitmap offset. The timer
 * runs only while the control is open, attached and has a non-zero animation time. updateTimer
 * re-checks these conditions after each change, and removal stops the timer.
 */
#include "vstgui/cautoanimation.h"

#include "vstgui/cdrawcontext.h"

#include <algorithm>

namespace VSTGUI
{

// Without a frame count, one image is as tall as the view.
CAutoAnimation::CAutoAnimation(const CRect& size, IControlListener* listener, int32_t tag,
                               CBitmap* background, const CPoint& bitmapOffset)
    : CControl(size, listener, tag, background), offset_(bitmapOffset), heightOfOneImage_(size.getHeight())
{
    updateRange();
}

CAutoAnimation::CAutoAnimation(const CRect& size, IControlListener* listener, int32_t tag, int32_t subPixmaps,
                               CCoord imageHeight, CBitmap* background, const CPoint& bitmapOffset)
    : CControl(size, listener, tag, background), offset_(bitmapOffset), heightOfOneImage_(imageHeight),
      subPixmaps_(subPixmaps)
{
    updateRange();
}

CAutoAnimation::~CAutoAnimation() noexcept = default;

// For a multi-frame bitmap the range is 0 to the frame count. For a strip, the maximum is the
// total height minus one image minus 1. For example, 10 images of 20 px give a total of 200 and a
// maximum of 179.
void CAutoAnimation::updateRange()
{
    setMin(0);
    auto* bitmap = getBackground();
    if (auto* frames = dynamic_cast<CMultiFrameBitmap*>(bitmap); frames && frames->getNumFrames() > 0)
    {
        setMax(frames->getNumFrames());
        return;
    }
    CCoord total = 0;
    if (subPixmaps_ > 0 && heightOfOneImage_ > 0)
        total = subPixmaps_ * heightOfOneImage_;
    else if (bitmap)
        total = bitmap->getHeight();
    setMax(static_cast<float>(std::max(0.0, total - (heightOfOneImage_ + 1))));
}

void CAutoAnimation::setBackground(CBitmap* bitmap)
{
    CControl::setBackground(bitmap);
    updateRange();
}

void CAutoAnimation::setHeightOfOneImage(CCoord height)
{
    heightOfOneImage_ = height;
    updateRange();
}

// Updates an existing timer's interval first. A time of 0 then stops the timer through
// updateTimer.
void CAutoAnimation::setAnimationTime(uint32_t ms)
{
    animationTime_ = ms;
    if (timer_)
        timer_->setFireTime(ms);
    updateTimer();
}

void CAutoAnimation::openWindow()
{
    windowOpened_ = true;
    updateTimer();
    setDirty(true);
}

void CAutoAnimation::closeWindow()
{
    windowOpened_ = false;
    updateTimer();
    setDirty(true);
}

// The timer is created once and reused; later calls only start or stop it.
void CAutoAnimation::updateTimer()
{
    bool run = windowOpened_ && animationTime_ > 0 && isAttached();
    if (!run)
    {
        if (timer_)
            timer_->stop();
        return;
    }
    if (!timer_)
        timer_ = makeOwned<CVSTGUITimer>(
            [this](CVSTGUITimer*)
            {
                nextPixmap();
                invalid();
            },
            animationTime_, false);
    timer_->start();
}

// Multi-frame values step by one and wrap to 0 at the frame count. Strip values step by one image
// height and go back to 0 on reaching the last image's start.
void CAutoAnimation::nextPixmap()
{
    auto* bitmap = getBackground();
    if (auto* frames = dynamic_cast<CMultiFrameBitmap*>(bitmap); frames && frames->getNumFrames() > 0)
    {
        value_ += 1;
        if (value_ >= frames->getNumFrames())
            value_ = 0;
        return;
    }
    CCoord total = subPixmaps_ > 0 ? subPixmaps_ * heightOfOneImage_ : (bitmap ? bitmap->getHeight() : 0);
    value_ += static_cast<float>(heightOfOneImage_);
    if (value_ >= total - heightOfOneImage_)
        value_ = 0;
}

// Going back from frame 0 wraps to the last frame.
void CAutoAnimation::previousPixmap()
{
    auto* bitmap = getBackground();
    if (auto* frames = dynamic_cast<CMultiFrameBitmap*>(bitmap); frames && frames->getNumFrames() > 0)
    {
        value_ -= 1;
        if (value_ < 0)
            value_ = frames->getNumFrames() - 1;
        return;
    }
    CCoord total = subPixmaps_ > 0 ? subPixmaps_ * heightOfOneImage_ : (bitmap ? bitmap->getHeight() : 0);
    value_ -= static_cast<float>(heightOfOneImage_);
    if (value_ < 0)
        value_ = static_cast<float>(std::max(0.0, total - heightOfOneImage_ - 1));
}

void CAutoAnimation::draw(CDrawContext* context)
{
    if (windowOpened_)
    {
        auto* bitmap = getDrawBackground();
        if (auto* frames = dynamic_cast<CMultiFrameBitmap*>(bitmap); frames && frames->getNumFrames() > 0)
            frames->drawFrame(context, static_cast<uint32_t>(getValue()), getViewSize().getTopLeft());
        else if (bitmap)
            context->drawBitmap(bitmap, getViewSize(), CPoint(offset_.x, offset_.y + getValue()));
    }
    // A closed control draws nothing but is still marked clean.
    setDirty(false);
}

CMouseEventResult CAutoAnimation::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    // Only the left button toggles the control; the handler asks for no move or up events.
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    if (windowOpened_)
        closeWindow();
    else
        openWindow();
    value_ = 0;
    invalid();
    valueChanged();
    return kMouseDownEventHandledButDontNeedMovedOrUpEvents;
}

bool CAutoAnimation::attached(CView* parent)
{
    // updateTimer runs only after the base class has attached, since it checks isAttached().
    if (!CControl::attached(parent))
        return false;
    updateTimer();
    return true;
}

bool CAutoAnimation::removed(CView* parent)
{
    if (timer_)
        timer_->stop();
    return CControl::removed(parent);
}

} // namespace VSTGUI

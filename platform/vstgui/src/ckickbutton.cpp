/*
 * A momentary button that reads as its maximum value only while pressed and returns to its minimum
 * on release. Mouse and key handlers write the value directly and use the dirty check to redraw.
 * Each press is wrapped in beginEdit and endEdit, and the listener sees the release as value
 * changes. Drawing picks a frame of a multi-frame background, or shifts a two-state image strip
 * down by one image height.
 */
#include "vstgui/ckickbutton.h"

#include "vstgui/cdrawcontext.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI
{

// Uses the view's height as the height of one image in the strip.
CKickButton::CKickButton(const CRect& size, IControlListener* listener, int32_t tag, CBitmap* background,
                         const CPoint& bitmapOffset)
    : CKickButton(size, listener, tag, size.getHeight(), background, bitmapOffset)
{
}

CKickButton::CKickButton(const CRect& size, IControlListener* listener, int32_t tag, CCoord imageHeight,
                         CBitmap* background, const CPoint& bitmapOffset)
    : CControl(size, listener, tag, background), offset_(bitmapOffset), heightOfOneImage_(imageHeight)
{
    setWantsFocus(true);
}

void CKickButton::setHeightOfOneImage(CCoord height)
{
    heightOfOneImage_ = height;
    setDirty(true);
}

void CKickButton::draw(CDrawContext* context)
{
    if (auto* bitmap = getDrawBackground())
    {
        const auto& size = getViewSize();
        auto* frames = dynamic_cast<CMultiFrameBitmap*>(bitmap);
        if (frames && frames->getNumFrames() > 0)
        {
            auto n = frames->getNumFrames();
            // The frame is floor(frames × normalized value), clamped to the last frame. With 2
            // frames, value 0 gives frame 0 and value 1 gives floor(2) = 2, clamped to 1.
            auto frame =
                std::min<uint32_t>(n - 1u, static_cast<uint32_t>(std::floor(n * getValueNormalized())));
            frames->drawFrame(context, frame, size.getTopLeft());
        }
        else
        {
            CPoint where(offset_);
            // Only the exact maximum shows the pressed image.
            if (getValue() == getMax())
                where.y += heightOfOneImage_;
            context->drawBitmap(bitmap, size, where);
        }
    }
    setDirty(false);
}

CMouseEventResult CKickButton::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    fEntryState_ = getValue();
    beginEdit();
    // The value follows whether the pointer is inside the button; value_ is set directly, and the
    // dirty check decides on the redraw.
    value_ = getViewSize().pointInside(where) ? getMax() : getMin();
    if (isDirty())
        invalid();
    return kMouseEventHandled;
}

CMouseEventResult CKickButton::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    // Moves are ignored unless a press started an edit.
    if (!isEditing())
        return kMouseEventNotHandled;
    if (buttons.isLeftButton())
    {
        value_ = getViewSize().pointInside(where) ? getMax() : getMin();
        if (isDirty())
            invalid();
    }
    return kMouseEventHandled;
}

CMouseEventResult CKickButton::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    if (!isEditing())
        return kMouseEventNotHandled;
    // The release position counts like a last move.
    value_ = getViewSize().pointInside(where) ? getMax() : getMin();
    // valueChanged fires for the release value only when it is nonzero, then once more for the
    // minimum, so a click reaches the listener as a pulse.
    if (value_ != 0.f)
        valueChanged();
    value_ = getMin();
    valueChanged();
    if (isDirty())
        invalid();
    endEdit();
    return kMouseEventHandled;
}

CMouseEventResult CKickButton::onMouseCancel()
{
    if (!isEditing())
        return kMouseEventNotHandled;
    // A cancelled press returns to the minimum and reports a change only if the value moved.
    auto old = getValue();
    value_ = getMin();
    if (old != getValue())
        valueChanged();
    if (isDirty())
        invalid();
    endEdit();
    return kMouseEventHandled;
}

int32_t CKickButton::onKeyDown(VstKeyCode& keyCode)
{
    // Only Return or Enter without modifiers work the button; a result of -1 lets the key pass on.
    if ((keyCode.virt != VKEY_RETURN && keyCode.virt != VKEY_ENTER) || keyCode.modifier != 0)
        return -1;
    // Auto-repeat while already pressed is swallowed, so beginEdit is not nested.
    if (getValue() == getMax())
        return 1; // key repeat
    beginEdit();
    value_ = getMax();
    valueChanged();
    invalid();
    return 1;
}

int32_t CKickButton::onKeyUp(VstKeyCode& keyCode)
{
    // Releases only a press started by onKeyDown, i.e. one that is editing and still at the
    // maximum.
    if ((keyCode.virt != VKEY_RETURN && keyCode.virt != VKEY_ENTER) || !isEditing() || getValue() != getMax())
        return -1;
    value_ = getMin();
    valueChanged();
    endEdit();
    invalid();
    return 1;
}

} // namespace VSTGUI

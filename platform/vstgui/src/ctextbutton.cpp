/*
 * Implements a push button that draws a gradient face, an optional icon and a title. Its value
 * toggles or pulses on mouse clicks and on the Return or Enter key. Setters store their field and
 * invalidate at once. Mouse handling keeps the value from before the press in fEntryState_.
 * onMouseDown starts an edit, and onMouseMoved shows the toggled value while the pointer is
 * inside. onMouseUp commits the shown value, while onMouseCancel restores the entry value, before
 * endEdit. In kKickStyle a reported change is followed by a fall back to the minimum, which is
 * reported again.
 */
#include "vstgui/ctextbutton.h"

#include <algorithm>

namespace VSTGUI
{

// The defaults give a light grey face and a darker one while highlighted.
CTextButton::CTextButton(const CRect& size, IControlListener* listener, int32_t tag, UTF8StringPtr title,
                         Style buttonStyle)
    : CControl(size, listener, tag), title_(title), font_(kSystemFont),
      gradient_(CGradient::create(0, 1, CColor(220, 220, 220), CColor(180, 180, 180)), false),
      gradientHighlighted_(CGradient::create(0, 1, CColor(180, 180, 180), CColor(100, 100, 100)), false),
      style_(buttonStyle)
{
    // Wanting focus lets the button receive the keys handled in onKeyDown.
    setWantsFocus(true);
}

CTextButton::~CTextButton() noexcept = default;

void CTextButton::setTitle(const UTF8String& newTitle)
{
    title_ = newTitle;
    invalid();
}

void CTextButton::setFont(CFontRef newFont)
{
    font_ = newFont;
    invalid();
}

void CTextButton::setTextColor(const CColor& color)
{
    textColor_ = color;
    invalid();
}

void CTextButton::setTextColorHighlighted(const CColor& color)
{
    textColorHighlighted_ = color;
    invalid();
}

void CTextButton::setGradient(CGradient* g)
{
    gradient_ = g;
    invalid();
}

void CTextButton::setGradientHighlighted(CGradient* g)
{
    gradientHighlighted_ = g;
    invalid();
}

void CTextButton::setFrameColor(const CColor& color)
{
    frameColor_ = color;
    invalid();
}

void CTextButton::setFrameColorHighlighted(const CColor& color)
{
    frameColorHighlighted_ = color;
    invalid();
}

void CTextButton::setFrameWidth(CCoord width)
{
    frameWidth_ = width;
    invalid();
}

void CTextButton::setRoundRadius(CCoord radius)
{
    roundRadius_ = radius;
    invalid();
}

void CTextButton::setStyle(Style newStyle)
{
    style_ = newStyle;
    invalid();
}

void CTextButton::setTextAlignment(CHoriTxtAlign align)
{
    textAlignment_ = align;
    invalid();
}

void CTextButton::setIcon(CBitmap* bitmap)
{
    icon_ = bitmap;
    invalid();
}

void CTextButton::setIconHighlighted(CBitmap* bitmap)
{
    iconHighlighted_ = bitmap;
    invalid();
}

void CTextButton::setIconPosition(IconPosition position)
{
    iconPosition_ = position;
    invalid();
}

void CTextButton::setTextMargin(CCoord margin)
{
    textMargin_ = margin;
    invalid();
}

void CTextButton::draw(CDrawContext* context)
{
    const bool highlighted = isHighlighted();
    const auto& size = getViewSize();
    // A negative frame width means one pixel; the face is inset by half the width so the stroke
    // stays inside the view.
    const auto lineWidth = frameWidth_ < 0 ? 1.0 : frameWidth_;
    CRect r(size);
    r.inset(lineWidth / 2, lineWidth / 2);
    // Face and frame are drawn only when both gradients are set; clearing either leaves just the
    // icon and title.
    if (gradient_ && gradientHighlighted_)
    {
        auto* g = highlighted ? gradientHighlighted_.get() : gradient_.get();
        context->fillRoundRectGradient(r, roundRadius_, *g, r.getTopLeft(), r.getBottomLeft());
        if (lineWidth > 0)
        {
            context->setAntialias(true);
            context->setLineWidth(lineWidth);
            context->setFrameColor(highlighted ? frameColorHighlighted_ : frameColor_);
            context->drawRoundRect(r, roundRadius_, kDrawStroked);
        }
    }

    CRect textRect(size);
    // A disabled button with a disabled background shows that bitmap in place of the icon;
    // otherwise the highlighted icon is used only if one is set.
    CBitmap* iconToDraw = (!getMouseEnabled() && getDisabledBackground())
                              ? getDisabledBackground()
                              : (highlighted && iconHighlighted_ ? iconHighlighted_.get() : icon_.get());
    if (iconToDraw)
    {
        auto iconSize = iconToDraw->getSize();
        CRect iconRect(CPoint(0, 0), iconSize);
        auto center = size.getCenter();
        // Without a font a height of 12 is assumed when stacking icon and title.
        auto fontHeight = font_ ? font_->getSize() : 12.0;
        switch (iconPosition_)
        {
        case IconPosition::kLeft:
            iconRect.moveTo(CPoint(size.left + textMargin_, center.y - iconSize.y / 2));
            textRect.left = iconRect.right + textMargin_;
            break;
        case IconPosition::kRight:
            iconRect.moveTo(CPoint(size.right - textMargin_ - iconSize.x, center.y - iconSize.y / 2));
            textRect.right = iconRect.left - textMargin_;
            break;
        case IconPosition::kCenterAbove:
        {
            // Icon, margin and one text line are centred as a block. E.g. icon 16 high, margin 4
            // and font 12 give total 32, so with centre y 50 the icon spans 34 to 50 and the text
            // 54 to 66. An empty title centres the icon alone.
            auto total = iconSize.y + (title_.empty() ? 0 : textMargin_ + fontHeight);
            iconRect.moveTo(CPoint(center.x - iconSize.x / 2, center.y - total / 2));
            textRect.top = iconRect.bottom + textMargin_;
            textRect.bottom = textRect.top + fontHeight;
            break;
        }
        case IconPosition::kCenterBelow:
        {
            auto total = iconSize.y + (title_.empty() ? 0 : textMargin_ + fontHeight);
            textRect.top = center.y - total / 2;
            textRect.bottom = textRect.top + fontHeight;
            // Here the text line is placed first and the icon follows below it.
            iconRect.moveTo(CPoint(center.x - iconSize.x / 2, textRect.bottom + textMargin_));
            break;
        }
        }
        context->drawBitmap(iconToDraw, iconRect);
    }
    else if (textAlignment_ == kLeftText)
        textRect.left += textMargin_;
    else if (textAlignment_ == kRightText)
        textRect.right -= textMargin_;

    if (!title_.empty())
    {
        context->saveGlobalState();
        // Clipping to the view keeps a long title from spilling outside the button.
        context->setClipRect(size);
        context->setFont(font_ ? font_.get() : kSystemFont);
        context->setFontColor(highlighted ? textColorHighlighted_ : textColor_);
        context->drawString(title_, textRect, textAlignment_);
        context->restoreGlobalState();
    }
    setDirty(false);
}

CMouseEventResult CTextButton::onMouseDown(CPoint& where, const CButtonState& buttons)
{
    if (!buttons.isLeftButton())
        return kMouseEventNotHandled;
    // The value at press time is what a drag outside or a cancel returns to.
    fEntryState_ = getValue();
    beginEdit();
    // Running the move logic at once shows the toggled state as soon as the button is pressed.
    onMouseMoved(where, buttons);
    return kMouseEventHandled;
}

CMouseEventResult CTextButton::onMouseMoved(CPoint& where, const CButtonState& buttons)
{
    if (!isEditing())
        return kMouseEventNotHandled;
    if (buttons.isLeftButton())
    {
        // Inside the button the value is the opposite end from the entry value, e.g. range 0 to 1
        // entered at 0 gives 1; any entry value other than the maximum gives the maximum. Outside,
        // the entry value is shown again.
        if (getViewSize().pointInside(where))
            value_ = fEntryState_ == getMax() ? getMin() : getMax();
        else
            value_ = fEntryState_;
        if (isDirty())
            invalid();
    }
    return kMouseEventHandled;
}

CMouseEventResult CTextButton::onMouseUp(CPoint& where, const CButtonState& buttons)
{
    if (!isEditing())
        return kMouseEventNotHandled;
    // The release position counts like a last move.
    onMouseMoved(where, CButtonState(buttons() | kLButton));
    // Listeners hear of a change only if the final value differs from the entry value.
    if (getValue() != fEntryState_)
    {
        valueChanged();
        // A kick button reports the maximum, then drops to the minimum and reports again, so a
        // press acts as a momentary pulse.
        if (style_ == kKickStyle)
        {
            value_ = getMin();
            valueChanged();
        }
        if (isDirty())
            invalid();
    }
    endEdit();
    return kMouseEventHandled;
}

CMouseEventResult CTextButton::onMouseCancel()
{
    if (!isEditing())
        return kMouseEventNotHandled;
    value_ = fEntryState_;
    if (isDirty())
        invalid();
    endEdit();
    return kMouseEventHandled;
}

int32_t CTextButton::onKeyDown(VstKeyCode& keyCode)
{
    // Only Return or Enter without modifiers act; -1 leaves every other key unhandled.
    if ((keyCode.virt != VKEY_RETURN && keyCode.virt != VKEY_ENTER) || keyCode.modifier != 0)
        return -1;
    beginEdit();
    // As with the mouse, a kick button sends maximum then minimum, while other styles toggle
    // between the two ends.
    if (style_ == kKickStyle)
    {
        value_ = getMax();
        valueChanged();
        value_ = getMin();
        valueChanged();
    }
    else
    {
        value_ = getValue() == getMax() ? getMin() : getMax();
        valueChanged();
    }
    endEdit();
    invalid();
    return 1;
}

int32_t CTextButton::onKeyUp(VstKeyCode& keyCode)
{
    return -1;
}

} // namespace VSTGUI

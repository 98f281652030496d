/*
 * Draws a control's value as formatted text over a background. Each setter stores its field and
 * marks the view dirty, so the next paint picks it up. draw paints the background through
 * drawBack. Then, unless kNoTextStyle is set, it passes getDisplayText to drawPlatformText, which
 * insets the view rectangle. The three-argument overload then clips, optionally rotates, and draws
 * a shadow pass under the main text. Subclasses can replace getDisplayText to show other strings
 * through the same path.
 */
#include "vstgui/cparamdisplay.h"

#include <cmath>
#include <cstdio>

namespace VSTGUI
{

CParamDisplay::CParamDisplay(const CRect& size, CBitmap* background, int32_t displayStyle)
    : CControl(size, nullptr, -1, background), font_(kNormalFont), style_(displayStyle)
{
}

CParamDisplay::~CParamDisplay() noexcept = default;

void CParamDisplay::setFont(CFontRef font)
{
    font_ = font;
    setDirty(true);
}

void CParamDisplay::setFontColor(const CColor& color)
{
    fontColor_ = color;
    setDirty(true);
}

void CParamDisplay::setBackColor(const CColor& color)
{
    backColor_ = color;
    setDirty(true);
}

void CParamDisplay::setFrameColor(const CColor& color)
{
    frameColor_ = color;
    setDirty(true);
}

void CParamDisplay::setShadowColor(const CColor& color)
{
    shadowColor_ = color;
    setDirty(true);
}

void CParamDisplay::setHoriAlign(CHoriTxtAlign align)
{
    horiAlign_ = align;
    setDirty(true);
}

void CParamDisplay::setTextInset(const CPoint& inset)
{
    textInset_ = inset;
    setDirty(true);
}

void CParamDisplay::setTextShadowOffset(const CPoint& offset)
{
    shadowOffset_ = offset;
    setDirty(true);
}

void CParamDisplay::setBackOffset(const CPoint& offset)
{
    backOffset_ = offset;
    setDirty(true);
}

void CParamDisplay::setTextRotation(double degrees)
{
    // std::fmod keeps the sign of the dividend, so 370 becomes 10 but -30 stays -30; the angle is
    // wrapped, not made positive.
    textRotation_ = std::fmod(degrees, 360.0);
    setDirty(true);
}

void CParamDisplay::setRoundRectRadius(CCoord radius)
{
    roundRectRadius_ = radius;
    setDirty(true);
}

void CParamDisplay::setFrameWidth(CCoord width)
{
    frameWidth_ = width;
    setDirty(true);
}

void CParamDisplay::setStyle(int32_t newStyle)
{
    style_ = newStyle;
    setDirty(true);
}

void CParamDisplay::setPrecision(uint8_t precision)
{
    valuePrecision_ = precision;
    setDirty(true);
}

UTF8String CParamDisplay::getDisplayText() const
{
    // Formats with valuePrecision_ digits after the point, e.g. precision 2 and value 0.5 give
    // "0.50"; snprintf cuts anything beyond 63 characters.
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", static_cast<int>(valuePrecision_),
                  static_cast<double>(getValue()));
    return UTF8String(text);
}

void CParamDisplay::draw(CDrawContext* context)
{
    drawBack(context);
    if (!(style_ & kNoTextStyle))
        drawPlatformText(context, getDisplayText());
    setDirty(false);
}

void CParamDisplay::drawBack(CDrawContext* context, CBitmap* newBack)
{
    const auto& size = getViewSize();
    // An explicit bitmap wins over the view's own, and getDrawBackground may hand back the
    // disabled background.
    auto* bitmap = newBack ? newBack : getDrawBackground();
    if (bitmap)
    {
        context->drawBitmap(bitmap, size, backOffset_);
        return;
    }
    // A transparent view without a bitmap gets neither fill nor frame.
    if (getTransparency())
        return;
    const bool round = (style_ & kRoundRectStyle) != 0;
    context->setFillColor(backColor_);
    if (round)
        context->drawRoundRect(size, roundRectRadius_, kDrawFilled);
    else
        context->drawRect(size, kDrawFilled);

    // A negative width means the default of one pixel; zero means no ordinary frame, which is
    // checked further down.
    const auto lineWidth = frameWidth_ < 0 ? 1.0 : frameWidth_;
    if (style_ & (k3DIn | k3DOut))
    {
        // Two-tone bevel: light on one side, dark on the other.
        CColor light(255, 255, 255, 160);
        const auto& dark = frameColor_;
        const auto& topLeft = (style_ & k3DIn) ? dark : light;
        const auto& bottomRight = (style_ & k3DIn) ? light : dark;
        CRect r(size);
        // Moving each one-pixel line half a pixel inward keeps the whole line inside the view.
        r.inset(0.5, 0.5);
        context->setLineWidth(1);
        context->setFrameColor(topLeft);
        context->drawLine(r.getBottomLeft(), r.getTopLeft());
        context->drawLine(r.getTopLeft(), r.getTopRight());
        context->setFrameColor(bottomRight);
        context->drawLine(r.getTopRight(), r.getBottomRight());
        context->drawLine(r.getBottomRight(), r.getBottomLeft());
        // The bevel replaces the ordinary frame, so kNoFrame and frameWidth_ are not consulted on
        // this path.
        return;
    }
    if ((style_ & kNoFrame) || lineWidth == 0)
        return;
    CRect r(size);
    // The stroke is centred on the path, so insetting by half the width keeps it inside; width 2
    // covers from the edge to 2 pixels in.
    r.inset(lineWidth / 2, lineWidth / 2);
    context->setLineWidth(lineWidth);
    context->setFrameColor(frameColor_);
    if (round)
        context->drawRoundRect(r, roundRectRadius_, kDrawStroked);
    else
        context->drawRect(r, kDrawStroked);
}

void CParamDisplay::drawPlatformText(CDrawContext* context, const UTF8String& text)
{
    CRect r(getViewSize());
    r.inset(textInset_.x, textInset_.y);
    drawPlatformText(context, text, r);
}

void CParamDisplay::drawPlatformText(CDrawContext* context, const UTF8String& text, const CRect& rect)
{
    // Empty text or an empty rectangle draws nothing and also skips the state save and restore.
    if (text.empty() || rect.isEmpty())
        return;
    // Saving first lets the clip, rotation, font and colours below be undone by the restore at the
    // end.
    context->saveGlobalState();
    context->setClipRect(rect);
    if (textRotation_ != 0)
    {
        // Rotation turns around the centre of the text rectangle.
        context->rotate(rect.getCenter(), textRotation_);
    }
    context->setFont(font_ ? font_.get() : kNormalFont);
    if (style_ & kShadowText)
    {
        CRect shadowRect(rect);
        shadowRect.offset(shadowOffset_);
        context->setFontColor(shadowColor_);
        context->drawString(text, shadowRect, horiAlign_, antialias_);
    }
    context->setFontColor(fontColor_);
    context->drawString(text, rect, horiAlign_, antialias_);
    context->restoreGlobalState();
}

} // namespace VSTGUI

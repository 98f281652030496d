/*
 * Keeps the drawing state (clip, font, offset) that the platform-specific parts of the context do
 * not track. Save and restore pair a native state push with a copy of this state on a stack.
 * Centred and aligned text is positioned here from the current font's metrics and then drawn by
 * the baseline-point overload.
 */
#include "vstgui/cdrawcontext.h"

#include <cmath>

namespace VSTGUI
{

// The clip starts as the full surface and the font as the system font.
CDrawContext::CDrawContext(const CRect& surfaceRect)
{
    state_.clip = surfaceRect;
    state_.font = kSystemFont;
}

void CDrawContext::saveGlobalState()
{
    saveNativeState();
    stack_.push_back(state_);
}

void CDrawContext::restoreGlobalState()
{
    // Restoring with an empty stack is ignored, so an unbalanced restore leaves both the native
    // and the tracked state alone.
    if (stack_.empty())
        return;
    restoreNativeState();
    state_ = stack_.back();
    stack_.pop_back();
}

void CDrawContext::translate(const CPoint& offset)
{
    translateNative(offset);
    state_.offset.offset(offset);
}

void CDrawContext::setFont(CFontRef font)
{
    // A null font falls back to the system font, so the font is never null afterwards.
    state_.font = font ? font : kSystemFont;
}

void CDrawContext::drawString(const UTF8String& text, const CRect& rect, CHoriTxtAlign align, bool antialias)
{
    // Empty text, or no font, draws nothing.
    if (text.empty() || !state_.font)
        return;
    auto width = getStringWidth(text);
    // The baseline sits half the cap height below the rect's middle. For a rect at top 0 with
    // height 20 and a cap height of 9, y is 10 + 4.5 = 14.5, which rounds to 15.
    CPoint baseline(rect.left, rect.top + rect.getHeight() / 2 + state_.font->getCapHeight() / 2);
    if (align == kCenterText)
        baseline.x += (rect.getWidth() - width) / 2;
    else if (align == kRightText)
        baseline.x = rect.right - width;
    // Rounding puts the baseline on whole pixels.
    baseline.y = std::round(baseline.y);
    baseline.x = std::round(baseline.x);
    drawString(text, baseline, antialias);
}

CCoord CDrawContext::getStringWidth(const UTF8String& text)
{
    return state_.font ? state_.font->getStringWidth(text) : 0;
}

} // namespace VSTGUI

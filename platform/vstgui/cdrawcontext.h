#pragma once

#include "vstgui/ccolor.h"
#include "vstgui/cfont.h"
#include "vstgui/crect.h"
#include "vstgui/utf8string.h"

#include <vector>

namespace VSTGUI
{

class CBitmap;
class CGradient;

enum CDrawStyle
{
    kDrawStroked = 0,
    kDrawFilled,
    kDrawFilledAndStroked
};

enum CHoriTxtAlign
{
    kLeftText = 0,
    kCenterText,
    kRightText
};

// Drawing on a platform surface (see graphics.h for the backends). The global alpha multiplies every fill,
// stroke, text and image (no compositing groups). Coordinates are those of the view being drawn:
// containers translate the context before drawing their children. Colours, line width, font, alpha and
// the origin are kept here; the backend keeps transform and clip and does the drawing.
// Thread-safe: no (UI thread). Realtime-safe: no.
class CDrawContext
{
public:
    virtual ~CDrawContext() noexcept = default;
    CDrawContext(const CDrawContext&) = delete;
    CDrawContext& operator=(const CDrawContext&) = delete;

    // Saves or restores transform, clip, colours, line width, font and alpha.
    void saveGlobalState();
    void restoreGlobalState();

    // Moves the origin by `offset` (in the current coordinates).
    void translate(const CPoint& offset);
    // The current origin in device pixels.
    CPoint getOffset() const noexcept { return state_.offset; }
    // Rotates what follows by `degrees` (clockwise on screen) about `center`.
    virtual void rotate(const CPoint& center, double degrees) = 0;
    // Intersects the clip with `clip` (current coordinates).
    virtual void setClipRect(const CRect& clip) = 0;
    // The clip in current coordinates.
    virtual CRect getClipRect() const = 0;
    // Makes every pixel of `rect` transparent (ignores the global alpha).
    virtual void clearRect(const CRect& rect) = 0;

    void setGlobalAlpha(float alpha) noexcept { state_.globalAlpha = alpha; }
    float getGlobalAlpha() const noexcept { return state_.globalAlpha; }
    void setFillColor(const CColor& c) noexcept { state_.fillColor = c; }
    const CColor& getFillColor() const noexcept { return state_.fillColor; }
    void setFrameColor(const CColor& c) noexcept { state_.frameColor = c; }
    const CColor& getFrameColor() const noexcept { return state_.frameColor; }
    void setFontColor(const CColor& c) noexcept { state_.fontColor = c; }
    const CColor& getFontColor() const noexcept { return state_.fontColor; }
    // A width <= 0 draws a one pixel hairline.
    void setLineWidth(CCoord w) noexcept { state_.lineWidth = w; }
    CCoord getLineWidth() const noexcept { return state_.lineWidth; }
    void setFont(CFontRef font);
    CFontRef getFont() const noexcept { return state_.font; }
    void setAntialias(bool on) noexcept { state_.antialias = on; }

    virtual void drawLine(const CPoint& from, const CPoint& to) = 0;
    virtual void drawRect(const CRect& rect, CDrawStyle style = kDrawStroked) = 0;
    virtual void drawRoundRect(const CRect& rect, CCoord radius, CDrawStyle style = kDrawStroked) = 0;
    virtual void drawEllipse(const CRect& rect, CDrawStyle style = kDrawStroked) = 0;
    // Fills a rounded rectangle with a gradient running from `start` to `end`.
    virtual void fillRoundRectGradient(const CRect& rect, CCoord radius, const CGradient& gradient,
                                       const CPoint& start, const CPoint& end) = 0;
    // Draws the part of `bitmap` from `offset` into `dest`, unscaled and clipped to dest; on a device scaled
    // above 1 the bitmap's high-resolution variant, if it has one.
    virtual void drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset = CPoint(0, 0),
                            float alpha = 1.f) = 0;
    // Draws one line of text in the current font and font colour, aligned horizontally in `rect`,
    // baseline at the vertical centre plus half the cap height.
    void drawString(const UTF8String& text, const CRect& rect, CHoriTxtAlign align = kCenterText,
                    bool antialias = true);
    // Draws text with its baseline starting at `baseline`.
    virtual void drawString(const UTF8String& text, const CPoint& baseline, bool antialias = true) = 0;
    CCoord getStringWidth(const UTF8String& text);

protected:
    struct State
    {
        CPoint offset;
        CRect clip;
        CColor fillColor{kWhiteCColor};
        CColor frameColor{kBlackCColor};
        CColor fontColor{kBlackCColor};
        CCoord lineWidth{1};
        CFontRef font{nullptr};
        float globalAlpha{1.f};
        bool antialias{true};
    };
    // `surfaceRect` is the drawable area in device pixels.
    explicit CDrawContext(const CRect& surfaceRect);
    // The backend's own part of save/restore and translate.
    virtual void saveNativeState() = 0;
    virtual void restoreNativeState() = 0;
    virtual void translateNative(const CPoint& offset) = 0;
    const State& state() const noexcept { return state_; }

private:
    State state_;
    std::vector<State> stack_;
};

} // namespace VSTGUI

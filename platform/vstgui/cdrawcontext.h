#pragma once

#include "vstgui/ccolor.h"
#include "vstgui/cfont.h"
#include "vstgui/crect.h"
#include "vstgui/utf8string.h"

#include <vector>

typedef struct _cairo cairo_t;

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

// Drawing on a cairo context. The global alpha multiplies every fill, stroke, text and image
// (no compositing groups). Coordinates are those of the view being drawn: containers translate the
// context before drawing their children. Thread-safe: no (UI thread). Realtime-safe: no.
class CDrawContext
{
public:
    // Draws on `cr` (one reference is taken); `surfaceRect` is the drawable area in device pixels.
    CDrawContext(cairo_t* cr, const CRect& surfaceRect);
    ~CDrawContext() noexcept;
    CDrawContext(const CDrawContext&) = delete;
    CDrawContext& operator=(const CDrawContext&) = delete;

    cairo_t* getCairo() const noexcept { return cr_; }

    // Saves or restores transform, clip, colours, line width, font and alpha.
    void saveGlobalState();
    void restoreGlobalState();

    // Moves the origin by `offset` (in the current coordinates).
    void translate(const CPoint& offset);
    // The current origin in device pixels.
    CPoint getOffset() const noexcept { return state_.offset; }
    // Intersects the clip with `clip` (current coordinates).
    void setClipRect(const CRect& clip);
    // The clip in current coordinates.
    CRect getClipRect() const;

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

    void drawLine(const CPoint& from, const CPoint& to);
    void drawRect(const CRect& rect, CDrawStyle style = kDrawStroked);
    void drawRoundRect(const CRect& rect, CCoord radius, CDrawStyle style = kDrawStroked);
    void drawEllipse(const CRect& rect, CDrawStyle style = kDrawStroked);
    // Fills a rounded rectangle with a gradient running from `start` to `end`.
    void fillRoundRectGradient(const CRect& rect, CCoord radius, const CGradient& gradient,
                               const CPoint& start, const CPoint& end);
    // Draws the part of `bitmap` from `offset` into `dest`, unscaled and clipped to dest.
    void drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset = CPoint(0, 0),
                    float alpha = 1.f);
    // Draws one line of text in the current font and font colour, aligned horizontally in `rect`,
    // baseline at the vertical centre plus half the cap height.
    void drawString(const UTF8String& text, const CRect& rect, CHoriTxtAlign align = kCenterText,
                    bool antialias = true);
    // Draws text with its baseline starting at `baseline`.
    void drawString(const UTF8String& text, const CPoint& baseline, bool antialias = true);
    CCoord getStringWidth(const UTF8String& text);

private:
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
    void setSourceColor(const CColor& c);
    void applyLineWidth();
    void addRoundRectPath(const CRect& rect, CCoord radius);
    void fillAndStroke(CDrawStyle style);

    cairo_t* cr_;
    State state_;
    std::vector<State> stack_;
};

} // namespace VSTGUI

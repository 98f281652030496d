/*
 * Draws CDrawContext shapes, gradients, bitmaps and text on one cairo context, which it holds by
 * reference for its whole life. Each shape method builds a cairo path and hands it to
 * fillAndStroke. fillAndStroke takes the fill and frame colors from the current state, scales
 * their alpha by globalAlpha, and clears the path afterwards. State saving, restoring and
 * translation map straight onto cairo_save, cairo_restore and cairo_translate, so a restore undoes
 * clips and transforms made in between. Text is laid out with Pango through makeLayout, and
 * bitmaps are drawn from the CairoBitmap chosen for the target surface's device scale.
 */
#include "cairocontext.h"

#include "textlayout.h"
#include "vstgui/cbitmap.h"
#include "vstgui/cgradient.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace VSTGUI::detail
{

// Takes its own reference, so the caller may drop its reference right after construction.
CairoDrawContext::CairoDrawContext(cairo_t* context, const CRect& surfaceRect)
    : CDrawContext(surfaceRect), cr_(cairo_reference(context))
{
}

CairoDrawContext::~CairoDrawContext() noexcept
{
    cairo_destroy(cr_);
}

void CairoDrawContext::saveNativeState()
{
    cairo_save(cr_);
}

void CairoDrawContext::restoreNativeState()
{
    cairo_restore(cr_);
}

void CairoDrawContext::translateNative(const CPoint& offset)
{
    cairo_translate(cr_, offset.x, offset.y);
}

// Turns about `center` rather than the origin by moving the origin there, rotating and moving
// back. For example, 90 degrees becomes pi/2 radians. The rotation stays in effect until the state
// is restored.
void CairoDrawContext::rotate(const CPoint& center, double degrees)
{
    cairo_translate(cr_, center.x, center.y);
    cairo_rotate(cr_, degrees * M_PI / 180.0);
    cairo_translate(cr_, -center.x, -center.y);
}

// cairo_clip intersects with the existing clip, so the clip can only shrink until the state is
// restored.
void CairoDrawContext::setClipRect(const CRect& clip)
{
    cairo_rectangle(cr_, clip.left, clip.top, clip.getWidth(), clip.getHeight());
    cairo_clip(cr_);
}

// Returns the clip's bounds in user space as left, top, right, bottom.
CRect CairoDrawContext::getClipRect() const
{
    double x1, y1, x2, y2;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    return CRect(x1, y1, x2, y2);
}

// CLEAR sets the pixels under the rect to fully transparent. The save and restore undo the
// temporary clip and operator.
void CairoDrawContext::clearRect(const CRect& rect)
{
    cairo_save(cr_);
    cairo_rectangle(cr_, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    cairo_clip(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void CairoDrawContext::setSourceColor(const CColor& c)
{
    // Scales the color's alpha by the state's globalAlpha. For example, a color with alpha 0.5
    // under globalAlpha 0.5 is drawn at 0.25.
    cairo_set_source_rgba(cr_, c.normRed(), c.normGreen(), c.normBlue(), c.normAlpha() * state().globalAlpha);
}

void CairoDrawContext::applyLineWidth()
{
    // A line width of zero or less is drawn 1 unit wide.
    cairo_set_line_width(cr_, state().lineWidth > 0 ? state().lineWidth : 1.0);
    cairo_set_antialias(cr_, state().antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

// For a filled-and-stroked shape, fill_preserve keeps the path so the stroke can still use it. The
// path is cleared at the end in every case, so no shape leaks into the next one.
void CairoDrawContext::fillAndStroke(CDrawStyle style)
{
    if (style == kDrawFilled || style == kDrawFilledAndStroked)
    {
        setSourceColor(state().fillColor);
        if (style == kDrawFilledAndStroked)
            cairo_fill_preserve(cr_);
        else
            cairo_fill(cr_);
    }
    if (style == kDrawStroked || style == kDrawFilledAndStroked)
    {
        setSourceColor(state().frameColor);
        applyLineWidth();
        cairo_stroke(cr_);
    }
    cairo_new_path(cr_);
}

void CairoDrawContext::drawLine(const CPoint& from, const CPoint& to)
{
    cairo_move_to(cr_, from.x, from.y);
    cairo_line_to(cr_, to.x, to.y);
    fillAndStroke(kDrawStroked);
}

void CairoDrawContext::drawRect(const CRect& rect, CDrawStyle style)
{
    cairo_rectangle(cr_, rect.left, rect.top, rect.getWidth(), rect.getHeight());
    fillAndStroke(style);
}

void CairoDrawContext::addRoundRectPath(const CRect& rect, CCoord radius)
{
    // Caps the radius at half the shorter side and floors it at zero. For example, a 40 by 20 rect
    // with radius 15 gets radius 10, and radius zero falls back to a plain rectangle.
    radius = std::max(0.0, std::min({radius, rect.getWidth() / 2, rect.getHeight() / 2}));
    if (radius <= 0)
    {
        cairo_rectangle(cr_, rect.left, rect.top, rect.getWidth(), rect.getHeight());
        return;
    }
    constexpr double quarter = M_PI / 2;
    // A new sub-path keeps the first arc from being joined to any earlier current point. The four
    // arcs run clockwise, starting at the top-right corner.
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, rect.right - radius, rect.top + radius, radius, -quarter, 0);
    cairo_arc(cr_, rect.right - radius, rect.bottom - radius, radius, 0, quarter);
    cairo_arc(cr_, rect.left + radius, rect.bottom - radius, radius, quarter, 2 * quarter);
    cairo_arc(cr_, rect.left + radius, rect.top + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cr_);
}

void CairoDrawContext::drawRoundRect(const CRect& rect, CCoord radius, CDrawStyle style)
{
    addRoundRectPath(rect, radius);
    // This join style stays set on the cairo context for later strokes too.
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    fillAndStroke(style);
}

void CairoDrawContext::drawEllipse(const CRect& rect, CDrawStyle style)
{
    if (rect.isEmpty())
        return;
    // A unit circle is scaled into the ellipse. The state is restored before stroking, so the line
    // width is not stretched by the scale, while the already-built path keeps its shape.
    cairo_save(cr_);
    cairo_translate(cr_, rect.left + rect.getWidth() / 2, rect.top + rect.getHeight() / 2);
    cairo_scale(cr_, rect.getWidth() / 2, rect.getHeight() / 2);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    cairo_restore(cr_);
    fillAndStroke(style);
}

void CairoDrawContext::fillRoundRectGradient(const CRect& rect, CCoord radius, const CGradient& gradient,
                                             const CPoint& start, const CPoint& end)
{
    // The pattern runs linearly from `start` to `end`, with each stop's alpha scaled by
    // globalAlpha. Only a fill is done, with no frame.
    auto* pattern = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
    for (const auto& [offset, color] : gradient.getColorStops())
        cairo_pattern_add_color_stop_rgba(pattern, offset, color.normRed(), color.normGreen(),
                                          color.normBlue(), color.normAlpha() * state().globalAlpha);
    addRoundRectPath(rect, radius);
    cairo_set_source(cr_, pattern);
    cairo_fill(cr_);
    cairo_pattern_destroy(pattern);
}

void CairoDrawContext::drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset, float alpha)
{
    if (!bitmap || !bitmap->isLoaded() || dest.isEmpty())
        return;
    cairo_save(cr_);
    cairo_rectangle(cr_, dest.left, dest.top, dest.getWidth(), dest.getHeight());
    cairo_clip(cr_);
    // Picks the bitmap representation for the larger device scale of the target. For example, a
    // surface with device scale 2 asks for the 2x version.
    double scaleX = 1, scaleY = 1;
    cairo_surface_get_device_scale(cairo_get_target(cr_), &scaleX, &scaleY);
    auto* image = static_cast<CairoBitmap*>(bitmap->getPlatformBitmapForScale(std::max(scaleX, scaleY)));
    // Shifts the source so the bitmap point at `offset` lands on dest's top-left corner. The clip
    // set above limits painting to dest.
    cairo_set_source_surface(cr_, image->getSurface(), dest.left - offset.x, dest.top - offset.y);
    cairo_paint_with_alpha(cr_, alpha * state().globalAlpha);
    cairo_restore(cr_);
}

void CairoDrawContext::drawString(const UTF8String& text, const CPoint& baseline, bool antialias)
{
    if (text.empty() || !state().font)
        return;
    auto* layout = makeLayout(cr_, *state().font, text.data());
    // The changed font options only take effect once the layout is told that its context changed.
    if (!antialias)
    {
        auto* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
        pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
        cairo_font_options_destroy(options);
        pango_layout_context_changed(layout);
    }
    // Pango draws from the layout's top, so the layout's baseline is subtracted from the target
    // point. For example, a layout baseline of 12 px and a baseline.y of 30 place the layout's top
    // at 18.
    auto layoutBaseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    setSourceColor(state().fontColor);
    cairo_move_to(cr_, baseline.x, baseline.y - layoutBaseline);
    pango_cairo_show_layout(cr_, layout);
    // Clears whatever current point or path showing the layout left behind.
    cairo_new_path(cr_);
    g_object_unref(layout);
}

} // namespace VSTGUI::detail

#pragma once

// The cairo side of the drawing seam (internal; Linux).

#include "vstgui/cdrawcontext.h"
#include "vstgui/graphics.h"

#include <cairo.h>

namespace VSTGUI::detail
{

// A draw context on a cairo context. Thread-safe: no (UI thread). Realtime-safe: no.
class CairoDrawContext : public CDrawContext
{
public:
    // Draws on `cr` (one reference is taken); `surfaceRect` is the drawable area in device pixels.
    CairoDrawContext(cairo_t* cr, const CRect& surfaceRect);
    ~CairoDrawContext() noexcept override;

    cairo_t* getCairo() const noexcept { return cr_; }

    void rotate(const CPoint& center, double degrees) override;
    void setClipRect(const CRect& clip) override;
    CRect getClipRect() const override;
    void clearRect(const CRect& rect) override;
    void drawLine(const CPoint& from, const CPoint& to) override;
    void drawRect(const CRect& rect, CDrawStyle style = kDrawStroked) override;
    void drawRoundRect(const CRect& rect, CCoord radius, CDrawStyle style = kDrawStroked) override;
    void drawEllipse(const CRect& rect, CDrawStyle style = kDrawStroked) override;
    void fillRoundRectGradient(const CRect& rect, CCoord radius, const CGradient& gradient,
                               const CPoint& start, const CPoint& end) override;
    void drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset = CPoint(0, 0),
                    float alpha = 1.f) override;
    using CDrawContext::drawString;
    void drawString(const UTF8String& text, const CPoint& baseline, bool antialias = true) override;

protected:
    void saveNativeState() override;
    void restoreNativeState() override;
    void translateNative(const CPoint& offset) override;

private:
    void setSourceColor(const CColor& c);
    void applyLineWidth();
    void addRoundRectPath(const CRect& rect, CCoord radius);
    void fillAndStroke(CDrawStyle style);

    cairo_t* cr_;
};

// An image as a cairo ARGB image surface (its device scale is the bitmap's scale).
class CairoBitmap : public IPlatformBitmap
{
public:
    // Takes over one reference of `surface`, which must be a valid image surface.
    explicit CairoBitmap(cairo_surface_t* surface) : surface_(surface) {}
    ~CairoBitmap() noexcept override { cairo_surface_destroy(surface_); }
    CairoBitmap(const CairoBitmap&) = delete;
    CairoBitmap& operator=(const CairoBitmap&) = delete;

    int getPixelWidth() const override { return cairo_image_surface_get_width(surface_); }
    int getPixelHeight() const override { return cairo_image_surface_get_height(surface_); }
    double getScale() const override;
    void setScale(double scale) override { cairo_surface_set_device_scale(surface_, scale, scale); }
    bool savePNG(const std::string& path) const override;
    cairo_surface_t* getSurface() const noexcept { return surface_; }

private:
    cairo_surface_t* surface_;
};

} // namespace VSTGUI::detail

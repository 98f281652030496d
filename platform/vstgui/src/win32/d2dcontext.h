#pragma once

// The Direct2D side of the drawing seam (internal; Windows): Direct2D shapes and bitmaps, DirectWrite
// text, WIC images.

#include "vstgui/cdrawcontext.h"
#include "vstgui/graphics.h"

#include <d2d1.h>
#include <dwrite.h>
#include <wincodec.h>

#include <cstdint>
#include <string>
#include <vector>

namespace VSTGUI::detail
{

// Releases a COM pointer and nulls it.
template <class T> void releaseCOM(T*& p) noexcept
{
    if (p)
        p->Release();
    p = nullptr;
}

std::wstring toWide(const std::string& utf8);

// The process's factories (created on first use, on the UI thread).
ID2D1Factory* d2dFactory();
IDWriteFactory* dwriteFactory();
IWICImagingFactory* wicFactory();

// A draw context on a Direct2D render target between BeginDraw and EndDraw (both up to the owner).
// The render target is at 96 DPI (device pixels); the context's base transform scales frame units to them.
// Thread-safe: no (UI thread). Realtime-safe: no.
class D2DDrawContext : public CDrawContext
{
public:
    // `targetId` tells render targets apart for the bitmaps' per-target cache (never reused).
    // `surfaceRect` is the target's area in device pixels; `deviceOrigin` the device pixel of the
    // frame that the target's top left corner shows (a target bound to part of a window).
    D2DDrawContext(ID2D1RenderTarget* target, uint64_t targetId, const CRect& surfaceRect, double scale,
                   const CPoint& deviceOrigin = CPoint());
    ~D2DDrawContext() noexcept override;

    ID2D1RenderTarget* getTarget() const noexcept { return target_; }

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

    // Pops every clip this context pushed (before EndDraw).
    void finish();

protected:
    void saveNativeState() override;
    void restoreNativeState() override;
    void translateNative(const CPoint& offset) override;

private:
    struct NativeState
    {
        D2D1_MATRIX_3X2_F transform;
        size_t clipDepth;
        D2D1_RECT_F deviceClip;
    };
    ID2D1SolidColorBrush* brush(const CColor& color);
    void applyAntialias();
    float strokeWidth() const;
    void fillAndStroke(ID2D1Geometry* geometry, CDrawStyle style, bool roundJoin);

    ID2D1RenderTarget* target_;
    uint64_t targetId_;
    double scale_;
    D2D1_MATRIX_3X2_F transform_;
    D2D1_RECT_F deviceClip_; // in device pixels
    size_t clipDepth_{0};
    std::vector<NativeState> nativeStack_;
    ID2D1SolidColorBrush* brush_{nullptr};
};

// An image as a WIC bitmap (32 bpp premultiplied BGRA) with a Direct2D copy per render target.
class D2DBitmap : public IPlatformBitmap
{
public:
    explicit D2DBitmap(IWICBitmap* bitmap); // takes over the reference
    ~D2DBitmap() noexcept override;
    D2DBitmap(const D2DBitmap&) = delete;
    D2DBitmap& operator=(const D2DBitmap&) = delete;

    int getPixelWidth() const override { return width_; }
    int getPixelHeight() const override { return height_; }
    double getScale() const override { return scale_; }
    void setScale(double scale) override { scale_ = scale; }
    bool savePNG(const std::string& path) const override;

    IWICBitmap* getWIC() const noexcept { return wic_; }
    // The Direct2D bitmap for a render target (made on first use, kept for that target).
    ID2D1Bitmap* forTarget(ID2D1RenderTarget* target, uint64_t targetId);

private:
    IWICBitmap* wic_;
    int width_{0};
    int height_{0};
    double scale_{1.0};
    ID2D1Bitmap* cached_{nullptr};
    uint64_t cachedFor_{0};
};

// A fresh id for a render target (see D2DDrawContext).
uint64_t nextRenderTargetId();

// Writes a WIC bitmap as a PNG file.
bool saveWICAsPNG(IWICBitmapSource* bitmap, const std::string& path);

} // namespace VSTGUI::detail

#pragma once

#include "vstgui/ccolor.h"
#include "vstgui/crect.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace VSTGUI
{

class CDrawContext;
class CFontDesc;

// The drawing seam. Views draw through CDrawContext and measure through CFontDesc; bitmaps hold an
// IPlatformBitmap; offscreen frames render into an IPlatformOffscreen. One graphics backend is built into
// the library: cairo and Pango on Linux (src/cairo), Direct2D, DirectWrite and WIC on Windows (src/win32).
// Nothing above this seam knows which.

// An image in device pixels. Shared between a bitmap and its multi-frame views of the same pixels.
// Thread-safe: no (UI thread). Realtime-safe: no.
class IPlatformBitmap
{
public:
    virtual ~IPlatformBitmap() noexcept = default;
    virtual int getPixelWidth() const = 0;
    virtual int getPixelHeight() const = 0;
    // Device pixels per unit the image stands for: 2 for a "#2x" variant, else 1.
    virtual double getScale() const = 0;
    virtual void setScale(double scale) = 0;
    virtual bool savePNG(const std::string& path) const = 0;
};

// A drawing surface in memory with `scale` device pixels per unit.
// Thread-safe: no (UI thread). Realtime-safe: no.
class IPlatformOffscreen
{
public:
    virtual ~IPlatformOffscreen() noexcept = default;
    virtual int getPixelWidth() const = 0;
    virtual int getPixelHeight() const = 0;
    virtual double getScale() const = 0;
    // A context drawing on the surface in units (the scale applied). The drawing is complete when the
    // context is destroyed; only one context at a time.
    virtual std::unique_ptr<CDrawContext> createDrawContext() = 0;
    // The un-premultiplied colour of one device pixel (transparent outside the image).
    virtual CColor getPixel(int x, int y) const = 0;
    virtual bool savePNG(const std::string& path) const = 0;
    // The native image: a cairo_surface_t* (cairo) or an IWICBitmap* (Windows).
    virtual void* getNativeImage() const = 0;
};

// Measures of a font in pixels.
struct FontMetrics
{
    CCoord capHeight{0}; // ink height of "M"
    CCoord ascent{0};
    CCoord descent{0};
};

// Thread-safe: no (UI thread). Realtime-safe: no (allocates, may query the system's fonts).
class IPlatformGraphics
{
public:
    virtual ~IPlatformGraphics() noexcept = default;

    // Images. Null on failure.
    virtual std::shared_ptr<IPlatformBitmap> loadPNGFile(const std::string& path) = 0;
    virtual std::shared_ptr<IPlatformBitmap> loadPNGData(const void* data, size_t size) = 0;
    // A transparent image.
    virtual std::shared_ptr<IPlatformBitmap> createBitmap(int pixelWidth, int pixelHeight) = 0;
    virtual std::unique_ptr<IPlatformOffscreen> createOffscreen(int pixelWidth, int pixelHeight,
                                                                double scale) = 0;

    // Text: one line, in `font` (its families tried in order, then the backend's own fallback, so a missing
    // family never leaves the text blank).
    virtual CCoord getStringWidth(const CFontDesc& font, const std::string& utf8) = 0;
    virtual FontMetrics getFontMetrics(const CFontDesc& font) = 0;
    // Byte offsets where `utf8` may be cut without splitting a character as the reader sees it (a letter
    // with its combining accents, an emoji sequence), both ends included.
    virtual std::vector<size_t> getCutPositions(const CFontDesc& font, const std::string& utf8) = 0;
    // Makes the fonts in a folder (the bundle's Resources/Fonts) available to this process.
    virtual void registerFontFolder(const std::string& path) = 0;
};

// The library's graphics backend.
IPlatformGraphics& getPlatformGraphics();

} // namespace VSTGUI

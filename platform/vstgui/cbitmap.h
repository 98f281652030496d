#pragma once

#include "vstgui/crect.h"
#include "vstgui/vstguibase.h"

#include <cstddef>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace VSTGUI
{

class CDrawContext;

// An image held as a cairo ARGB surface; PNG is the file format. Reference counted.
// Thread-safe: no (UI thread). Realtime-safe: no.
class CBitmap : public CBaseObject
{
public:
    // Each factory returns a new bitmap with one reference owned by the caller, or null on failure.
    static CBitmap* createFromPNGFile(const std::string& path);
    static CBitmap* createFromPNGData(const void* data, size_t size);

    // A blank (transparent) bitmap of the given size.
    CBitmap(CCoord width, CCoord height);
    // Takes over one reference of an image surface.
    explicit CBitmap(cairo_surface_t* surface);
    ~CBitmap() noexcept override;

    CCoord getWidth() const noexcept { return width_; }
    CCoord getHeight() const noexcept { return height_; }
    CPoint getSize() const noexcept { return {width_, height_}; }
    bool isLoaded() const noexcept { return surface_ != nullptr; }
    cairo_surface_t* getSurface() const noexcept { return surface_; }

    // A variant with twice the pixels in each direction (the "name#2x.png" file), used where the drawing
    // goes to a device scaled above 1. Takes over one reference; false (and the surface released) when
    // its size is not twice this bitmap's.
    bool setHighResolutionSurface(cairo_surface_t* surface);
    cairo_surface_t* getHighResolutionSurface() const noexcept { return highResolution_; }
    // The representation to draw on a device with `deviceScale` pixels per unit; its cairo device scale
    // makes it cover the bitmap's size in units.
    cairo_surface_t* getSurfaceForScale(double deviceScale) const noexcept
    {
        return deviceScale > 1.0 && highResolution_ ? highResolution_ : surface_;
    }

    // Draws the part of the image starting at `offset` into `dest` (unscaled, clipped to dest).
    virtual void draw(CDrawContext* context, const CRect& dest, const CPoint& offset = CPoint(0, 0),
                      float alpha = 1.f);

    bool savePNG(const std::string& path) const;

private:
    cairo_surface_t* surface_{nullptr};
    cairo_surface_t* highResolution_{nullptr};
    CCoord width_{0};
    CCoord height_{0};
};

struct CMultiFrameBitmapDescription
{
    CPoint frameSize;
    uint16_t numFrames{0};
    uint16_t framesPerRow{1};
};

// A bitmap holding several equally sized frames, laid out row by row.
class CMultiFrameBitmap : public CBitmap
{
public:
    CMultiFrameBitmap(cairo_surface_t* surface, const CMultiFrameBitmapDescription& desc);

    bool setMultiFrameDesc(const CMultiFrameBitmapDescription& desc);
    const CMultiFrameBitmapDescription& getMultiFrameDesc() const noexcept { return description_; }
    uint16_t getNumFrames() const noexcept { return description_.numFrames; }
    uint16_t getNumFramesPerRow() const noexcept { return description_.framesPerRow; }
    CPoint getFrameSize() const noexcept { return description_.frameSize; }
    // The source rectangle of a frame inside the image.
    CRect calcFrameRect(uint32_t frameIndex) const;
    // Draws one frame with its top-left at `where`.
    void drawFrame(CDrawContext* context, uint32_t frameIndex, const CPoint& where, float alpha = 1.f);

private:
    CMultiFrameBitmapDescription description_;
};

} // namespace VSTGUI

#pragma once

#include "vstgui/crect.h"
#include "vstgui/vstguibase.h"

#include <cstddef>
#include <memory>
#include <string>

namespace VSTGUI
{

class CDrawContext;
class IPlatformBitmap;

// An image held by the graphics backend (graphics.h); PNG is the file format. Reference counted.
// Thread-safe: no (UI thread). Realtime-safe: no.
class CBitmap : public CBaseObject
{
public:
    // Each factory returns a new bitmap with one reference owned by the caller, or null on failure.
    static CBitmap* createFromPNGFile(const std::string& path);
    static CBitmap* createFromPNGData(const void* data, size_t size);

    // A blank (transparent) bitmap of the given size.
    CBitmap(CCoord width, CCoord height);
    // Holds a platform image (null gives an unloaded bitmap).
    explicit CBitmap(std::shared_ptr<IPlatformBitmap> image);
    ~CBitmap() noexcept override;

    CCoord getWidth() const noexcept { return width_; }
    CCoord getHeight() const noexcept { return height_; }
    CPoint getSize() const noexcept { return {width_, height_}; }
    bool isLoaded() const noexcept { return image_ != nullptr; }
    const std::shared_ptr<IPlatformBitmap>& getPlatformBitmap() const noexcept { return image_; }

    // A variant with twice the pixels in each direction (the "name#2x.png" file), used where the drawing
    // goes to a device scaled above 1. False (and the image dropped) when its size is not twice this
    // bitmap's.
    bool setHighResolutionBitmap(std::shared_ptr<IPlatformBitmap> image);
    IPlatformBitmap* getHighResolutionBitmap() const noexcept { return highResolution_.get(); }
    // The representation to draw on a device with `deviceScale` pixels per unit; its scale makes it cover
    // the bitmap's size in units.
    IPlatformBitmap* getPlatformBitmapForScale(double deviceScale) const noexcept
    {
        return deviceScale > 1.0 && highResolution_ ? highResolution_.get() : image_.get();
    }

    // Draws the part of the image starting at `offset` into `dest` (unscaled, clipped to dest).
    virtual void draw(CDrawContext* context, const CRect& dest, const CPoint& offset = CPoint(0, 0),
                      float alpha = 1.f);

    bool savePNG(const std::string& path) const;

private:
    std::shared_ptr<IPlatformBitmap> image_;
    std::shared_ptr<IPlatformBitmap> highResolution_;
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
    // Shares the pixels of `image` (e.g. another bitmap's getPlatformBitmap()).
    CMultiFrameBitmap(std::shared_ptr<IPlatformBitmap> image, const CMultiFrameBitmapDescription& desc);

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

/*
 * Wraps a platform image as a drawable bitmap, optionally paired with a double-resolution copy,
 * and lets a multi-frame variant cut one image into a grid of equally sized frames. Bitmaps come
 * from PNG files or memory, from an existing platform image, or are made blank at a given size.
 * Drawing goes through the draw context, which receives the bitmap, the destination rect and a
 * source offset. The multi-frame subclass turns a frame index into that source offset.
 */
#include "vstgui/cbitmap.h"

#include "vstgui/cdrawcontext.h"
#include "vstgui/graphics.h"

#include <algorithm>

namespace VSTGUI
{

// Returns nullptr when the platform loader yields no image; the caller owns the returned bitmap.
CBitmap* CBitmap::createFromPNGFile(const std::string& path)
{
    auto image = getPlatformGraphics().loadPNGFile(path);
    return image ? new CBitmap(std::move(image)) : nullptr;
}

CBitmap* CBitmap::createFromPNGData(const void* data, size_t size)
{
    // Null or empty input is rejected before it reaches the platform loader.
    if (!data || size == 0)
        return nullptr;
    auto image = getPlatformGraphics().loadPNGData(data, size);
    return image ? new CBitmap(std::move(image)) : nullptr;
}

// The pixel bitmap is at least 1×1 after each side is truncated to int, so a width of 0.5 still
// gets one pixel column. width_ and height_ keep the values as passed.
CBitmap::CBitmap(CCoord w, CCoord h)
    : image_(getPlatformGraphics().createBitmap(std::max(1, static_cast<int>(w)),
                                                std::max(1, static_cast<int>(h)))),
      width_(w), height_(h)
{
}

// Logical size is taken from the image's pixel size; with a null image the size members keep their
// defaults.
CBitmap::CBitmap(std::shared_ptr<IPlatformBitmap> image) : image_(std::move(image))
{
    if (image_)
    {
        width_ = image_->getPixelWidth();
        height_ = image_->getPixelHeight();
    }
}

CBitmap::~CBitmap() noexcept = default;

// Accepts only an image of exactly twice the logical size, e.g. 200×100 for a 100×50 bitmap;
// anything else is refused and the current high-resolution image is kept.
bool CBitmap::setHighResolutionBitmap(std::shared_ptr<IPlatformBitmap> image)
{
    if (!image || image->getPixelWidth() != static_cast<int>(2 * width_) ||
        image->getPixelHeight() != static_cast<int>(2 * height_))
        return false;
    image->setScale(2.0);
    highResolution_ = std::move(image);
    return true;
}

// The context does the actual drawing; a null context draws nothing.
void CBitmap::draw(CDrawContext* context, const CRect& dest, const CPoint& offset, float alpha)
{
    if (context)
        context->drawBitmap(this, dest, offset, alpha);
}

bool CBitmap::savePNG(const std::string& path) const
{
    return image_ && image_->savePNG(path);
}

CMultiFrameBitmap::CMultiFrameBitmap(std::shared_ptr<IPlatformBitmap> image,
                                     const CMultiFrameBitmapDescription& desc)
    : CBitmap(std::move(image))
{
    setMultiFrameDesc(desc);
}
// Rejects zero counts, non-positive frame sizes and grids larger than the bitmap, leaving the
// previous description in place. The constructor ignores the result, so a bad description there
// leaves the default one.
bool CMultiFrameBitmap::setMultiFrameDesc(const CMultiFrameBitmapDescription& desc)
{
    if (desc.numFrames == 0 || desc.framesPerRow == 0 || desc.frameSize.x <= 0 || desc.frameSize.y <= 0)
        return false;
    // Rows round up: 10 frames at 4 per row need 3 rows, so 20×30 frames need a bitmap of at least
    // 80×90.
    auto rows = (desc.numFrames + desc.framesPerRow - 1) / desc.framesPerRow;
    if (desc.frameSize.x * desc.framesPerRow > getWidth() || desc.frameSize.y * rows > getHeight())
        return false;
    description_ = desc;
    return true;
}

// Without a valid description the whole bitmap is one frame. An index past the end is clamped to
// the last frame. With 4 frames per row and 20×30 frames, index 5 is row 1, column 1, at origin
// (20, 30).
CRect CMultiFrameBitmap::calcFrameRect(uint32_t frameIndex) const
{
    if (description_.numFrames == 0)
        return CRect(0, 0, getWidth(), getHeight());
    frameIndex = std::min<uint32_t>(frameIndex, description_.numFrames - 1u);
    auto row = frameIndex / description_.framesPerRow;
    auto column = frameIndex % description_.framesPerRow;
    CPoint origin(column * description_.frameSize.x, row * description_.frameSize.y);
    return CRect(origin, description_.frameSize);
}

void CMultiFrameBitmap::drawFrame(CDrawContext* context, uint32_t frameIndex, const CPoint& where,
                                  float alpha)
{
    // The frame's top-left becomes the source offset, so only that cell of the image lands in the
    // destination rect at where.
    auto source = calcFrameRect(frameIndex);
    draw(context, CRect(where, source.getSize()), source.getTopLeft(), alpha);
}

} // namespace VSTGUI

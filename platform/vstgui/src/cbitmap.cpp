#include "vstgui/cbitmap.h"

#include "vstgui/cdrawcontext.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

namespace VSTGUI
{

namespace
{

cairo_surface_t* checkedSurface(cairo_surface_t* surface)
{
    if (surface && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

struct PNGReader
{
    const unsigned char* data;
    size_t size;
    size_t pos;
};

cairo_status_t readPNG(void* closure, unsigned char* out, unsigned int length)
{
    auto* reader = static_cast<PNGReader*>(closure);
    if (reader->size - reader->pos < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->data + reader->pos, length);
    reader->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

CBitmap* CBitmap::createFromPNGFile(const std::string& path)
{
    auto* surface = checkedSurface(cairo_image_surface_create_from_png(path.c_str()));
    return surface ? new CBitmap(surface) : nullptr;
}

CBitmap* CBitmap::createFromPNGData(const void* data, size_t size)
{
    if (!data || size == 0)
        return nullptr;
    PNGReader reader{static_cast<const unsigned char*>(data), size, 0};
    auto* surface = checkedSurface(cairo_image_surface_create_from_png_stream(readPNG, &reader));
    return surface ? new CBitmap(surface) : nullptr;
}

CBitmap::CBitmap(CCoord w, CCoord h)
    : surface_(checkedSurface(cairo_image_surface_create(
          CAIRO_FORMAT_ARGB32, std::max(1, static_cast<int>(w)), std::max(1, static_cast<int>(h))))),
      width_(w), height_(h)
{
}

CBitmap::CBitmap(cairo_surface_t* surface) : surface_(checkedSurface(surface))
{
    if (surface_)
    {
        width_ = cairo_image_surface_get_width(surface_);
        height_ = cairo_image_surface_get_height(surface_);
    }
}

CBitmap::~CBitmap() noexcept
{
    if (surface_)
        cairo_surface_destroy(surface_);
    if (highResolution_)
        cairo_surface_destroy(highResolution_);
}

bool CBitmap::setHighResolutionSurface(cairo_surface_t* surface)
{
    surface = checkedSurface(surface);
    if (!surface)
        return false;
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE ||
        cairo_image_surface_get_width(surface) != static_cast<int>(2 * width_) ||
        cairo_image_surface_get_height(surface) != static_cast<int>(2 * height_))
    {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_surface_set_device_scale(surface, 2.0, 2.0);
    if (highResolution_)
        cairo_surface_destroy(highResolution_);
    highResolution_ = surface;
    return true;
}

void CBitmap::draw(CDrawContext* context, const CRect& dest, const CPoint& offset, float alpha)
{
    if (context)
        context->drawBitmap(this, dest, offset, alpha);
}

bool CBitmap::savePNG(const std::string& path) const
{
    return surface_ && cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

CMultiFrameBitmap::CMultiFrameBitmap(cairo_surface_t* surface, const CMultiFrameBitmapDescription& desc)
    : CBitmap(surface)
{
    setMultiFrameDesc(desc);
}

bool CMultiFrameBitmap::setMultiFrameDesc(const CMultiFrameBitmapDescription& desc)
{
    if (desc.numFrames == 0 || desc.framesPerRow == 0 || desc.frameSize.x <= 0 || desc.frameSize.y <= 0)
        return false;
    auto rows = (desc.numFrames + desc.framesPerRow - 1) / desc.framesPerRow;
    if (desc.frameSize.x * desc.framesPerRow > getWidth() || desc.frameSize.y * rows > getHeight())
        return false;
    description_ = desc;
    return true;
}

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
    auto source = calcFrameRect(frameIndex);
    draw(context, CRect(where, source.getSize()), source.getTopLeft(), alpha);
}

} // namespace VSTGUI

#include "vstgui/offscreen.h"

#include "vstgui/cdrawcontext.h"
#include "vstgui/cframe.h"
#include "vstgui/uidescription.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace VSTGUI
{

namespace
{

class OffscreenBackend : public IPlatformBackend
{
public:
    bool isPlatformTypeSupported(const char* type) const override { return type != nullptr; }
    bool needsRunLoop() const override { return false; }
    std::unique_ptr<IPlatformFrame> createFrame(IPlatformFrameCallback& callback, const CRect& size, void*,
                                                const char*, const PlatformFrameConfig& config) override
    {
        auto frame = std::make_unique<OffscreenFrame>(callback, size, config.scaleFactor);
        if (!frame->getSurface())
            return nullptr;
        return frame;
    }
};

double validScale(double factor)
{
    return std::isfinite(factor) && factor >= 0.25 && factor <= 8 ? factor : 1.0;
}

// Device pixels of a frame size; never empty.
int devicePixels(CCoord length, double scale)
{
    // A small tolerance keeps 520 x 1.5 = 780 from becoming 781 through rounding noise.
    return std::max(1, static_cast<int>(std::ceil(length * scale - 1e-6)));
}

cairo_surface_t* makeSurface(const CRect& size, double scale)
{
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, devicePixels(size.getWidth(), scale),
                                               devicePixels(size.getHeight(), scale));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_set_device_scale(surface, scale, scale);
    return surface;
}

} // namespace

OffscreenFrame::OffscreenFrame(IPlatformFrameCallback& frameCallback, const CRect& size, double scaleFactor)
    : callback_(frameCallback), frameSize_(0, 0, size.getWidth(), size.getHeight()),
      scale_(validScale(scaleFactor))
{
    surface_ = makeSurface(frameSize_, scale_);
}

OffscreenFrame::~OffscreenFrame() noexcept
{
    if (surface_)
        cairo_surface_destroy(surface_);
}

bool OffscreenFrame::getSize(CRect& size) const
{
    size = frameSize_;
    return true;
}

bool OffscreenFrame::setSize(const CRect& size)
{
    CRect newSize(0, 0, size.getWidth(), size.getHeight());
    if (newSize == frameSize_)
        return true;
    auto* surface = makeSurface(newSize, scale_);
    if (!surface)
        return false;
    if (surface_)
        cairo_surface_destroy(surface_);
    surface_ = surface;
    frameSize_ = newSize;
    invalidRects_.clear();
    invalidRect(frameSize_);
    return true;
}

bool OffscreenFrame::setScaleFactor(double factor)
{
    factor = validScale(factor);
    if (factor == scale_)
        return true;
    auto* surface = makeSurface(frameSize_, factor);
    if (!surface)
        return false;
    if (surface_)
        cairo_surface_destroy(surface_);
    surface_ = surface;
    scale_ = factor;
    invalidRects_.clear();
    invalidRect(frameSize_);
    return true;
}

void OffscreenFrame::invalidRect(const CRect& rect)
{
    // Whole device pixels, so a clip never blends half-covered pixels at its edges.
    CRect r(std::floor(rect.left * scale_) / scale_, std::floor(rect.top * scale_) / scale_,
            std::ceil(rect.right * scale_) / scale_, std::ceil(rect.bottom * scale_) / scale_);
    r.bound(frameSize_);
    if (r.isEmpty())
        return;
    // Merge with every overlapping area until none overlaps.
    bool merged = true;
    while (merged)
    {
        merged = false;
        for (auto it = invalidRects_.begin(); it != invalidRects_.end(); ++it)
        {
            if (it->rectOverlap(r) || *it == r)
            {
                r.unite(*it);
                invalidRects_.erase(it);
                merged = true;
                break;
            }
        }
    }
    invalidRects_.push_back(r);
}

bool OffscreenFrame::render()
{
    if (!surface_ || invalidRects_.empty())
        return false;
    auto rects = std::move(invalidRects_);
    invalidRects_.clear();
    auto* cr = cairo_create(surface_);
    {
        CDrawContext context(cr, frameSize_);
        for (const auto& r : rects)
        {
            context.saveGlobalState();
            context.setClipRect(r);
            // Start from transparent so translucent views do not accumulate.
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
            callback_.platformDrawRect(&context, r);
            context.restoreGlobalState();
        }
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
    return true;
}

void OffscreenFrame::renderAll()
{
    invalidRect(frameSize_);
    render();
}

CColor OffscreenFrame::getPixel(int x, int y) const
{
    if (!surface_ || x < 0 || y < 0 || x >= cairo_image_surface_get_width(surface_) ||
        y >= cairo_image_surface_get_height(surface_))
        return kTransparentCColor;
    auto* data = cairo_image_surface_get_data(surface_);
    auto stride = cairo_image_surface_get_stride(surface_);
    uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    auto a = static_cast<uint8_t>(pixel >> 24);
    auto unpremultiply = [a](uint32_t c) -> uint8_t
    { return a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (c * 255 + a / 2) / a)); };
    return CColor(unpremultiply((pixel >> 16) & 0xff), unpremultiply((pixel >> 8) & 0xff),
                  unpremultiply(pixel & 0xff), a);
}

bool OffscreenFrame::savePNG(const std::string& path) const
{
    return surface_ && cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

std::shared_ptr<IPlatformBackend> createOffscreenBackend()
{
    return std::make_shared<OffscreenBackend>();
}

OffscreenFrame* getOffscreenFrame(CFrame* frame)
{
    return frame ? dynamic_cast<OffscreenFrame*>(frame->getPlatformFrame()) : nullptr;
}

bool renderTemplateToPNG(const std::string& uidescPath, const std::string& templateName,
                         const std::string& pngPath, std::string* error)
{
    auto fail = [&](const std::string& why)
    {
        if (error)
            *error = why;
        return false;
    };
    auto description = makeOwned<UIDescription>(uidescPath);
    if (!description->parse())
        return fail(description->getLastError());
    auto* view = description->createView(templateName.c_str(), nullptr);
    if (!view)
        return fail("no template named '" + templateName + "'");
    CRect size(view->getViewSize());
    auto* frame = new CFrame(CRect(0, 0, size.getWidth(), size.getHeight()), nullptr);
    view->setViewSize(CRect(0, 0, size.getWidth(), size.getHeight()));
    frame->setTransparency(true);
    frame->addView(view);
    auto previous = getPlatformBackend();
    setPlatformBackend(createOffscreenBackend());
    bool opened = frame->open(nullptr, kPlatformTypeOffscreen);
    setPlatformBackend(previous);
    if (!opened)
    {
        frame->forget();
        return fail("cannot open an offscreen frame");
    }
    auto* offscreen = getOffscreenFrame(frame);
    offscreen->renderAll();
    bool saved = offscreen->savePNG(pngPath);
    frame->close();
    return saved ? true : fail("cannot write '" + pngPath + "'");
}

} // namespace VSTGUI

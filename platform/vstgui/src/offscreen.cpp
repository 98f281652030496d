/*
 * Provides a platform backend whose frames draw into an in-memory image instead of a window, plus
 * a helper that renders a UI description template to a PNG file. OffscreenFrame keeps a list of
 * invalid areas in frame coordinates. invalidRect merges new areas into that list, and render
 * clears each area and asks the frame callback to draw it. Size and scale changes replace the
 * image only when a new one can be created, and then mark the whole frame invalid.
 */
#include "vstgui/offscreen.h"

#include "vstgui/cdrawcontext.h"
#include "vstgui/cframe.h"
#include "vstgui/uidescription.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI
{

namespace
{

class OffscreenBackend : public IPlatformBackend
{
public:
    // Any non-null platform type is accepted, and no run loop is needed.
    bool isPlatformTypeSupported(const char* type) const override { return type != nullptr; }
    bool needsRunLoop() const override { return false; }
    std::unique_ptr<IPlatformFrame> createFrame(IPlatformFrameCallback& callback, const CRect& size, void*,
                                                const char*, const PlatformFrameConfig& config) override
    {
        auto frame = std::make_unique<OffscreenFrame>(callback, size, config.scaleFactor);
        // A frame whose image could not be created is not returned; the caller gets null instead.
        if (!frame->getImage())
            return nullptr;
        return frame;
    }
};

double validScale(double factor)
{
    // Scales outside 0.25 to 8, as well as NaN and infinity, fall back to 1.
    return std::isfinite(factor) && factor >= 0.25 && factor <= 8 ? factor : 1.0;
}

// Device pixels of a frame size; never empty.
int devicePixels(CCoord length, double scale)
{
    // A small tolerance keeps 520 x 1.5 = 780 from becoming 781 through rounding noise.
    return std::max(1, static_cast<int>(std::ceil(length * scale - 1e-6)));
}

std::unique_ptr<IPlatformOffscreen> makeImage(const CRect& size, double scale)
{
    // Each side is rounded up to whole device pixels; for example, 101 at scale 1.5 gives 151.5,
    // which becomes 152.
    return getPlatformGraphics().createOffscreen(devicePixels(size.getWidth(), scale),
                                                 devicePixels(size.getHeight(), scale), scale);
}

} // namespace

// Only the width and height of size are kept, so the frame's origin is always 0,0. image_ stays
// null if the image cannot be created.
OffscreenFrame::OffscreenFrame(IPlatformFrameCallback& frameCallback, const CRect& size, double scaleFactor)
    : callback_(frameCallback), frameSize_(0, 0, size.getWidth(), size.getHeight()),
      scale_(validScale(scaleFactor))
{
    image_ = makeImage(frameSize_, scale_);
}

OffscreenFrame::~OffscreenFrame() noexcept = default;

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
    // If the new image cannot be created, the old image and size are kept and false is returned.
    auto image = makeImage(newSize, scale_);
    if (!image)
        return false;
    image_ = std::move(image);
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
    auto image = makeImage(frameSize_, factor);
    if (!image)
        return false;
    image_ = std::move(image);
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
    // For example, at scale 1.5 a left edge of 10.5 is 15.75 device pixels, floored to 15, which
    // is 10 in frame units.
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
            // After each merge the scan starts over, because the grown union may now overlap areas
            // that were already checked.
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
    if (!image_ || invalidRects_.empty())
        return false;
    // The list is taken before drawing, so areas invalidated during drawing are kept for the next
    // render.
    auto rects = std::move(invalidRects_);
    invalidRects_.clear();
    auto context = image_->createDrawContext();
    if (!context)
        return false;
    for (const auto& r : rects)
    {
        context->saveGlobalState();
        context->setClipRect(r);
        // Start from transparent so translucent views do not accumulate.
        context->clearRect(r);
        callback_.platformDrawRect(context.get(), r);
        context->restoreGlobalState();
    }
    return true;
}

void OffscreenFrame::renderAll()
{
    // Invalidates the whole frame so that the following render redraws every pixel.
    invalidRect(frameSize_);
    render();
}

CColor OffscreenFrame::getPixel(int x, int y) const
{
    return image_ ? image_->getPixel(x, y) : kTransparentCColor;
}

bool OffscreenFrame::savePNG(const std::string& path) const
{
    return image_ && image_->savePNG(path);
}

std::shared_ptr<IPlatformBackend> createOffscreenBackend()
{
    return std::make_shared<OffscreenBackend>();
}

OffscreenFrame* getOffscreenFrame(CFrame* frame)
{
    return frame ? dynamic_cast<OffscreenFrame*>(frame->getPlatformFrame()) : nullptr;
}

// Returns false and, when error is non-null, writes the reason to it.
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
    // The view is moved to 0,0 so it fills a frame of exactly its own size, and the frame is made
    // transparent so that uncovered pixels stay clear.
    view->setViewSize(CRect(0, 0, size.getWidth(), size.getHeight()));
    frame->setTransparency(true);
    frame->addView(view);
    // The offscreen backend is installed only around open, and the previous backend is restored
    // right after.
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

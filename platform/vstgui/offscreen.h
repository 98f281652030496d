#pragma once

#include "vstgui/ccolor.h"
#include "vstgui/graphics.h"
#include "vstgui/platform.h"

#include <string>
#include <vector>

namespace VSTGUI
{

class CFrame;

// A platform frame that paints into an image of the graphics backend (graphics.h) instead of a window. It
// accepts every platform type (the parent handle is ignored), so an editor attached by a host or a test draws
// into the image. Painting is explicit: render() paints what was invalidated since the last render. With a
// scale factor F the image has F times the frame's size in pixels (a device scale), so text, paths and
// high-resolution bitmaps are drawn at full resolution; sizes and areas stay in frame units and invalid areas
// are widened to whole device pixels. Thread-safe: no (UI thread). Realtime-safe: no.
class OffscreenFrame : public IPlatformFrame
{
public:
    OffscreenFrame(IPlatformFrameCallback& callback, const CRect& size, double scaleFactor = 1.0);
    ~OffscreenFrame() noexcept override;

    bool getSize(CRect& size) const override;
    bool setSize(const CRect& size) override;
    void invalidRect(const CRect& rect) override;
    void* getPlatformRepresentation() const override { return getNativeImage(); }
    const char* getPlatformType() const override { return kPlatformTypeOffscreen; }
    bool setScaleFactor(double factor) override;
    double getScaleFactor() const override { return scale_; }

    // Paints the invalid areas (everything on the first call); returns false if nothing was invalid.
    bool render();
    // Marks everything invalid and paints.
    void renderAll();
    // The areas invalidated since the last render, merged where they overlap.
    const std::vector<CRect>& getInvalidRects() const noexcept { return invalidRects_; }
    // The backend's image (IPlatformOffscreen::getNativeImage), null if it could not be made.
    void* getNativeImage() const { return image_ ? image_->getNativeImage() : nullptr; }
    IPlatformOffscreen* getImage() const noexcept { return image_.get(); }
    // The image's size in device pixels.
    int getPixelWidth() const { return image_ ? image_->getPixelWidth() : 0; }
    int getPixelHeight() const { return image_ ? image_->getPixelHeight() : 0; }
    // The un-premultiplied colour of one device pixel (transparent outside the image).
    CColor getPixel(int x, int y) const;
    bool savePNG(const std::string& path) const;

private:
    IPlatformFrameCallback& callback_;
    std::unique_ptr<IPlatformOffscreen> image_;
    CRect frameSize_;
    double scale_{1.0};
    std::vector<CRect> invalidRects_;
};

// The offscreen backend (the default backend of platform.h).
std::shared_ptr<IPlatformBackend> createOffscreenBackend();

// The offscreen platform frame of an open frame, or null if it uses another backend.
OffscreenFrame* getOffscreenFrame(CFrame* frame);

// Builds `templateName` from a description file, renders it offscreen and writes a PNG. On failure
// returns false and sets `error`. Realtime-safe: no.
bool renderTemplateToPNG(const std::string& uidescPath, const std::string& templateName,
                         const std::string& pngPath, std::string* error = nullptr);

} // namespace VSTGUI

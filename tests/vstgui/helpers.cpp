/*
 * Helpers shared by the VSTGUI tests: a control listener that logs callbacks as strings, scope
 * objects that install a manual run loop or create a temporary folder and undo it on destruction,
 * and a wrapper that opens a transparent offscreen frame on construction and closes it on
 * destruction. The wrapper sends synthetic mouse and key input straight to the frame's platform
 * handlers, so tests drive the view tree without a window. The PNG, file and colour functions let
 * rendering tests create bitmap inputs and check the pixels that come out.
 */
#include "helpers.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace VSTGUI::test
{

void Recorder::valueChanged(CControl* control)
{
    std::ostringstream s;
    // The value goes through default stream formatting, so 0.5 logs as "VC(0.5)" and 1.0 as
    // "VC(1)".
    s << "VC(" << control->getValue() << ")";
    log.push_back(s.str());
}

std::string Recorder::joined() const
{
    std::string out;
    for (const auto& entry : log)
        out += (out.empty() ? "" : " ") + entry;
    return out;
}

// The member initialisers capture the current run loop before the body replaces it, so the
// destructor can put it back.
RunLoopScope::RunLoopScope() : manual(std::make_shared<ManualRunLoop>()), previous(RunLoop::get())
{
    RunLoop::set(manual);
}

RunLoopScope::~RunLoopScope()
{
    RunLoop::set(previous);
}

OpenFrame::OpenFrame(CCoord width, CCoord height, VSTGUIEditorInterface* editor)
    : frame(new CFrame(CRect(0, 0, width, height), editor))
{
    // The offscreen backend is installed before open, which asks for the offscreen platform type;
    // a failed open is a non-fatal test failure, so the test goes on.
    setPlatformBackend(createOffscreenBackend());
    frame->setTransparency(true);
    EXPECT_TRUE(frame->open(nullptr, kPlatformTypeOffscreen));
}

OpenFrame::~OpenFrame()
{
    frame->close();
}

CMouseEventResult OpenFrame::down(CCoord x, CCoord y, int32_t buttons)
{
    CPoint p(x, y);
    return frame->platformOnMouseDown(p, buttons);
}

CMouseEventResult OpenFrame::move(CCoord x, CCoord y, int32_t buttons)
{
    CPoint p(x, y);
    return frame->platformOnMouseMoved(p, buttons);
}

CMouseEventResult OpenFrame::up(CCoord x, CCoord y, int32_t buttons)
{
    CPoint p(x, y);
    return frame->platformOnMouseUp(p, buttons);
}

void OpenFrame::click(CCoord x, CCoord y, int32_t buttons)
{
    // A click is a press and a release at the same point with no move in between; both results are
    // discarded.
    down(x, y, buttons);
    up(x, y, buttons);
}

bool OpenFrame::key(uint8_t virt, bool isDown)
{
    VstKeyCode code;
    code.virt = virt;
    // Only the virtual-key field is filled in; isDown chooses the key-down or key-up handler, and
    // its result is passed through.
    return isDown ? frame->platformOnKeyDown(code) : frame->platformOnKeyUp(code);
}

TempDir::TempDir()
{
    std::random_device rd;
    // Two random numbers are joined into the folder name, giving for example
    // vstgui-test-12345678987654321 under the system temp path.
    dir = std::filesystem::temp_directory_path() /
          ("vstgui-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir);
}

TempDir::~TempDir()
{
    // The error_code overload is used so that a failed removal does not throw from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

void writeBandsPNG(const std::string& path, int width, int bandHeight, const std::vector<CColor>& bands)
{
    // The image height is bandHeight times the number of bands: two bands of 20 give a 20×40
    // image, with band i covering rows i*bandHeight up to (i+1)*bandHeight.
    auto* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, bandHeight * static_cast<int>(bands.size()));
    auto* cr = cairo_create(surface);
    for (size_t i = 0; i < bands.size(); ++i)
    {
        const auto& c = bands[i];
        cairo_set_source_rgba(cr, c.normRed(), c.normGreen(), c.normBlue(), c.normAlpha());
        cairo_rectangle(cr, 0, static_cast<double>(i) * bandHeight, width, bandHeight);
        cairo_fill(cr);
    }
    cairo_destroy(cr);
    // ASSERT_EQ ends this helper on failure; the calling test keeps running unless it checks for a
    // fatal failure.
    ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(surface);
}

std::string readFile(const std::string& path)
{
    // Binary mode keeps the bytes unchanged; a file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool near(const CColor& a, const CColor& b, int tolerance)
{
    // The channels are widened to int before subtracting, so the difference cannot wrap: 0x10 and
    // 0x13 differ by 3, which passes the default tolerance.
    auto d = [&](uint8_t x, uint8_t y) { return std::abs(int(x) - int(y)) <= tolerance; };
    return d(a.red, b.red) && d(a.green, b.green) && d(a.blue, b.blue) && d(a.alpha, b.alpha);
}

bool anyPixelNear(const OffscreenFrame& frame, const CRect& rect, const CColor& color, int tolerance)
{
    for (int y = static_cast<int>(rect.top); y < static_cast<int>(rect.bottom); ++y)
        for (int x = static_cast<int>(rect.left); x < static_cast<int>(rect.right); ++x)
        {
            auto p = frame.getPixel(x, y);
            // Only nearly opaque pixels (alpha above 200) count, and their alpha is not compared;
            // the rect is cut to whole pixels, with right and bottom excluded.
            if (p.alpha > 200 && std::abs(p.red - color.red) <= tolerance &&
                std::abs(p.green - color.green) <= tolerance && std::abs(p.blue - color.blue) <= tolerance)
                return true;
        }
    return false;
}

} // namespace VSTGUI::test

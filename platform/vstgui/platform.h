#pragma once

#include "vstgui/cbuttonstate.h"
#include "vstgui/crect.h"
#include "vstgui/runloop.h"

#include "pluginterfaces/gui/iplugview.h"

#include <memory>

namespace VSTGUI
{

class CDrawContext;

// The platform seam. A backend creates platform frames; a platform frame owns the native window (or an
// offscreen image), reports input to its IPlatformFrameCallback (the CFrame) and paints invalidated areas
// later, by calling platformDrawRect. Backends: offscreen (offscreen.h), X11 (x11.h), Win32 (win32.h) and
// the automatic one choosing between offscreen and the system's window (the default); others plug in with
// setPlatformBackend. What a frame draws with is the graphics seam of graphics.h.

// The host window type on Linux; the same constant as the VST 3 SDK's, so both namespaces can be used.
using Steinberg::kPlatformTypeX11EmbedWindowID;
// The host window type on Windows.
using Steinberg::kPlatformTypeHWND;
inline constexpr const char* kPlatformTypeOffscreen = "Offscreen";

// Implemented by CFrame. Positions are in frame coordinates.
class IPlatformFrameCallback
{
public:
    virtual ~IPlatformFrameCallback() noexcept = default;
    virtual void platformDrawRect(CDrawContext* context, const CRect& rect) = 0;
    virtual CMouseEventResult platformOnMouseDown(CPoint& where, const CButtonState& buttons) = 0;
    virtual CMouseEventResult platformOnMouseMoved(CPoint& where, const CButtonState& buttons) = 0;
    virtual CMouseEventResult platformOnMouseUp(CPoint& where, const CButtonState& buttons) = 0;
    virtual CMouseEventResult platformOnMouseExited(CPoint& where, const CButtonState& buttons) = 0;
    virtual bool platformOnMouseWheel(const CPoint& where, float distance, const CButtonState& buttons) = 0;
    virtual bool platformOnKeyDown(VstKeyCode& key) = 0;
    virtual bool platformOnKeyUp(VstKeyCode& key) = 0;
    virtual void platformOnActivate(bool state) = 0;
    // The window moved to a display with another scale (device pixels per unit).
    virtual void platformOnScaleFactorChanged(double factor) { (void)factor; }
};

// One native frame. Destroying it closes the window and unregisters every run-loop handler it holds.
class IPlatformFrame
{
public:
    virtual ~IPlatformFrame() noexcept = default;
    virtual bool getSize(CRect& size) const = 0;
    // Resizes the native window or image.
    virtual bool setSize(const CRect& size) = 0;
    // Marks an area (frame coordinates) for painting; painting happens later, never inside this call.
    virtual void invalidRect(const CRect& rect) = 0;
    // The native handle (X11 window id as void*, an HWND, or the offscreen image).
    virtual void* getPlatformRepresentation() const = 0;
    virtual const char* getPlatformType() const = 0;
    // Device pixels per frame unit (a HiDPI display's content scale). Sizes and positions stay in frame
    // units; the native window or image grows by the factor and everything is drawn at its resolution.
    virtual bool setScaleFactor(double factor)
    {
        (void)factor;
        return false;
    }
    virtual double getScaleFactor() const { return 1.0; }
};

struct PlatformFrameConfig
{
    // The loop for the frame's own timers and fds (for X11: the host's loop); may be null offscreen.
    std::shared_ptr<IRunLoop> runLoop;
    // Device pixels per frame unit at opening (see IPlatformFrame::setScaleFactor).
    double scaleFactor{1.0};
};

class IPlatformBackend
{
public:
    virtual ~IPlatformBackend() noexcept = default;
    virtual bool isPlatformTypeSupported(const char* type) const = 0;
    // True when frames cannot work without a run loop (a window backend); attaching then fails cleanly.
    virtual bool needsRunLoop() const = 0;
    // Returns null on failure (e.g. no display). `type` is one the backend supports.
    virtual std::unique_ptr<IPlatformFrame> createFrame(IPlatformFrameCallback& callback, const CRect& size,
                                                        void* parent, const char* type,
                                                        const PlatformFrameConfig& config) = 0;
};

// The system's default backend: a native child window when the parent is a real window (the host case:
// X11 on Linux, see x11.h; Win32 on Windows, see win32.h), an offscreen frame otherwise (tools, tests
// without a window).
std::shared_ptr<IPlatformBackend> createAutomaticBackend();

// The backend used by CFrame::open. Initially the automatic backend of x11.h (X11 inside a real parent
// window, offscreen otherwise); null restores it.
// Thread-safe: no (UI thread). Realtime-safe: no.
std::shared_ptr<IPlatformBackend> getPlatformBackend();
void setPlatformBackend(std::shared_ptr<IPlatformBackend> backend);

} // namespace VSTGUI

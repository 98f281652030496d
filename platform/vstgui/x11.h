#pragma once

#include "vstgui/platform.h"

#include <memory>

namespace VSTGUI
{

// The X11 backend (xcb + cairo): a child window inside the host's window (the parent handle is the X11
// window id as a void*), embedded with _XEMBED_INFO (version 1, mapped) and mapped by itself. One xcb
// connection is shared by all frames of the process; its file descriptor is watched through the frame's run
// loop (PlatformFrameConfig::runLoop, required). Drawing goes to an offscreen image; invalidated areas are
// painted and copied to the window by a 16 ms run-loop timer. Buttons 4 to 7 are the wheel, a second press
// within 250 ms and 5 px is a double click, a consumed press takes the input focus, XEMBED activation and
// focus messages set the frame's active state, and X errors (e.g. a parent already destroyed) are ignored.
// Destroying a frame destroys its window and unregisters its handlers at once.
// Thread-safe: no (UI thread). Realtime-safe: no.
std::shared_ptr<IPlatformBackend> createX11Backend();

} // namespace VSTGUI

#pragma once

#include "vstgui/platform.h"
#include "vstgui/runloop.h"

#include <memory>

namespace VSTGUI
{

// The Win32 backend: a child window (WS_CHILD) inside the host's window (the parent handle is an HWND),
// painted with Direct2D through a DC render target on WM_PAINT, only where it was invalidated. Mouse
// presses capture the pointer and take the keyboard focus; WM_CHAR gives characters, WM_KEYDOWN the
// named keys; WM_DPICHANGED (and its child-window form) reports the window's new display scale to the
// frame. The render target is released before the window is destroyed. Needs no run loop of its own.
// Thread-safe: no (UI thread). Realtime-safe: no.
std::shared_ptr<IPlatformBackend> createWin32Backend();

// A run loop for the UI thread without a host loop: timers are SetTimer timers on a message-only window,
// which exists only while a timer is registered (so an idle editor has neither timers nor the window).
// File descriptors are not supported (registerEventHandler returns false).
std::shared_ptr<IRunLoop> createWin32RunLoop();

} // namespace VSTGUI

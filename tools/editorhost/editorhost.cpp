/*
 * Hosts a plug-in editor in a top-level X11 window while the plug-in processes audio on a thread
 * of its own. create() connects to X, watches the connection's descriptor in the PollRunLoop,
 * loads and starts the plug-in, and then starts audioLoop. openEditor() creates the view, a window
 * of the view's size and a Frame, and attaches them. run() drives PollRunLoop::runUntil, whose
 * poll() wakes for X events, the editor's registered descriptors and its timers. X events go to
 * drainX, which stops the loop on a delete request or a destroy. Frame::resizeView feeds size
 * requests back through resizeWindow, and screenshots, pixel reads and XTest clicks all use the
 * same connection.
 */
#include "editorhost/editorhost.h"

#include <cairo.h>
#include <poll.h>
#include <time.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace Steinberg;

namespace Tandrel::EditorHost
{

using Clock = std::chrono::steady_clock;

// Reads CLOCK_THREAD_CPUTIME_ID, so only the calling thread's CPU time counts. Seconds and
// nanoseconds are folded into one millisecond value, e.g. 2 s and 500000 ns give 2000.5 ms.
double threadCpuMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// ---------------------------------------------------------------------------------------------
// Run loop

PollRunLoop::~PollRunLoop()
{
    // A well-behaved editor unregisters everything in removed(); drop what is left.
    for (auto& h : handlers)
        h.handler->release();
    // Each entry still registered holds the one reference taken when it was registered, so each
    // entry gets exactly one release here.
    for (auto& t : timers)
        t.handler->release();
}

// Answers only IRunLoop and FUnknown. Reference counting on this object does nothing (addRef and
// release return 1), so its lifetime is that of its owner.
tresult PLUGIN_API PollRunLoop::queryInterface(const TUID queried, void** obj)
{
    if (FUnknownPrivate::iidEqual(queried, Linux::IRunLoop::iid) ||
        FUnknownPrivate::iidEqual(queried, FUnknown::iid))
    {
        *obj = static_cast<Linux::IRunLoop*>(this);
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

tresult PLUGIN_API PollRunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    // A negative descriptor can't be polled, so it is refused. The same handler may be registered
    // more than once, and each registration gets its own entry and reference.
    if (!handler || fd < 0)
        return kInvalidArgument;
    handler->addRef();
    handlers.push_back({handler, fd});
    return kResultTrue;
}

tresult PLUGIN_API PollRunLoop::unregisterEventHandler(Linux::IEventHandler* handler)
{
    // Removes only the first entry for this handler and drops the reference that
    // registerEventHandler took; an unknown handler gives kResultFalse.
    auto it = std::find_if(handlers.begin(), handlers.end(),
                           [handler](const Handler& h) { return h.handler == handler; });
    if (it == handlers.end())
        return kResultFalse;
    handlers.erase(it);
    handler->release();
    return kResultTrue;
}

tresult PLUGIN_API PollRunLoop::registerTimer(Linux::ITimerHandler* handler,
                                              Linux::TimerInterval milliseconds)
{
    // A zero interval could never move `due` past now in runUntil's catch-up loop, so it is
    // refused.
    if (!handler || milliseconds == 0)
        return kInvalidArgument;
    handler->addRef();
    const auto interval = std::chrono::milliseconds(milliseconds);
    // The first tick comes one full interval from now, not at once.
    timers.push_back({handler, interval, Clock::now() + interval});
    return kResultTrue;
}

tresult PLUGIN_API PollRunLoop::unregisterTimer(Linux::ITimerHandler* handler)
{
    auto it = std::find_if(timers.begin(), timers.end(),
                           [handler](const Timer& t) { return t.handler == handler; });
    if (it == timers.end())
        return kResultFalse;
    timers.erase(it);
    handler->release();
    return kResultTrue;
}

void PollRunLoop::watch(int fd, std::function<void()> callback)
{
    // Watches hold no reference and take no ownership of the descriptor.
    watches.push_back({fd, std::move(callback)});
}

void PollRunLoop::unwatch(int fd)
{
    // Removes every watch on this descriptor, not just the first.
    watches.erase(std::remove_if(watches.begin(), watches.end(), [fd](const Watch& w) { return w.fd == fd; }),
                  watches.end());
}

uint64_t PollRunLoop::runUntil(Clock::time_point deadline)
{
    // Counts each return from poll(), whether it was woken by a descriptor, by a timer falling due
    // or by the deadline.
    uint64_t wakeups = 0;
    // stop() only sets this flag, so a stop left over from an earlier call is cleared here. A stop
    // made during this call ends it only after the current pass has finished its dispatch and its
    // timers.
    stopped = false;
    std::vector<pollfd> fds;
    while (!stopped)
    {
        auto now = Clock::now();
        if (now >= deadline)
            break;
        // Sleep no longer than the earliest timer or the deadline, e.g. a timer due in 16 ms with
        // a deadline 1 s away gives a 16 ms wait.
        auto wake = deadline;
        for (const auto& t : timers)
            wake = std::min(wake, t.due);
        // The set is rebuilt on every pass, because callbacks can add or remove descriptors
        // between passes; watches come before handlers.
        fds.clear();
        for (const auto& w : watches)
            fds.push_back({w.fd, POLLIN, 0});
        for (const auto& h : handlers)
            fds.push_back({h.fd, POLLIN, 0});
        // Round up so a timer is never polled for early and spun on.
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
        // When the wake time has already passed, the count is negative; it is clamped to 0 so that
        // poll() returns at once instead of blocking.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(0, waitMs)));
        ++wakeups;
        if (ready > 0)
        {
            for (const auto& p : fds)
            {
                // POLLHUP and POLLERR are reported even though only POLLIN was asked for, so they
                // are dispatched too and the owner sees a closed or failed descriptor.
                if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                // Callbacks may (un)register: look each one up again before calling it.
                auto w = std::find_if(watches.begin(), watches.end(),
                                      [&](const Watch& x) { return x.fd == p.fd; });
                if (w != watches.end())
                {
                    // The callback is copied before the call so that it stays alive even if it
                    // unwatches its own descriptor and the vector entry is erased.
                    auto callback = w->callback;
                    callback();
                    continue;
                }
                // Only the first handler registered for this descriptor is called.
                for (size_t i = 0; i < handlers.size(); ++i)
                {
                    if (handlers[i].fd != p.fd)
                        continue;
                    auto* handler = handlers[i].handler;
                    // The extra reference keeps the handler alive if onFDIsSet unregisters it,
                    // which drops the loop's own reference.
                    handler->addRef();
                    handler->onFDIsSet(p.fd);
                    handler->release();
                    break;
                }
            }
        }
        now = Clock::now();
        // Due handlers are collected first and called afterwards, so a timer callback that
        // registers or unregisters timers can't disturb the walk over the vector.
        std::vector<Linux::ITimerHandler*> due;
        for (auto& t : timers)
        {
            if (t.due <= now)
            {
                due.push_back(t.handler);
                // Skip missed ticks instead of firing them in a burst.
                while (t.due <= now)
                    t.due += t.interval;
            }
        }
        for (auto* handler : due)
        {
            // A handler that an earlier callback in this same batch unregistered is skipped.
            auto still = std::find_if(timers.begin(), timers.end(),
                                      [handler](const Timer& t) { return t.handler == handler; });
            if (still == timers.end())
                continue;
            handler->addRef();
            handler->onTimer();
            handler->release();
        }
    }
    return wakeups;
}

// ---------------------------------------------------------------------------------------------
// The editor's IPlugFrame: resizes the window and hands out the run loop.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EditorHost::Frame : public IPlugFrame
{
public:
    // The frame refers back to its host. The host owns it through `frame` and destroys it in
    // closeEditor once the view no longer points to it.
    explicit Frame(EditorHost& owner) : host(owner) {}

    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override
    {
        // Null or empty sizes are rejected before the window is touched.
        if (!view || !newSize || newSize->getWidth() <= 0 || newSize->getHeight() <= 0)
            return kInvalidArgument;
        // The view's onSize below may call resizeView again; this flag makes such a nested call
        // return kResultFalse instead of recursing.
        if (resizing)
            return kResultFalse;
        resizing = true;
        // Only the size is kept: 100,50 to 500,350 becomes 0,0 to 400,300. The window is resized
        // before the view is told.
        ViewRect rect(0, 0, newSize->getWidth(), newSize->getHeight());
        host.resizeWindow(rect.getWidth(), rect.getHeight());
        const tresult result = view->onSize(&rect);
        resizing = false;
        // Both kResultOk and kResultTrue count as success, and success is reported as kResultTrue.
        return result == kResultTrue || result == kResultOk ? kResultTrue : kResultFalse;
    }

    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(queried, IPlugFrame::iid) ||
            FUnknownPrivate::iidEqual(queried, FUnknown::iid))
        {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        // The editor finds the host's IRunLoop through the frame. No reference is taken, since the
        // loop's addRef does nothing.
        if (FUnknownPrivate::iidEqual(queried, Linux::IRunLoop::iid))
        {
            *obj = static_cast<Linux::IRunLoop*>(&host.loop);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // Reference counting does nothing here; the frame lives as long as the host keeps it in
    // `frame`.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    EditorHost& host;
    bool resizing = false;
};
#pragma GCC diagnostic pop

// ---------------------------------------------------------------------------------------------
// Host

std::unique_ptr<EditorHost> EditorHost::create(const Options& options, std::string* error)
{
    // Only failures found here go through this; when the bundle or plug-in loaders fail, they have
    // already written their own reason to *error, and it is kept.
    auto fail = [&](const std::string& why)
    {
        if (error)
            *error = why;
        return std::unique_ptr<EditorHost>();
    };
    std::unique_ptr<EditorHost> host(new EditorHost);
    host->options = options;

    // A server that has just lost its last client resets and refuses connections for a moment.
    for (int attempt = 0; attempt < 100 && !host->conn; ++attempt)
    {
        // Up to 100 attempts 20 ms apart, about two seconds in all, before giving up.
        host->conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(host->conn))
        {
            // xcb_connect returns a connection object even when it fails, and that object must
            // still be freed with xcb_disconnect.
            xcb_disconnect(host->conn);
            host->conn = nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (!host->conn)
        return fail("cannot connect to the X display");
    auto* h = host.get();
    // run() drains X events through this watch. The lambda holds a raw pointer to the host, and
    // the destructor unwatches the descriptor before disconnecting.
    host->loop.watch(xcb_get_file_descriptor(host->conn), [h] { h->drainX(); });

    auto bundle = TestHost::Bundle::open(options.bundlePath, error);
    if (!bundle)
        return nullptr;
    TestHost::PluginOptions pluginOptions;
    pluginOptions.recordMessages = false;
    host->plug = TestHost::Plugin::create(bundle, pluginOptions, error);
    if (!host->plug)
        return nullptr;
    // Any result other than kResultOk counts as failure.
    if (host->plug->start(options.sampleRate, options.blockSize) != kResultOk)
        return fail(
            "the plug-in did not start (initialize, connect, setupProcessing, setActive, setProcessing)");

    // audioRunning must be true before the thread starts, or audioLoop's first check would end the
    // thread at once.
    host->audioRunning = true;
    host->audio = std::thread([h] { h->audioLoop(); });
    return host;
}

// The editor is closed while the plug-in and the X connection still exist, the audio thread stops
// before the plug-in is shut down, and the plug-in goes before the display is disconnected.
EditorHost::~EditorHost()
{
    closeEditor();
    // The thread is joinable only if create() got as far as starting it; a host that failed
    // earlier skips this.
    if (audio.joinable())
    {
        audioRunning = false;
        audio.join();
    }
    if (plug)
        plug->shutdown();
    plug.reset();
    if (conn)
    {
        loop.unwatch(xcb_get_file_descriptor(conn));
        xcb_disconnect(conn);
    }
}

// The audio thread: one block per block period, paced by the clock, with a playing transport.
void EditorHost::audioLoop()
{
    // Every block is cleared and then processed with a playing transport whose systemTime is
    // wall-clock nanoseconds.
    TestHost::Transport transport;
    transport.sampleRate = options.sampleRate;
    transport.tempo = options.tempo;
    transport.playing = true;
    TestHost::Block block;
    block.numSamples = options.blockSize;
    // Block period in seconds: 512 samples at 48000 Hz gives about 10.67 ms.
    const auto period = std::chrono::duration<double>(options.blockSize / options.sampleRate);
    auto due = Clock::now();
    while (audioRunning.load())
    {
        block.clear();
        transport.systemTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
        plug->process(block, transport);
        blocks.fetch_add(1);
        // Deadlines advance from the first due time, not from when each block finished, so
        // processing time doesn't add up as drift. After a late block, the following blocks run
        // without sleeping until the schedule has caught up.
        due += std::chrono::duration_cast<Clock::duration>(period);
        std::this_thread::sleep_until(due);
    }
}

bool EditorHost::openEditor(double scale)
{
    // Only one editor can be open at a time; while a view is open, this fails without changing
    // anything.
    if (view)
        return false;
    auto* controller = plug->controller();
    if (!controller)
        return false;
    view = owned(controller->createView(Vst::ViewType::kEditor));
    if (!view)
        return false;
    // Only X11 embedding is offered, so a view that doesn't support it is dropped.
    if (view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID) != kResultTrue)
    {
        view = nullptr;
        return false;
    }
    // A non-positive argument falls back to options.scale; when that is also 0, the factor is left
    // to the editor.
    if (scale <= 0)
        scale = options.scale;
    if (scale > 0)
    {
        FUnknownPtr<IPlugViewContentScaleSupport> scaling(view);
        if (scaling)
            scaling->setContentScaleFactor(static_cast<IPlugViewContentScaleSupport::ScaleFactor>(scale));
    }
    ViewRect size;
    // The scale factor is set before getSize, so the reported size already reflects it, and the
    // window takes that size.
    if (view->getSize(&size) != kResultOk || size.getWidth() <= 0 || size.getHeight() <= 0)
    {
        view = nullptr;
        return false;
    }
    width = size.getWidth();
    height = size.getHeight();

    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    window = xcb_generate_id(conn);
    // The values follow the bit order of the mask, back pixel first and then the event mask.
    // STRUCTURE_NOTIFY delivers the DESTROY_NOTIFY that drainX watches for.
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(conn, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char title[] = "Tandrel Bridge";
    // sizeof(title) - 1 leaves out the terminating zero.
    xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof(title) - 1, title);
    // Interns an atom by name and waits for the reply. It returns 0 on failure, and then the
    // delete protocol is not set.
    auto atom = [this](const char* name)
    {
        auto* reply = xcb_intern_atom_reply(
            conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        uint32_t a = reply ? reply->atom : 0;
        std::free(reply);
        return a;
    };
    wmProtocols = atom("WM_PROTOCOLS");
    wmDelete = atom("WM_DELETE_WINDOW");
    // Advertising WM_DELETE_WINDOW makes the window manager send a client message when the window
    // is closed, which drainX turns into closedByUser.
    if (wmProtocols && wmDelete)
        xcb_change_property(conn, XCB_PROP_MODE_REPLACE, window, wmProtocols, XCB_ATOM_ATOM, 32, 1,
                            &wmDelete);
    xcb_map_window(conn, window);
    // Flushing makes the server create and map the window before the editor embeds into it.
    xcb_flush(conn);
    closedByUser = false;

    // The frame is set before attached(), so the editor can already query the run loop and request
    // resizes while it attaches.
    frame = std::make_unique<Frame>(*this);
    view->setFrame(frame.get());
    // The X window id is passed as the parent pointer value, as X11 embedding expects.
    if (view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(window)),
                       kPlatformTypeX11EmbedWindowID) != kResultOk)
    {
        // On failure the frame, the view and the window are undone in turn, so no view or window
        // stays open.
        view->setFrame(nullptr);
        view = nullptr;
        xcb_destroy_window(conn, window);
        xcb_flush(conn);
        window = 0;
        return false;
    }
    return true;
}

void EditorHost::closeEditor(bool destroyWindowFirst)
{
    if (!view)
        return;
    // With destroyWindowFirst, the editor's removed() runs after its parent window is already
    // gone. window is zeroed so that the later destroy is skipped.
    if (destroyWindowFirst && window)
    {
        xcb_destroy_window(conn, window);
        xcb_flush(conn);
        window = 0;
    }
    view->removed();
    view->setFrame(nullptr);
    view = nullptr;
    // The frame is destroyed only after setFrame(nullptr), since until then the view could still
    // call it.
    frame.reset();
    if (window)
    {
        xcb_destroy_window(conn, window);
        xcb_flush(conn);
        window = 0;
    }
    // This drains the events that closing produced, including the window's DESTROY_NOTIFY. window
    // is already 0 by then, so that event does not set closedByUser.
    drainX();
}

uint64_t EditorHost::run(std::chrono::milliseconds duration)
{
    // Only openEditor clears closedByUser, so every later run() returns at once until an editor is
    // opened again.
    if (closedByUser)
        return 0;
    return loop.runUntil(Clock::now() + duration);
}

void EditorHost::resizeWindow(int w, int h)
{
    // The size is stored even when there is no window, so screenshots and readPixel use the latest
    // size.
    width = w;
    height = h;
    if (!window)
        return;
    const uint32_t values[] = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
    xcb_configure_window(conn, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(conn);
}

void EditorHost::drainX()
{
    // Doesn't block: it takes every event already queued and returns when none is left.
    while (auto* event = xcb_poll_for_event(conn))
    {
        // The top bit marks events sent by another client, so it is masked off; type 0 is an X
        // error.
        const uint8_t type = event->response_type & 0x7f;
        if (type == 0)
            ++errors;
        else if (type == XCB_CLIENT_MESSAGE)
        {
            auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (e->window == window && e->type == wmProtocols && e->data.data32[0] == wmDelete)
            {
                closedByUser = true;
                loop.stop();
            }
        }
        else if (type == XCB_DESTROY_NOTIFY)
        {
            auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(event);
            // A destroy that arrives after window was cleared is ignored.
            if (e->window == window && window)
            {
                closedByUser = true;
                loop.stop();
            }
        }
        std::free(event);
    }
}

bool EditorHost::windowOrigin(int& x, int& y)
{
    if (!window)
        return false;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    // Translating the window's 0,0 into root coordinates gives where the window sits on the
    // screen, whatever parent the window manager gave it.
    auto* reply = xcb_translate_coordinates_reply(
        conn, xcb_translate_coordinates(conn, window, screen->root, 0, 0), nullptr);
    if (!reply)
        return false;
    x = reply->dst_x;
    y = reply->dst_y;
    std::free(reply);
    return true;
}

void EditorHost::raiseWindow()
{
    if (!window)
        return;
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(conn, window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    xcb_flush(conn);
}

bool EditorHost::click(int x, int y)
{
    // The server handles the raise before the fake input that follows on this connection.
    raiseWindow();
    int originX = 0, originY = 0;
    if (!windowOrigin(originX, originY))
        return false;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    // Window coordinates become root coordinates for the fake motion, e.g. a window at 100,50
    // clicked at 10,20 moves the pointer to 110,70.
    auto rootX = static_cast<int16_t>(originX + x);
    auto rootY = static_cast<int16_t>(originY + y);
    auto checked = [this](xcb_void_cookie_t cookie)
    {
        auto* err = xcb_request_check(conn, cookie);
        std::free(err);
        // A null result from xcb_request_check means the server accepted the request.
        return err == nullptr;
    };
    // Each step is checked, which also makes sure the server has taken it before the next.
    return checked(xcb_test_fake_input_checked(conn, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root,
                                               rootX, rootY, 0)) &&
           checked(
               xcb_test_fake_input_checked(conn, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0)) &&
           checked(
               xcb_test_fake_input_checked(conn, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
}

namespace
{
// The window's pixels as an RGB24 cairo image; null on failure.
cairo_surface_t* grab(xcb_connection_t* conn, uint32_t window, int width, int height)
{
    xcb_generic_error_t* err = nullptr;
    // ~0u asks for all planes.
    auto* reply =
        xcb_get_image_reply(conn,
                            xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
                            &err);
    std::free(err);
    if (!reply)
        return nullptr;
    auto* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    const auto* data = xcb_get_image_data(reply);
    const int length = xcb_get_image_data_length(reply);
    // Bytes per row are derived from the total length, e.g. 400 rows in 1600000 bytes give 4000
    // bytes per row, which can exceed width*4 when the server pads its rows.
    const int rowBytes = length / std::max(1, height);
    auto* out = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // 24-bit depth comes as 32 bits per pixel (B, G, R, pad), as cairo's RGB24 on little-endian.
    if (reply->depth == 24 && rowBytes >= width * 4)
    {
        // Rows are copied one at a time because the server's row length and cairo's stride may
        // differ.
        for (int y = 0; y < height; ++y)
            std::memcpy(out + y * stride, data + y * rowBytes, static_cast<size_t>(width) * 4);
        cairo_surface_mark_dirty(surface);
    }
    else
    {
        // Any other depth or layout is not converted, and the caller gets null.
        cairo_surface_destroy(surface);
        surface = nullptr;
    }
    std::free(reply);
    return surface;
}
} // namespace

bool EditorHost::saveScreenshot(const std::string& path, std::string* error)
{
    // Without a window there is nothing to read. grab uses the stored size, which resizeWindow
    // keeps current.
    auto* surface = window ? grab(conn, window, width, height) : nullptr;
    if (!surface)
    {
        if (error)
            *error = "cannot read the window's pixels";
        return false;
    }
    const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok && error)
        *error = "cannot write " + path;
    return ok;
}

bool EditorHost::readPixel(int x, int y, uint32_t& rgb)
{
    // Coordinates outside the stored size are refused before any request is sent.
    if (!window || x < 0 || y < 0 || x >= width || y >= height)
        return false;
    xcb_generic_error_t* err = nullptr;
    auto* reply =
        xcb_get_image_reply(conn,
                            xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x),
                                          static_cast<int16_t>(y), 1, 1, ~0u),
                            &err);
    std::free(err);
    if (!reply)
        return false;
    const bool ok = xcb_get_image_data_length(reply) >= 4;
    if (ok)
    {
        const auto* d = xcb_get_image_data(reply);
        // For 24-bit depth the pixel's bytes are B, G, R in memory, so they are reassembled as
        // 0xRRGGBB, e.g. bytes 0x10, 0x20, 0x30 give 0x302010.
        rgb = (static_cast<uint32_t>(d[2]) << 16) | (static_cast<uint32_t>(d[1]) << 8) | d[0];
    }
    std::free(reply);
    return ok;
}

} // namespace Tandrel::EditorHost

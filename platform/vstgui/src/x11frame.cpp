/*
 * Embeds an editor into an X11 parent window through XEMBED, using xcb for the window and its
 * events and cairo to copy an offscreen renderer's image onto it. One X11Connection is shared by
 * all live frames; each X11Frame makes a child window, registers the connection's descriptor with
 * the host run loop, and the connection's drain() hands every pending event to the frame whose
 * window it names. Drawing is deferred: invalidations collect in the OffscreenFrame, and a paint
 * timer, registered only while areas are invalid, renders and copies just those areas. X11Backend
 * needs a run loop and an existing parent window, while AutomaticBackend uses X11 when the parent
 * is a real window and the offscreen backend otherwise.
 */
#include "vstgui/x11.h"

#include "vstgui/offscreen.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace VSTGUI
{

namespace
{

// At most one paint pass per 16 ms, roughly 62 per second (1000 / 16 = 62.5).
constexpr uint32_t kPaintIntervalMs = 16;
// Two presses of the same button count as a double click within 250 ms and within 5 pixels on each
// axis, measured in window pixels before scaling.
constexpr uint32_t kDoubleClickMs = 250;
constexpr int kDoubleClickDistance = 5;

// XEMBED message codes.
constexpr uint32_t kXEmbedWindowActivate = 1;
constexpr uint32_t kXEmbedWindowDeactivate = 2;
constexpr uint32_t kXEmbedFocusIn = 4;
constexpr uint32_t kXEmbedFocusOut = 5;
// Not a message code: a flag in the second word of the _XEMBED_INFO property, after the version
// word.
constexpr uint32_t kXEmbedMapped = 1;

class X11Frame;

// One connection to the X server for every frame of the process.
class X11Connection
{
public:
    // The weak_ptr keeps the connection alive only while some frame holds it, so destroying the
    // last frame disconnects and the next call connects again. A failed connection is returned as
    // null and never cached, so every later call retries.
    static std::shared_ptr<X11Connection> get()
    {
        static std::weak_ptr<X11Connection> shared;
        if (auto existing = shared.lock())
            return existing;
        auto created = std::shared_ptr<X11Connection>(new X11Connection);
        if (!created->conn)
            return nullptr;
        shared = created;
        return created;
    }

    ~X11Connection()
    {
        // cairo keeps per-connection data keyed by the connection's address; a later connection
        // at the same address would find it stale. Finish it before disconnecting.
        if (device)
        {
            cairo_device_finish(device);
            cairo_device_destroy(device);
        }
        if (conn)
            xcb_disconnect(conn);
    }

    // Remembers cairo's device of this connection (from the first surface made on it).
    void adoptDevice(cairo_surface_t* surface)
    {
        if (!device && surface)
            if (auto* d = cairo_surface_get_device(surface))
                device = cairo_device_reference(d);
    }
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // A null reply from the attributes request is taken to mean the id names no window; this costs
    // one round trip to the server.
    bool windowExists(xcb_window_t window)
    {
        auto* reply = xcb_get_window_attributes_reply(conn, xcb_get_window_attributes(conn, window), nullptr);
        bool exists = reply != nullptr;
        std::free(reply);
        return exists;
    }

    // only_if_exists is 0, so the server creates the atom when it is missing; a failed request
    // yields XCB_ATOM_NONE.
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(
            conn, xcb_intern_atom(conn, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    // The keysym of a key at the shift level of `state`.
    uint32_t keysym(xcb_keycode_t code, uint16_t state)
    {
        if (keysyms.empty())
        {
            const auto* setup = xcb_get_setup(conn);
            minKeycode = setup->min_keycode;
            auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
            auto* reply = xcb_get_keyboard_mapping_reply(
                conn, xcb_get_keyboard_mapping(conn, setup->min_keycode, count), nullptr);
            if (!reply)
                return 0;
            perKeycode = reply->keysyms_per_keycode;
            auto* syms = xcb_get_keyboard_mapping_keysyms(reply);
            keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(reply));
            std::free(reply);
        }
        if (code < minKeycode || perKeycode == 0)
            return 0;
        size_t base = static_cast<size_t>(code - minKeycode) * perKeycode;
        if (base >= keysyms.size())
            return 0;
        uint32_t shifted = (state & XCB_MOD_MASK_SHIFT) && perKeycode > 1 ? keysyms[base + 1] : 0;
        return shifted ? shifted : keysyms[base];
    }

    // Frames are not owned: each frame adds itself in its constructor and removes itself in its
    // destructor.
    void add(X11Frame* frame) { frames.push_back(frame); }
    void remove(X11Frame* frame)
    {
        frames.erase(std::remove(frames.begin(), frames.end(), frame), frames.end());
    }
    // Reads every pending event and hands each to its frame. Frames may go away meanwhile.
    void drain();

    // Null only on a failed connection, which get() never hands out.
    xcb_connection_t* conn{nullptr};
    xcb_screen_t* screen{nullptr};
    xcb_visualtype_t* visual{nullptr};
    xcb_atom_t xembedInfo{XCB_ATOM_NONE};
    xcb_atom_t xembed{XCB_ATOM_NONE};
    // An owned reference, finished and released in the destructor.
    cairo_device_t* device{nullptr};

private:
    // Connects to the display named by the environment and gets the default screen number, then
    // walks the roots list to that screen and looks up the visualtype of its root visual, which
    // cairo needs to make surfaces. Any failure disconnects and leaves conn null.
    X11Connection()
    {
        int screenNumber = 0;
        conn = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(conn))
        {
            // xcb_connect returns a connection object even when it fails, and that object still
            // has to be disconnected.
            xcb_disconnect(conn);
            conn = nullptr;
            return;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        screen = it.data;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == screen->root_visual)
                {
                    visual = v.data;
                    break;
                }
        if (!screen || !visual)
        {
            xcb_disconnect(conn);
            conn = nullptr;
            return;
        }
        xembedInfo = atom("_XEMBED_INFO");
        xembed = atom("_XEMBED");
    }

    std::vector<X11Frame*> frames;
    std::vector<xcb_keysym_t> keysyms;
    xcb_keycode_t minKeycode{0};
    uint8_t perKeycode{0};
};

// Turns X modifier bits into frame flags; Mod1 is taken as Alt and Mod4 as the kApple flag.
int32_t modifiersOf(uint16_t state)
{
    int32_t m = 0;
    if (state & XCB_MOD_MASK_SHIFT)
        m |= kShift;
    if (state & XCB_MOD_MASK_CONTROL)
        m |= kControl;
    if (state & XCB_MOD_MASK_1)
        m |= kAlt;
    if (state & XCB_MOD_MASK_4)
        m |= kApple;
    return m;
}

// Buttons held during a motion or crossing event, read from the state mask because such events
// carry no button number, plus the modifiers.
int32_t buttonsOf(uint16_t state)
{
    int32_t b = 0;
    if (state & XCB_BUTTON_MASK_1)
        b |= kLButton;
    if (state & XCB_BUTTON_MASK_2)
        b |= kMButton;
    if (state & XCB_BUTTON_MASK_3)
        b |= kRButton;
    return b | modifiersOf(state);
}

// Only buttons 1 to 3 map to a flag; wheel buttons 4 to 7 and any extra buttons give 0.
int32_t buttonOf(xcb_button_t detail)
{
    switch (detail)
    {
    case 1:
        return kLButton;
    case 2:
        return kMButton;
    case 3:
        return kRButton;
    default:
        return 0;
    }
}

// Modifiers are set in the key-code form separately from the frame flags. Named keysyms become
// virtual keys, space sets both fields, and printable ASCII and Latin-1 keysyms pass through as
// characters. Keysyms from 0x01000000 to 0x0110ffff carry a code point offset by 0x01000000, so
// 0x010020AC yields 0x20AC. Unmatched keysyms set neither field, and handle() then drops the key.
VstKeyCode keyCodeOf(uint32_t keysym, uint16_t state)
{
    VstKeyCode key;
    if (state & XCB_MOD_MASK_SHIFT)
        key.modifier |= MODIFIER_SHIFT;
    if (state & XCB_MOD_MASK_CONTROL)
        key.modifier |= MODIFIER_CONTROL;
    if (state & XCB_MOD_MASK_1)
        key.modifier |= MODIFIER_ALTERNATE;
    if (state & XCB_MOD_MASK_4)
        key.modifier |= MODIFIER_COMMAND;
    switch (keysym)
    {
    case 0xff08:
        key.virt = VKEY_BACK;
        break;
    case 0xff09:
        key.virt = VKEY_TAB;
        break;
    case 0xff0d:
        key.virt = VKEY_RETURN;
        break;
    case 0xff1b:
        key.virt = VKEY_ESCAPE;
        break;
    case 0xff50:
        key.virt = VKEY_HOME;
        break;
    case 0xff51:
        key.virt = VKEY_LEFT;
        break;
    case 0xff52:
        key.virt = VKEY_UP;
        break;
    case 0xff53:
        key.virt = VKEY_RIGHT;
        break;
    case 0xff54:
        key.virt = VKEY_DOWN;
        break;
    case 0xff55:
        key.virt = VKEY_PAGEUP;
        break;
    case 0xff56:
        key.virt = VKEY_PAGEDOWN;
        break;
    case 0xff57:
        key.virt = VKEY_END;
        break;
    case 0xff8d:
        key.virt = VKEY_ENTER;
        break;
    case 0x20:
        key.virt = VKEY_SPACE;
        key.character = ' ';
        break;
    default:
        if ((keysym > 0x20 && keysym < 0x7f) || (keysym >= 0xa0 && keysym <= 0xff))
            key.character = static_cast<int32_t>(keysym);
        else if (keysym >= 0x01000000 && keysym <= 0x0110ffff)
            key.character = static_cast<int32_t>(keysym - 0x01000000);
        break;
    }
    return key;
}

// Owns one child window and its cairo surface and shares the connection with other frames. The
// constructor registers the frame with the connection and the run loop, and the destructor undoes
// this before freeing the surface and the window.
class X11Frame : public IPlatformFrame, public IRunLoop::IEventHandler, public IRunLoop::ITimerHandler
{
public:
    X11Frame(std::shared_ptr<X11Connection> connection, IPlatformFrameCallback& frameCallback,
             const CRect& size, xcb_window_t parentWindow, std::shared_ptr<IRunLoop> loop, double scaleFactor)
        : x11(std::move(connection)), callback(frameCallback), renderer(frameCallback, size, scaleFactor),
          runLoop(std::move(loop))
    {
        auto* c = x11->conn;
        window = xcb_generate_id(c);
        // No background pixmap, so the server does not clear the window before an expose; the next
        // paint fills it.
        const uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK;
        const uint32_t values[] = {
            XCB_BACK_PIXMAP_NONE,
            XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parentWindow, 0, 0, pixelWidth(), pixelHeight(), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, x11->screen->root_visual, mask, values);
        // Version 1 and mapped: some hosts show the window only with the flag set.
        const uint32_t info[] = {1, kXEmbedMapped};
        // The property's type is the _XEMBED_INFO atom itself, holding two 32-bit words.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x11->xembedInfo, x11->xembedInfo, 32, 2, info);
        xcb_map_window(c, window);
        surface = cairo_xcb_surface_create(c, window, x11->visual, pixelWidth(), pixelHeight());
        cairo_surface_set_device_scale(surface, scale(), scale());
        // Only the first surface made on the connection gives it its cairo device.
        x11->adoptDevice(surface);
        x11->add(this);
        // The return value is not checked; a run loop that refuses event handlers simply never
        // calls onEvent.
        runLoop->registerEventHandler(xcb_get_file_descriptor(c), this);
        xcb_flush(c);
    }

    ~X11Frame() noexcept override
    {
        runLoop->unregisterEventHandler(this);
        if (paintTimerRunning)
            runLoop->unregisterTimer(this);
        x11->remove(this);
        cairo_surface_destroy(surface);
        // The parent may already be gone; the error that may cause is ignored when it arrives.
        xcb_destroy_window(x11->conn, window);
        xcb_flush(x11->conn);
    }

    xcb_window_t getWindow() const noexcept { return window; }

    bool getSize(CRect& size) const override { return renderer.getSize(size); }
    // The window and surface follow only when the renderer accepts the new size; both are then
    // resized in pixels and a repaint is scheduled.
    bool setSize(const CRect& size) override
    {
        if (!renderer.setSize(size))
            return false;
        resizeWindow();
        schedulePaint();
        return true;
    }
    // Updating the device scale keeps cairo's coordinates in frame units while the window grows in
    // pixels: a 400x300 frame at scale 1.5 gets a 600x450 window.
    bool setScaleFactor(double factor) override
    {
        if (!renderer.setScaleFactor(factor))
            return false;
        cairo_surface_set_device_scale(surface, scale(), scale());
        resizeWindow();
        schedulePaint();
        return true;
    }
    double getScaleFactor() const override { return renderer.getScaleFactor(); }
    void invalidRect(const CRect& rect) override
    {
        renderer.invalidRect(rect);
        schedulePaint();
    }
    void* getPlatformRepresentation() const override
    {
        // The 32-bit window id travels as an integer packed into a pointer.
        return reinterpret_cast<void*>(static_cast<uintptr_t>(window));
    }
    const char* getPlatformType() const override { return kPlatformTypeX11EmbedWindowID; }

    // Run loop: the connection is readable.
    void onEvent() override
    {
        auto keep = x11; // this frame may be destroyed by what an event causes
        keep->drain();
    }

    // Run loop: paint what was invalidated, then copy it to the window.
    void onTimer() override
    {
        auto keep = x11; // this frame may be destroyed by what an event causes
        // The rects are in frame units, and the surface's device scale maps them to pixels. The
        // clip limits the copy to them, and the SOURCE operator replaces the window's pixels
        // instead of blending over them.
        auto rects = renderer.getInvalidRects();
        if (!rects.empty() && renderer.render())
        {
            auto* cr = cairo_create(surface);
            for (const auto& r : rects)
                cairo_rectangle(cr, r.left, r.top, r.getWidth(), r.getHeight());
            cairo_clip(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            cairo_set_source_surface(cr, static_cast<cairo_surface_t*>(renderer.getNativeImage()), 0, 0);
            cairo_paint(cr);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            xcb_flush(keep->conn);
        }
        // Nothing left to paint: the timer goes until the next invalidation, so an idle editor costs
        // no wake-ups.
        if (renderer.getInvalidRects().empty() && paintTimerRunning)
        {
            paintTimerRunning = false;
            runLoop->unregisterTimer(this);
        }
        // Waiting for replies (cairo does) reads events into xcb's queue, where they no longer make the
        // descriptor readable: hand them out now.
        keep->drain();
    }

    void handle(xcb_generic_event_t* event)
    {
        // Masking clears the bit that marks an event sent by another client, so XEMBED messages
        // sent by the embedder match their case.
        switch (event->response_type & 0x7f)
        {
        case XCB_EXPOSE:
        {
            auto* e = reinterpret_cast<xcb_expose_event_t*>(event);
            // Expose areas arrive in pixels: at scale 2 an area at x 10 with width 20 becomes 5 to
            // 15 in frame units.
            invalidRect(CRect(e->x / scale(), e->y / scale(), (e->x + e->width) / scale(),
                              (e->y + e->height) / scale()));
            break;
        }
        case XCB_BUTTON_PRESS:
        {
            auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
            CPoint where = toFrame(e->event_x, e->event_y);
            // Buttons 4 to 7 are the wheel: 4 and 6 give +1 and 5 and 7 give -1, and the
            // horizontal pair 6 and 7 is reported with kShift added.
            if (e->detail >= 4 && e->detail <= 7)
            {
                float distance = (e->detail == 4 || e->detail == 6) ? 1.f : -1.f;
                int32_t modifiers = modifiersOf(e->state) | (e->detail >= 6 ? kShift : 0);
                callback.platformOnMouseWheel(where, distance, modifiers);
                break;
            }
            int32_t buttons = buttonOf(e->detail) | modifiersOf(e->state);
            // Example: presses at times 1000 and 1200 at (50,50) and (53,48) differ by 200 ms, 3
            // px and 2 px, so the second is a double click. Resetting lastPressButton after a
            // match makes a third press start a new pair rather than another double click.
            if (e->detail == lastPressButton && e->time - lastPressTime <= kDoubleClickMs &&
                std::abs(e->event_x - lastPressX) <= kDoubleClickDistance &&
                std::abs(e->event_y - lastPressY) <= kDoubleClickDistance)
            {
                buttons |= kDoubleClick;
                lastPressButton = 0;
            }
            else
            {
                lastPressButton = e->detail;
                lastPressTime = e->time;
                lastPressX = e->event_x;
                lastPressY = e->event_y;
            }
            // Copied before the callback, which may destroy this frame; after it only these copies
            // are used.
            auto* c = x11->conn;
            auto w = window;
            auto result = callback.platformOnMouseDown(where, buttons);
            if (result == kMouseEventHandled || result == kMouseDownEventHandledButDontNeedMovedOrUpEvents)
            {
                // Input focus is taken only when the press was handled, so key events follow; it
                // reverts to the parent.
                xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, w, XCB_CURRENT_TIME);
                xcb_flush(c);
            }
            break;
        }
        case XCB_BUTTON_RELEASE:
        {
            auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
            // Wheel releases are ignored because the press already produced the wheel event.
            if (e->detail >= 4 && e->detail <= 7)
                break;
            CPoint where = toFrame(e->event_x, e->event_y);
            callback.platformOnMouseUp(where, buttonOf(e->detail) | modifiersOf(e->state));
            break;
        }
        case XCB_MOTION_NOTIFY:
        {
            auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
            CPoint where = toFrame(e->event_x, e->event_y);
            callback.platformOnMouseMoved(where, buttonsOf(e->state));
            break;
        }
        // Entering is reported as a move so hover state starts at the point of entry.
        case XCB_ENTER_NOTIFY:
        {
            auto* e = reinterpret_cast<xcb_enter_notify_event_t*>(event);
            CPoint where = toFrame(e->event_x, e->event_y);
            callback.platformOnMouseMoved(where, buttonsOf(e->state));
            break;
        }
        case XCB_LEAVE_NOTIFY:
        {
            auto* e = reinterpret_cast<xcb_leave_notify_event_t*>(event);
            CPoint where = toFrame(e->event_x, e->event_y);
            callback.platformOnMouseExited(where, buttonsOf(e->state));
            break;
        }
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE:
        {
            // A key release has the same layout as a press, so one cast serves both.
            auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
            auto key = keyCodeOf(x11->keysym(e->detail, e->state), e->state);
            if (key.virt == VKEY_NONE && key.character == 0)
                break;
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
                callback.platformOnKeyDown(key);
            else
                callback.platformOnKeyUp(key);
            break;
        }
        case XCB_CLIENT_MESSAGE:
        {
            auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
            // Only 32-bit _XEMBED messages are handled; the second word holds the message code,
            // and window activation and focus both map to platformOnActivate.
            if (e->type != x11->xembed || e->format != 32)
                break;
            switch (e->data.data32[1])
            {
            case kXEmbedWindowActivate:
            case kXEmbedFocusIn:
                callback.platformOnActivate(true);
                break;
            case kXEmbedWindowDeactivate:
            case kXEmbedFocusOut:
                callback.platformOnActivate(false);
                break;
            default:
                break;
            }
            break;
        }
        default:
            break; // errors (response type 0) included: a vanished parent is not our problem
        }
    }

private:
    // The window has the renderer's image size: the frame size times the scale factor.
    double scale() const { return renderer.getScaleFactor(); }
    // 1 instead of 0 when the renderer has no image, because X rejects windows of zero size; the
    // value is truncated to 16 bits.
    uint16_t pixelWidth() const
    {
        return static_cast<uint16_t>(renderer.getImage() ? renderer.getPixelWidth() : 1);
    }
    uint16_t pixelHeight() const
    {
        return static_cast<uint16_t>(renderer.getImage() ? renderer.getPixelHeight() : 1);
    }
    CPoint toFrame(int x, int y) const { return CPoint(x / scale(), y / scale()); }
    // Invalid areas are painted together by one run-loop timer, which runs only while there are some.
    void schedulePaint()
    {
        // One timer serves every invalidation: while it runs, new areas simply join the renderer's
        // list. A failed registration leaves the flag false, so the next invalidation tries again.
        if (paintTimerRunning || renderer.getInvalidRects().empty())
            return;
        paintTimerRunning = runLoop->registerTimer(kPaintIntervalMs, this);
    }
    // The cairo xcb surface does not follow the window's size by itself, so both are given the
    // same pixel size.
    void resizeWindow()
    {
        const uint32_t values[] = {pixelWidth(), pixelHeight()};
        xcb_configure_window(x11->conn, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        cairo_xcb_surface_set_size(surface, static_cast<int>(values[0]), static_cast<int>(values[1]));
        xcb_flush(x11->conn);
    }

    std::shared_ptr<X11Connection> x11;
    IPlatformFrameCallback& callback;
    OffscreenFrame renderer;
    std::shared_ptr<IRunLoop> runLoop;
    xcb_window_t window{0};
    cairo_surface_t* surface{nullptr};
    bool paintTimerRunning{false};
    xcb_timestamp_t lastPressTime{0};
    xcb_button_t lastPressButton{0};
    int lastPressX{0};
    int lastPressY{0};
};

// Only event kinds that handle() understands yield a window; all others, errors included, yield 0
// and drain() frees them without dispatching.
xcb_window_t windowOf(xcb_generic_event_t* event)
{
    switch (event->response_type & 0x7f)
    {
    case XCB_EXPOSE:
        return reinterpret_cast<xcb_expose_event_t*>(event)->window;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
    case XCB_ENTER_NOTIFY:
    case XCB_LEAVE_NOTIFY:
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
        // These events share the layout of a button press up to the event window.
        return reinterpret_cast<xcb_button_press_event_t*>(event)->event;
    case XCB_CLIENT_MESSAGE:
        return reinterpret_cast<xcb_client_message_event_t*>(event)->window;
    default:
        return 0;
    }
}

// Polls without blocking until xcb's queue is empty and frees each event after dispatch. The frame
// is looked up again for every event, so a frame destroyed by an earlier event is no longer found.
void X11Connection::drain()
{
    while (auto* event = xcb_poll_for_event(conn))
    {
        if (auto window = windowOf(event))
        {
            auto it = std::find_if(frames.begin(), frames.end(),
                                   [window](X11Frame* f) { return f->getWindow() == window; });
            if (it != frames.end())
                (*it)->handle(event);
        }
        std::free(event);
    }
}

class X11Backend : public IPlatformBackend
{
public:
    bool isPlatformTypeSupported(const char* type) const override
    {
        return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0;
    }
    bool needsRunLoop() const override { return true; }
    std::unique_ptr<IPlatformFrame> createFrame(IPlatformFrameCallback& callback, const CRect& size,
                                                void* parent, const char* type,
                                                const PlatformFrameConfig& config) override
    {
        // Needs the X11 type, a parent and a run loop. The parent is checked on the server so that
        // an unknown id fails here instead of in window creation.
        if (!isPlatformTypeSupported(type) || !parent || !config.runLoop)
            return nullptr;
        auto connection = X11Connection::get();
        auto parentWindow = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(parent));
        if (!connection || !connection->windowExists(parentWindow))
            return nullptr;
        return std::make_unique<X11Frame>(connection, callback, size, parentWindow, config.runLoop,
                                          config.scaleFactor);
    }
};

class AutomaticBackend : public IPlatformBackend
{
public:
    // Accepts any non-null type and leaves its handling to the chosen backend.
    bool isPlatformTypeSupported(const char* type) const override { return type != nullptr; }
    bool needsRunLoop() const override { return false; }
    std::unique_ptr<IPlatformFrame> createFrame(IPlatformFrameCallback& callback, const CRect& size,
                                                void* parent, const char* type,
                                                const PlatformFrameConfig& config) override
    {
        // With the X11 type but no display, or a parent that is not a window, control falls
        // through to the offscreen backend.
        if (x11.isPlatformTypeSupported(type) && parent)
        {
            auto connection = X11Connection::get();
            auto parentWindow = static_cast<xcb_window_t>(reinterpret_cast<uintptr_t>(parent));
            // A real window: X11 or nothing (without a run loop the attach fails cleanly).
            if (connection && connection->windowExists(parentWindow))
                return x11.createFrame(callback, size, parent, type, config);
        }
        return offscreen->createFrame(callback, size, parent, type, config);
    }

private:
    X11Backend x11;
    // One offscreen backend is made for each AutomaticBackend and reused for every fallback frame.
    std::shared_ptr<IPlatformBackend> offscreen{createOffscreenBackend()};
};

} // namespace

// Each call makes a new backend, but all their frames share the one live connection.
std::shared_ptr<IPlatformBackend> createX11Backend()
{
    return std::make_shared<X11Backend>();
}

std::shared_ptr<IPlatformBackend> createAutomaticBackend()
{
    return std::make_shared<AutomaticBackend>();
}

} // namespace VSTGUI

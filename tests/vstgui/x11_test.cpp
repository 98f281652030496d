/*
 * Tests an X11 platform backend against a real X server. Host opens its own xcb connection,
 * creates a top-level window for a frame to embed into, and inspects the embedded child through
 * the server: its place in the tree, its properties, its map state and its pixels. Host also sends
 * the child synthetic button and XEMBED messages. HostLoop implements the run-loop interface and
 * keeps every descriptor handler and timer registered with it, so a test can check that opening
 * registers them, drive them with spin, and check that closing removes them. Each test skips when
 * no display can be reached, sets a backend before opening frames and clears it afterwards.
 */
#include "helpers.h"

#include "base/source/fobject.h"
#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

using namespace VSTGUI;
using namespace VSTGUI::test;

namespace
{

// Plays the host: its own X connection and a top-level window to embed into.
class Host
{
public:
    Host()
    {
        // Without DISPLAY no connection is tried, c stays null and the host tests false, so
        // REQUIRE_DISPLAY skips the test.
        if (!std::getenv("DISPLAY"))
            return;
        // The server resets when its last client leaves (as the previous test's did); retry for a while.
        for (int attempt = 0; attempt < 200 && !c; ++attempt)
        {
            // 200 attempts with a 10 ms sleep after each failure bound the wait at roughly two
            // seconds.
            c = xcb_connect(nullptr, nullptr);
            // xcb_connect returns a connection object even when it fails, so only the error check
            // tells; the failed object must still be disconnected to free it.
            if (xcb_connection_has_error(c))
            {
                xcb_disconnect(c);
                c = nullptr;
                ::poll(nullptr, 0, 10);
            }
        }
        if (!c)
            return;
        // Takes the first screen of the setup; createWindow, button and pixel dereference screen,
        // so they may only be used once the host tests true.
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }
    ~Host()
    {
        if (c)
            xcb_disconnect(c);
    }
    // Explicit, so REQUIRE_DISPLAY can test the host with !host but the host never converts to a
    // number.
    explicit operator bool() const { return c != nullptr; }

    xcb_window_t createWindow(uint16_t w, uint16_t h)
    {
        auto window = xcb_generate_id(c);
        const uint32_t values[] = {screen->white_pixel};
        // A child of the root at (0,0) with a white background, which makes it a top-level window;
        // map and flush send the requests without waiting for a reply.
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, w, h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c, window);
        xcb_flush(c);
        return window;
    }
    std::vector<xcb_window_t> children(xcb_window_t window)
    {
        std::vector<xcb_window_t> out;
        // A failed query, for example on a destroyed window, yields an empty list instead of an
        // error.
        if (auto* reply = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr))
        {
            auto* kids = xcb_query_tree_children(reply);
            out.assign(kids, kids + xcb_query_tree_children_length(reply));
            std::free(reply);
        }
        return out;
    }
    // Interns the atom by name, creating it if new, then reads up to 16 32-bit units of the
    // property with any type. Only format-32 data is returned, so a missing property or another
    // format gives an empty vector; for _XEMBED_INFO the two values are version and flags.
    std::vector<uint32_t> property(xcb_window_t window, const char* name)
    {
        auto* atomReply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        std::vector<uint32_t> out;
        if (!atomReply)
            return out;
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atomReply->atom, XCB_ATOM_ANY, 0, 16), nullptr);
        if (reply && reply->format == 32)
        {
            auto* v = static_cast<uint32_t*>(xcb_get_property_value(reply));
            // The value length is in bytes here, so dividing by 4 gives the count of 32-bit items,
            // e.g. 8 bytes give 2 values.
            out.assign(v, v + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        std::free(atomReply);
        return out;
    }
    bool viewable(xcb_window_t window)
    {
        auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        // Viewable means the window is mapped and every ancestor is mapped too, so this also waits
        // on the host's parent being mapped.
        bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return result;
    }
    CColor pixel(xcb_window_t window, int16_t x, int16_t y)
    {
        // Reads a single pixel in Z-pixmap form over all planes.
        auto* reply = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u), nullptr);
        CColor color(0, 0, 0, 0);
        if (reply && xcb_get_image_data_length(reply) >= 4)
        {
            uint32_t p;
            std::memcpy(&p, xcb_get_image_data(reply), 4);
            // The first four bytes are read as 0x00RRGGBB, e.g. 0x00ff0000 gives CColor(255, 0,
            // 0); a short or failed reply leaves transparent black, which matches no opaque color.
            color = CColor((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
        }
        std::free(reply);
        return color;
    }
    // Synthesizes a left-button press or release at (x, y) in window coordinates and delivers it
    // to the clients that selected the matching mask on window.
    void button(xcb_window_t window, bool press, int16_t x, int16_t y)
    {
        xcb_button_press_event_t e{};
        e.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
        e.detail = 1;
        e.event = window;
        e.root = screen->root;
        e.event_x = x;
        e.event_y = y;
        e.same_screen = 1;
        // A release carries Button1Mask in state because it reports the button state from before
        // the event, when button 1 was still down.
        e.state = press ? 0 : XCB_BUTTON_MASK_1;
        xcb_send_event(c, 0, window, press ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                       reinterpret_cast<const char*>(&e));
        xcb_flush(c);
    }
    void xembed(xcb_window_t window, uint32_t message)
    {
        // 7 is the length of "_XEMBED".
        auto* atomReply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 7, "_XEMBED"), nullptr);
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = atomReply->atom;
        // data32[0] carries the timestamp and data32[1] the XEMBED message code; the test's 2 is
        // the deactivate message.
        e.data.data32[0] = XCB_CURRENT_TIME;
        e.data.data32[1] = message;
        std::free(atomReply);
        // With an empty event mask the server delivers the event to the client that created the
        // window, which here is the embedded side.
        xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(c);
    }
    void destroy(xcb_window_t window)
    {
        xcb_destroy_window(c, window);
        xcb_flush(c);
    }
    // Round trips until `done` holds, at most about two seconds: the embedded side works on its own
    // connection, so its requests reach the server in their own time.
    bool eventually(const std::function<bool()>& done)
    {
        // 400 tries with a 5 ms sleep bound the wait near two seconds. The GetInputFocus round
        // trip makes the server finish everything this connection sent before done is checked
        // again.
        for (int i = 0; i < 400; ++i)
        {
            if (done())
                return true;
            std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
            ::poll(nullptr, 0, 5);
        }
        // A final check, so a condition that became true during the last sleep still counts.
        return done();
    }

    xcb_connection_t* c{nullptr};
    xcb_screen_t* screen{nullptr};
};

// Expands to an if whose body is GTEST_SKIP, which returns from the test, so it must stand as a
// statement before any window is created.
#define REQUIRE_DISPLAY(host)                                                                                \
    if (!(host))                                                                                             \
    GTEST_SKIP() << "no X display"

xcb_window_t childOf(CFrame* frame)
{
    // Reads the platform frame's representation as a window ID, the reverse of how the parent's ID
    // is passed to open as a pointer.
    return static_cast<xcb_window_t>(
        reinterpret_cast<uintptr_t>(frame->getPlatformFrame()->getPlatformRepresentation()));
}

// The host's side of the VST 3 run loop: remembers the handlers and runs them on request.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class HostLoop : public Steinberg::FObject, public Steinberg::Linux::IRunLoop
{
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override
    {
        // Each registration takes a reference that unregistering gives back, so a registration
        // left over after close shows up as an entry still in handlers or timers.
        handler->addRef();
        handlers.push_back({handler, fd});
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override
    {
        // Removes only the first matching entry; a handler that was never registered gets
        // kResultFalse.
        for (auto it = handlers.begin(); it != handlers.end(); ++it)
            if (it->first == handler)
            {
                handler->release();
                handlers.erase(it);
                return Steinberg::kResultTrue;
            }
        return Steinberg::kResultFalse;
    }
    // The interval is ignored because spin fires every timer on each call.
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval) override
    {
        handler->addRef();
        timers.push_back(handler);
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override
    {
        auto it = std::find(timers.begin(), timers.end(), handler);
        if (it == timers.end())
            return Steinberg::kResultFalse;
        handler->release();
        timers.erase(it);
        return Steinberg::kResultTrue;
    }
    // Fires every timer, then serves readable descriptors, waiting up to `ms` for one.
    void spin(int ms)
    {
        // Iterates over copies, so a callback that registers or unregisters does not invalidate
        // the loop. Each descriptor is polled with its own timeout of ms, so one spin can take up
        // to ms per handler.
        for (auto* t : std::vector<Steinberg::Linux::ITimerHandler*>(timers))
            t->onTimer();
        for (auto [handler, fd] : std::vector<std::pair<Steinberg::Linux::IEventHandler*, int>>(handlers))
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, ms) > 0)
                handler->onFDIsSet(fd);
        }
    }

    OBJ_METHODS(HostLoop, FObject)
    DEFINE_INTERFACES
    DEF_INTERFACE(Steinberg::Linux::IRunLoop)
    END_DEFINE_INTERFACES(FObject)
    REFCOUNT_METHODS(FObject)

    std::vector<std::pair<Steinberg::Linux::IEventHandler*, int>> handlers;
    std::vector<Steinberg::Linux::ITimerHandler*> timers;
};
#pragma GCC diagnostic pop

TEST(X11Backend, EmbedsPaintsAndTakesInputThroughTheHostRunLoop)
{
    Host host;
    REQUIRE_DISPLAY(host);
    auto parent = host.createWindow(200, 100);
    // Reference-counted through FObject; the test's own reference is released only after the frame
    // has closed.
    auto* hostLoop = new HostLoop;
    Recorder recorder;
    {
        setPlatformBackend(createX11Backend());
        auto* frame = new CFrame(CRect(0, 0, 200, 100), nullptr);
        auto* top = new CViewContainer(CRect(0, 0, 200, 50));
        top->setBackgroundColor(kRedCColor);
        frame->addView(top);
        frame->addView(new CKickButton(CRect(0, 50, 50, 100), &recorder, 1, nullptr));
        PlatformFrameConfig config;
        config.runLoop = wrapHostRunLoop(hostLoop);
        ASSERT_TRUE(frame->open(reinterpret_cast<void*>(static_cast<uintptr_t>(parent)),
                                kPlatformTypeX11EmbedWindowID, config));
        // Opening must register exactly one descriptor handler and one timer with the host's loop.
        EXPECT_EQ(hostLoop->handlers.size(), 1u);
        EXPECT_EQ(hostLoop->timers.size(), 1u);
        auto child = childOf(frame);

        EXPECT_TRUE(
            host.eventually([&] { return host.children(parent) == std::vector<xcb_window_t>{child}; }));
        // XEMBED_INFO reports version 1 with the mapped flag set.
        EXPECT_EQ(host.property(child, "_XEMBED_INFO"), (std::vector<uint32_t>{1, 1}));
        EXPECT_TRUE(host.eventually([&] { return host.viewable(child); }));

        EXPECT_TRUE(host.eventually(
            [&]
            {
                // Painting happens only when the host loop runs, so spin runs the timer and
                // handler between pixel reads; (10, 10) lies in the red top container.
                hostLoop->spin(0);
                return near(host.pixel(child, 10, 10), kRedCColor);
            }));

        // (10, 60) lies inside the kick button's rectangle from (0, 50) to (50, 100).
        host.button(child, true, 10, 60);
        host.button(child, false, 10, 60);
        EXPECT_TRUE(host.eventually(
            [&]
            {
                hostLoop->spin(5);
                // The click travels through the server and the host loop, so the test waits until
                // at least four entries have been logged before comparing them.
                return recorder.log.size() >= 4;
            }));
        EXPECT_EQ(recorder.joined(), "BE VC(1) VC(0) EE");

        host.xembed(child, 2); // deactivate
        EXPECT_TRUE(host.eventually(
            [&]
            {
                hostLoop->spin(5);
                return !frame->isActive();
            }));

        frame->close();
        EXPECT_TRUE(hostLoop->handlers.empty()); // gone before close() returns
        EXPECT_TRUE(hostLoop->timers.empty());
        // The child is destroyed on the backend's own connection, so the host waits for the parent
        // to become empty.
        EXPECT_TRUE(host.eventually([&] { return host.children(parent).empty(); }));
    }
    // Drops the test's reference once the frame and its wrapped loop are gone.
    hostLoop->release();
    setPlatformBackend(nullptr);
}

TEST(X11Backend, SurvivesAParentDestroyedFirst)
{
    Host host;
    REQUIRE_DISPLAY(host);
    auto loop = std::make_shared<ManualRunLoop>();
    setPlatformBackend(createX11Backend());
    auto parent = host.createWindow(50, 50);
    auto* frame = new CFrame(CRect(0, 0, 50, 50), nullptr);
    PlatformFrameConfig config;
    config.runLoop = loop;
    ASSERT_TRUE(frame->open(reinterpret_cast<void*>(static_cast<uintptr_t>(parent)),
                            kPlatformTypeX11EmbedWindowID, config));
    // The parent goes while the frame is still open; close must still unregister everything
    // afterwards.
    host.destroy(parent);
    // Waits until the manual loop reports pending events after the destroy, then advances it so
    // they are handled before close.
    host.eventually([&] { return loop->waitForEvents(5) > 0; });
    loop->advance(20);
    frame->close();
    EXPECT_EQ(loop->eventHandlerCount(), 0u);
    EXPECT_EQ(loop->timerCount(), 0u);
    setPlatformBackend(nullptr);
}

TEST(X11Backend, TheAutomaticBackendUsesX11OnlyForRealWindowsWithARunLoop)
{
    Host host;
    REQUIRE_DISPLAY(host);
    setPlatformBackend(createAutomaticBackend());
    auto parent = host.createWindow(50, 50);
    auto loop = std::make_shared<ManualRunLoop>();
    struct Case
    {
        const char* what;
        void* parent;
        std::shared_ptr<IRunLoop> runLoop;
        bool opens;
        const char* type;
    };
    // With no parent, or with an ID that is not a window, the automatic backend still opens but
    // renders offscreen. A real window gets X11 embedding only with a run loop; without one, open
    // fails.
    const Case cases[] = {
        {"no parent", nullptr, loop, true, kPlatformTypeOffscreen},
        {"not a window", reinterpret_cast<void*>(uintptr_t{0x7fffff}), loop, true, kPlatformTypeOffscreen},
        {"a real window", reinterpret_cast<void*>(static_cast<uintptr_t>(parent)), loop, true,
         kPlatformTypeX11EmbedWindowID},
        {"a real window, no run loop", reinterpret_cast<void*>(static_cast<uintptr_t>(parent)), nullptr,
         false, ""},
    };
    for (const auto& tc : cases)
    {
        auto* frame = new CFrame(CRect(0, 0, 50, 50), nullptr);
        PlatformFrameConfig config;
        config.runLoop = tc.runLoop;
        bool opened = frame->open(tc.parent, kPlatformTypeX11EmbedWindowID, config);
        EXPECT_EQ(opened, tc.opens) << tc.what;
        // A frame whose open failed has nothing to close, so it is released with forget.
        if (opened)
        {
            EXPECT_STREQ(frame->getPlatformFrame()->getPlatformType(), tc.type) << tc.what;
            frame->close();
        }
        else
            frame->forget();
    }
    // The frames never owned the parent, so the host destroys it itself.
    host.destroy(parent);
    setPlatformBackend(nullptr);
}

} // namespace

#pragma once
// A small real host for a plug-in's editor on Linux: it loads a bundle, initialises, connects and
// activates the component and controller, processes in real time on an audio thread of its own
// with a playing transport, and shows the controller's editor in a top-level X11 window. The
// editor gets an IPlugFrame (resizeView resizes the window) that also offers a Linux IRunLoop,
// served by a poll() loop that sleeps until a descriptor is readable or a timer is due.
//
// Threads: everything except the audio thread belongs to the thread that created the EditorHost
// (the host's UI thread). Nothing here is realtime-safe except the audio thread's own loop.

#include "testhost/testhost.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct xcb_connection_t;

namespace Tandrel::EditorHost
{

// The host's Linux::IRunLoop on poll(): handlers are called on the UI thread while run() runs.
// Handlers are referenced while registered. Thread-safe: no (UI thread).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class PollRunLoop : public Steinberg::Linux::IRunLoop
{
public:
    PollRunLoop() = default;
    ~PollRunLoop();
    PollRunLoop(const PollRunLoop&) = delete;
    PollRunLoop& operator=(const PollRunLoop&) = delete;

    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID queried, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    // The host's own descriptors (its X connection): `callback` runs when `fd` is readable.
    void watch(int fd, std::function<void()> callback);
    void unwatch(int fd);

    // Sleeps in poll() until something is due, dispatches it, and repeats until `deadline` or until
    // stop() was called. Returns the number of wake-ups.
    uint64_t runUntil(std::chrono::steady_clock::time_point deadline);
    void stop() { stopped = true; }
    bool isStopped() const { return stopped; }
    size_t handlerCount() const { return handlers.size(); }
    size_t timerCount() const { return timers.size(); }

private:
    struct Handler
    {
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer
    {
        Steinberg::Linux::ITimerHandler* handler;
        std::chrono::milliseconds interval;
        std::chrono::steady_clock::time_point due;
    };
    struct Watch
    {
        int fd;
        std::function<void()> callback;
    };
    std::vector<Handler> handlers;
    std::vector<Timer> timers;
    std::vector<Watch> watches;
    bool stopped = false;
};
#pragma GCC diagnostic pop

struct Options
{
    std::string bundlePath;
    // setContentScaleFactor before attaching; 0 leaves the editor at its own factor.
    double scale = 0;
    double sampleRate = 48000;
    int blockSize = 512;
    double tempo = 120;
};

// The host: plug-in, audio thread, window and editor. Thread-safe: no (UI thread).
class EditorHost
{
public:
    // Loads and starts the plug-in and its audio thread; null with the reason in *error on failure.
    static std::unique_ptr<EditorHost> create(const Options& options, std::string* error);
    // closeEditor(), then stops the audio thread and shuts the plug-in down.
    ~EditorHost();
    EditorHost(const EditorHost&) = delete;
    EditorHost& operator=(const EditorHost&) = delete;

    // Creates the controller's "editor" view and a top-level window of its size (times `scale` when
    // given), and attaches the view to the window. False (and nothing left open) on failure.
    bool openEditor(double scale = 0);
    // removed(), releases the view, destroys the window. With `destroyWindowFirst` the window goes
    // before removed() is called, as some hosts do.
    void closeEditor(bool destroyWindowFirst = false);
    bool isEditorOpen() const { return view != nullptr; }

    // Runs the UI thread's loop until `duration` has passed or the window was closed; returns the
    // number of wake-ups. Returns at once when the window was closed.
    uint64_t run(std::chrono::milliseconds duration);
    bool windowClosed() const { return closedByUser; }

    // The window's pixels (those of the editor inside it) written as PNG.
    bool saveScreenshot(const std::string& path, std::string* error = nullptr);
    // The colour (0xRRGGBB) of one pixel of the window; false if it cannot be read.
    bool readPixel(int x, int y, uint32_t& rgb);
    // The window's size in pixels and its position on the root window.
    int windowWidth() const { return width; }
    int windowHeight() const { return height; }
    bool windowOrigin(int& x, int& y);
    uint32_t windowId() const { return window; }
    // Puts the window above every other (their windows may cover it on a shared display).
    // Newly uncovered parts are painted again within a few tens of milliseconds of run().
    void raiseWindow();
    // A left click delivered as real X input (XTest) on the raised window at a position of the window, in
    // pixels; the pointer stays there. False when the X server has no XTest.
    bool click(int x, int y);
    // The number of X protocol errors the host's connection received (from its own requests).
    int xErrors() const { return errors; }

    Steinberg::IPlugView* editor() const { return view.get(); }
    TestHost::Plugin& plugin() { return *plug; }
    PollRunLoop& runLoop() { return loop; }
    xcb_connection_t* connection() const { return conn; }
    // Blocks processed by the audio thread so far.
    uint64_t processedBlocks() const { return blocks.load(); }

private:
    EditorHost() = default;
    class Frame;
    void audioLoop();
    void drainX();
    void resizeWindow(int w, int h);

    Options options;
    std::unique_ptr<TestHost::Plugin> plug;
    PollRunLoop loop;
    std::unique_ptr<Frame> frame;
    Steinberg::IPtr<Steinberg::IPlugView> view;
    xcb_connection_t* conn = nullptr;
    uint32_t window = 0;
    uint32_t wmProtocols = 0;
    uint32_t wmDelete = 0;
    int width = 0;
    int height = 0;
    int errors = 0;
    bool closedByUser = false;
    std::thread audio;
    std::atomic<bool> audioRunning{false};
    std::atomic<uint64_t> blocks{0};
};

// Milliseconds of CPU time the calling thread has used.
double threadCpuMilliseconds();

} // namespace Tandrel::EditorHost

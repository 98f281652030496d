// tandrel-editorhost for Windows: shows a plug-in's editor in a top-level window (the view attached as a
// child, kPlatformTypeHWND) while the plug-in runs in real time on an audio thread of its own, so a
// companion can connect and the editor can be seen, clicked and captured. The screenshot is read from
// the screen (the desktop's device context), so it shows what reached the display.
// Threads: everything except the audio thread runs on the main (UI) thread.

#include "testhost/testhost.h"

#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"

#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
namespace TestHost = Tandrel::TestHost;
using Clock = std::chrono::steady_clock;

namespace
{

// Prints the option summary to stderr. main calls it for -h/--help, which exits with 0, and for
// any unknown or malformed argument, which exits with 2.
void usage()
{
    std::fprintf(
        stderr,
        "usage: tandrel-editorhost BUNDLE [--scale F] [--screenshot FILE[@MS]]... [--after MS] [--seconds "
        "S]\n"
        "                          [--click X,Y@MS]... [--cpu] [--cycles N]\n"
        "  --scale F          content scale factor given to the editor before it is attached\n"
        "  --screenshot FILE  save the window's pixels, read from the screen, as PNG after --after ms\n"
        "                     (FILE@MS: MS ms after opening); may be given more than once\n"
        "  --after MS         delay before the screenshot (default 1000)\n"
        "  --seconds S        exit after S seconds (default: when the window closes)\n"
        "  --click X,Y@MS     a left click (system input) at window pixel X,Y, MS ms after opening\n"
        "  --cpu              print the UI thread's CPU use from --after until exit\n"
        "  --cycles N         open and close the editor N times first; print GDI/USER objects and\n"
        "                     windows before and after\n");
}

// Sums the kernel and user time of the calling thread. main calls it on the UI thread before and
// after the measured span. FILETIME counts 100-nanosecond units, so dividing by 1e4 gives
// milliseconds: 25,000,000 units is 2500 ms. A failed query gives 0.
double threadCpuMilliseconds()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    auto ms = [](const FILETIME& t)
    { return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4; };
    return ms(kernel) + ms(user);
}

// Windows of this process: top-level, their children, and message-only ones.
int countWindows()
{
    // Both callbacks receive the address of the int counter through LPARAM. They always return
    // TRUE, so enumeration goes on to the end.
    struct Counter
    {
        static BOOL CALLBACK child(HWND, LPARAM p)
        {
            ++*reinterpret_cast<int*>(p);
            return TRUE;
        }
        // EnumWindows visits top-level windows only. For each one owned by this process, it counts
        // the window and then every descendant that EnumChildWindows walks.
        static BOOL CALLBACK top(HWND w, LPARAM p)
        {
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            if (pid == GetCurrentProcessId())
            {
                ++*reinterpret_cast<int*>(p);
                EnumChildWindows(w, &Counter::child, p);
            }
            return TRUE;
        }
    };
    int n = 0;
    EnumWindows(&Counter::top, reinterpret_cast<LPARAM>(&n));
    // EnumWindows does not visit message-only windows, so they are walked separately under
    // HWND_MESSAGE. Each search starts after the previous hit.
    for (HWND w = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); w;
         w = FindWindowExW(HWND_MESSAGE, w, nullptr, nullptr))
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid == GetCurrentProcessId())
            ++n;
    }
    return n;
}

// GDI objects of this process. GetGuiResources counts them on Windows; Wine answers 0 there, so the
// count then comes from the process's GDI handle table (the PEB's GdiSharedHandleTable, 65536 entries of
// 24 bytes whose type byte is 0 when free; Wine keeps the same layout and gives each process its own
// table). Returns -1 when neither is available.
long gdiObjects(const char** source)
{
    // A zero answer falls through to the table scan. source is written only on a successful path,
    // so a -1 return leaves the caller's value as it was.
    if (DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS))
    {
        *source = "GetGuiResources";
        return static_cast<long>(n);
    }
#if defined(__x86_64__)
    const uint8_t* peb = nullptr;
    asm("movq %%gs:0x60, %0" : "=r"(peb)); // the TEB's ProcessEnvironmentBlock
    const auto* table = peb ? *reinterpret_cast<const uint8_t* const*>(peb + 0xF8) : nullptr;
    if (!table)
        return -1;
    long n = 0;
    // All 0x10000 entries are read. The result is the number of occupied slots, so the probe brush
    // that main creates later shows up here as one more.
    for (size_t i = 0; i < 0x10000; ++i)
        if (table[i * 24 + 14] != 0) // the entry's type
            ++n;
    *source = "handle table";
    return n;
#else
    return -1;
#endif
}

// Frame holds a Host& and calls resizeClient, so Frame::resizeView is defined only after Host.
class Host;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The IPlugFrame through which the editor view asks for a new size. It lives as a member of Host,
// so addRef and release return a constant 1 and never free it.
class Frame : public IPlugFrame
{
public:
    explicit Frame(Host& owner) : host(owner) {}
    tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) override;
    tresult PLUGIN_API queryInterface(const TUID queried, void** obj) override
    {
        if (FUnknownPrivate::iidEqual(queried, IPlugFrame::iid) ||
            FUnknownPrivate::iidEqual(queried, FUnknown::iid))
        {
            *obj = static_cast<IPlugFrame*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Host& host;
    // Reentrancy guard: view->onSize may request another resize from inside resizeView. While the
    // flag is set, such nested calls get kResultFalse instead of recursing.
    bool resizing = false;
};
#pragma GCC diagnostic pop

// Owns the plug-in, its audio thread, the editor view and the top-level window. start must succeed
// before openEditor. openEditor may be called repeatedly, with closeEditor(true) in between, to
// reuse one window. The destructor closes the editor, stops the audio thread and then shuts the
// plug-in down.
class Host
{
public:
    bool start(const std::string& bundlePath, std::string& error)
    {
        auto bundle = TestHost::Bundle::open(bundlePath, &error);
        if (!bundle)
            return false;
        TestHost::PluginOptions pluginOptions;
        pluginOptions.recordMessages = false;
        plug = TestHost::Plugin::create(bundle, pluginOptions, &error);
        if (!plug)
            return false;
        // 48000 Hz and 512-sample blocks, the same values audioLoop uses for its transport and
        // pacing.
        if (plug->start(48000, 512) != kResultOk)
        {
            error = "the plug-in did not start";
            return false;
        }
        // Set before the thread starts, so the loop's first load already sees true and does not
        // exit at once.
        audioRunning = true;
        audio = std::thread([this] { audioLoop(); });
        return true;
    }
    // The order matters. The view is removed first. The audio thread is joined so that process()
    // cannot run during shutdown(). shutdown runs only if start got as far as creating the
    // plug-in.
    ~Host()
    {
        closeEditor();
        if (audio.joinable())
        {
            audioRunning = false;
            audio.join();
        }
        if (plug)
            plug->shutdown();
    }

    bool openEditor(double scale)
    {
        // No controller, or a view that cannot embed in an HWND, yields false with no window
        // created.
        view = owned(plug->controller() ? plug->controller()->createView(Vst::ViewType::kEditor) : nullptr);
        if (!view || view->isPlatformTypeSupported(kPlatformTypeHWND) != kResultTrue)
        {
            view = nullptr;
            return false;
        }
        // The scale is applied before getSize, so the size read next already reflects it; 0 means
        // no --scale was given. A view without IPlugViewContentScaleSupport keeps its own scale.
        if (scale > 0)
            if (FUnknownPtr<IPlugViewContentScaleSupport> scaling(view); scaling)
                scaling->setContentScaleFactor(static_cast<float>(scale));
        ViewRect size;
        if (view->getSize(&size) != kResultOk)
        {
            view = nullptr;
            return false;
        }
        // The lambda runs on the first call only. A registration failure therefore makes every
        // later openEditor return false as well.
        static const bool registered = []
        {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.lpfnWndProc = &Host::proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
            wc.lpszClassName = L"TandrelEditorHost";
            return RegisterClassExW(&wc) != 0;
        }();
        if (!registered)
            return false;
        if (!window)
        {
            // The 100x100 creation size is replaced right away by resizeClient. Passing this as
            // the creation parameter lets proc find the Host from WM_NCCREATE on.
            window = CreateWindowExW(0, L"TandrelEditorHost", L"Tandrel Bridge",
                                     WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 100, 100, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), this);
            if (!window)
                return false;
            resizeClient(size.getWidth(), size.getHeight());
            ShowWindow(window, SW_SHOWNORMAL);
            UpdateWindow(window);
        }
        else
            resizeClient(size.getWidth(), size.getHeight());
        // Cleared here so that a WM_CLOSE from an earlier round does not end this round's
        // runUntil.
        closed = false;
        // The frame is set before attached, so the view can already request a resize while it
        // attaches.
        view->setFrame(&frame);
        if (view->attached(window, kPlatformTypeHWND) != kResultOk)
        {
            view->setFrame(nullptr);
            view = nullptr;
            // On attach failure the window is destroyed even when it was reused, so the next
            // openEditor creates a new one.
            DestroyWindow(window);
            window = nullptr;
            return false;
        }
        return true;
    }

    // Closes the editor and, unless keepWindow, its top-level window (which takes Wine two seconds
    // without a window manager: it waits for the window's withdrawal).
    void closeEditor(bool keepWindow = false)
    {
        // The view is detached from the window before its frame is cleared and the reference
        // dropped.
        if (view)
        {
            view->removed();
            view->setFrame(nullptr);
            view = nullptr;
        }
        if (window && !keepWindow)
        {
            DestroyWindow(window);
            window = nullptr;
        }
        // Dispatches the messages that the removal and destruction posted, before the caller
        // counts objects or reopens.
        pump();
    }

    // Turns the wanted client size into an outer size that includes the overlapped-window frame,
    // then resizes while keeping the position. The stored client size is what screenshot captures
    // and main reports.
    void resizeClient(int w, int h)
    {
        RECT r{0, 0, w, h};
        AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
        SetWindowPos(window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
        width = w;
        height = h;
    }

    // Dispatches messages until `until`; returns the wake-ups.
    uint64_t runUntil(Clock::time_point until)
    {
        uint64_t wakeups = 0;
        while (!closed && Clock::now() < until)
        {
            // The remaining time is truncated to whole ms, so 1 is added. With 0.4 ms left the
            // wait is 1 ms rather than 0, which would spin until the deadline. Negative values
            // clamp to 0.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1;
            // Wakes on the timeout or on queued input or messages. MWMO_INPUTAVAILABLE also wakes
            // for input already in the queue. Each wake is counted once, and --cpu reports the
            // total.
            MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::max<long long>(0, left)),
                                        QS_ALLINPUT, MWMO_INPUTAVAILABLE);
            ++wakeups;
            pump();
        }
        return wakeups;
    }
    void pump()
    {
        MSG msg;
        // Drains every pending message of this thread without blocking. The nullptr window filter
        // covers thread messages and all windows, including the editor's child windows.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    // Screen coordinates of the client area's top-left corner; false when no window exists.
    bool clientOrigin(POINT& p) const
    {
        p = POINT{0, 0};
        return window && ClientToScreen(window, &p);
    }

    bool click(int x, int y)
    {
        POINT origin;
        if (!clientOrigin(origin))
            return false;
        // Brings the window to the front so the system input reaches it rather than a window lying
        // above.
        SetForegroundWindow(window);
        // Move, press and release in one batch, so the press lands where the pointer was moved to.
        const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
        INPUT inputs[3]{};
        for (auto& in : inputs)
        {
            in.type = INPUT_MOUSE;
            // SendInput's absolute coordinates span 0..65535 across the primary screen, and adding
            // half the divisor rounds. With sx = 1920 and screen x 960: (960*65535 + 960)/1919 =
            // 32785. max(1, ...) avoids dividing by zero.
            in.mi.dx = static_cast<LONG>(((origin.x + x) * 65535 + sx / 2) / std::max(1, sx - 1));
            in.mi.dy = static_cast<LONG>(((origin.y + y) * 65535 + sy / 2) / std::max(1, sy - 1));
        }
        // All three events carry the same absolute position, so the press and the release also
        // position the pointer first.
        inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        // SendInput returns the number of events inserted; anything fewer than 3 counts as
        // failure.
        return SendInput(3, inputs, sizeof(INPUT)) == 3;
    }

    // The window's client area as the screen shows it, written as PNG through WIC.
    bool screenshot(const std::string& path, std::string& error)
    {
        POINT origin;
        if (!clientOrigin(origin))
            return false;
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = width;
        // A negative height makes a top-down DIB, so row 0 is the top row, the order WritePixels
        // writes.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ old = SelectObject(memory, bitmap);
        // Copies the screen at the client area's position, so anything covering the window is
        // captured too.
        BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
        SelectObject(memory, old);
        // Completes pending GDI work before the CPU reads the DIB's memory directly.
        GdiFlush();
        auto* pixels = static_cast<uint8_t*>(bits);
        // Forces the fourth (alpha) byte of each BGRA pixel to 255, so the PNG is opaque whatever
        // the copy left there.
        for (int i = 0; i < width * height; ++i)
            pixels[i * 4 + 3] = 255;
        // Saved before the cleanup because pixels points into the DIB section that DeleteObject
        // frees.
        bool ok = savePNG(path, pixels, width, height);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        // When no window exists, the early return above leaves error untouched.
        if (!ok)
            error = "cannot write " + path;
        return ok;
    }

    // Needs COM initialized on the calling thread, which main does with CoInitializeEx. The &&
    // chain stops at the first failing call, and whatever was created up to then is released
    // below.
    static bool savePNG(const std::string& path, uint8_t* bgra, int w, int h)
    {
        IWICImagingFactory* factory = nullptr;
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))))
            return false;
        std::wstring wide(path.begin(), path.end());
        IWICStream* stream = nullptr;
        IWICBitmapEncoder* encoder = nullptr;
        IWICBitmapFrameEncode* frame = nullptr;
        IPropertyBag2* props = nullptr;
        WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
        bool ok = SUCCEEDED(factory->CreateStream(&stream)) &&
                  SUCCEEDED(stream->InitializeFromFilename(wide.c_str(), GENERIC_WRITE)) &&
                  SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) &&
                  SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
                  SUCCEEDED(encoder->CreateNewFrame(&frame, &props)) && SUCCEEDED(frame->Initialize(props)) &&
                  SUCCEEDED(frame->SetSize(static_cast<UINT>(w), static_cast<UINT>(h))) &&
                  SUCCEEDED(frame->SetPixelFormat(&format)) &&
                  SUCCEEDED(frame->WritePixels(static_cast<UINT>(h), static_cast<UINT>(w * 4),
                                               static_cast<UINT>(w * h * 4), bgra)) &&
                  SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
        // Each created interface is released once; those never reached stay null and are skipped.
        for (IUnknown* p : std::initializer_list<IUnknown*>{props, frame, encoder, stream, factory})
            if (p)
                p->Release();
        return ok;
    }

    // The open editor view, or null when none is open.
    IPlugView* editor() const { return view.get(); }
    int width = 0;
    int height = 0;
    // Set by proc on WM_CLOSE and cleared by openEditor. It ends runUntil and, through that,
    // main's run.
    bool closed = false;

private:
    static LRESULT CALLBACK proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // Stores the Host passed to CreateWindowExW so later messages find it. Messages that
        // arrive before this one find no Host and get default handling.
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(
                w, GWLP_USERDATA,
                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<Host*>(GetWindowLongPtrW(w, GWLP_USERDATA));
        // WM_CLOSE is not passed on, so the window is not destroyed here. Only the flag is set,
        // and main then closes the editor and the window in order.
        if (self && message == WM_CLOSE)
        {
            self->closed = true;
            return 0;
        }
        return DefWindowProcW(w, message, wParam, lParam);
    }

    // Runs on its own thread until audioRunning turns false. Each round processes a cleared
    // 512-sample block with a playing 120 BPM transport, then sleeps until the next block is due.
    void audioLoop()
    {
        TestHost::Transport transport;
        transport.sampleRate = 48000;
        transport.tempo = 120;
        transport.playing = true;
        TestHost::Block block;
        block.numSamples = 512;
        // 512 / 48000 s, about 10.67 ms per block.
        const auto period = std::chrono::duration<double>(512 / 48000.0);
        auto due = Clock::now();
        while (audioRunning.load())
        {
            block.clear();
            // Wall-clock nanoseconds since the epoch, refreshed for every block.
            transport.systemTime = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count();
            plug->process(block, transport);
            // The deadline advances by a fixed period from the previous deadline, not from now, so
            // time spent in process does not accumulate. After an overrun, sleep_until returns at
            // once until the schedule catches up.
            due += std::chrono::duration_cast<Clock::duration>(period);
            std::this_thread::sleep_until(due);
        }
    }

    std::unique_ptr<TestHost::Plugin> plug;
    IPtr<IPlugView> view;
    Frame frame{*this};
    HWND window = nullptr;
    std::thread audio;
    std::atomic<bool> audioRunning{false};
    friend class Frame;
};

// Resizes the top-level client area first, then gives the view its new rect at origin 0,0. Both
// kResultOk and kResultTrue from onSize count as success.
tresult PLUGIN_API Frame::resizeView(IPlugView* view, ViewRect* newSize)
{
    // Empty or negative sizes are refused before anything changes.
    if (!view || !newSize || newSize->getWidth() <= 0 || newSize->getHeight() <= 0)
        return kInvalidArgument;
    if (resizing)
        return kResultFalse;
    resizing = true;
    ViewRect rect(0, 0, newSize->getWidth(), newSize->getHeight());
    host.resizeClient(rect.getWidth(), rect.getHeight());
    const tresult result = view->onSize(&rect);
    resizing = false;
    return result == kResultTrue || result == kResultOk ? kResultTrue : kResultFalse;
}

// A screenshot request: the target path and the time in ms after the editor opened.
struct Shot
{
    std::string path;
    double atMs = -1; // -1: at --after
};

// A left click in client-area pixels, at a time in ms after opening.
struct Click
{
    int x = 0;
    int y = 0;
    double atMs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::string bundlePath;
    std::vector<Shot> shots;
    double scale = 0, afterMs = 1000, seconds = -1;
    int cycles = 0;
    bool reportCpu = false;
    std::vector<Click> clicks;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Reads the option's value into out and moves i past it. A missing value, or trailing text
        // such as "1.5s", exits with status 2.
        auto number = [&](double& out)
        {
            char* end = nullptr;
            if (i + 1 >= argc || (out = std::strtod(argv[++i], &end), !end || *end))
            {
                std::fprintf(stderr, "%s needs a number\n", arg.c_str());
                std::exit(2);
            }
        };
        if (arg == "--scale")
            number(scale);
        else if (arg == "--after")
            number(afterMs);
        else if (arg == "--seconds")
            number(seconds);
        else if (arg == "--cycles")
        {
            double n = 0;
            number(n);
            // Truncated toward zero, so "2.9" runs 2 cycles, and 0 or negative values skip the
            // cycle test.
            cycles = static_cast<int>(n);
        }
        else if (arg == "--screenshot" && i + 1 < argc)
        {
            // FILE, or FILE@MS for a time of its own.
            Shot shot{argv[++i], -1};
            const auto atSign = shot.path.rfind('@');
            char* end = nullptr;
            if (atSign != std::string::npos && atSign + 1 < shot.path.size())
            {
                const double ms = std::strtod(shot.path.c_str() + atSign + 1, &end);
                if (end && *end == 0 && ms >= 0)
                {
                    shot.atMs = ms;
                    shot.path.resize(atSign);
                }
            }
            shots.push_back(shot);
        }
        else if (arg == "--click" && i + 1 < argc)
        {
            Click c;
            // All three fields are required: "10,20@500" clicks at 10,20 after 500 ms.
            if (std::sscanf(argv[++i], "%d,%d@%lf", &c.x, &c.y, &c.atMs) != 3)
            {
                std::fprintf(stderr, "--click needs X,Y@MS\n");
                return 2;
            }
            clicks.push_back(c);
        }
        else if (arg == "--cpu")
            reportCpu = true;
        else if (arg == "-h" || arg == "--help")
        {
            usage();
            return 0;
        }
        else if (!arg.empty() && arg[0] != '-' && bundlePath.empty())
            bundlePath = arg;
        else
        {
            usage();
            return 2;
        }
    }
    // A scale of 0 means none was given; any other value must lie within 0.25..8.
    if (bundlePath.empty() || (scale != 0 && (scale < 0.25 || scale > 8)))
    {
        usage();
        return 2;
    }

    // Per-monitor aware, so the editor gets real pixels; a process already set (by a manifest, or a
    // host embedding us) refuses, which is fine.
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    // Looked up at run time, and the call is skipped where user32 does not export the function.
    if (auto set = reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext"))))
        set(reinterpret_cast<HANDLE>(
            static_cast<intptr_t>(-4))); // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
    // Apartment-threaded COM on the UI thread, which savePNG's WIC objects need.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    Host host;
    std::string error;
    if (!host.start(bundlePath, error))
    {
        std::fprintf(stderr, "tandrel-editorhost: %s\n", error.c_str());
        return 1;
    }
    if (cycles > 0)
    {
        // The same top-level window holds every cycle's view: only the plug-in's objects come and go.
        // Counted: GDI objects, windows of the process (the editor's child window and its timer window,
        // which exists only while a timer is registered: a timer left behind keeps it), USER objects
        // where the system counts them (Wine: 0), and kernel handles. Not seen: Direct2D, DirectWrite
        // and WIC objects (COM objects, neither GDI nor USER) and timers set without a window.
        struct Counts
        {
            long gdi, user, windows;
            DWORD handles = 0;
            const char* gdiSource = "none";
        };
        // Takes one snapshot of all four counts. gdiSource stays "none" when gdiObjects returns
        // -1.
        auto countNow = [&]
        {
            Counts c{};
            c.gdi = gdiObjects(&c.gdiSource);
            c.user = static_cast<long>(GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS));
            c.windows = countWindows();
            GetProcessHandleCount(GetCurrentProcess(), &c.handles);
            return c;
        };
        // One open first, so that what stays for the process's life (factories, caches) is counted before.
        if (!host.openEditor(scale))
            return 1;
        host.runUntil(Clock::now() + std::chrono::milliseconds(300));
        host.closeEditor(true);
        // Counted after the warm-up round and with the window kept, so the difference shows only
        // what the cycles leave behind.
        const Counts before = countNow();
        for (int i = 0; i < cycles; ++i)
        {
            if (!host.openEditor(scale))
            {
                std::fprintf(stderr, "tandrel-editorhost: cycle %d: the editor could not be opened\n", i);
                return 1;
            }
            // Each cycle dispatches messages for its view for 20 ms before closing it.
            host.runUntil(Clock::now() + std::chrono::milliseconds(20));
            host.closeEditor(true);
        }
        const Counts after = countNow();
        // The GDI count must see one object more when one is made, or its "no change" means nothing.
        HBRUSH probe = CreateSolidBrush(RGB(1, 2, 3));
        const Counts probed = countNow();
        DeleteObject(probe);
        std::printf("cycles: %d gdi %ld -> %ld user %ld -> %ld windows %ld -> %ld handles %lu -> %lu "
                    "(gdi from %s; one brush more counts %+ld)\n",
                    cycles, before.gdi, after.gdi, before.user, after.user, before.windows, after.windows,
                    static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
                    after.gdiSource, probed.gdi - after.gdi);
        std::fflush(stdout);
        // Without --seconds the cycle test ends here. With it, the editor is opened once more in
        // the kept window for the normal run.
        if (seconds < 0)
            return 0;
    }
    if (!host.openEditor(scale))
    {
        std::fprintf(stderr, "tandrel-editorhost: the editor could not be opened\n");
        return 1;
    }
    // Where the client area is on the screen, so input from outside (XTest) can aim at it.
    POINT origin{};
    host.clientOrigin(origin);
    std::printf("window: %dx%d at %ld,%ld\n", host.width, host.height, static_cast<long>(origin.x),
                static_cast<long>(origin.y));
    std::fflush(stdout);

    using namespace std::chrono;
    const auto start = Clock::now();
    // Without --seconds, end is the clock's maximum, so only closing the window ends the run.
    const auto end = seconds >= 0 ? start + duration_cast<Clock::duration>(duration<double>(seconds))
                                  : Clock::time_point::max();
    auto at = [&](double ms)
    { return start + duration_cast<Clock::duration>(duration<double, std::milli>(ms)); };
    int status = 0;
    // Clicks and screenshots in the order of their times (a screenshot before a click at the same time).
    struct Step
    {
        double atMs;
        const Click* click;
        const Shot* shot;
    };
    // Steps point into clicks and shots, which do not change after this, so the pointers stay
    // valid.
    std::vector<Step> steps;
    for (const auto& c : clicks)
        steps.push_back(Step{c.atMs, &c, nullptr});
    for (auto& shot : shots)
    {
        // A screenshot without its own time takes the --after delay.
        if (shot.atMs < 0)
            shot.atMs = afterMs;
        steps.push_back(Step{shot.atMs, nullptr, &shot});
    }
    // stable_sort keeps the given order among steps of one kind at one time. For example,
    // click@500 followed by shot@500 runs the shot first, then the click.
    std::stable_sort(steps.begin(), steps.end(),
                     [](const Step& a, const Step& b)
                     { return a.atMs < b.atMs || (a.atMs == b.atMs && a.shot && !b.shot); });
    for (const auto& step : steps)
    {
        // Dispatches messages until the step is due, but never past the end time.
        host.runUntil(std::min(at(step.atMs), end));
        // A closed window or a passed end time drops this step and every later one.
        if (host.closed || Clock::now() >= end)
            break;
        if (step.click && !host.click(step.click->x, step.click->y))
        {
            std::fprintf(stderr, "tandrel-editorhost: the click at %d,%d could not be delivered\n",
                         step.click->x, step.click->y);
            status = 1;
        }
        if (step.shot)
        {
            if (host.screenshot(step.shot->path, error))
                std::printf("screenshot: %s (%dx%d)\n", step.shot->path.c_str(), host.width, host.height);
            else
            {
                std::fprintf(stderr, "tandrel-editorhost: %s\n", error.c_str());
                status = 1;
            }
            std::fflush(stdout);
        }
    }
    // If every step came earlier, waits out the --after delay, so the CPU measurement starts no
    // sooner than --after.
    host.runUntil(std::min(at(afterMs), end));
    const double cpuStart = threadCpuMilliseconds();
    const auto measureStart = Clock::now();
    // The measured span runs from here until the end time or until the window is closed.
    const uint64_t wakeups = host.runUntil(end);
    if (reportCpu)
    {
        const double cpu = threadCpuMilliseconds() - cpuStart;
        const double wall = duration<double, std::milli>(Clock::now() - measureStart).count();
        // For example, 12 ms of CPU in 6000 ms prints 0.20% of a core. The wall > 0 guard avoids
        // dividing by zero.
        std::printf("ui thread: %.1f ms CPU in %.0f ms (%.2f%% of a core), %llu wake-ups\n", cpu, wall,
                    wall > 0 ? 100.0 * cpu / wall : 0.0, static_cast<unsigned long long>(wakeups));
    }
    std::fflush(stdout);
    // Closes the editor and its window. The Host destructor then stops the audio thread and shuts
    // the plug-in down.
    host.closeEditor();
    return status;
}

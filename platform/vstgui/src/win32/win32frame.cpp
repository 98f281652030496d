// The Win32 window backend: a child window painted with Direct2D on WM_PAINT.

#include "vstgui/win32.h"

#include "d2dcontext.h"
#include "vstgui/offscreen.h"

#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace VSTGUI
{

namespace
{

using detail::releaseCOM;

#ifndef WM_DPICHANGED
// Defined here only when the SDK headers in use lack these DPI messages, so handle() can name them
// either way.
#define WM_DPICHANGED 0x02E0
#endif
#ifndef WM_DPICHANGED_AFTERPARENT
#define WM_DPICHANGED_AFTERPARENT 0x02E3
#endif

// Finds the module that contains this code from the address of this very function, without taking
// a reference. Class registration and window creation are tied to it rather than to the host
// executable. On failure the handle stays nullptr.
HMODULE thisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

// The window's display scale (1 at 96 DPI); 0 when the system cannot tell (before Windows 10 1607).
double windowScale(HWND window)
{
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Resolved once at run time into a function-local static, so the code still loads where user32
    // lacks GetDpiForWindow. The pointer is then null and the function returns 0.
    static auto getDpi = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (!getDpi || !window)
        return 0;
    UINT dpi = getDpi(window);
    // Example: 144 DPI gives 1.5. A reported DPI of 0 counts as unknown rather than as a scale of
    // 0.
    return dpi ? dpi / 96.0 : 0;
}

// A negative GetKeyState result means the key was down when the current message was queued. Either
// Windows key maps to kApple.
int32_t modifiersNow()
{
    int32_t m = 0;
    if (GetKeyState(VK_SHIFT) < 0)
        m |= kShift;
    if (GetKeyState(VK_CONTROL) < 0)
        m |= kControl;
    if (GetKeyState(VK_MENU) < 0)
        m |= kAlt;
    if (GetKeyState(VK_LWIN) < 0 || GetKeyState(VK_RWIN) < 0)
        m |= kApple;
    return m;
}

// The held mouse buttons come from the message and the modifiers from the keyboard state;
// mouse-move events use this.
int32_t buttonsOf(WPARAM wParam)
{
    int32_t b = 0;
    if (wParam & MK_LBUTTON)
        b |= kLButton;
    if (wParam & MK_MBUTTON)
        b |= kMButton;
    if (wParam & MK_RBUTTON)
        b |= kRButton;
    return b | modifiersNow();
}

// Only editing and navigation keys get a code. Anything else returns VKEY_NONE, which handle()
// treats as a key whose character arrives separately.
uint8_t virtualKeyOf(WPARAM vk)
{
    switch (vk)
    {
    case VK_BACK:
        return VKEY_BACK;
    case VK_TAB:
        return VKEY_TAB;
    case VK_RETURN:
        return VKEY_RETURN;
    case VK_ESCAPE:
        return VKEY_ESCAPE;
    case VK_SPACE:
        return VKEY_SPACE;
    case VK_END:
        return VKEY_END;
    case VK_HOME:
        return VKEY_HOME;
    case VK_LEFT:
        return VKEY_LEFT;
    case VK_UP:
        return VKEY_UP;
    case VK_RIGHT:
        return VKEY_RIGHT;
    case VK_DOWN:
        return VKEY_DOWN;
    case VK_PRIOR:
        return VKEY_PAGEUP;
    case VK_NEXT:
        return VKEY_PAGEDOWN;
    default:
        return VKEY_NONE;
    }
}

// Same key reads as modifiersNow but in VstKeyCode modifier bits, and the Windows keys are not
// included.
int32_t keyModifiersNow()
{
    int32_t m = 0;
    if (GetKeyState(VK_SHIFT) < 0)
        m |= MODIFIER_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0)
        m |= MODIFIER_CONTROL;
    if (GetKeyState(VK_MENU) < 0)
        m |= MODIFIER_ALTERNATE;
    return m;
}

class Win32Frame;

// The window class, registered while frames exist (so the module can be unloaded afterwards).
class WindowClass
{
public:
    // Reference-counted: the first caller registers the class and later callers only raise the
    // count. If registration fails the count is rolled back and nullptr returned, so the next
    // frame tries again.
    static const wchar_t* acquire()
    {
        auto& self = get();
        if (self.users++ == 0)
        {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof(wc);
            wc.style = CS_DBLCLKS;
            wc.lpfnWndProc = &WindowClass::proc;
            wc.hInstance = thisModule();
            wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            wc.lpszClassName = self.name.c_str();
            if (!RegisterClassExW(&wc))
            {
                --self.users;
                return nullptr;
            }
        }
        return self.name.c_str();
    }
    // The count never drops below zero. The class is unregistered only when the last user releases
    // it.
    static void release()
    {
        auto& self = get();
        if (self.users > 0 && --self.users == 0)
            UnregisterClassW(self.name.c_str(), thisModule());
    }

private:
    // A function-local static, so the name is built on first use and shared by every frame in this
    // module.
    static WindowClass& get()
    {
        static WindowClass instance;
        return instance;
    }
    WindowClass()
    {
        // Unique per loaded module: two copies of the plug-in must not share a window procedure.
        wchar_t buffer[64];
        // The module handle printed as a pointer distinguishes each loaded copy.
        swprintf(buffer, 64, L"TandrelViewFrame%p", static_cast<void*>(thisModule()));
        name = buffer;
    }
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::wstring name;
    int users{0};
};

class Win32Frame : public IPlatformFrame
{
public:
    // frameSize keeps only the width and height, at origin 0,0, in logical units; the window is
    // created in pixels. Passing this as the creation parameter lets WindowClass::proc attach the
    // frame and set window during creation. If the class can't be acquired, window stays null and
    // isValid reports false.
    Win32Frame(IPlatformFrameCallback& frameCallback, const CRect& size, HWND parent, double scaleFactor)
        : callback(frameCallback), frameSize(0, 0, size.getWidth(), size.getHeight()), scale(scaleFactor)
    {
        className = WindowClass::acquire();
        if (!className)
            return;
        window = CreateWindowExW(0, className, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                 0, 0, pixels(frameSize.getWidth()), pixels(frameSize.getHeight()), parent,
                                 nullptr, thisModule(), this);
    }

    ~Win32Frame() noexcept override
    {
        // The render target first: released after its window is gone, some implementations crash.
        releaseCOM(target);
        if (window)
        {
            // Clearing the user data first detaches the frame from the window procedure. Messages
            // sent during DestroyWindow then go to DefWindowProcW rather than to this object.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            if (GetCapture() == window)
                ReleaseCapture();
            DestroyWindow(window);
        }
        // Only a frame that acquired the class releases it, which keeps the count balanced.
        if (className)
            WindowClass::release();
    }

    bool isValid() const noexcept { return window != nullptr; }

    bool getSize(CRect& size) const override
    {
        size = frameSize;
        return true;
    }
    bool setSize(const CRect& size) override
    {
        // Only the size of the given rectangle is used; its origin is dropped.
        frameSize = CRect(0, 0, size.getWidth(), size.getHeight());
        resizeWindow();
        return true;
    }
    void invalidRect(const CRect& rect) override
    {
        // Scaling floors the top-left and ceils the bottom-right, so the pixel rectangle covers
        // the whole logical one. For example, left 10.3 and right 20.1 at scale 1.5 become pixels
        // 15 and 31.
        RECT r{static_cast<LONG>(std::floor(rect.left * scale)),
               static_cast<LONG>(std::floor(rect.top * scale)),
               static_cast<LONG>(std::ceil(rect.right * scale)),
               static_cast<LONG>(std::ceil(rect.bottom * scale))};
        // Empty or inverted rectangles are skipped. FALSE requests no erase.
        if (r.right > r.left && r.bottom > r.top)
            InvalidateRect(window, &r, FALSE);
    }
    void* getPlatformRepresentation() const override { return window; }
    const char* getPlatformType() const override { return kPlatformTypeHWND; }
    bool setScaleFactor(double factor) override
    {
        // NaN, infinities and factors outside 0.25 to 8 are refused. An unchanged factor succeeds
        // without doing any work.
        if (!std::isfinite(factor) || factor < 0.25 || factor > 8)
            return false;
        if (factor == scale)
            return true;
        scale = factor;
        releaseCOM(target); // its DPI follows the scale
        // The window's pixel size depends on the scale, so it is resized and then repainted in
        // full.
        resizeWindow();
        InvalidateRect(window, nullptr, FALSE);
        return true;
    }
    double getScaleFactor() const override { return scale; }

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message)
        {
        case WM_PAINT:
            paint();
            return 0;
        case WM_ERASEBKGND:
            return 1; // everything is painted in WM_PAINT
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_MBUTTONDBLCLK:
        case WM_RBUTTONDBLCLK:
        {
            // Clicks and double-clicks share this path: the button comes from the message and the
            // modifiers from the keyboard state.
            int32_t buttons = modifiersNow();
            if (message == WM_LBUTTONDOWN || message == WM_LBUTTONDBLCLK)
                buttons |= kLButton;
            else if (message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK)
                buttons |= kMButton;
            else
                buttons |= kRButton;
            if (message == WM_LBUTTONDBLCLK || message == WM_MBUTTONDBLCLK || message == WM_RBUTTONDBLCLK)
                buttons |= kDoubleClick;
            CPoint where = toFrame(lParam);
            // Only this local copy of the handle, not a member, is used once the callback returns.
            HWND w = window;
            auto result = callback.platformOnMouseDown(where, buttons);
            // Focus moves here whenever the view takes the click, so key messages arrive at this
            // window. Capture is taken only for kMouseEventHandled, which keeps moves and the up
            // event coming even outside the window.
            if (result == kMouseEventHandled || result == kMouseDownEventHandledButDontNeedMovedOrUpEvents)
            {
                SetFocus(w);
                if (result == kMouseEventHandled)
                    SetCapture(w);
            }
            return 0;
        }
        case WM_LBUTTONUP:
        case WM_MBUTTONUP:
        case WM_RBUTTONUP:
        {
            int32_t button = message == WM_LBUTTONUP   ? kLButton
                             : message == WM_MBUTTONUP ? kMButton
                                                       : kRButton;
            // For button-up messages, wParam lists the buttons still held. Capture therefore ends
            // only when the last button is released, so letting go of one of two buttons keeps the
            // drag alive.
            if (GetCapture() == window && !(wParam & (MK_LBUTTON | MK_MBUTTON | MK_RBUTTON)))
                ReleaseCapture();
            CPoint where = toFrame(lParam);
            callback.platformOnMouseUp(where, button | modifiersNow());
            return 0;
        }
        case WM_MOUSEMOVE:
        {
            // TrackMouseEvent reports the leave once and then stops. WM_MOUSELEAVE clears
            // tracking, so the next move arms it again.
            if (!tracking)
            {
                TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, window, 0};
                tracking = TrackMouseEvent(&track) != FALSE;
            }
            CPoint where = toFrame(lParam);
            callback.platformOnMouseMoved(where, buttonsOf(wParam));
            return 0;
        }
        case WM_MOUSELEAVE:
        {
            tracking = false;
            POINT p{};
            GetCursorPos(&p);
            ScreenToClient(window, &p);
            // WM_MOUSELEAVE carries no position. The current cursor position is converted to
            // client pixels and then divided by the scale into logical units.
            CPoint where(p.x / scale, p.y / scale);
            callback.platformOnMouseExited(where, modifiersNow());
            return 0;
        }
        case WM_MOUSEWHEEL:
        case WM_MOUSEHWHEEL:
        {
            // Unlike the other mouse messages, wheel messages carry screen coordinates. The
            // distance is in notches: one WHEEL_DELTA is 1.0, and a high-resolution delta of 60
            // gives 0.5.
            POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(window, &p);
            float distance = static_cast<float>(GET_WHEEL_DELTA_WPARAM(wParam)) / WHEEL_DELTA;
            // A horizontal wheel is reported as a vertical wheel with Shift added and the sign
            // flipped. Unhandled wheel events fall through to DefWindowProcW.
            int32_t modifiers = modifiersNow() | (message == WM_MOUSEHWHEEL ? kShift : 0);
            if (message == WM_MOUSEHWHEEL)
                distance = -distance;
            if (callback.platformOnMouseWheel(CPoint(p.x / scale, p.y / scale), distance, modifiers))
                return 0;
            break;
        }
        case WM_KEYDOWN:
        case WM_KEYUP:
        {
            VstKeyCode key;
            // Only the virtual code and the modifiers are set here. Space is the one key that also
            // carries a character.
            key.virt = virtualKeyOf(wParam);
            key.modifier = static_cast<uint8_t>(keyModifiersNow());
            if (key.virt == VKEY_NONE)
                break; // characters come with WM_CHAR
            if (key.virt == VKEY_SPACE)
                key.character = ' ';
            bool handled =
                message == WM_KEYDOWN ? callback.platformOnKeyDown(key) : callback.platformOnKeyUp(key);
            if (handled)
                return 0;
            break;
        }
        case WM_CHAR:
        {
            if (wParam < 0x20 || wParam == 0x7f)
                return 0; // control characters were WM_KEYDOWN's
            VstKeyCode key;
            // wParam holds one UTF-16 code unit, passed on as the character.
            key.character = static_cast<int32_t>(wParam);
            key.modifier = static_cast<uint8_t>(keyModifiersNow());
            if (callback.platformOnKeyDown(key))
                return 0;
            break;
        }
        case WM_SETFOCUS:
            // Keyboard focus changes are reported to the callback as activation.
            callback.platformOnActivate(true);
            return 0;
        case WM_KILLFOCUS:
            callback.platformOnActivate(false);
            return 0;
        case WM_DPICHANGED:
        case WM_DPICHANGED_AFTERPARENT:
        {
            // WM_DPICHANGED carries the new DPI in the high word of wParam (144 gives 1.5). The
            // after-parent form carries none, so the window's DPI is queried. An unknown (0) or
            // unchanged scale reports nothing, and the frame's own scale is not changed here.
            double now = message == WM_DPICHANGED ? HIWORD(wParam) / 96.0 : windowScale(window);
            if (now > 0 && now != scale)
                callback.platformOnScaleFactorChanged(now);
            return 0;
        }
        default:
            break;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND window{nullptr};

private:
    int pixels(CCoord length) const
    {
        // A small tolerance keeps 520 x 1.5 = 780 from becoming 781 through rounding noise.
        return std::max(1, static_cast<int>(std::ceil(length * scale - 1e-6)));
    }
    CPoint toFrame(LPARAM lParam) const
    {
        // GET_X_LPARAM and GET_Y_LPARAM keep the sign, so positions left of or above the window
        // stay negative while the mouse is captured.
        return CPoint(GET_X_LPARAM(lParam) / scale, GET_Y_LPARAM(lParam) / scale);
    }
    void resizeWindow()
    {
        // Position and z-order are kept; only the pixel size changes.
        SetWindowPos(window, nullptr, 0, 0, pixels(frameSize.getWidth()), pixels(frameSize.getHeight()),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // A DC render target bound to the paint DC: it shows in child windows wherever GDI does (a window
    // render target in a child window can stay black under some OpenGL-backed implementations).
    bool ensureTarget()
    {
        // Created lazily on the first paint, and again after setScaleFactor or a device loss in
        // paintRect has dropped it.
        if (target)
            return true;
        auto* factory = detail::d2dFactory();
        if (!factory)
            return false;
        D2D1_RENDER_TARGET_PROPERTIES props{};
        props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
        props.pixelFormat = D2D1_PIXEL_FORMAT{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_IGNORE};
        props.dpiX = props.dpiY = 96.f; // device pixels; the draw context scales
        // target is reset so that the next paint tries again.
        if (FAILED(factory->CreateDCRenderTarget(&props, &target)))
        {
            target = nullptr;
            return false;
        }
        // Each new target gets a fresh id, which is handed to every draw context built on it.
        targetId = detail::nextRenderTargetId();
        return true;
    }

    // Paints each rectangle of the update region on its own, with the render target bound to just that
    // rectangle: two small animations far apart cost two small draws and copies, not one of the box
    // around both (BeginPaint's rectangle).
    void paint()
    {
        std::vector<RECT> rects;
        if (HRGN region = CreateRectRgn(0, 0, 0, 0))
        {
            // The region must be read before BeginPaint, which validates it. Only a complex region
            // (several rectangles) of at most 8 rectangles is split; larger ones use BeginPaint's
            // bounding rectangle.
            if (GetUpdateRgn(window, region, FALSE) == COMPLEXREGION)
            {
                // Called with no buffer, GetRegionData returns the number of bytes it needs.
                const DWORD bytes = GetRegionData(region, 0, nullptr);
                std::vector<unsigned char> data(bytes);
                auto* header = reinterpret_cast<RGNDATA*>(data.data());
                if (bytes && GetRegionData(region, bytes, header) == bytes && header->rdh.nCount <= 8)
                {
                    const auto* r = reinterpret_cast<const RECT*>(header->Buffer);
                    rects.assign(r, r + header->rdh.nCount);
                }
            }
            DeleteObject(region);
        }
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(window, &ps);
        // Used for a simple region, a failed read, or more than 8 rectangles.
        if (rects.empty())
            rects.push_back(ps.rcPaint);
        RECT client{};
        GetClientRect(window, &client);
        for (RECT r : rects)
        {
            // Each rectangle is clipped to the client area. If there is no DC or no target,
            // nothing is drawn, yet EndPaint still validates the region.
            IntersectRect(&r, &r, &client);
            if (dc && !IsRectEmpty(&r) && ensureTarget())
                paintRect(dc, r);
        }
        EndPaint(window, &ps);
    }

    void paintRect(HDC dc, const RECT& r)
    {
        // After BindDC, the target's pixel (0,0) is the rectangle's top-left corner. If binding
        // fails, this rectangle is skipped.
        if (FAILED(target->BindDC(dc, &r)))
            return;
        // Pixels are turned back into logical units and clipped to the frame. For example, r =
        // (15,30,45,60) at scale 1.5 gives (10,20,30,40).
        CRect area(r.left / scale, r.top / scale, r.right / scale, r.bottom / scale);
        area.bound(frameSize);
        target->BeginDraw();
        {
            // The context receives the bound rectangle's pixel size, the scale and the rectangle's
            // pixel origin.
            detail::D2DDrawContext context(target, targetId, CRect(0, 0, r.right - r.left, r.bottom - r.top),
                                           scale, CPoint(r.left, r.top));
            if (!area.isEmpty())
            {
                context.saveGlobalState();
                context.setClipRect(area);
                // The area is cleared before the callback draws into it, inside a saved and
                // restored global state.
                context.clearRect(area);
                callback.platformDrawRect(&context, area);
                context.restoreGlobalState();
            }
            // finish runs even when nothing was drawn, and always before EndDraw.
            context.finish();
        }
        // On device loss the target is released, so the next paint's ensureTarget creates a new
        // one. Other EndDraw errors are ignored.
        if (target->EndDraw(nullptr, nullptr) == static_cast<HRESULT>(D2DERR_RECREATE_TARGET))
            releaseCOM(target);
    }

    IPlatformFrameCallback& callback;
    CRect frameSize;
    // Device pixels per logical unit. setScaleFactor keeps it within 0.25 to 8.
    double scale;
    const wchar_t* className{nullptr};
    ID2D1DCRenderTarget* target{nullptr};
    uint64_t targetId{0};
    // True while a TME_LEAVE request is pending.
    bool tracking{false};
};

LRESULT CALLBACK WindowClass::proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Until WM_NCCREATE the user data is zero, so earlier messages go to DefWindowProcW. Setting
    // window here lets handle() use it before CreateWindowExW has returned.
    if (message == WM_NCCREATE)
    {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* frame = static_cast<Win32Frame*>(create->lpCreateParams);
        frame->window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(frame));
    }
    if (auto* frame = reinterpret_cast<Win32Frame*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return frame->handle(message, wParam, lParam);
    return DefWindowProcW(window, message, wParam, lParam);
}

class Win32Backend : public IPlatformBackend
{
public:
    bool isPlatformTypeSupported(const char* type) const override
    {
        // Only the HWND platform type is accepted; a null type is rejected.
        return type && std::strcmp(type, kPlatformTypeHWND) == 0;
    }
    bool needsRunLoop() const override { return false; }
    std::unique_ptr<IPlatformFrame> createFrame(IPlatformFrameCallback& callback, const CRect& size,
                                                void* parent, const char* type,
                                                const PlatformFrameConfig& config) override
    {
        auto* window = static_cast<HWND>(parent);
        // The parent must be a live window.
        if (!isPlatformTypeSupported(type) || !window || !IsWindow(window))
            return nullptr;
        auto frame = std::make_unique<Win32Frame>(callback, size, window, config.scaleFactor);
        // A failed class registration or window creation yields nullptr rather than a frame
        // without a window.
        if (!frame->isValid())
            return nullptr;
        return frame;
    }
};

class AutomaticBackend : public IPlatformBackend
{
public:
    // Any non-null type is accepted, since the offscreen backend takes whatever the Win32 one
    // can't.
    bool isPlatformTypeSupported(const char* type) const override { return type != nullptr; }
    bool needsRunLoop() const override { return false; }
    std::unique_ptr<IPlatformFrame> createFrame(IPlatformFrameCallback& callback, const CRect& size,
                                                void* parent, const char* type,
                                                const PlatformFrameConfig& config) override
    {
        // A real window is created only for the HWND type with a live parent. An HWND request with
        // a null or dead parent goes offscreen as well.
        if (win32.isPlatformTypeSupported(type) && parent && IsWindow(static_cast<HWND>(parent)))
            return win32.createFrame(callback, size, parent, type, config);
        return offscreen->createFrame(callback, size, parent, type, config);
    }

private:
    Win32Backend win32;
    // Each AutomaticBackend creates its own offscreen backend when it is built.
    std::shared_ptr<IPlatformBackend> offscreen{createOffscreenBackend()};
};

} // namespace

std::shared_ptr<IPlatformBackend> createWin32Backend()
{
    return std::make_shared<Win32Backend>();
}

std::shared_ptr<IPlatformBackend> createAutomaticBackend()
{
    return std::make_shared<AutomaticBackend>();
}

} // namespace VSTGUI

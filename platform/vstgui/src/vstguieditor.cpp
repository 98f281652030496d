/*
 * Hosts a frame inside the window a VST 3 host provides and bridges the host's view calls to it.
 * attached checks the platform type and picks a run loop: off Windows, the host's loop through the
 * plug frame if it offers one; otherwise the current loop; on Windows, failing that, a new one. It
 * installs any loop it made as the current one, then opens the frame through the virtual open;
 * removed and the destructor undo these steps. An idle timer started after a successful attach
 * idles the frame through notify. Sizes cross between host pixels and frame units by
 * contentScale_, and requestHostResize asks the host to resize while guarding against re-entry.
 */
#include "vstgui/vstguieditor.h"

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/gui/iplugview.h"

#if defined(_WIN32)
#include "vstgui/win32.h"
#endif

#include <cmath>
#include <cstring>

namespace VSTGUI
{

// The idle timer targets this object, so its ticks arrive in notify as kMsgTimer. setIdleRate
// changes its interval.
VSTGUIEditor::VSTGUIEditor(Steinberg::Vst::EditController* editController, Steinberg::ViewRect* size)
    : EditorView(editController, size),
      timer_(makeOwned<CVSTGUITimer>(static_cast<CBaseObject*>(this), 100, false))
{
}

VSTGUIEditor::~VSTGUIEditor() noexcept
{
    // The host may drop the view without calling removed().
    timer_->stop();
    if (frame_)
        VSTGUIEditor::close();
    // The loop is cleared only if this editor installed it and it is still current, so a loop set
    // since by another editor stays.
    if (ownsRunLoop_ && RunLoop::get() == runLoop_)
        RunLoop::set(nullptr);
}

// Plain frame setup with no content. On failure the frame is released and frame_ is reset, so
// attached reports failure and a later attach can try again.
bool VSTGUIEditor::open(void* parent, UTF8StringPtr platformType, const PlatformFrameConfig& config)
{
    if (frame_)
        return false;
    frame_ = new CFrame(fromHostRect(getRect()), this);
    if (!frame_->open(parent, platformType, config))
    {
        frame_->forget();
        frame_ = nullptr;
        return false;
    }
    return true;
}

void VSTGUIEditor::close()
{
    if (auto* f = std::exchange(frame_, nullptr))
        f->close();
}

// Rates of zero or below become 1, so the timer never gets a zero interval.
void VSTGUIEditor::setIdleRate(int32_t millisec)
{
    timer_->setFireTime(static_cast<uint32_t>(millisec > 0 ? millisec : 1));
}

// Starting requires an open frame; stopping is always allowed.
void VSTGUIEditor::setIdleTimerRunning(bool running)
{
    if (running && frame_)
        timer_->start();
    else if (!running)
        timer_->stop();
}

int32_t VSTGUIEditor::getIdleRate() const noexcept
{
    return static_cast<int32_t>(timer_->getFireTime());
}

CMessageResult VSTGUIEditor::notify(CBaseObject* sender, IdStringPtr message)
{
    if (message == CVSTGUITimer::kMsgTimer)
    {
        if (frame_)
            frame_->idle();
        return kMessageNotified;
    }
    return kMessageUnknown;
}

// Accepts only this build's native window type, and only when the platform backend supports it as
// well.
Steinberg::tresult PLUGIN_API VSTGUIEditor::isPlatformTypeSupported(Steinberg::FIDString type)
{
#if defined(_WIN32)
    const char* native = kPlatformTypeHWND;
#else
    const char* native = kPlatformTypeX11EmbedWindowID;
#endif
    if (!type || std::strcmp(type, native) != 0)
        return Steinberg::kResultFalse;
    auto backend = getPlatformBackend();
    return backend && backend->isPlatformTypeSupported(type) ? Steinberg::kResultTrue
                                                             : Steinberg::kResultFalse;
}

Steinberg::tresult PLUGIN_API VSTGUIEditor::attached(void* parent, Steinberg::FIDString type)
{
    // A second attach while a frame is open is refused.
    if (frame_ || isPlatformTypeSupported(type) != Steinberg::kResultTrue)
        return Steinberg::kResultFalse;

    // The host's run loop comes through the IPlugFrame; without one, use the current loop if any.
    std::shared_ptr<IRunLoop> loop;
    // Records whether this editor created the loop, and with it whether removed must uninstall it.
    ownsRunLoop_ = false;
#if !defined(_WIN32)
    if (plugFrame)
    {
        Steinberg::FUnknownPtr<Steinberg::Linux::IRunLoop> hostLoop(plugFrame);
        if (hostLoop)
        {
            loop = wrapHostRunLoop(hostLoop);
            ownsRunLoop_ = true;
        }
    }
#endif
    if (!loop)
        loop = RunLoop::get();
#if defined(_WIN32)
    // Windows hosts have no run loop interface: the UI thread's own message loop runs the timers.
    if (!loop)
    {
        loop = createWin32RunLoop();
        ownsRunLoop_ = true;
    }
#endif
    auto backend = getPlatformBackend();
    // A backend that needs a run loop cannot attach without one.
    if (!backend || (!loop && backend->needsRunLoop()))
        return Steinberg::kResultFalse;
    // Only a loop this editor made becomes the global one; a loop taken from RunLoop::get is
    // already current.
    if (ownsRunLoop_)
        RunLoop::set(loop);
    runLoop_ = loop;

    // On failure the run loop state is rolled back just as removed would do.
    if (!open(parent, type, makeFrameConfig(loop)))
    {
        if (ownsRunLoop_ && RunLoop::get() == runLoop_)
            RunLoop::set(nullptr);
        runLoop_.reset();
        ownsRunLoop_ = false;
        return Steinberg::kResultFalse;
    }
    // open may have sized the frame, for instance to a template's view. If that size in host
    // pixels differs from the editor's rect, the rect is updated and the host is asked to resize.
    const auto& size = frame_->getViewSize();
    Steinberg::ViewRect wanted = toHostRect(size);
    if (wanted.getWidth() != getRect().getWidth() || wanted.getHeight() != getRect().getHeight())
    {
        setRect(wanted);
        requestHostResize(size);
    }
    // The idle timer starts only once the frame is open.
    timer_->start();
    return EditorView::attached(parent, type);
}

// Undoes attached: it stops idling, closes the frame, then drops the run loop, uninstalling it
// only if this editor installed it.
Steinberg::tresult PLUGIN_API VSTGUIEditor::removed()
{
    timer_->stop();
    close();
    if (ownsRunLoop_ && RunLoop::get() == runLoop_)
        RunLoop::set(nullptr);
    ownsRunLoop_ = false;
    runLoop_.reset();
    return EditorView::removed();
}

Steinberg::tresult PLUGIN_API VSTGUIEditor::onSize(Steinberg::ViewRect* newSize)
{
    if (!newSize)
        return Steinberg::kInvalidArgument;
    CPluginView::onSize(newSize);
    if (frame_)
    {
        auto size = fromHostRect(*newSize);
        frame_->setSize(size.getWidth(), size.getHeight());
    }
    return Steinberg::kResultTrue;
}

// Frame units to host pixels, rounded: a 400x300 frame at scale 1.25 gives 500x375. The origin is
// always 0,0.
Steinberg::ViewRect VSTGUIEditor::toHostRect(const CRect& size) const
{
    return Steinberg::ViewRect(0, 0,
                               static_cast<Steinberg::int32>(std::lround(size.getWidth() * contentScale_)),
                               static_cast<Steinberg::int32>(std::lround(size.getHeight() * contentScale_)));
}

// Unrounded inverse, so 501 pixels at scale 1.25 gives 400.8 units.
CRect VSTGUIEditor::fromHostRect(const Steinberg::ViewRect& hostRect) const
{
    return CRect(0, 0, hostRect.getWidth() / contentScale_, hostRect.getHeight() / contentScale_);
}

PlatformFrameConfig VSTGUIEditor::makeFrameConfig(const std::shared_ptr<IRunLoop>& loop) const
{
    PlatformFrameConfig config;
    config.runLoop = loop;
    config.scaleFactor = contentScale_;
    return config;
}

// Only finite scales from 0.25 to 8 are accepted. Once the host has set a scale, platform notices
// are ignored.
Steinberg::tresult PLUGIN_API VSTGUIEditor::setContentScaleFactor(ScaleFactor factor)
{
    if (!std::isfinite(factor) || factor < 0.25f || factor > 8.f)
        return Steinberg::kInvalidArgument;
    hostSetScale_ = true;
    return applyContentScaleFactor(factor);
}

void VSTGUIEditor::onPlatformScaleFactorChanged(double factor)
{
    if (!hostSetScale_ && std::isfinite(factor) && factor >= 0.25 && factor <= 8)
        applyContentScaleFactor(factor);
}

// An unchanged factor does nothing. Otherwise, 400x300 content going from scale 1 to scale 2 makes
// the rect 800x600. With a frame open, the frame's scale is updated and the host is asked for that
// size.
Steinberg::tresult VSTGUIEditor::applyContentScaleFactor(double factor)
{
    if (factor == contentScale_)
        return Steinberg::kResultTrue;
    // The content keeps its size in frame units; only the pixels per unit change.
    const CRect content = frame_ ? frame_->getViewSize() : fromHostRect(getRect());
    contentScale_ = factor;
    setRect(toHostRect(content));
    if (frame_)
    {
        frame_->setScaleFactor(contentScale_);
        requestHostResize(content);
    }
    return Steinberg::kResultTrue;
}

// Adds content-scale support on top of the base interfaces; a reference is taken for the pointer
// handed out.
Steinberg::tresult PLUGIN_API VSTGUIEditor::queryInterface(const Steinberg::TUID iid, void** obj)
{
    if (Steinberg::FUnknownPrivate::iidEqual(iid, Steinberg::IPlugViewContentScaleSupport::iid))
    {
        addRef();
        *obj = static_cast<Steinberg::IPlugViewContentScaleSupport*>(this);
        return Steinberg::kResultOk;
    }
    return EditorView::queryInterface(iid, obj);
}

// Returns false with no plug frame. It also returns false while a request is already inside
// resizeView, so a request made while the host handles one does not reach resizeView again.
bool VSTGUIEditor::requestHostResize(const CRect& size)
{
    if (!plugFrame || inResize_)
        return false;
    Steinberg::ViewRect r = toHostRect(size);
    inResize_ = true;
    auto result = plugFrame->resizeView(this, &r);
    inResize_ = false;
    return result == Steinberg::kResultTrue;
}

// A zero keyCode sends the character; a nonzero keyCode sends no character. Virtual codes outside
// 1..255 become 0, and only the low four modifier bits are kept.
VstKeyCode VSTGUIEditor::makeKeyCode(Steinberg::char16 key, Steinberg::int16 keyCode,
                                     Steinberg::int16 modifiers)
{
    VstKeyCode code;
    code.character = keyCode == 0 ? static_cast<int32_t>(key) : 0;
    code.virt = static_cast<uint8_t>(keyCode > 0 && keyCode < 256 ? keyCode : 0);
    code.modifier = static_cast<uint8_t>(modifiers & 0x0F);
    return code;
}

// Returns kResultFalse with no frame or when the frame does not handle the key.
Steinberg::tresult PLUGIN_API VSTGUIEditor::onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                                      Steinberg::int16 modifiers)
{
    if (!frame_)
        return Steinberg::kResultFalse;
    auto code = makeKeyCode(key, keyCode, modifiers);
    return frame_->platformOnKeyDown(code) ? Steinberg::kResultTrue : Steinberg::kResultFalse;
}

Steinberg::tresult PLUGIN_API VSTGUIEditor::onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                                    Steinberg::int16 modifiers)
{
    if (!frame_)
        return Steinberg::kResultFalse;
    auto code = makeKeyCode(key, keyCode, modifiers);
    return frame_->platformOnKeyUp(code) ? Steinberg::kResultTrue : Steinberg::kResultFalse;
}

Steinberg::tresult PLUGIN_API VSTGUIEditor::onWheel(float distance)
{
    // Wheel events come with a position through the platform frame; the host's variant has none.
    return Steinberg::kResultFalse;
}

// The host's focus change becomes frame activation.
Steinberg::tresult PLUGIN_API VSTGUIEditor::onFocus(Steinberg::TBool state)
{
    if (!frame_)
        return Steinberg::kResultFalse;
    frame_->platformOnActivate(state != 0);
    return Steinberg::kResultTrue;
}

} // namespace VSTGUI

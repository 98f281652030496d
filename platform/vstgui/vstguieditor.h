#pragma once

#include "vstgui/cframe.h"
#include "vstgui/cvstguitimer.h"
#include "vstgui/runloop.h"
#include "vstgui/vstguibase.h"

#include "pluginterfaces/gui/iplugviewcontentscalesupport.h"
#include "public.sdk/source/vst/vsteditcontroller.h"

#include <memory>

namespace VSTGUI
{

// A VST 3 plug-in view (the SDK's EditorView, hence IPlugView) hosting a toolkit frame.
// - The idle timer exists from construction (100 ms, stopped), starts on attach and stops on removal;
//   each tick calls notify(timer, CVSTGUITimer::kMsgTimer), whose default runs frame->idle().
// - attached(): takes the run loop (the host's Linux::IRunLoop from the IPlugFrame, else the current
//   RunLoop), open(parent); on success sizes the view to the frame, asks the host to resize, starts the
//   timer, then EditorView::attached tells the controller editorAttached(this).
// - removed(): stops the timer, close(), then editorRemoved(this). editorDestroyed(this) comes from the
//   destructor, when the host drops its last reference.
// - Content scale (IPlugViewContentScaleSupport): at factor F the view's size (getSize, resizeView, onSize)
//   is F times the frame's, and the frame draws at F device pixels per unit. The factor starts at 1; set
//   before attached() it sizes the window from the start, set later it rescales the open frame and asks
//   the host for the new size.
// Lifetime is the VST 3 reference count (addRef/release); never call the CBaseObject forget() on it.
// Every call belongs to the host's UI thread. Realtime-safe: no.
// The SDK's interfaces have no virtual destructors by design: objects die through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class VSTGUIEditor : public Steinberg::Vst::EditorView,
                     public Steinberg::IPlugViewContentScaleSupport,
                     public VSTGUIEditorInterface,
                     public CBaseObject
{
public:
    VSTGUIEditor(Steinberg::Vst::EditController* controller, Steinberg::ViewRect* size = nullptr);
    ~VSTGUIEditor() noexcept override;

    // Creates and opens the frame inside `parent`; subclasses add their views. False on failure.
    virtual bool open(void* parent, UTF8StringPtr platformType, const PlatformFrameConfig& config);
    // Closes the frame (all views are removed).
    virtual void close();

    // Sets the idle timer period (restarting the timer if it runs).
    void setIdleRate(int32_t millisec);
    int32_t getIdleRate() const noexcept;

    CMessageResult notify(CBaseObject* sender, IdStringPtr message) override;
    CFrame* getFrame() const override { return frame_; }
    // The window moved to a display with another scale: followed unless the host set the scale itself.
    void onPlatformScaleFactorChanged(double factor) override;

    // IPlugView
    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                            Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
    Steinberg::tresult PLUGIN_API onWheel(float distance) override;
    Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;

    // IPlugViewContentScaleSupport: factors from 0.25 to 8; others give kInvalidArgument. A factor set by
    // the host wins over the display's scale from then on.
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;
    double getContentScaleFactor() const noexcept { return contentScale_; }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return EditorView::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return EditorView::release(); }

protected:
    // Asks the host (IPlugFrame::resizeView) for a new size, given in frame units (scaled here);
    // guarded against re-entrant onSize.
    bool requestHostResize(const CRect& size);
    // A size in frame units as the host sees it (times the content scale), and back.
    Steinberg::ViewRect toHostRect(const CRect& size) const;
    CRect fromHostRect(const Steinberg::ViewRect& hostRect) const;
    PlatformFrameConfig makeFrameConfig(const std::shared_ptr<IRunLoop>& loop) const;
    // Starts or stops the idle timer while attached (an editor woken by other means may stop it).
    void setIdleTimerRunning(bool running);
    static VstKeyCode makeKeyCode(Steinberg::char16 key, Steinberg::int16 keyCode,
                                  Steinberg::int16 modifiers);

    CFrame* frame_{nullptr};
    std::shared_ptr<IRunLoop> runLoop_;
    bool inResize_{false};
    double contentScale_{1.0};

private:
    Steinberg::tresult applyContentScaleFactor(double factor);

    SharedPointer<CVSTGUITimer> timer_;
    bool ownsRunLoop_{false};
    bool hostSetScale_{false};
};
#pragma GCC diagnostic pop

} // namespace VSTGUI

#pragma once

#include "vstgui/coptionmenu.h"
#include "vstgui/icontroller.h"
#include "vstgui/uiattributes.h"
#include "vstgui/uidescription.h"
#include "vstgui/vstguieditor.h"

#include "pluginterfaces/vst/vsttypes.h"

#include <memory>
#include <string>
#include <vector>

namespace VSTGUI
{

class VST3Editor;

// Hooks a VST3Editor offers its delegate (the edit controller when it implements this interface).
// Every call comes on the UI thread.
class IVST3EditorDelegate
{
public:
    virtual ~IVST3EditorDelegate() noexcept = default;
    // Called for nodes with a "custom-view-name" attribute.
    virtual CView* createCustomView(UTF8StringPtr name, const UIAttributes& attributes,
                                    const IUIDescription* description, VST3Editor* editor) = 0;
    virtual CView* verifyView(CView* view, const UIAttributes& attributes, const IUIDescription* description,
                              VST3Editor* editor) = 0;
    virtual bool findParameter(const CPoint& pos, Steinberg::Vst::ParamID& paramID, VST3Editor* editor) = 0;
    virtual bool isPrivateParameter(const Steinberg::Vst::ParamID paramID) = 0;
    virtual void didOpen(VST3Editor* editor) = 0;
    virtual void willClose(VST3Editor* editor) = 0;
    // A sub-controller for a node's "sub-controller" attribute; the toolkit attaches it to the node's view,
    // which owns it and releases it when the view leaves the open editor (or is destroyed).
    virtual IController* createSubController(UTF8StringPtr name, const IUIDescription* description,
                                             VST3Editor* editor) = 0;
    virtual COptionMenu* createContextMenu(const CPoint& pos, VST3Editor* editor) = 0;
    virtual void onZoomChanged(VST3Editor* editor, double newZoom) = 0;
};

// IVST3EditorDelegate with neutral defaults: no custom views, views verified unchanged, no parameter
// found, nothing private, nothing done on open and close, no sub-controllers, no context menu.
class VST3EditorDelegate : public IVST3EditorDelegate
{
public:
    CView* createCustomView(UTF8StringPtr name, const UIAttributes& attributes,
                            const IUIDescription* description, VST3Editor* editor) override
    {
        return nullptr;
    }
    CView* verifyView(CView* view, const UIAttributes& attributes, const IUIDescription* description,
                      VST3Editor* editor) override
    {
        return view;
    }
    bool findParameter(const CPoint& pos, Steinberg::Vst::ParamID& paramID, VST3Editor* editor) override
    {
        return false;
    }
    bool isPrivateParameter(const Steinberg::Vst::ParamID paramID) override { return false; }
    void didOpen(VST3Editor* editor) override {}
    void willClose(VST3Editor* editor) override {}
    IController* createSubController(UTF8StringPtr name, const IUIDescription* description,
                                     VST3Editor* editor) override
    {
        return nullptr;
    }
    COptionMenu* createContextMenu(const CPoint& pos, VST3Editor* editor) override { return nullptr; }
    void onZoomChanged(VST3Editor* editor, double newZoom) override {}
};

// The editor built from a UI description template.
// Construction turns on immediate-dirty mode, sets the idle rate to 300 ms, parses the description (a
// resource name under the bundle's Contents/Resources, or a path) and reads the template's size, minSize
// and maxSize, so getSize() is valid before attached().
// Opening (from attached): creates the frame, builds the template with this editor as root controller
// (createView -> delegate createCustomView for "custom-view-name" nodes; verifyView -> delegate, then
// parameter binding; createSubController -> delegate), sizes and fills the frame, opens the platform
// frame, didOpen, and starts a ~30 Hz timer flushing parameter updates (only while some control is bound
// to a parameter).
// Closing: stops that timer, willClose, drops the bindings, removes all views (viewRemoved for each;
// sub-controllers released), closes the frame.
// Parameter binding (controls with tag != -1 whose listener is this editor and whose tag is a parameter
// of the controller): value from the parameter; stepped parameters set the plain range and refill option
// menus from the step strings; read-only parameters disable the mouse; labels show the parameter text.
// Edits: BE -> beginEdit(id); VC while editing -> setParamNormalized + performEdit; EE -> endEdit(id).
// Every call belongs to the host's UI thread. Realtime-safe: no.
class VST3Editor : public VSTGUIEditor, public IController, public IViewAddedRemovedObserver
{
public:
    VST3Editor(Steinberg::Vst::EditController* controller, UTF8StringPtr templateName, UTF8StringPtr xmlFile);
    // Uses an existing description (remembered).
    VST3Editor(UIDescription* description, Steinberg::Vst::EditController* controller,
               UTF8StringPtr templateName, UTF8StringPtr xmlFile = nullptr);
    ~VST3Editor() noexcept override;

    // Replaces the shown template (also while open).
    bool exchangeView(UTF8StringPtr templateName);
    const std::string& getTemplateName() const noexcept { return templateName_; }
    UIDescription* getUIDescription() const noexcept { return description_; }
    // True when the description parsed and holds the template.
    bool isDescriptionValid() const noexcept { return descriptionValid_; }
    void setDelegate(IVST3EditorDelegate* newDelegate) noexcept { delegate_ = newDelegate; }
    IVST3EditorDelegate* getDelegate() const noexcept { return delegate_; }
    // Asks the host for a new content size (clamped to min/max).
    bool requestResize(const CPoint& newSize);
    CPoint getMinSize() const noexcept { return minSize_; }
    CPoint getMaxSize() const noexcept { return maxSize_; }

    bool open(void* parent, UTF8StringPtr platformType, const PlatformFrameConfig& config) override;
    void close() override;
    CMessageResult notify(CBaseObject* sender, IdStringPtr message) override;

    // IPlugView
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;

    // IController (root controller of the description)
    void valueChanged(CControl* control) override;
    void controlBeginEdit(CControl* control) override;
    void controlEndEdit(CControl* control) override;
    CView* createView(const UIAttributes& attributes, const IUIDescription* desc) override;
    CView* verifyView(CView* view, const UIAttributes& attributes, const IUIDescription* desc) override;
    IController* createSubController(UTF8StringPtr name, const IUIDescription* desc) override;

    // IViewAddedRemovedObserver
    void onViewAdded(CFrame* frame, CView* view) override;
    void onViewRemoved(CFrame* frame, CView* view) override;

private:
    class ParameterBinding;
    void init(UTF8StringPtr xmlFile);
    // Reads size, minSize and maxSize of the current template; false if there is no such template.
    bool readTemplateSize();
    ParameterBinding* findBinding(CControl* control) const;
    void bindControl(CControl* control);
    void flushParameterUpdates();
    void updateParameterTimer();

    SharedPointer<UIDescription> description_;
    IVST3EditorDelegate* delegate_{nullptr};
    std::string templateName_;
    std::string xmlFile_;
    CPoint minSize_;
    CPoint maxSize_;
    std::vector<std::unique_ptr<ParameterBinding>> bindings_;
    SharedPointer<CVSTGUITimer> paramTimer_;
    bool descriptionValid_{false};
};

} // namespace VSTGUI

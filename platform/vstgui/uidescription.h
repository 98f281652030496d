#pragma once

#include "vstgui/cbitmap.h"
#include "vstgui/cgradient.h"
#include "vstgui/icontroller.h"
#include "vstgui/iuidescription.h"
#include "vstgui/uiattributes.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VSTGUI
{

// A UI description loaded from the XML flavour of .uidesc:
//   <vstgui-ui-description version="1"> with the sections bitmaps, fonts, colors, gradients,
//   control-tags, variables, custom and any number of template elements.
// Any other element at the second level, or inside a section, aborts the parse with an error naming it and
// its line. Bitmap paths resolve against the bundle's resources folder (resources.h), then the folder of
// the description; a <data encoding="base64"> child holding a PNG is the last fallback. Bitmaps load on
// first use.
//
// Building a node (createView, also for nested nodes):
//   1. "template" attribute: build that template, apply this node's attributes on top, stop.
//   2. "sub-controller": createSubController on the current controller; a non-null result becomes
//      current for the whole subtree.
//   3. createView(attrs, desc) on the current controller; a returned view gets the attribute appliers of
//      its "class" (an applier that does not fit the view stops the chain).
//   4. Otherwise the class factory (unknown or missing class: CViewContainer) creates and applies.
//   5. Children are built and added (containers only).
//   6. verifyView(view, attrs, desc); its result replaces the view.
//   7. The sub-controller is stored on the view (which owns it) and the previous controller restored; if
//      there is no view, the sub-controller is released.
// Appliers run most-derived class first, so "origin" and "size" are applied last.
// Reference counted. Thread-safe: no (UI thread). Realtime-safe: no.
class UIDescription : public CBaseObject, public IUIDescription
{
public:
    // `fileName`: an absolute path, or a name resolved against the bundle's resources folder (else the
    // current directory).
    explicit UIDescription(const std::string& fileName);
    ~UIDescription() noexcept override;

    // Reads and parses the file. On failure getLastError() tells why (with the line for XML errors).
    bool parse();
    // Parses text; relative bitmap paths then resolve against the resources folder, then `baseDir`.
    bool parseText(const std::string& xmlText, const std::string& baseDir = std::string());
    const std::string& getLastError() const noexcept { return lastError_; }
    const std::string& getFilePath() const noexcept { return filePath_; }

    std::vector<std::string> getTemplateNames() const;
    // The attributes of a template's root node (size, minSize, maxSize, ...); null if unknown.
    const UIAttributes* getViewAttributes(UTF8StringPtr templateName) const;
    // A group of the "custom" section (e.g. "FocusDrawing"); null if absent.
    const UIAttributes* getCustomAttributes(UTF8StringPtr name) const;
    // The controller answering getController() outside a build (not owned).
    void setController(IController* controller) noexcept { rootController_ = controller; }

    CView* createView(UTF8StringPtr templateName, IController* controller) const override;
    CBitmap* getBitmap(UTF8StringPtr name) const override;
    CFontRef getFont(UTF8StringPtr name) const override;
    bool getColor(UTF8StringPtr name, CColor& color) const override;
    CGradient* getGradient(UTF8StringPtr name) const override;
    int32_t getTagForName(UTF8StringPtr name) const override;
    IControlListener* getControlListener(UTF8StringPtr name) const override;
    IController* getController() const override;
    UTF8StringPtr lookupColorName(const CColor& color) const override;
    UTF8StringPtr lookupFontName(const CFontRef font) const override;
    UTF8StringPtr lookupBitmapName(const CBitmap* bitmap) const override;
    UTF8StringPtr lookupGradientName(const CGradient* gradient) const override;
    UTF8StringPtr lookupControlTagName(int32_t tag) const override;
    bool getVariable(UTF8StringPtr name, double& value) const override;
    bool getVariable(UTF8StringPtr name, std::string& value) const override;

    // Parses "#RRGGBB" / "#RRGGBBAA" (hex, any case). Realtime-safe: yes.
    static bool parseColor(const std::string& text, CColor& color);

    struct Node;

private:
    struct BitmapEntry;
    struct Variable;
    CView* buildNode(const Node& node, int depth) const;
    CView* buildTemplate(const Node& templateNode, const UIAttributes& overrides, int depth) const;
    UIAttributes resolvedAttributes(const Node& node) const;
    bool evaluateTag(const std::string& expression, int32_t& tag, int depth = 0) const;
    void reset();

    std::string fileName_;
    std::string filePath_;
    std::string baseDir_;
    std::string lastError_;
    std::vector<std::unique_ptr<Node>> templates_;
    std::map<std::string, std::unique_ptr<BitmapEntry>> bitmaps_;
    std::map<std::string, SharedPointer<CFontDesc>> fonts_;
    std::map<std::string, CColor> colors_;
    std::map<std::string, SharedPointer<CGradient>> gradients_;
    std::map<std::string, std::string> controlTags_;
    std::map<std::string, Variable> variables_;
    std::map<std::string, UIAttributes> customAttributes_;
    IController* rootController_{nullptr};
    mutable std::vector<IController*> controllerStack_;
};

// The class factory used by UIDescription. Built-in classes: CView, CViewContainer, CControl,
// CParamDisplay, CTextLabel, CTextEdit, CTextButton, COptionMenu, CKickButton, CAutoAnimation.
// Thread-safe: no (UI thread). Realtime-safe: no.
namespace UIViewFactory
{
using CreateFunc = CView* (*)(const UIAttributes& attributes, const IUIDescription* description);
// Applies this class's own attributes; returns false if the view is not of this class.
using ApplyFunc = bool (*)(CView* view, const UIAttributes& attributes, const IUIDescription* description);

// Registers (or replaces) a class: its appliers run before those of `baseClass` (a registered class).
bool registerViewClass(const std::string& name, const std::string& baseClass, CreateFunc create,
                       ApplyFunc apply);
bool isViewClassRegistered(const std::string& name);
// Creates a view of `className` with its appliers run; null for an unknown class.
CView* createView(const std::string& className, const UIAttributes& attributes,
                  const IUIDescription* description);
// Runs the appliers of `className` (most-derived first) on `view`; false if one rejected it.
bool applyAttributes(CView* view, const std::string& className, const UIAttributes& attributes,
                     const IUIDescription* description);
} // namespace UIViewFactory

} // namespace VSTGUI

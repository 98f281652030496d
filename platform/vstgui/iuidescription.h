#pragma once

#include "vstgui/ccolor.h"
#include "vstgui/cfont.h"
#include "vstgui/vstguibase.h"

#include <string>

namespace VSTGUI
{

class CBitmap;
class CGradient;
class CView;
class IControlListener;
class IController;

// Read access to a UI description's resources. Thread-safe: no (UI thread). Realtime-safe: no.
class IUIDescription
{
public:
    virtual ~IUIDescription() noexcept = default;

    // Builds a template; null if there is no such template.
    virtual CView* createView(UTF8StringPtr templateName, IController* controller) const = 0;
    // A named bitmap, loaded on first use; null if unknown or unreadable. Not a new reference.
    virtual CBitmap* getBitmap(UTF8StringPtr name) const = 0;
    // A named font (names only); null if unknown. Not a new reference.
    virtual CFontRef getFont(UTF8StringPtr name) const = 0;
    // A named colour, or a literal "#RRGGBB" / "#RRGGBBAA"; false (colour untouched) otherwise.
    virtual bool getColor(UTF8StringPtr name, CColor& color) const = 0;
    // A named gradient; null if unknown. Not a new reference.
    virtual CGradient* getGradient(UTF8StringPtr name) const = 0;
    // The tag of a control-tag name (or a tag expression), passed through the current controller's
    // getTagForName; -1 when there is none.
    virtual int32_t getTagForName(UTF8StringPtr name) const = 0;
    // The current controller's listener for a control-tag name.
    virtual IControlListener* getControlListener(UTF8StringPtr name) const = 0;
    // The controller current while views are built (the innermost sub-controller), else the root one.
    virtual IController* getController() const = 0;

    // Reverse look-ups: the name of a resource, or null.
    virtual UTF8StringPtr lookupColorName(const CColor& color) const = 0;
    virtual UTF8StringPtr lookupFontName(const CFontRef font) const = 0;
    virtual UTF8StringPtr lookupBitmapName(const CBitmap* bitmap) const = 0;
    virtual UTF8StringPtr lookupGradientName(const CGradient* gradient) const = 0;
    virtual UTF8StringPtr lookupControlTagName(int32_t tag) const = 0;

    // A variable's value; false if there is no such variable (or it has the other type).
    virtual bool getVariable(UTF8StringPtr name, double& value) const = 0;
    virtual bool getVariable(UTF8StringPtr name, std::string& value) const = 0;
};

} // namespace VSTGUI

/*
 * Builds VSTGUI views from a class name plus a set of string attributes, and applies those
 * attributes to existing views. A lazily built registry maps each class name to its base class
 * name, a create function and an apply function. createView looks up the name, creates an empty
 * view and hands it to applyAttributes. applyAttributes walks from the named class up through its
 * bases, calling each apply function in turn, so subclass settings land first and the CView
 * applier runs last. Every applier reads only the attributes present and leaves everything else on
 * the view unchanged.
 */
#include "vstgui/cautoanimation.h"
#include "vstgui/ckickbutton.h"
#include "vstgui/coptionmenu.h"
#include "vstgui/ctextbutton.h"
#include "vstgui/ctextlabel.h"
#include "vstgui/cviewcontainer.h"
#include "vstgui/uidescription.h"

#include <algorithm>
#include <map>

namespace VSTGUI
{

namespace
{

// One registry entry; base is the parent class name, or empty for the root, and it links entries
// into the chain that applyAttributes follows.
struct ViewClass
{
    std::string base;
    UIViewFactory::CreateFunc create;
    UIViewFactory::ApplyFunc apply;
};

// Returns false when the attribute is absent, so the caller leaves the colour alone. An empty
// value means transparent. Otherwise a colour named in the description wins over parsing the text
// as a colour literal.
bool getColorValue(const UIAttributes& a, const char* name, const IUIDescription* desc, CColor& color)
{
    auto* v = a.getAttributeValue(name);
    if (!v)
        return false;
    if (v->empty())
    {
        color = kTransparentCColor;
        return true;
    }
    if (desc && desc->getColor(v->c_str(), color))
        return true;
    return UIDescription::parseColor(*v, color);
}

// Bitmap attribute: absent = untouched (false); "" = clear (true, null); a known name = that bitmap.
bool getBitmapValue(const UIAttributes& a, const char* name, const IUIDescription* desc, CBitmap*& bitmap)
{
    auto* v = a.getAttributeValue(name);
    if (!v)
        return false;
    if (v->empty())
    {
        bitmap = nullptr;
        return true;
    }
    // A name the description doesn't know, or a missing description, yields null and returns
    // false, so the caller keeps its current bitmap rather than clearing it.
    bitmap = desc ? desc->getBitmap(v->c_str()) : nullptr;
    return bitmap != nullptr;
}

// Needs a description to resolve names; an empty value is not special here and is passed to
// getFont like any other name.
bool getFontValue(const UIAttributes& a, const char* name, const IUIDescription* desc, CFontRef& font)
{
    auto* v = a.getAttributeValue(name);
    if (!v || !desc)
        return false;
    font = desc->getFont(v->c_str());
    return font != nullptr;
}

// Style flags: present means "true" sets the flag and anything else clears it.
void applyStyleFlag(const UIAttributes& a, const char* name, int32_t flag, int32_t& style)
{
    // For example, style 0x5 with flag 0x4 and value "false" becomes 0x1, while "true" keeps 0x5.
    if (auto* v = a.getAttributeValue(name))
        style = *v == "true" ? (style | flag) : (style & ~flag);
}

// Anything other than "left" or "right", including a misspelling, gives centred text.
CHoriTxtAlign parseAlignment(const std::string& text)
{
    if (text == "left")
        return kLeftText;
    if (text == "right")
        return kRightText;
    return kCenterText;
}

bool applyView(CView* view, const UIAttributes& a, const IUIDescription* desc)
{
    CBitmap* bitmap = nullptr;
    if (getBitmapValue(a, "bitmap", desc, bitmap))
        view->setBackground(bitmap);
    bitmap = nullptr;
    if (getBitmapValue(a, "disabled-bitmap", desc, bitmap))
        view->setDisabledBackground(bitmap);
    bool flag = false;
    if (a.getBooleanAttribute("transparent", flag))
        view->setTransparency(flag);
    if (a.getBooleanAttribute("mouse-enabled", flag))
        view->setMouseEnabled(flag);
    if (a.getBooleanAttribute("wants-focus", flag))
        view->setWantsFocus(flag);
    // Each word is matched as a substring anywhere in the value, so "left top row" sets
    // Left|Top|Row and any order or separator works.
    if (auto* v = a.getAttributeValue("autosize"))
    {
        int32_t flags = kAutosizeNone;
        const std::pair<const char*, int32_t> words[] = {
            {"left", kAutosizeLeft},     {"top", kAutosizeTop}, {"right", kAutosizeRight},
            {"bottom", kAutosizeBottom}, {"row", kAutosizeRow}, {"column", kAutosizeColumn}};
        for (const auto& [word, bit] : words)
            if (v->find(word) != std::string::npos)
                flags |= bit;
        view->setAutosizeFlags(flags);
    }
    if (auto* v = a.getAttributeValue("tooltip"))
        view->setTooltipText(*v);
    double opacity = 1;
    // Out-of-range values are clamped rather than rejected, so an opacity of 1.5 becomes 1.0 and
    // -2 becomes 0.
    if (a.getDoubleAttribute("opacity", opacity))
        view->setAlphaValue(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
    // Origin and size come last, after every subclass applier.
    CRect r(view->getViewSize());
    CPoint p;
    if (a.getPointAttribute("origin", p))
        r.moveTo(p);
    if (a.getPointAttribute("size", p))
        r.setSize(p);
    // The view and its mouseable area change only when the rectangle actually differs, and both
    // always get the same rectangle.
    if (r != view->getViewSize())
    {
        view->setViewSize(r, false);
        view->setMouseableArea(r);
    }
    return true;
}

bool applyContainer(CView* view, const UIAttributes& a, const IUIDescription* desc)
{
    auto* c = dynamic_cast<CViewContainer*>(view);
    if (!c)
        return false;
    CColor color;
    if (getColorValue(a, "background-color", desc, color))
        c->setBackgroundColor(color);
    // An unrecognised draw-style value is ignored and keeps the current style.
    if (auto* v = a.getAttributeValue("background-color-draw-style"))
    {
        if (*v == "filled")
            c->setBackgroundColorDrawStyle(kDrawFilled);
        else if (*v == "stroked")
            c->setBackgroundColorDrawStyle(kDrawStroked);
        else if (*v == "filled and stroked")
            c->setBackgroundColorDrawStyle(kDrawFilledAndStroked);
    }
    return true;
}

bool applyControl(CView* view, const UIAttributes& a, const IUIDescription* desc)
{
    auto* c = dynamic_cast<CControl*>(view);
    if (!c)
        return false;
    double d = 0;
    if (a.getDoubleAttribute("min-value", d))
        c->setMin(static_cast<float>(d));
    if (a.getDoubleAttribute("max-value", d))
        c->setMax(static_cast<float>(d));
    if (a.getDoubleAttribute("default-value", d))
        c->setDefaultValue(static_cast<float>(d));
    if (a.getDoubleAttribute("wheel-inc-value", d))
        c->setWheelInc(static_cast<float>(d));
    // An empty name or a missing description gives tag -1. A name the description can't resolve
    // also clears the tag to -1 but leaves the listener as it was.
    if (auto* v = a.getAttributeValue("control-tag"))
    {
        int32_t tag = -1;
        if (!v->empty() && desc)
            tag = desc->getTagForName(v->c_str());
        if (tag != -1)
        {
            // desc is non-null here, because tag can differ from -1 only after getTagForName was
            // called on it.
            c->setListener(desc->getControlListener(v->c_str()));
            c->setTag(tag);
        }
        else
            c->setTag(-1);
    }
    return true;
}

bool applyParamDisplay(CView* view, const UIAttributes& a, const IUIDescription* desc)
{
    auto* p = dynamic_cast<CParamDisplay*>(view);
    if (!p)
        return false;
    CFontRef font = nullptr;
    if (getFontValue(a, "font", desc, font))
        p->setFont(font);
    CColor color;
    if (getColorValue(a, "font-color", desc, color))
        p->setFontColor(color);
    if (getColorValue(a, "back-color", desc, color))
        p->setBackColor(color);
    if (getColorValue(a, "frame-color", desc, color))
        p->setFrameColor(color);
    if (getColorValue(a, "shadow-color", desc, color))
        p->setShadowColor(color);
    double d = 0;
    if (a.getDoubleAttribute("frame-width", d))
        p->setFrameWidth(d);
    if (a.getDoubleAttribute("round-rect-radius", d))
        p->setRoundRectRadius(d);
    if (a.getDoubleAttribute("text-rotation", d))
        p->setTextRotation(d);
    if (auto* v = a.getAttributeValue("text-alignment"))
        p->setHoriAlign(parseAlignment(*v));
    CPoint pt;
    if (a.getPointAttribute("text-inset", pt))
        p->setTextInset(pt);
    if (a.getPointAttribute("text-shadow-offset", pt))
        p->setTextShadowOffset(pt);
    if (a.getPointAttribute("background-offset", pt))
        p->setBackOffset(pt);
    bool flag = false;
    if (a.getBooleanAttribute("font-antialias", flag))
        p->setAntialias(flag);
    int32_t precision = 0;
    // The value is clamped before it is narrowed to uint8_t, so 300 becomes 20 and -1 becomes 0
    // instead of wrapping.
    if (a.getIntegerAttribute("value-precision", precision))
        p->setPrecision(static_cast<uint8_t>(std::clamp(precision, 0, 20)));
    // Flags are collected on a copy of the current style, so setStyle is called at most once, and
    // only if something changed.
    int32_t style = p->getStyle();
    applyStyleFlag(a, "style-3D-in", k3DIn, style);
    applyStyleFlag(a, "style-3D-out", k3DOut, style);
    applyStyleFlag(a, "style-no-frame", kNoFrame, style);
    applyStyleFlag(a, "style-no-text", kNoTextStyle, style);
    applyStyleFlag(a, "style-no-draw", kNoDrawStyle, style);
    applyStyleFlag(a, "style-shadow-text", kShadowText, style);
    applyStyleFlag(a, "style-round-rect", kRoundRectStyle, style);
    if (style != p->getStyle())
        p->setStyle(style);
    return true;
}

bool applyTextLabel(CView* view, const UIAttributes& a, const IUIDescription* desc)
{
    auto* l = dynamic_cast<CTextLabel*>(view);
    if (!l)
        return false;
    if (auto* v = a.getAttributeValue("title"))
    {
        // A literal backslash-n in the title is a line break.
        std::string text;
        // Only the two-character sequence backslash-n is translated. For example, "A\nB" written
        // literally becomes "A", a line break, "B". Any other backslash, including a trailing one,
        // is copied unchanged.
        for (size_t i = 0; i < v->size(); ++i)
        {
            if ((*v)[i] == '\\' && i + 1 < v->size() && (*v)[i + 1] == 'n')
            {
                text += '\n';
                ++i;
            }
            else
                text += (*v)[i];
        }
        l->setText(text);
    }
    if (auto* v = a.getAttributeValue("truncate-mode"))
        l->setTextTruncateMode(*v == "head"   ? CTextLabel::kTruncateHead
                               : *v == "tail" ? CTextLabel::kTruncateTail
                                              : CTextLabel::kTruncateNone);
    return true;
}

// Has no attributes of its own; it only checks the type, so a view that is not a CTextEdit stops
// the chain with false.
bool applyTextEdit(CView* view, const UIAttributes&, const IUIDescription*)
{
    return dynamic_cast<CTextEdit*>(view) != nullptr;
}

bool applyTextButton(CView* view, const UIAttributes& a, const IUIDescription* desc)
{
    auto* b = dynamic_cast<CTextButton*>(view);
    if (!b)
        return false;
    if (auto* v = a.getAttributeValue("title"))
        b->setTitle(*v);
    CFontRef font = nullptr;
    if (getFontValue(a, "font", desc, font))
        b->setFont(font);
    CColor color;
    if (getColorValue(a, "text-color", desc, color))
        b->setTextColor(color);
    if (getColorValue(a, "text-color-highlighted", desc, color))
        b->setTextColorHighlighted(color);
    if (getColorValue(a, "frame-color", desc, color))
        b->setFrameColor(color);
    if (getColorValue(a, "frame-color-highlighted", desc, color))
        b->setFrameColorHighlighted(color);
    // Checked before either named gradient is read: if either name is present, the four-colour
    // form below is skipped entirely.
    const bool namedGradient = a.hasAttribute("gradient") || a.hasAttribute("gradient-highlighted");
    if (auto* v = a.getAttributeValue("gradient"))
        b->setGradient(desc && !v->empty() ? desc->getGradient(v->c_str()) : nullptr);
    if (auto* v = a.getAttributeValue("gradient-highlighted"))
        b->setGradientHighlighted(desc && !v->empty() ? desc->getGradient(v->c_str()) : nullptr);
    if (!namedGradient)
    {
        // Older files give the gradient as four colours; used only when all four are there.
        CColor start, end, startHigh, endHigh;
        // The && chain stops at the first missing colour, so three of the four colours change
        // nothing.
        if (getColorValue(a, "gradient-start-color", desc, start) &&
            getColorValue(a, "gradient-end-color", desc, end) &&
            getColorValue(a, "gradient-start-color-highlighted", desc, startHigh) &&
            getColorValue(a, "gradient-end-color-highlighted", desc, endHigh))
        {
            // Both gradients run from offset 0 to 1 between the given start and end colours.
            b->setGradient(SharedPointer<CGradient>(CGradient::create(0, 1, start, end), false));
            b->setGradientHighlighted(
                SharedPointer<CGradient>(CGradient::create(0, 1, startHigh, endHigh), false));
        }
    }
    double d = 0;
    if (a.getDoubleAttribute("frame-width", d))
        b->setFrameWidth(d);
    if (a.getDoubleAttribute("round-radius", d))
        b->setRoundRadius(d);
    if (a.getDoubleAttribute("icon-text-margin", d))
        b->setTextMargin(d);
    // Any value other than "true" selects on/off style.
    if (auto* v = a.getAttributeValue("kick-style"))
        b->setStyle(*v == "true" ? CTextButton::kKickStyle : CTextButton::kOnOffStyle);
    if (auto* v = a.getAttributeValue("text-alignment"))
        b->setTextAlignment(parseAlignment(*v));
    CBitmap* bitmap = nullptr;
    if (getBitmapValue(a, "icon", desc, bitmap))
        b->setIcon(bitmap);
    bitmap = nullptr;
    if (getBitmapValue(a, "icon-highlighted", desc, bitmap))
        b->setIconHighlighted(bitmap);
    // Unrecognised positions are ignored and keep the current icon position.
    if (auto* v = a.getAttributeValue("icon-position"))
    {
        if (*v == "left")
            b->setIconPosition(CTextButton::IconPosition::kLeft);
        else if (*v == "center above text")
            b->setIconPosition(CTextButton::IconPosition::kCenterAbove);
        else if (*v == "center below text")
            b->setIconPosition(CTextButton::IconPosition::kCenterBelow);
        else if (*v == "right")
            b->setIconPosition(CTextButton::IconPosition::kRight);
    }
    return true;
}

bool applyOptionMenu(CView* view, const UIAttributes& a, const IUIDescription*)
{
    auto* m = dynamic_cast<COptionMenu*>(view);
    if (!m)
        return false;
    int32_t style = m->getStyle();
    applyStyleFlag(a, "menu-popup-style", kPopupStyle, style);
    applyStyleFlag(a, "menu-check-style", kCheckStyle, style);
    if (style != m->getStyle())
        m->setStyle(style);
    return true;
}

bool applyKickButton(CView* view, const UIAttributes& a, const IUIDescription*)
{
    auto* k = dynamic_cast<CKickButton*>(view);
    if (!k)
        return false;
    double d = 0;
    // Without the attribute the height is the view's height at this point: 0 while building.
    k->setHeightOfOneImage(a.getDoubleAttribute("height-of-one-image", d) ? d : k->getHeight());
    int32_t n = 0;
    if (a.getIntegerAttribute("sub-pixmaps", n))
        k->setNumSubPixmaps(n);
    return true;
}

bool applyAutoAnimation(CView* view, const UIAttributes& a, const IUIDescription*)
{
    auto* anim = dynamic_cast<CAutoAnimation*>(view);
    if (!anim)
        return false;
    int32_t ms = 0;
    // Negative times are ignored rather than cast to a huge unsigned value.
    if (a.getIntegerAttribute("animation-time", ms) && ms >= 0)
        anim->setAnimationTime(static_cast<uint32_t>(ms));
    CPoint p;
    if (a.getPointAttribute("bitmap-offset", p))
        anim->setBitmapOffset(p);
    return true;
}

// The map is a function-local static that the lambda fills once, on the first call. It holds the
// ten built-in classes, and registerViewClass adds to it or overwrites entries. Each built-in
// creator makes a view with an empty rectangle, and the CView applier later sets the real origin
// and size.
std::map<std::string, ViewClass>& registry()
{
    static std::map<std::string, ViewClass> classes = []
    {
        std::map<std::string, ViewClass> c;
        c["CView"] = {"",
                      [](const UIAttributes&, const IUIDescription*) -> CView* { return new CView(CRect()); },
                      applyView};
        c["CViewContainer"] = {"CView",
                               [](const UIAttributes&, const IUIDescription*) -> CView*
                               { return new CViewContainer(CRect()); },
                               applyContainer};
        c["CControl"] = {"CView",
                         [](const UIAttributes&, const IUIDescription*) -> CView*
                         { return new CControl(CRect()); },
                         applyControl};
        c["CParamDisplay"] = {"CControl",
                              [](const UIAttributes&, const IUIDescription*) -> CView*
                              { return new CParamDisplay(CRect()); },
                              applyParamDisplay};
        c["CTextLabel"] = {"CParamDisplay",
                           [](const UIAttributes&, const IUIDescription*) -> CView*
                           { return new CTextLabel(CRect()); },
                           applyTextLabel};
        // Its chain is CTextEdit, CTextLabel, CParamDisplay, CControl, CView, so five appliers run
        // for one text edit.
        c["CTextEdit"] = {"CTextLabel",
                          [](const UIAttributes&, const IUIDescription*) -> CView*
                          { return new CTextEdit(CRect(), nullptr, -1); },
                          applyTextEdit};
        c["CTextButton"] = {"CControl",
                            [](const UIAttributes&, const IUIDescription*) -> CView*
                            { return new CTextButton(CRect()); },
                            applyTextButton};
        // Derives from CParamDisplay here, so menus also take font, colour and param-display style
        // attributes.
        c["COptionMenu"] = {"CParamDisplay",
                            [](const UIAttributes&, const IUIDescription*) -> CView*
                            { return new COptionMenu(); },
                            applyOptionMenu};
        c["CKickButton"] = {"CControl",
                            [](const UIAttributes&, const IUIDescription*) -> CView*
                            { return new CKickButton(CRect(), nullptr, -1, nullptr); },
                            applyKickButton};
        c["CAutoAnimation"] = {"CControl",
                               [](const UIAttributes&, const IUIDescription*) -> CView*
                               { return new CAutoAnimation(CRect(), nullptr, -1, nullptr); },
                               applyAutoAnimation};
        return c;
    }();
    return classes;
}

} // namespace

namespace UIViewFactory
{

// Rejects an empty name, a null create function, or a base that is not yet registered, so bases
// must be registered before their subclasses. An existing name is silently replaced. apply may be
// null, and the walk then skips that level.
bool registerViewClass(const std::string& name, const std::string& baseClass, CreateFunc create,
                       ApplyFunc apply)
{
    auto& r = registry();
    if (name.empty() || !create || (!baseClass.empty() && !r.count(baseClass)))
        return false;
    r[name] = {baseClass, create, apply};
    return true;
}

bool isViewClassRegistered(const std::string& name)
{
    return registry().count(name) != 0;
}

// Returns false for a null view, or as soon as one applier rejects the view. In that case, later
// (base) appliers, including the one that sets origin and size, never run.
bool applyAttributes(CView* view, const std::string& className, const UIAttributes& attributes,
                     const IUIDescription* description)
{
    if (!view)
        return false;
    auto& r = registry();
    // An unknown class name falls back to the CViewContainer chain, so the container and CView
    // appliers still run.
    auto name = r.count(className) ? className : std::string("CViewContainer");
    // The walk is capped at 32 steps, so a cycle created by re-registering a name with a later
    // class as its base cannot loop forever.
    for (int guard = 0; !name.empty() && guard < 32; ++guard)
    {
        auto it = r.find(name);
        if (it == r.end())
            break;
        if (it->second.apply && !it->second.apply(view, attributes, description))
            return false;
        // Moving to the base after the class means the walk runs from most derived to the root.
        // For example, CTextButton runs applyTextButton, then applyControl, then applyView.
        name = it->second.base;
    }
    return true;
}

// An unregistered name returns nullptr, unlike applyAttributes, which falls back to the container
// chain.
CView* createView(const std::string& className, const UIAttributes& attributes,
                  const IUIDescription* description)
{
    auto& r = registry();
    auto it = r.find(className);
    if (it == r.end())
        return nullptr;
    auto* view = it->second.create(attributes, description);
    // A false result from applyAttributes is ignored here, so the view is returned even if some
    // appliers were skipped.
    if (view)
        applyAttributes(view, className, attributes, description);
    return view;
}

} // namespace UIViewFactory

} // namespace VSTGUI

/*
 * Builds a text button whose text colour swaps like a link: the mouse entering sets `hoverColor`,
 * the mouse leaving sets `normalColor`, and both handlers report the event as not implemented.
 * `create` turns a description node's attributes into a configured button. It resolves colour,
 * font, gradient and tag names through the description, and any attribute that is absent or
 * unresolved falls back to a fixed default.
 */
#include "editor/linktextbutton.h"

namespace VSTGUI {

// The base gets no title and kick style; `create` sets the real title and style afterwards.
LinkTextButton::LinkTextButton(const CRect& size, IControlListener* listener, int32_t tag, CFontRef font)
    : CTextButton(size, listener, tag, nullptr, kKickStyle)
{
    // Both colours start white, so a button built directly shows no hover change until these
    // fields are assigned.
    normalColor = CColor(255, 255, 255, 255);
    hoverColor = CColor(255, 255, 255, 255);
    // A null font leaves the base button's own font in place.
    if (font)
        setFont(font);
}

LinkTextButton::~LinkTextButton() noexcept = default;

CMouseEventResult LinkTextButton::onMouseEntered(CPoint&, const CButtonState&)
{
    setTextColor(hoverColor);
    return kMouseEventNotImplemented;
}

CMouseEventResult LinkTextButton::onMouseExited(CPoint&, const CButtonState&)
{
    setTextColor(normalColor);
    return kMouseEventNotImplemented;
}

LinkTextButton* LinkTextButton::create(const UIAttributes& attributes, const IUIDescription* description,
                                       IControlListener* listener)
{
    // Yields the attribute's text, or null when the node lacks that attribute.
    auto text = [&](const char* name) { return attributes.getAttributeValue(name); };

    CPoint size(0, 0);
    // A missing or unreadable size gives 0 by 0, so the button gets an empty rectangle.
    if (!attributes.getPointAttribute("size", size))
        size = CPoint(0, 0);
    CPoint origin(0, 0);
    if (!attributes.getPointAttribute("origin", origin))
        origin = CPoint(0, 0);
    const std::string* title = text("title");

    CColor textColor(0, 0, 0, 255);
    // Opaque black is used when the name is absent, there is no description, or the description
    // knows no such colour.
    if (const std::string* name = text("text-color"); !(name && description && description->getColor(name->c_str(), textColor)))
        textColor = CColor(0, 0, 0, 255);
    CColor highlightColor(0, 0, 0, 255);
    if (const std::string* name = text("text-color-highlighted");
        !(name && description && description->getColor(name->c_str(), highlightColor)))
        highlightColor = CColor(0, 0, 0, 255);

    CFontRef font = nullptr;
    if (const std::string* name = text("font"); name && description)
        font = description->getFont(name->c_str());

    // Only "left" and "right" are recognised; any other value, or none, centres the text.
    CHoriTxtAlign alignment = kCenterText;
    if (const std::string* value = text("text-alignment"))
    {
        if (*value == "left")
            alignment = kLeftText;
        else if (*value == "right")
            alignment = kRightText;
    }
    Style style = kKickStyle;
    // Only "true" keeps kick style; any other value switches to on/off style, and an absent
    // attribute keeps kick.
    if (const std::string* value = text("kick-style"))
        style = *value == "true" ? kKickStyle : kOnOffStyle;

    double frameWidth = 1.0;
    if (!attributes.getDoubleAttribute("frame-width", frameWidth))
        frameWidth = 1.0;
    CGradient* gradient = nullptr;
    if (const std::string* name = text("gradient"); name && description)
        gradient = description->getGradient(name->c_str());
    CGradient* gradientHighlighted = nullptr;
    if (const std::string* name = text("gradient-highlighted"); name && description)
        gradientHighlighted = description->getGradient(name->c_str());
    // The tag stays -1 without a name or a description.
    int32_t tag = -1;
    if (const std::string* name = text("control-tag"); name && description)
        tag = description->getTagForName(name->c_str());
    const std::string* wantsFocusText = text("wants-focus");
    const bool wantsFocusValue = wantsFocusText && *wantsFocusText == "true";

    // For example, origin (10, 20) and size (100, 30) give the rectangle (10, 20, 110, 50).
    const CRect rect(origin.x, origin.y, origin.x + size.x, origin.y + size.y);
    auto* button = new LinkTextButton(rect, listener, tag, font);
    button->setTitle(title ? UTF8String(*title) : UTF8String());
    button->setTextColor(textColor);
    // Keeps the mouse handlers consistent with the initial colours: leaving restores the text
    // colour, and entering shows the highlighted one.
    button->normalColor = textColor;
    button->hoverColor = highlightColor;
    button->setTextColorHighlighted(highlightColor);
    button->setFrameWidth(frameWidth);
    button->setGradient(gradient);
    button->setGradientHighlighted(gradientHighlighted);
    button->setTextAlignment(alignment);
    button->setWantsFocus(wantsFocusValue);
    button->setStyle(style);
    return button;
}

} // namespace VSTGUI

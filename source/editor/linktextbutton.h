#pragma once
// A text button whose text colour follows the pointer like a link: the highlighted colour while
// the pointer is inside, the normal colour otherwise. Clicks go to its listener as for any
// text button. User-interface thread only.

#include "vstgui/ctextbutton.h"
#include "vstgui/iuidescription.h"
#include "vstgui/uiattributes.h"

namespace VSTGUI {

class LinkTextButton : public CTextButton
{
public:
    LinkTextButton(const CRect& size, IControlListener* listener, int32_t tag, CFontRef font);
    ~LinkTextButton() noexcept override;

    CMouseEventResult onMouseEntered(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseExited(CPoint& where, const CButtonState& buttons) override;

    // Builds a button from a description node's attributes; names of colours, fonts, gradients
    // and tags are resolved through `description`. Never fails: absent attributes take defaults.
    static LinkTextButton* create(const UIAttributes& attributes, const IUIDescription* description,
                                  IControlListener* listener);

    CColor normalColor{255, 255, 255, 255};
    CColor hoverColor{255, 255, 255, 255};
};

} // namespace VSTGUI

#pragma once

#include "vstgui/ccontrol.h"
#include "vstgui/cdrawcontext.h"
#include "vstgui/cfont.h"
#include "vstgui/cgradient.h"

namespace VSTGUI
{

// A push button with a title, drawn as a rounded rect filled with a gradient (only when both gradients are
// set) and framed; highlighted while value == max.
// Mouse (left button): press -> BE. While held the value is the opposite of the entry value inside, the
// entry value outside. Release -> VC if changed; kick style then sets min and sends VC again; EE.
// A release outside gives BE, EE only. Return key: kick = BE, VC(max), VC(min), EE; on/off = BE, toggle,
// VC, EE. Wants focus by default. Thread-safe: no (UI thread). Realtime-safe: no.
class CTextButton : public CControl
{
public:
    enum Style
    {
        kKickStyle = 0,
        kOnOffStyle
    };
    enum class IconPosition
    {
        kLeft,
        kCenterAbove,
        kCenterBelow,
        kRight
    };

    CTextButton(const CRect& size, IControlListener* listener = nullptr, int32_t tag = -1,
                UTF8StringPtr title = nullptr, Style style = kKickStyle);
    ~CTextButton() noexcept override;

    virtual void setTitle(const UTF8String& title);
    const UTF8String& getTitle() const noexcept { return title_; }
    virtual void setFont(CFontRef font);
    CFontRef getFont() const noexcept { return font_; }
    // Each colour setter repaints the button at once (invalid()).
    virtual void setTextColor(const CColor& color);
    const CColor& getTextColor() const noexcept { return textColor_; }
    virtual void setTextColorHighlighted(const CColor& color);
    const CColor& getTextColorHighlighted() const noexcept { return textColorHighlighted_; }
    // The button remembers the gradients; null removes one (and with it gradient and frame drawing).
    virtual void setGradient(CGradient* gradient);
    CGradient* getGradient() const noexcept { return gradient_; }
    virtual void setGradientHighlighted(CGradient* gradient);
    CGradient* getGradientHighlighted() const noexcept { return gradientHighlighted_; }
    virtual void setFrameColor(const CColor& color);
    const CColor& getFrameColor() const noexcept { return frameColor_; }
    virtual void setFrameColorHighlighted(const CColor& color);
    const CColor& getFrameColorHighlighted() const noexcept { return frameColorHighlighted_; }
    // Negative means a one pixel hairline.
    virtual void setFrameWidth(CCoord width);
    CCoord getFrameWidth() const noexcept { return frameWidth_; }
    virtual void setRoundRadius(CCoord radius);
    CCoord getRoundRadius() const noexcept { return roundRadius_; }
    virtual void setStyle(Style style);
    Style getStyle() const noexcept { return style_; }
    virtual void setTextAlignment(CHoriTxtAlign align);
    CHoriTxtAlign getTextAlignment() const noexcept { return textAlignment_; }
    virtual void setIcon(CBitmap* bitmap);
    CBitmap* getIcon() const noexcept { return icon_; }
    virtual void setIconHighlighted(CBitmap* bitmap);
    CBitmap* getIconHighlighted() const noexcept { return iconHighlighted_; }
    virtual void setIconPosition(IconPosition position);
    IconPosition getIconPosition() const noexcept { return iconPosition_; }
    virtual void setTextMargin(CCoord margin);
    CCoord getTextMargin() const noexcept { return textMargin_; }

    bool isHighlighted() const { return getValue() == getMax(); }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseCancel() override;
    int32_t onKeyDown(VstKeyCode& keyCode) override;
    int32_t onKeyUp(VstKeyCode& keyCode) override;

private:
    UTF8String title_;
    SharedPointer<CFontDesc> font_;
    SharedPointer<CGradient> gradient_;
    SharedPointer<CGradient> gradientHighlighted_;
    SharedPointer<CBitmap> icon_;
    SharedPointer<CBitmap> iconHighlighted_;
    CColor textColor_{kBlackCColor};
    CColor textColorHighlighted_{kWhiteCColor};
    CColor frameColor_{kBlackCColor};
    CColor frameColorHighlighted_{kBlackCColor};
    CCoord frameWidth_{1};
    CCoord roundRadius_{6};
    CCoord textMargin_{0};
    Style style_;
    CHoriTxtAlign textAlignment_{kCenterText};
    IconPosition iconPosition_{IconPosition::kLeft};
    float fEntryState_{0.f};
};

} // namespace VSTGUI

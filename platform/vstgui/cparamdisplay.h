#pragma once

#include "vstgui/ccolor.h"
#include "vstgui/ccontrol.h"
#include "vstgui/cdrawcontext.h"
#include "vstgui/cfont.h"

namespace VSTGUI
{

// Style flags of CParamDisplay and its subclasses.
enum CParamDisplayStyle : int32_t
{
    kShadowText = 1 << 0,
    k3DIn = 1 << 1,
    k3DOut = 1 << 2,
    kPopupStyle = 1 << 3, // COptionMenu: the popup opens over the control
    kCheckStyle = 1 << 4, // COptionMenu: the current item is checked
    kNoTextStyle = 1 << 5,
    kNoDrawStyle = 1 << 6,
    kRoundRectStyle = 1 << 7,
    kNoFrame = 1 << 8,
};

// A control showing a text on a background: font, colours, frame, alignment, insets, rotation.
// Drawing: the background bitmap; else, if not transparent, the back colour (rounded with
// kRoundRectStyle) and, unless kNoFrame or 3D, the frame; then the text unless kNoTextStyle.
// Thread-safe: no (UI thread). Realtime-safe: no.
class CParamDisplay : public CControl
{
public:
    explicit CParamDisplay(const CRect& size, CBitmap* background = nullptr, int32_t style = 0);
    ~CParamDisplay() noexcept override;

    virtual void setFont(CFontRef font);
    CFontRef getFont() const noexcept { return font_; }
    virtual void setFontColor(const CColor& color);
    const CColor& getFontColor() const noexcept { return fontColor_; }
    virtual void setBackColor(const CColor& color);
    const CColor& getBackColor() const noexcept { return backColor_; }
    virtual void setFrameColor(const CColor& color);
    const CColor& getFrameColor() const noexcept { return frameColor_; }
    virtual void setShadowColor(const CColor& color);
    const CColor& getShadowColor() const noexcept { return shadowColor_; }
    virtual void setHoriAlign(CHoriTxtAlign align);
    CHoriTxtAlign getHoriAlign() const noexcept { return horiAlign_; }
    virtual void setTextInset(const CPoint& inset);
    const CPoint& getTextInset() const noexcept { return textInset_; }
    virtual void setTextShadowOffset(const CPoint& offset);
    const CPoint& getTextShadowOffset() const noexcept { return shadowOffset_; }
    virtual void setBackOffset(const CPoint& offset);
    const CPoint& getBackOffset() const noexcept { return backOffset_; }
    void setAntialias(bool state) { antialias_ = state; }
    bool getAntialias() const noexcept { return antialias_; }
    // Degrees, clockwise, about the centre.
    virtual void setTextRotation(double degrees);
    double getTextRotation() const noexcept { return textRotation_; }
    virtual void setRoundRectRadius(CCoord radius);
    CCoord getRoundRectRadius() const noexcept { return roundRectRadius_; }
    // Negative means a one pixel hairline.
    virtual void setFrameWidth(CCoord width);
    CCoord getFrameWidth() const noexcept { return frameWidth_; }
    virtual void setStyle(int32_t newStyle);
    int32_t getStyle() const noexcept { return style_; }
    virtual void setPrecision(uint8_t precision);
    uint8_t getPrecision() const noexcept { return valuePrecision_; }

    void draw(CDrawContext* context) override;

protected:
    // The text shown: the value formatted with the precision (labels and menus override it).
    virtual UTF8String getDisplayText() const;
    void drawBack(CDrawContext* context, CBitmap* newBack = nullptr);
    void drawPlatformText(CDrawContext* context, const UTF8String& text);
    void drawPlatformText(CDrawContext* context, const UTF8String& text, const CRect& rect);

    SharedPointer<CFontDesc> font_;
    CColor fontColor_{kWhiteCColor};
    CColor backColor_{kBlackCColor};
    CColor frameColor_{kBlackCColor};
    CColor shadowColor_{kRedCColor};
    CPoint textInset_;
    CPoint shadowOffset_{1, 1};
    CPoint backOffset_;
    CHoriTxtAlign horiAlign_{kCenterText};
    double textRotation_{0};
    CCoord roundRectRadius_{6};
    CCoord frameWidth_{1};
    int32_t style_;
    uint8_t valuePrecision_{2};
    bool antialias_{true};
};

} // namespace VSTGUI

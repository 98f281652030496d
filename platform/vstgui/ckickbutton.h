#pragma once

#include "vstgui/ccontrol.h"

namespace VSTGUI
{

// A momentary button drawn from a bitmap holding the normal image on top and the pressed image below
// (or a multi-frame bitmap: frame = min(N - 1, floor(N * normalized))).
// Mouse: press -> BE, value max if inside (no VC); move -> max inside, min outside (no VC); release ->
// VC(max) if the value is not min, set min, VC(min), EE. A release outside gives VC(min), EE.
// Return key: down = BE, VC(max); up = VC(min), EE. Wants focus by default.
// Thread-safe: no (UI thread). Realtime-safe: no.
class CKickButton : public CControl
{
public:
    CKickButton(const CRect& size, IControlListener* listener, int32_t tag, CBitmap* background,
                const CPoint& offset = CPoint(0, 0));
    CKickButton(const CRect& size, IControlListener* listener, int32_t tag, CCoord heightOfOneImage,
                CBitmap* background, const CPoint& offset = CPoint(0, 0));

    // Without an explicit height, the height of the view at construction is used.
    void setHeightOfOneImage(CCoord height);
    CCoord getHeightOfOneImage() const noexcept { return heightOfOneImage_; }
    void setNumSubPixmaps(int32_t count) noexcept { subPixmaps_ = count; }
    int32_t getNumSubPixmaps() const noexcept { return subPixmaps_; }
    void setOffset(const CPoint& p) noexcept { offset_ = p; }

    void draw(CDrawContext* context) override;
    CMouseEventResult onMouseDown(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseMoved(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseUp(CPoint& where, const CButtonState& buttons) override;
    CMouseEventResult onMouseCancel() override;
    int32_t onKeyDown(VstKeyCode& keyCode) override;
    int32_t onKeyUp(VstKeyCode& keyCode) override;

private:
    CPoint offset_;
    CCoord heightOfOneImage_;
    int32_t subPixmaps_{2};
    float fEntryState_{0.f};
};

} // namespace VSTGUI

#pragma once

#include "vstgui/cview.h"
#include "vstgui/icontrollistener.h"

#include <vector>

namespace VSTGUI
{

// A view with a value (min/max/default), a tag and listeners.
// - beginEdit()/endEdit() nest by counter; callbacks fire only on 0->1 and 1->0. Begin: listener,
//   sub-listeners, then the frame's editor beginEdit(tag); end: editor first, then listener, sub-listeners.
// - valueChanged() tells the listener, then the sub-listeners, even when the value did not change.
// - setValue() only clamps to min..max; it never calls anyone.
// - A press with a modifier asks the listener's controlModifierClicked first; then Ctrl + left click sets
//   the default value (BE, set, VC, EE when it differs) and is consumed either way (interceptMouseDown).
// Thread-safe: no (UI thread). Realtime-safe: no.
class CControl : public CView
{
public:
    CControl(const CRect& size, IControlListener* listener = nullptr, int32_t tag = -1,
             CBitmap* background = nullptr);
    ~CControl() noexcept override;

    virtual void setValue(float value);
    virtual float getValue() const { return value_; }
    virtual void setValueNormalized(float normalized);
    virtual float getValueNormalized() const;
    virtual void setMin(float newMin);
    virtual float getMin() const { return vmin_; }
    virtual void setMax(float newMax);
    virtual float getMax() const { return vmax_; }
    float getRange() const { return getMax() - getMin(); }
    virtual void setDefaultValue(float v) { defaultValue_ = v; }
    virtual float getDefaultValue() const { return defaultValue_; }
    virtual void setWheelInc(float v) { wheelInc_ = v; }
    virtual float getWheelInc() const { return wheelInc_; }

    // Tells the listener (controlTagWillChange / controlTagDidChange) around the change.
    virtual void setTag(int32_t newTag);
    int32_t getTag() const noexcept { return tag_; }

    virtual void beginEdit();
    virtual void endEdit();
    bool isEditing() const noexcept { return editing_ > 0; }
    virtual void valueChanged();

    IControlListener* getListener() const noexcept { return listener_; }
    virtual void setListener(IControlListener* newListener) { listener_ = newListener; }
    // Extra listeners told after the main one.
    void registerControlListener(IControlListener* l);
    void unregisterControlListener(IControlListener* l);

    // Dirty while the value differs from the value last drawn.
    bool isDirty() const override;
    void setDirty(bool state = true) override;
    // Clamps the value into min..max.
    virtual void bounceValue();
    // Ctrl + left click: sets the default value with edit brackets; true when the click is consumed.
    virtual bool checkDefaultValue(CButtonState buttons);
    // Runs before onMouseDown (containers call it): the modifier and default-value rules above.
    // Returns true when the press was consumed, with `result` set.
    virtual bool interceptMouseDown(const CButtonState& buttons, CMouseEventResult& result);

    bool onWheel(const CPoint& where, const float& distance, const CButtonState& buttons) override;

protected:
    // Call from draw(): remembers the value drawn (clears dirtiness).
    void setOldValue(float v) noexcept { oldValue_ = v; }
    template <class F> void forEachSubListener(F&& f);

    IControlListener* listener_;
    std::vector<IControlListener*> subListeners_;
    int32_t tag_;
    float value_{0.f};
    float vmin_{0.f};
    float vmax_{1.f};
    float defaultValue_{0.5f};
    float wheelInc_{0.1f};
    float oldValue_{1.f};
    int32_t editing_{0};
};

} // namespace VSTGUI

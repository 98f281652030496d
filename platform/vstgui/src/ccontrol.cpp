/*
 * Holds a control's value and notifies the primary listener, the sub-listeners and the frame's
 * editor. Edits are bracketed by beginEdit and endEdit, and only the outermost pair of a nested
 * sequence reaches the listeners and the editor. Value changes are reported through valueChanged,
 * and a dirty check against the last drawn value decides when to redraw. A left click with the
 * control modifier resets the value to its default.
 */
#include "vstgui/ccontrol.h"

#include "vstgui/cframe.h"

#include <algorithm>

namespace VSTGUI
{

CControl::CControl(const CRect& size, IControlListener* listener, int32_t tag, CBitmap* background)
    : CView(size), listener_(listener), tag_(tag)
{
    if (background)
        setBackground(background);
}

CControl::~CControl() noexcept = default;

// Iterates over a copy so callbacks may register or unregister listeners. A listener removed
// during the loop is skipped, and one added during the loop is not called until the next
// notification.
template <class F> void CControl::forEachSubListener(F&& f)
{
    if (subListeners_.empty())
        return;
    auto copy = subListeners_;
    for (auto* l : copy)
        if (std::find(subListeners_.begin(), subListeners_.end(), l) != subListeners_.end())
            f(l);
}

void CControl::setValue(float v)
{
    // Clamping uses the smaller and larger of min and max, so it also works when min is above max.
    value_ = std::clamp(v, std::min(getMin(), getMax()), std::max(getMin(), getMax()));
}

void CControl::setValueNormalized(float normalized)
{
    normalized = std::clamp(normalized, 0.f, 1.f);
    // The clamped 0..1 input is scaled onto min plus range.
    setValue(getMin() + normalized * getRange());
}

float CControl::getValueNormalized() const
{
    auto range = getRange();
    // A zero range would divide by zero, so it reports 0.
    if (range == 0.f)
        return 0.f;
    return (getValue() - getMin()) / range;
}

// Changing min or max does not re-clamp the current value; bounceValue does that.
void CControl::setMin(float newMin)
{
    vmin_ = newMin;
}

void CControl::setMax(float newMax)
{
    vmax_ = newMax;
}

void CControl::bounceValue()
{
    value_ = std::clamp(value_, std::min(getMin(), getMax()), std::max(getMin(), getMax()));
}

void CControl::setTag(int32_t newTag)
{
    if (listener_)
        listener_->controlTagWillChange(this);
    tag_ = newTag;
    if (listener_)
        listener_->controlTagDidChange(this);
}

void CControl::beginEdit()
{
    // Nesting counter: only the first beginEdit notifies, so a second call, e.g. from a key
    // handler during a drag, sends nothing.
    if (++editing_ != 1)
        return;
    if (listener_)
        listener_->controlBeginEdit(this);
    forEachSubListener([this](IControlListener* l) { l->controlBeginEdit(this); });
    if (auto* frame = getFrame(); frame && frame->getEditor())
        frame->getEditor()->beginEdit(tag_);
}

void CControl::endEdit()
{
    // An unbalanced endEdit at zero does nothing. Otherwise only the call that brings the count
    // back to zero notifies, in the reverse order of beginEdit: editor first, then the listeners.
    if (editing_ == 0 || --editing_ != 0)
        return;
    if (auto* frame = getFrame(); frame && frame->getEditor())
        frame->getEditor()->endEdit(tag_);
    if (listener_)
        listener_->controlEndEdit(this);
    forEachSubListener([this](IControlListener* l) { l->controlEndEdit(this); });
}

void CControl::valueChanged()
{
    if (listener_)
        listener_->valueChanged(this);
    forEachSubListener([this](IControlListener* l) { l->valueChanged(this); });
}

void CControl::registerControlListener(IControlListener* l)
{
    if (l && std::find(subListeners_.begin(), subListeners_.end(), l) == subListeners_.end())
        subListeners_.push_back(l);
}

void CControl::unregisterControlListener(IControlListener* l)
{
    subListeners_.erase(std::remove(subListeners_.begin(), subListeners_.end(), l), subListeners_.end());
}

bool CControl::isDirty() const
{
    return oldValue_ != value_ || CView::isDirty();
}

// Marking dirty sets oldValue_ to a value that differs from value_ (-1, or 0 when value_ is -1),
// so isDirty stays true until the next setDirty(false).
void CControl::setDirty(bool state)
{
    CView::setDirty(state);
    if (state)
        oldValue_ = value_ != -1.f ? -1.f : 0.f;
    else
        oldValue_ = value_;
}

bool CControl::checkDefaultValue(CButtonState buttons)
{
    // Only a left click whose modifiers are exactly control qualifies.
    if (!buttons.isLeftButton() || buttons.getModifierState() != kControl)
        return false;
    // The edit is reported only when the value actually changes, but the click counts as consumed
    // either way.
    if (getValue() != getDefaultValue())
    {
        beginEdit();
        setValue(getDefaultValue());
        valueChanged();
        endEdit();
        invalid();
    }
    return true;
}

bool CControl::interceptMouseDown(const CButtonState& buttons, CMouseEventResult& result)
{
    // A modifier click that the listener claims with a nonzero result takes precedence over the
    // default-value reset.
    if (buttons.getModifierState() != 0 && listener_ && listener_->controlModifierClicked(this, buttons) != 0)
    {
        result = kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        return true;
    }
    if (checkDefaultValue(buttons))
    {
        result = kMouseDownEventHandledButDontNeedMovedOrUpEvents;
        return true;
    }
    return false;
}

bool CControl::onWheel(const CPoint& where, const float& distance, const CButtonState& buttons)
{
    return false;
}

} // namespace VSTGUI

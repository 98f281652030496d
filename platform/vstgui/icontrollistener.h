#pragma once

#include "vstgui/cbuttonstate.h"

#include <cstdint>

namespace VSTGUI
{

class CControl;

// Receives a control's value changes and edit brackets. Every call comes on the UI thread.
class IControlListener
{
public:
    virtual ~IControlListener() noexcept = default;
    virtual void valueChanged(CControl* control) = 0;
    // Asked first for a press with a modifier key; non-zero means handled (the press is consumed).
    virtual int32_t controlModifierClicked(CControl* control, CButtonState button) { return 0; }
    virtual void controlBeginEdit(CControl* control) {}
    virtual void controlEndEdit(CControl* control) {}
    virtual void controlTagWillChange(CControl* control) {}
    virtual void controlTagDidChange(CControl* control) {}
};

} // namespace VSTGUI

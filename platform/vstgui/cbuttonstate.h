#pragma once

#include <cstdint>

namespace VSTGUI
{

// Mouse buttons and modifier keys of a mouse event.
enum CButton : int32_t
{
    kLButton = 1 << 1,
    kMButton = 1 << 2,
    kRButton = 1 << 3,
    kShift = 1 << 4,
    kControl = 1 << 5, // the Ctrl key on Linux
    kAlt = 1 << 6,
    kApple = 1 << 7, // the Super key on Linux
    kButton4 = 1 << 8,
    kButton5 = 1 << 9,
    kDoubleClick = 1 << 10,
};

// Thread-safe: value type. Realtime-safe: yes.
class CButtonState
{
public:
    constexpr CButtonState(int32_t s = 0) noexcept : state(s) {}

    constexpr int32_t getButtonState() const noexcept
    {
        return state & (kLButton | kMButton | kRButton | kButton4 | kButton5);
    }
    constexpr int32_t getModifierState() const noexcept
    {
        return state & (kShift | kControl | kAlt | kApple);
    }
    constexpr bool isLeftButton() const noexcept { return (state & kLButton) != 0; }
    constexpr bool isRightButton() const noexcept { return (state & kRButton) != 0; }
    constexpr bool isDoubleClick() const noexcept { return (state & kDoubleClick) != 0; }
    constexpr int32_t operator()() const noexcept { return state; }
    constexpr int32_t operator&(int32_t mask) const noexcept { return state & mask; }
    constexpr bool operator==(const CButtonState& o) const noexcept { return state == o.state; }
    constexpr bool operator!=(const CButtonState& o) const noexcept { return state != o.state; }

private:
    int32_t state;
};

enum CMouseEventResult
{
    kMouseEventNotImplemented = 0,
    kMouseEventHandled,
    kMouseEventNotHandled,
    kMouseDownEventHandledButDontNeedMovedOrUpEvents,
    kMouseMoveEventHandledButDontNeedMoreEvents,
};

// Virtual keys; the numbering follows the VST 3 virtual key codes so host key events map one to one.
enum VirtualKey : uint8_t
{
    VKEY_NONE = 0,
    VKEY_BACK = 1,
    VKEY_TAB,
    VKEY_CLEAR,
    VKEY_RETURN,
    VKEY_PAUSE,
    VKEY_ESCAPE,
    VKEY_SPACE,
    VKEY_NEXT,
    VKEY_END,
    VKEY_HOME,
    VKEY_LEFT,
    VKEY_UP,
    VKEY_RIGHT,
    VKEY_DOWN,
    VKEY_PAGEUP,
    VKEY_PAGEDOWN,
    VKEY_SELECT,
    VKEY_PRINT,
    VKEY_ENTER,
};

enum KeyModifier : uint8_t
{
    MODIFIER_SHIFT = 1 << 0,
    MODIFIER_ALTERNATE = 1 << 1,
    MODIFIER_COMMAND = 1 << 2, // Super on Linux
    MODIFIER_CONTROL = 1 << 3,
};

// A key event: a Unicode character, or a virtual key, plus modifiers.
struct VstKeyCode
{
    int32_t character{0};
    uint8_t virt{VKEY_NONE};
    uint8_t modifier{0};
};

} // namespace VSTGUI

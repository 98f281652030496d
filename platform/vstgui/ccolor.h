/*
 * An 8-bit RGBA colour value type with exact equality, conversion of each channel to the range
 * 0..1, and a set of named constant colours.
 */
#pragma once

#include <cstdint>

namespace VSTGUI
{

// An 8-bit RGBA colour. Thread-safe: value type. Realtime-safe: yes.
struct CColor
{
    // A default-constructed colour is opaque white, because every channel's member initializer is
    // 255.
    constexpr CColor() noexcept = default;
    constexpr CColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) noexcept
        : red(r), green(g), blue(b), alpha(a)
    {
    }

    constexpr bool operator==(const CColor& o) const noexcept
    {
        return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
    }
    constexpr bool operator!=(const CColor& o) const noexcept { return !(*this == o); }

    // Divides by 255.0, so 0 maps to 0.0, 255 to 1.0, and 127 to about 0.498.
    double normRed() const noexcept { return red / 255.0; }
    double normGreen() const noexcept { return green / 255.0; }
    double normBlue() const noexcept { return blue / 255.0; }
    double normAlpha() const noexcept { return alpha / 255.0; }

    uint8_t red{255};
    uint8_t green{255};
    uint8_t blue{255};
    uint8_t alpha{255};
};

// White with zero alpha; equality compares all four channels, so other zero-alpha colours do not
// equal it.
inline constexpr CColor kTransparentCColor{255, 255, 255, 0};
inline constexpr CColor kBlackCColor{0, 0, 0, 255};
inline constexpr CColor kWhiteCColor{255, 255, 255, 255};
inline constexpr CColor kGreyCColor{127, 127, 127, 255};
inline constexpr CColor kRedCColor{255, 0, 0, 255};
inline constexpr CColor kGreenCColor{0, 255, 0, 255};
inline constexpr CColor kBlueCColor{0, 0, 255, 255};
inline constexpr CColor kYellowCColor{255, 255, 0, 255};
inline constexpr CColor kCyanCColor{0, 255, 255, 255};
inline constexpr CColor kMagentaCColor{255, 0, 255, 255};

} // namespace VSTGUI

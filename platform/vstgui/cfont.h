#pragma once

#include "vstgui/utf8string.h"

#include <string>
#include <vector>

namespace VSTGUI
{

enum CTxtFace : int32_t
{
    kNormalFace = 0,
    kBoldFace = 1 << 1,
    kItalicFace = 1 << 2,
    kUnderlineFace = 1 << 3,
    kStrikethroughFace = 1 << 4,
};

// A font: family name, absolute pixel size and face flags. Reference counted.
// Thread-safe: no (UI thread). Realtime-safe: no.
class CFontDesc : public CBaseObject
{
public:
    explicit CFontDesc(UTF8StringPtr name = nullptr, CCoord size = 0, int32_t style = kNormalFace);
    CFontDesc(const CFontDesc& font);

    const UTF8String& getName() const noexcept { return name_; }
    void setName(const UTF8String& newName);
    CCoord getSize() const noexcept { return size_; }
    void setSize(CCoord newSize);
    int32_t getStyle() const noexcept { return style_; }
    void setStyle(int32_t newStyle);
    // Families tried after the main one when a glyph or the family is missing.
    const std::vector<std::string>& getAlternativeNames() const noexcept { return alternatives_; }
    void setAlternativeNames(std::vector<std::string> names);

    // Metrics in pixels, measured by the graphics backend (graphics.h). The cap height is the ink height
    // of "M". Realtime-safe: no (may allocate and query the system's fonts).
    CCoord getStringWidth(const UTF8String& text) const;
    CCoord getCapHeight() const;
    CCoord getAscent() const;
    CCoord getDescent() const;

    bool operator==(const CFontDesc& o) const
    {
        return name_ == o.name_ && size_ == o.size_ && style_ == o.style_ && alternatives_ == o.alternatives_;
    }

private:
    void invalidateMetrics() const noexcept { capHeight_ = -1; }

    UTF8String name_;
    CCoord size_;
    int32_t style_;
    std::vector<std::string> alternatives_;
    mutable CCoord capHeight_{-1};
    mutable CCoord ascent_{0};
    mutable CCoord descent_{0};
};

using CFontRef = CFontDesc*;

// Built-in fonts (never freed).
extern const CFontRef kSystemFont;
extern const CFontRef kNormalFontVeryBig;
extern const CFontRef kNormalFontBig;
extern const CFontRef kNormalFont;
extern const CFontRef kNormalFontSmall;
extern const CFontRef kNormalFontSmaller;
extern const CFontRef kNormalFontVerySmall;
extern const CFontRef kSymbolFont;

} // namespace VSTGUI

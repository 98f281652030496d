/*
 * Describes a font by name, size, style and alternative names, and lazily caches its cap height,
 * ascent and descent from the platform graphics. Every setter invalidates the cache, and the first
 * metric query after that fetches all three metrics at once. It also defines the standard shared
 * font objects and drops their module references when the module unloads.
 */
#include "vstgui/cfont.h"

#include "vstgui/graphics.h"

namespace VSTGUI
{

CFontDesc::CFontDesc(UTF8StringPtr fontName, CCoord fontSize, int32_t fontStyle)
    : name_(fontName), size_(fontSize), style_(fontStyle)
{
}

// Copies the description only; the cached metrics are not carried over.
CFontDesc::CFontDesc(const CFontDesc& font)
    : CBaseObject(), name_(font.name_), size_(font.size_), style_(font.style_),
      alternatives_(font.alternatives_)
{
}

void CFontDesc::setName(const UTF8String& newName)
{
    name_ = newName;
    invalidateMetrics();
}

void CFontDesc::setSize(CCoord newSize)
{
    size_ = newSize;
    invalidateMetrics();
}

void CFontDesc::setStyle(int32_t newStyle)
{
    style_ = newStyle;
    invalidateMetrics();
}

void CFontDesc::setAlternativeNames(std::vector<std::string> names)
{
    alternatives_ = std::move(names);
    invalidateMetrics();
}

CCoord CFontDesc::getStringWidth(const UTF8String& text) const
{
    // String width is not cached; each call asks the platform graphics.
    return getPlatformGraphics().getStringWidth(*this, text.getString());
}

CCoord CFontDesc::getCapHeight() const
{
    // A negative cap height means "not fetched yet". One query fills all three cached metrics,
    // which is why ascent and descent go through this method.
    if (capHeight_ < 0)
    {
        auto metrics = getPlatformGraphics().getFontMetrics(*this);
        capHeight_ = metrics.capHeight;
        ascent_ = metrics.ascent;
        descent_ = metrics.descent;
    }
    return capHeight_;
}

CCoord CFontDesc::getAscent() const
{
    getCapHeight();
    return ascent_;
}

CCoord CFontDesc::getDescent() const
{
    getCapHeight();
    return descent_;
}

// Each standard font is created once at static initialisation and shared by reference.
const CFontRef kSystemFont = new CFontDesc("DejaVu Sans", 12);
const CFontRef kNormalFontVeryBig = new CFontDesc("Arial", 18);
const CFontRef kNormalFontBig = new CFontDesc("Arial", 14);
const CFontRef kNormalFont = new CFontDesc("Arial", 12);
const CFontRef kNormalFontSmall = new CFontDesc("Arial", 11);
const CFontRef kNormalFontSmaller = new CFontDesc("Arial", 10);
const CFontRef kNormalFontVerySmall = new CFontDesc("Arial", 9);
const CFontRef kSymbolFont = new CFontDesc("Symbol", 12);

namespace
{
// Drops the module's own reference to each standard font when the module is unloaded, so a host
// that loads and unloads the plug-in gets the memory back. Defined after the fonts: destroyed first.
struct StandardFontsRelease
{
    ~StandardFontsRelease()
    {
        for (CFontRef font : {kSystemFont, kNormalFontVeryBig, kNormalFontBig, kNormalFont, kNormalFontSmall,
                              kNormalFontSmaller, kNormalFontVerySmall, kSymbolFont})
            font->forget();
    }
} standardFontsRelease;
} // namespace

} // namespace VSTGUI

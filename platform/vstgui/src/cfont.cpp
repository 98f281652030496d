#include "vstgui/cfont.h"

#include "textlayout.h"

#include <fontconfig/fontconfig.h>

namespace VSTGUI
{

namespace detail
{

namespace
{
PangoContext* measureContext = nullptr;

PangoContext* getMeasureContext()
{
    if (!measureContext)
    {
        auto* map = pango_cairo_font_map_get_default();
        measureContext = pango_font_map_create_context(map);
    }
    return measureContext;
}
} // namespace

PangoFontDescription* makePangoFont(const CFontDesc& font)
{
    std::string families = font.getName().getString();
    for (const auto& alt : font.getAlternativeNames())
    {
        if (!families.empty())
            families += ',';
        families += alt;
    }
    if (families.empty())
        families = "DejaVu Sans";
    auto* desc = pango_font_description_new();
    pango_font_description_set_family(desc, families.c_str());
    pango_font_description_set_weight(desc, (font.getStyle() & kBoldFace) ? PANGO_WEIGHT_BOLD
                                                                          : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(desc, (font.getStyle() & kItalicFace) ? PANGO_STYLE_ITALIC
                                                                           : PANGO_STYLE_NORMAL);
    double size = font.getSize() > 0 ? font.getSize() : 12;
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    return desc;
}

PangoLayout* makeLayout(cairo_t* cr, const CFontDesc& font, const char* text)
{
    auto* layout = cr ? pango_cairo_create_layout(cr) : pango_layout_new(getMeasureContext());
    auto* desc = makePangoFont(font);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    if (font.getStyle() & (kUnderlineFace | kStrikethroughFace))
    {
        auto* attrs = pango_attr_list_new();
        if (font.getStyle() & kUnderlineFace)
            pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        if (font.getStyle() & kStrikethroughFace)
            pango_attr_list_insert(attrs, pango_attr_strikethrough_new(TRUE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
    }
    pango_layout_set_single_paragraph_mode(layout, FALSE);
    pango_layout_set_text(layout, text ? text : "", -1);
    return layout;
}

void releaseTextResources()
{
    if (measureContext)
        g_object_unref(measureContext);
    measureContext = nullptr;
}

} // namespace detail

CFontDesc::CFontDesc(UTF8StringPtr fontName, CCoord fontSize, int32_t fontStyle)
    : name_(fontName), size_(fontSize), style_(fontStyle)
{
}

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
    auto* layout = detail::makeLayout(nullptr, *this, text.data());
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return static_cast<CCoord>(logical.width) / PANGO_SCALE;
}

CCoord CFontDesc::getCapHeight() const
{
    if (capHeight_ < 0)
    {
        auto* layout = detail::makeLayout(nullptr, *this, "M");
        PangoRectangle ink;
        pango_layout_get_extents(layout, &ink, nullptr);
        capHeight_ = static_cast<CCoord>(ink.height) / PANGO_SCALE;
        auto* metricsFont = detail::makePangoFont(*this);
        auto* metrics = pango_context_get_metrics(pango_layout_get_context(layout), metricsFont, nullptr);
        ascent_ = static_cast<CCoord>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
        descent_ = static_cast<CCoord>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
        pango_font_metrics_unref(metrics);
        pango_font_description_free(metricsFont);
        g_object_unref(layout);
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

std::string CFontDesc::toPangoDescription() const
{
    auto* desc = detail::makePangoFont(*this);
    char* text = pango_font_description_to_string(desc);
    std::string result(text);
    g_free(text);
    pango_font_description_free(desc);
    return result;
}

const CFontRef kSystemFont = new CFontDesc("DejaVu Sans", 12);
const CFontRef kNormalFontVeryBig = new CFontDesc("Arial", 18);
const CFontRef kNormalFontBig = new CFontDesc("Arial", 14);
const CFontRef kNormalFont = new CFontDesc("Arial", 12);
const CFontRef kNormalFontSmall = new CFontDesc("Arial", 11);
const CFontRef kNormalFontSmaller = new CFontDesc("Arial", 10);
const CFontRef kNormalFontVerySmall = new CFontDesc("Arial", 9);
const CFontRef kSymbolFont = new CFontDesc("Symbol", 12);

} // namespace VSTGUI

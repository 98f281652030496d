// The Linux graphics backend: cairo images and drawing, Pango text on fontconfig's fonts.

#include "cairocontext.h"
#include "textlayout.h"

#include "vstgui/cfont.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <cstring>

#if defined(__linux__)
#include <dlfcn.h>
#endif

namespace VSTGUI
{

namespace detail
{

namespace
{

#if defined(__linux__)
// cairo and the pixman library under it keep memory for the life of the process: pixman builds
// its drawing tables in a library constructor, cairo keeps caches, and neither can free all of
// it. Loaded only as dependencies of this module they would be unloaded with it, and every
// unload of the plug-in would leak that memory for good. Pinned, they stay loaded (as in any
// desktop host, which has them loaded anyway), so loading and unloading the plug-in again and
// again costs nothing. Runs when the module is loaded.
struct PinDrawingLibraries
{
    // dladdr finds the shared object that provides cairo_create. RTLD_NOLOAD only reopens an
    // object that is already loaded, and RTLD_NODELETE keeps it loaded for good. If the lookup
    // fails, nothing is pinned.
    PinDrawingLibraries()
    {
        Dl_info info{};
        if (dladdr(reinterpret_cast<const void*>(&cairo_create), &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // keeps pixman too
    }
} pinDrawingLibraries;
#endif

// Created lazily and shared by every layout made without a cairo context; releaseTextResources
// drops it.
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

// On failure, cairo returns an error surface rather than null; this destroys such a surface and
// returns null. A null input passes through unchanged.
cairo_surface_t* checkedSurface(cairo_surface_t* surface)
{
    if (surface && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

// Takes over the surface's reference. A failed or non-image surface is destroyed and yields null.
std::shared_ptr<IPlatformBitmap> bitmapOf(cairo_surface_t* surface)
{
    surface = checkedSurface(surface);
    if (!surface)
        return nullptr;
    if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE)
    {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return std::make_shared<CairoBitmap>(surface);
}

struct PNGReader
{
    const unsigned char* data;
    size_t size;
    size_t pos;
};

// Reads PNG bytes from memory for cairo's stream loader. Asking for more than the remaining bytes
// returns a read error, which makes the whole load fail. pos never passes size, so the subtraction
// cannot wrap.
cairo_status_t readPNG(void* closure, unsigned char* out, unsigned int length)
{
    auto* reader = static_cast<PNGReader*>(closure);
    if (reader->size - reader->pos < length)
        return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->data + reader->pos, length);
    reader->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

// An ARGB image surface with a device scale; drawing on it goes through a CairoDrawContext.
class CairoOffscreen : public IPlatformOffscreen
{
public:
    explicit CairoOffscreen(cairo_surface_t* surface) : surface_(surface) {}
    ~CairoOffscreen() noexcept override { cairo_surface_destroy(surface_); }
    CairoOffscreen(const CairoOffscreen&) = delete;
    CairoOffscreen& operator=(const CairoOffscreen&) = delete;

    int getPixelWidth() const override { return cairo_image_surface_get_width(surface_); }
    int getPixelHeight() const override { return cairo_image_surface_get_height(surface_); }
    double getScale() const override
    {
        double x = 1, y = 1;
        cairo_surface_get_device_scale(surface_, &x, &y);
        return x;
    }
    // The draw context holds its own reference to cr, so the local one is dropped. The surface is
    // flushed when the context is destroyed.
    std::unique_ptr<CDrawContext> createDrawContext() override
    {
        auto* cr = cairo_create(surface_);
        auto context = std::make_unique<FlushingContext>(cr, surface_);
        cairo_destroy(cr); // the context holds its own reference
        return context;
    }
    // Coordinates outside the surface give transparent. ARGB32 pixels are premultiplied, 32-bit
    // native-endian words with alpha in the top byte, so each channel is divided back by alpha,
    // rounding. For example, a=128 and stored red 64 give (64*255+64)/128 = 128.
    CColor getPixel(int x, int y) const override
    {
        if (x < 0 || y < 0 || x >= getPixelWidth() || y >= getPixelHeight())
            return kTransparentCColor;
        // Flush so pending drawing reaches the memory read below.
        cairo_surface_flush(surface_);
        auto* data = cairo_image_surface_get_data(surface_);
        auto stride = cairo_image_surface_get_stride(surface_);
        uint32_t pixel = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
        auto a = static_cast<uint8_t>(pixel >> 24);
        auto unpremultiply = [a](uint32_t c) -> uint8_t
        { return a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (c * 255 + a / 2) / a)); };
        return CColor(unpremultiply((pixel >> 16) & 0xff), unpremultiply((pixel >> 8) & 0xff),
                      unpremultiply(pixel & 0xff), a);
    }
    bool savePNG(const std::string& path) const override
    {
        return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
    }
    // Hands out the surface pointer without adding a reference.
    void* getNativeImage() const override { return surface_; }

private:
    // Flushes the surface when the drawing is done, so its pixels can be read.
    class FlushingContext : public CairoDrawContext
    {
    public:
        // The drawable area is the surface's full pixel size.
        FlushingContext(cairo_t* cr, cairo_surface_t* surface)
            : CairoDrawContext(cr, CRect(0, 0, cairo_image_surface_get_width(surface),
                                         cairo_image_surface_get_height(surface))),
              surface_(surface)
        {
        }
        ~FlushingContext() noexcept override { cairo_surface_flush(surface_); }

    private:
        cairo_surface_t* surface_;
    };

    cairo_surface_t* surface_;
};

class CairoGraphics : public IPlatformGraphics
{
public:
    // A missing or broken file gives an error surface, which bitmapOf turns into null.
    std::shared_ptr<IPlatformBitmap> loadPNGFile(const std::string& path) override
    {
        return bitmapOf(cairo_image_surface_create_from_png(path.c_str()));
    }
    std::shared_ptr<IPlatformBitmap> loadPNGData(const void* data, size_t size) override
    {
        // Null or empty data is rejected before cairo sees it. The reader lives on the stack for
        // the duration of the synchronous load.
        if (!data || size == 0)
            return nullptr;
        PNGReader reader{static_cast<const unsigned char*>(data), size, 0};
        return bitmapOf(cairo_image_surface_create_from_png_stream(readPNG, &reader));
    }
    std::shared_ptr<IPlatformBitmap> createBitmap(int pixelWidth, int pixelHeight) override
    {
        return bitmapOf(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight));
    }
    std::unique_ptr<IPlatformOffscreen> createOffscreen(int pixelWidth, int pixelHeight,
                                                        double scale) override
    {
        auto* surface =
            checkedSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight));
        if (!surface)
            return nullptr;
        // With a device scale, drawing uses logical units. For example, 200 by 100 pixels at scale
        // 2 give a 100 by 50 drawing area.
        cairo_surface_set_device_scale(surface, scale, scale);
        return std::make_unique<CairoOffscreen>(surface);
    }

    // Measures on the shared context with no cairo target. The logical width is converted from
    // Pango units to pixels.
    CCoord getStringWidth(const CFontDesc& font, const std::string& utf8) override
    {
        auto* layout = makeLayout(nullptr, font, utf8.c_str());
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
        return static_cast<CCoord>(logical.width) / PANGO_SCALE;
    }
    // The cap height is the ink height of "M". Ascent and descent come from the metrics of the
    // same font description on the layout's context.
    FontMetrics getFontMetrics(const CFontDesc& font) override
    {
        FontMetrics result;
        auto* layout = makeLayout(nullptr, font, "M");
        PangoRectangle ink;
        pango_layout_get_extents(layout, &ink, nullptr);
        result.capHeight = static_cast<CCoord>(ink.height) / PANGO_SCALE;
        auto* metricsFont = makePangoFont(font);
        auto* metrics = pango_context_get_metrics(pango_layout_get_context(layout), metricsFont, nullptr);
        result.ascent = static_cast<CCoord>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
        result.descent = static_cast<CCoord>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
        pango_font_metrics_unref(metrics);
        pango_font_description_free(metricsFont);
        g_object_unref(layout);
        return result;
    }
    // Returns the byte offsets of the cursor positions. There is one log attr per character plus
    // one for the end, and the pointer stops advancing at the terminator. For example, "aé" gives
    // offsets 0, 1 and 3, because é takes two bytes in UTF-8.
    std::vector<size_t> getCutPositions(const CFontDesc& font, const std::string& s) override
    {
        // Pango's cursor positions.
        std::vector<size_t> cuts;
        auto* layout = makeLayout(nullptr, font, s.c_str());
        int count = 0;
        const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout, &count);
        const char* text = pango_layout_get_text(layout);
        const char* p = text;
        for (int i = 0; i < count; ++i)
        {
            if (attrs[i].is_cursor_position)
                cuts.push_back(static_cast<size_t>(p - text));
            if (*p)
                p = g_utf8_next_char(p);
        }
        g_object_unref(layout);
        return cuts;
    }
    void registerFontFolder(const std::string& path) override
    {
        // Adds the folder to fontconfig's application fonts. When Pango's default font map is
        // fontconfig-based, it is told that the configuration changed so the new fonts can be
        // found. A failed add is ignored.
        if (FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())))
        {
            auto* map = pango_cairo_font_map_get_default();
            if (PANGO_IS_FC_FONT_MAP(map))
                pango_fc_font_map_config_changed(PANGO_FC_FONT_MAP(map));
        }
    }
};

} // namespace

// Joins the main name and the alternative names into a comma-separated family list. For example,
// "Inter" with alternative "Arial" becomes "Inter,Arial". An empty list becomes "DejaVu Sans" and
// a size of zero or less becomes 12. The caller frees the result.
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
    // The size is absolute, meaning pixels times PANGO_SCALE rather than points.
    pango_font_description_set_absolute_size(desc, size * PANGO_SCALE);
    return desc;
}

PangoLayout* makeLayout(cairo_t* cr, const CFontDesc& font, const char* text)
{
    // A cairo-created layout follows that context's transform and target. Otherwise the layout
    // measures on the shared context.
    auto* layout = cr ? pango_cairo_create_layout(cr) : pango_layout_new(getMeasureContext());
    auto* desc = makePangoFont(font);
    pango_layout_set_font_description(layout, desc);
    // The layout keeps its own copy of the description, so it is freed here.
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
    // Null text is laid out as an empty string.
    pango_layout_set_text(layout, text ? text : "", -1);
    return layout;
}

// Calling it again does nothing; the next measurement creates a new context.
void releaseTextResources()
{
    if (measureContext)
        g_object_unref(measureContext);
    measureContext = nullptr;
}

// Returns the x scale; setScale always sets both axes equal.
double CairoBitmap::getScale() const
{
    double x = 1, y = 1;
    cairo_surface_get_device_scale(surface_, &x, &y);
    return x;
}

bool CairoBitmap::savePNG(const std::string& path) const
{
    return cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

} // namespace detail

IPlatformGraphics& getPlatformGraphics()
{
    // One instance per process, created on the first call.
    static detail::CairoGraphics graphics;
    return graphics;
}

} // namespace VSTGUI

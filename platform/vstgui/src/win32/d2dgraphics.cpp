// The Windows graphics backend: Direct2D shapes and bitmaps, DirectWrite text, WIC images.

#include "d2dcontext.h"

#include "vstgui/cbitmap.h"
#include "vstgui/cfont.h"
#include "vstgui/cgradient.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cwctype>
#include <filesystem>
#include <map>
#include <tuple>

namespace VSTGUI::detail
{

namespace
{

constexpr double kPi = 3.14159265358979323846;

// Minimal owner of a COM pointer that releases it on destruction. out() releases any held pointer
// before handing out its address, so a reused ComPtr does not leak the earlier object. Copying is
// deleted so that no pointer is released twice.
template <class T> struct ComPtr
{
    T* p{nullptr};
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() { releaseCOM(p); }
    T** out() noexcept
    {
        releaseCOM(p);
        return &p;
    }
    T* operator->() const noexcept { return p; }
    explicit operator bool() const noexcept { return p != nullptr; }
};

// a then b.
D2D1_MATRIX_3X2_F multiply(const D2D1_MATRIX_3X2_F& a, const D2D1_MATRIX_3X2_F& b)
{
    // Row-vector product as Direct2D uses it: a's translation row is mapped by b's linear part,
    // then b's translation is added.
    return D2D1_MATRIX_3X2_F{a._11 * b._11 + a._12 * b._21,         a._11 * b._12 + a._12 * b._22,
                             a._21 * b._11 + a._22 * b._21,         a._21 * b._12 + a._22 * b._22,
                             a._31 * b._11 + a._32 * b._21 + b._31, a._31 * b._12 + a._32 * b._22 + b._32};
}

// Maps a point as a row vector: x' = x*_11 + y*_21 + _31.
D2D1_POINT_2F apply(const D2D1_MATRIX_3X2_F& m, double x, double y)
{
    return D2D1_POINT_2F{static_cast<float>(x * m._11 + y * m._21 + m._31),
                         static_cast<float>(x * m._12 + y * m._22 + m._32)};
}

// A determinant below 1e-12 counts as singular and returns false. The inverse's translation is the
// old translation, negated and mapped by the inverted linear part: scale 2 with offset (10, 0)
// inverts to scale 0.5 with offset (-5, 0).
bool invert(const D2D1_MATRIX_3X2_F& m, D2D1_MATRIX_3X2_F& out)
{
    const double det = static_cast<double>(m._11) * m._22 - static_cast<double>(m._12) * m._21;
    if (std::abs(det) < 1e-12)
        return false;
    const double i11 = m._22 / det, i12 = -m._12 / det, i21 = -m._21 / det, i22 = m._11 / det;
    out = D2D1_MATRIX_3X2_F{static_cast<float>(i11),
                            static_cast<float>(i12),
                            static_cast<float>(i21),
                            static_cast<float>(i22),
                            static_cast<float>(-(m._31 * i11 + m._32 * i21)),
                            static_cast<float>(-(m._31 * i12 + m._32 * i22))};
    return true;
}

// The bounding box of `r` mapped by `m`.
D2D1_RECT_F mapRect(const D2D1_MATRIX_3X2_F& m, double l, double t, double r, double b)
{
    // All four corners are mapped because a rotation can make any of them the extreme one.
    D2D1_POINT_2F p[4] = {apply(m, l, t), apply(m, r, t), apply(m, l, b), apply(m, r, b)};
    D2D1_RECT_F out{p[0].x, p[0].y, p[0].x, p[0].y};
    for (const auto& q : p)
    {
        out.left = std::min(out.left, q.x);
        out.top = std::min(out.top, q.y);
        out.right = std::max(out.right, q.x);
        out.bottom = std::max(out.bottom, q.y);
    }
    return out;
}

D2D1_RECT_F toRectF(const CRect& r)
{
    return D2D1_RECT_F{static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
                       static_cast<float>(r.bottom)};
}

// alpha multiplies the colour's own alpha, so a half-transparent colour at global alpha 0.5 ends
// at 0.25.
D2D1_COLOR_F toColorF(const CColor& c, float alpha)
{
    return D2D1_COLOR_F{static_cast<float>(c.normRed()), static_cast<float>(c.normGreen()),
                        static_cast<float>(c.normBlue()), static_cast<float>(c.normAlpha()) * alpha};
}

// The first call gets the byte count and the second converts into a buffer of that size. A count
// of zero or less gives an empty result.
std::string toUTF8(const std::wstring& wide)
{
    if (wide.empty())
        return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                nullptr);
    std::string out(static_cast<size_t>(std::max(0, n)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

// The COM apartment for WIC: joined once on the UI thread. A thread the host already initialised
// (RPC_E_CHANGED_MODE) is fine as it is.
void ensureCOM()
{
    // The flag is set before the call, so COM is joined at most once per process, whatever the
    // result.
    static bool done = false;
    if (done)
        return;
    done = true;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

// Converts any decoded source to 32 bpp premultiplied BGRA, the format D2DBitmap and its Direct2D
// copies expect, and loads it into a memory bitmap. The new bitmap's reference passes to
// D2DBitmap.
std::shared_ptr<IPlatformBitmap> bitmapFromSource(IWICBitmapSource* source)
{
    if (!source)
        return nullptr;
    ComPtr<IWICFormatConverter> converter;
    if (FAILED(wicFactory()->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                     0, WICBitmapPaletteTypeCustom)))
        return nullptr;
    IWICBitmap* bitmap = nullptr;
    if (FAILED(wicFactory()->CreateBitmapFromSource(converter.p, WICBitmapCacheOnLoad, &bitmap)))
        return nullptr;
    return std::make_shared<D2DBitmap>(bitmap);
}

// Only the first frame of a multi-frame image is used.
std::shared_ptr<IPlatformBitmap> bitmapFromDecoder(IWICBitmapDecoder* decoder)
{
    ComPtr<IWICBitmapFrameDecode> frame;
    if (!decoder || FAILED(decoder->GetFrame(0, frame.out())))
        return nullptr;
    return bitmapFromSource(frame.p);
}

// --- Text --------------------------------------------------------------------------------------

struct FontKey
{
    std::string names;
    double size;
    int32_t style;
    bool operator<(const FontKey& o) const
    {
        return std::tie(names, size, style) < std::tie(o.names, o.size, o.style);
    }
};

// DirectWrite lays out nothing for a family the system does not have (and some implementations do not
// fall back on their own), so the family is chosen here among those that exist: the font's own names in
// order, then common sans-serif families, then the system's message font, then any family at all.
class FontResolver
{
public:
    ~FontResolver() { clear(); }

    // Releases every cached format and the collection and forgets the chosen families, so later
    // lookups read the system collection again. registerFontFolder calls this after adding fonts.
    void clear()
    {
        for (auto& [key, format] : formats)
            releaseCOM(format);
        formats.clear();
        families.clear();
        releaseCOM(collection);
    }

    // Fetched once and cached; TRUE asks DirectWrite to check for changes to the installed fonts.
    IDWriteFontCollection* systemCollection()
    {
        if (!collection && dwriteFactory())
            dwriteFactory()->GetSystemFontCollection(&collection, TRUE);
        return collection;
    }

    // False for an empty name, a failed lookup or a family that is not installed. When asked for,
    // index receives the family's position in the collection.
    bool hasFamily(const std::wstring& name, UINT32* index = nullptr)
    {
        auto* c = systemCollection();
        UINT32 i = 0;
        BOOL exists = FALSE;
        if (!c || name.empty() || FAILED(c->FindFamilyName(name.c_str(), &i, &exists)) || !exists)
            return false;
        if (index)
            *index = i;
        return true;
    }

    // Cached per family key, so each name list is resolved against the system only once.
    std::wstring family(const CFontDesc& font)
    {
        auto key = familyKey(font);
        auto it = families.find(key);
        if (it != families.end())
            return it->second;
        std::vector<std::wstring> candidates;
        candidates.push_back(toWide(font.getName().getString()));
        for (const auto& alt : font.getAlternativeNames())
            candidates.push_back(toWide(alt));
        for (const wchar_t* common : {L"Segoe UI", L"Tahoma", L"Arial", L"Verdana", L"DejaVu Sans"})
            candidates.emplace_back(common);
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof(metrics);
        // If the metrics query fails, the message font is simply left out of the candidates.
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
            candidates.emplace_back(metrics.lfMessageFont.lfFaceName);
        std::wstring chosen;
        for (const auto& c : candidates)
            if (hasFamily(c))
            {
                chosen = c;
                break;
            }
        // No candidate exists, so the collection's first family is used.
        if (chosen.empty())
            chosen = firstFamily();
        families.emplace(key, chosen);
        return chosen;
    }

    // Cached per name list, size and style. A null format is stored as well, so a combination that
    // failed is not tried again, and callers must check for null. Word wrapping is off, so a
    // layout from this format stays on one line.
    IDWriteTextFormat* format(const CFontDesc& font)
    {
        FontKey key{familyKey(font), font.getSize(), font.getStyle()};
        auto it = formats.find(key);
        if (it != formats.end())
            return it->second;
        IDWriteTextFormat* fmt = nullptr;
        auto name = family(font);
        if (dwriteFactory() &&
            SUCCEEDED(dwriteFactory()->CreateTextFormat(
                name.c_str(), nullptr,
                (font.getStyle() & kBoldFace) ? DWRITE_FONT_WEIGHT_BOLD : DWRITE_FONT_WEIGHT_NORMAL,
                (font.getStyle() & kItalicFace) ? DWRITE_FONT_STYLE_ITALIC : DWRITE_FONT_STYLE_NORMAL,
                DWRITE_FONT_STRETCH_NORMAL, static_cast<float>(sizeOf(font)), L"", &fmt)))
            fmt->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
        formats.emplace(key, fmt);
        return fmt;
    }

    // A layout of one line of text; the caller releases it.
    IDWriteTextLayout* layout(const CFontDesc& font, const std::wstring& text)
    {
        auto* fmt = format(font);
        IDWriteTextLayout* result = nullptr;
        // The 1e6 box is in effect unbounded. Underline and strikethrough belong to the layout
        // rather than the format, so they are set here over the whole text.
        if (!fmt || FAILED(dwriteFactory()->CreateTextLayout(text.c_str(), static_cast<UINT32>(text.size()),
                                                             fmt, 1.0e6f, 1.0e6f, &result)))
            return nullptr;
        DWRITE_TEXT_RANGE all{0, static_cast<UINT32>(text.size())};
        if (font.getStyle() & kUnderlineFace)
            result->SetUnderline(TRUE, all);
        if (font.getStyle() & kStrikethroughFace)
            result->SetStrikethrough(TRUE, all);
        return result;
    }

    // Scales the matched face's design-unit metrics to the font size: with 2048 units per em at
    // size 16, an ascent of 1900 units becomes 14.84. Only cap height is rounded. Any failure, or
    // a face that reports zero units per em, returns a default FontMetrics.
    FontMetrics metrics(const CFontDesc& font)
    {
        FontMetrics m;
        UINT32 index = 0;
        ComPtr<IDWriteFontFamily> fam;
        ComPtr<IDWriteFont> face;
        if (!hasFamily(family(font), &index) || FAILED(systemCollection()->GetFontFamily(index, fam.out())) ||
            FAILED(fam->GetFirstMatchingFont(
                (font.getStyle() & kBoldFace) ? DWRITE_FONT_WEIGHT_BOLD : DWRITE_FONT_WEIGHT_NORMAL,
                DWRITE_FONT_STRETCH_NORMAL,
                (font.getStyle() & kItalicFace) ? DWRITE_FONT_STYLE_ITALIC : DWRITE_FONT_STYLE_NORMAL,
                face.out())))
            return m;
        DWRITE_FONT_METRICS fm{};
        face->GetMetrics(&fm);
        if (fm.designUnitsPerEm == 0)
            return m;
        const double unit = sizeOf(font) / fm.designUnitsPerEm;
        m.capHeight = std::round(fm.capHeight * unit);
        m.ascent = fm.ascent * unit;
        m.descent = fm.descent * unit;
        return m;
    }

private:
    // Sizes of zero or less are laid out and measured at 12.
    static double sizeOf(const CFontDesc& font) { return font.getSize() > 0 ? font.getSize() : 12; }
    // The name followed by its alternatives, joined by commas. Order matters, so the same names in
    // another order are resolved and cached separately.
    static std::string familyKey(const CFontDesc& font)
    {
        std::string key = font.getName().getString();
        for (const auto& alt : font.getAlternativeNames())
            key += ',' + alt;
        return key;
    }
    // Returns the first family's first localized name, or Arial if the collection or the name
    // cannot be read. GetStringLength excludes the terminator, hence the extra slot that is
    // trimmed afterwards.
    std::wstring firstFamily()
    {
        auto* c = systemCollection();
        ComPtr<IDWriteFontFamily> fam;
        ComPtr<IDWriteLocalizedStrings> names;
        if (!c || c->GetFontFamilyCount() == 0 || FAILED(c->GetFontFamily(0, fam.out())) ||
            FAILED(fam->GetFamilyNames(names.out())))
            return L"Arial";
        UINT32 length = 0;
        if (FAILED(names->GetStringLength(0, &length)))
            return L"Arial";
        std::wstring name(length + 1, L'\0');
        names->GetString(0, name.data(), length + 1);
        name.resize(length);
        return name;
    }

    IDWriteFontCollection* collection{nullptr};
    std::map<std::string, std::wstring> families;
    std::map<FontKey, IDWriteTextFormat*> formats;
};

FontResolver& fonts()
{
    // A single resolver shared by every text call, created on first use.
    static FontResolver resolver;
    return resolver;
}

// --- Offscreen ---------------------------------------------------------------------------------

class D2DOffscreen : public IPlatformOffscreen
{
public:
    // Takes over one reference each to the WIC bitmap and its render target. The fresh target id
    // keeps bitmaps cached for an earlier target from being reused with this one.
    D2DOffscreen(IWICBitmap* bitmap, ID2D1RenderTarget* target, int w, int h, double scale)
        : bitmap_(bitmap), target_(target), id_(nextRenderTargetId()), width_(w), height_(h), scale_(scale)
    {
    }
    ~D2DOffscreen() noexcept override
    {
        releaseCOM(target_);
        releaseCOM(bitmap_);
    }
    D2DOffscreen(const D2DOffscreen&) = delete;
    D2DOffscreen& operator=(const D2DOffscreen&) = delete;

    int getPixelWidth() const override { return width_; }
    int getPixelHeight() const override { return height_; }
    double getScale() const override { return scale_; }
    // BeginDraw here and EndDraw in the returned context's destructor bracket one drawing pass
    // over the whole target. The pass works in device pixels, with scale_ as the base transform.
    std::unique_ptr<CDrawContext> createDrawContext() override
    {
        target_->BeginDraw();
        return std::make_unique<Context>(target_, id_, CRect(0, 0, width_, height_), scale_);
    }
    // Reads one pixel through a lock and undoes premultiplication with rounding: a stored red of
    // 64 at alpha 128 gives (64*255+64)/128 = 128. Coordinates out of range and a failed lock give
    // transparent; alpha 0 gives zero channels.
    CColor getPixel(int x, int y) const override
    {
        if (x < 0 || y < 0 || x >= width_ || y >= height_)
            return kTransparentCColor;
        WICRect r{x, y, 1, 1};
        ComPtr<IWICBitmapLock> lock;
        UINT size = 0;
        BYTE* data = nullptr;
        if (FAILED(bitmap_->Lock(&r, WICBitmapLockRead, lock.out())) ||
            FAILED(lock->GetDataPointer(&size, &data)) || size < 4)
            return kTransparentCColor;
        // The bytes are in B, G, R, A order, so data[2] is red and data[0] is blue.
        const uint32_t a = data[3];
        auto unpremultiply = [a](uint32_t c) -> uint8_t
        { return a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (c * 255 + a / 2) / a)); };
        return CColor(unpremultiply(data[2]), unpremultiply(data[1]), unpremultiply(data[0]),
                      static_cast<uint8_t>(a));
    }
    bool savePNG(const std::string& path) const override { return saveWICAsPNG(bitmap_, path); }
    void* getNativeImage() const override { return bitmap_; }

private:
    // Ends the drawing when the view tree is done with it.
    class Context : public D2DDrawContext
    {
    public:
        using D2DDrawContext::D2DDrawContext;
        // finish pops the remaining clips before EndDraw. The base destructor runs afterwards and
        // calls finish again, which then has nothing to pop.
        ~Context() noexcept override
        {
            finish();
            getTarget()->EndDraw(nullptr, nullptr);
        }
    };

    IWICBitmap* bitmap_;
    ID2D1RenderTarget* target_;
    uint64_t id_;
    int width_;
    int height_;
    double scale_;
};

class D2DGraphics : public IPlatformGraphics
{
public:
    // The decoder is chosen for the file's content, so any format WIC can decode loads here.
    std::shared_ptr<IPlatformBitmap> loadPNGFile(const std::string& path) override
    {
        if (!wicFactory())
            return nullptr;
        ComPtr<IWICBitmapDecoder> decoder;
        if (FAILED(wicFactory()->CreateDecoderFromFilename(toWide(path).c_str(), nullptr, GENERIC_READ,
                                                           WICDecodeMetadataCacheOnLoad, decoder.out())))
            return nullptr;
        return bitmapFromDecoder(decoder.p);
    }
    std::shared_ptr<IPlatformBitmap> loadPNGData(const void* data, size_t size) override
    {
        // The size must fit the DWORD that InitializeFromMemory takes; the const_cast is there
        // only because that call takes a non-const pointer.
        if (!wicFactory() || !data || size == 0 || size > 0xffffffffu)
            return nullptr;
        ComPtr<IWICStream> stream;
        ComPtr<IWICBitmapDecoder> decoder;
        if (FAILED(wicFactory()->CreateStream(stream.out())) ||
            FAILED(stream->InitializeFromMemory(static_cast<BYTE*>(const_cast<void*>(data)),
                                                static_cast<DWORD>(size))) ||
            FAILED(wicFactory()->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnLoad,
                                                         decoder.out())))
            return nullptr;
        return bitmapFromDecoder(decoder.p);
    }
    // Same premultiplied format as decoded images, so it can be drawn and saved the same way.
    std::shared_ptr<IPlatformBitmap> createBitmap(int pixelWidth, int pixelHeight) override
    {
        IWICBitmap* bitmap = nullptr;
        if (!wicFactory() ||
            FAILED(wicFactory()->CreateBitmap(static_cast<UINT>(pixelWidth), static_cast<UINT>(pixelHeight),
                                              GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, &bitmap)))
            return nullptr;
        return std::make_shared<D2DBitmap>(bitmap);
    }
    // A WIC bitmap with a render target that draws into it. If the target cannot be made, the
    // bitmap's reference is released here because ownership has not yet passed to the offscreen.
    std::unique_ptr<IPlatformOffscreen> createOffscreen(int pixelWidth, int pixelHeight,
                                                        double scale) override
    {
        if (!wicFactory() || !d2dFactory())
            return nullptr;
        IWICBitmap* bitmap = nullptr;
        if (FAILED(wicFactory()->CreateBitmap(static_cast<UINT>(pixelWidth), static_cast<UINT>(pixelHeight),
                                              GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, &bitmap)))
            return nullptr;
        D2D1_RENDER_TARGET_PROPERTIES props{};
        props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
        props.pixelFormat = D2D1_PIXEL_FORMAT{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
        props.dpiX = props.dpiY = 96.f; // device pixels; the draw context scales
        ID2D1RenderTarget* target = nullptr;
        if (FAILED(d2dFactory()->CreateWicBitmapRenderTarget(bitmap, &props, &target)))
        {
            bitmap->Release();
            return nullptr;
        }
        return std::make_unique<D2DOffscreen>(bitmap, target, pixelWidth, pixelHeight, scale);
    }

    // Width including trailing spaces, so text ending in spaces measures wider than its ink. Zero
    // when no layout can be made.
    CCoord getStringWidth(const CFontDesc& font, const std::string& utf8) override
    {
        auto* layout = fonts().layout(font, toWide(utf8));
        if (!layout)
            return 0;
        DWRITE_TEXT_METRICS m{};
        layout->GetMetrics(&m);
        layout->Release();
        return m.widthIncludingTrailingWhitespace;
    }
    FontMetrics getFontMetrics(const CFontDesc& font) override { return fonts().metrics(font); }
    std::vector<size_t> getCutPositions(const CFontDesc& font, const std::string& utf8) override
    {
        // Cluster boundaries of the layout, mapped from UTF-16 units back to UTF-8 bytes.
        std::vector<size_t> cuts{0};
        auto wide = toWide(utf8);
        auto* layout = fonts().layout(font, wide);
        std::vector<DWRITE_CLUSTER_METRICS> clusters;
        UINT32 count = 0;
        // The call with no buffer only asks for the count; only E_NOT_SUFFICIENT_BUFFER means
        // there are clusters to fetch.
        if (layout && layout->GetClusterMetrics(nullptr, 0, &count) == E_NOT_SUFFICIENT_BUFFER)
        {
            clusters.resize(count);
            if (FAILED(layout->GetClusterMetrics(clusters.data(), count, &count)))
                clusters.clear();
        }
        releaseCOM(layout);
        if (clusters.empty())
        {
            // No layout: every code point is a cut.
            for (size_t i = 1; i <= utf8.size(); ++i)
                if (i == utf8.size() || (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80)
                    cuts.push_back(i);
            return cuts;
        }
        // Cluster lengths count UTF-16 units, and each cut is the UTF-8 length of the prefix so
        // far. For "a€" the clusters are 1 and 1 units and the cuts are 0, 1, 4.
        size_t unit = 0;
        for (const auto& c : clusters)
        {
            unit += c.length;
            cuts.push_back(toUTF8(wide.substr(0, std::min(unit, wide.size()))).size());
        }
        return cuts;
    }
    // Adds each .ttf, .otf and .ttc file directly in the folder, matching extensions
    // case-insensitively, as fonts private to this process. An unreadable folder adds nothing. The
    // resolver's caches are dropped only when a font was added, so later lookups start over.
    void registerFontFolder(const std::string& path) override
    {
        std::error_code ec;
        bool added = false;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(toWide(path)), ec))
        {
            auto ext = entry.path().extension().wstring();
            for (auto& c : ext)
                c = static_cast<wchar_t>(std::towlower(c));
            if (ext == L".ttf" || ext == L".otf" || ext == L".ttc")
                added |= AddFontResourceExW(entry.path().wstring().c_str(), FR_PRIVATE, nullptr) > 0;
        }
        if (added)
            fonts().clear(); // look the families up again
    }
};

} // namespace

std::wstring toWide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    // Same two-call pattern as toUTF8: first count the UTF-16 units, then convert.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(std::max(0, n)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Made once, on the first call, as a single-threaded factory. A failure is kept as null, so every
// later call returns null and callers check for it.
ID2D1Factory* d2dFactory()
{
    static ID2D1Factory* factory = []
    {
        ID2D1Factory* f = nullptr;
        D2D1_FACTORY_OPTIONS options{D2D1_DEBUG_LEVEL_NONE};
        if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), &options,
                                     reinterpret_cast<void**>(&f))))
            return static_cast<ID2D1Factory*>(nullptr);
        return f;
    }();
    return factory;
}

IDWriteFactory* dwriteFactory()
{
    // A shared factory, made once; as with d2dFactory, a failure stays null for all later calls.
    static IDWriteFactory* factory = []
    {
        IUnknown* f = nullptr;
        if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), &f)))
            return static_cast<IDWriteFactory*>(nullptr);
        return static_cast<IDWriteFactory*>(f);
    }();
    return factory;
}

IWICImagingFactory* wicFactory()
{
    // Joins COM first because CoCreateInstance needs an initialised apartment on the calling
    // thread.
    static IWICImagingFactory* factory = []
    {
        ensureCOM();
        IWICImagingFactory* f = nullptr;
        if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, reinterpret_cast<void**>(&f))))
            return static_cast<IWICImagingFactory*>(nullptr);
        return f;
    }();
    return factory;
}

uint64_t nextRenderTargetId()
{
    // Starts at 1 and only grows, so no id is reused and none is 0, the value D2DBitmap's
    // cachedFor_ starts with.
    static std::atomic<uint64_t> next{1};
    return next++;
}

bool saveWICAsPNG(IWICBitmapSource* bitmap, const std::string& path)
{
    if (!bitmap || !wicFactory())
        return false;
    UINT w = 0, h = 0;
    bitmap->GetSize(&w, &h);
    // PNG holds straight alpha: convert from premultiplied when the codec can, else write as is.
    ComPtr<IWICFormatConverter> converter;
    IWICBitmapSource* source = bitmap;
    if (SUCCEEDED(wicFactory()->CreateFormatConverter(converter.out())) &&
        SUCCEEDED(converter->Initialize(bitmap, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                        nullptr, 0, WICBitmapPaletteTypeCustom)))
        source = converter.p;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> props;
    if (FAILED(wicFactory()->CreateStream(stream.out())) ||
        FAILED(stream->InitializeFromFilename(toWide(path).c_str(), GENERIC_WRITE)) ||
        FAILED(wicFactory()->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out())) ||
        FAILED(encoder->Initialize(stream.p, WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(frame.out(), props.out())) || FAILED(frame->Initialize(props.p)) ||
        FAILED(frame->SetSize(w, h)))
        return false;
    // Passed by address because the encoder may replace the format with one it supports.
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    if (FAILED(frame->SetPixelFormat(&format)) || FAILED(frame->WriteSource(source, nullptr)) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit()))
        return false;
    return true;
}

// --- Bitmap ------------------------------------------------------------------------------------

D2DBitmap::D2DBitmap(IWICBitmap* bitmap) : wic_(bitmap)
{
    // A null bitmap gives a 0x0 image.
    UINT w = 0, h = 0;
    if (wic_)
        wic_->GetSize(&w, &h);
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
}

D2DBitmap::~D2DBitmap() noexcept
{
    releaseCOM(cached_);
    releaseCOM(wic_);
}

bool D2DBitmap::savePNG(const std::string& path) const
{
    return saveWICAsPNG(wic_, path);
}

// Keeps one Direct2D copy, for the last target asked. A different target id releases it and makes
// a new one. The copy's DPI is 96 times the image scale. A failed creation returns null and is
// tried again on the next call.
ID2D1Bitmap* D2DBitmap::forTarget(ID2D1RenderTarget* target, uint64_t targetId)
{
    if (cached_ && cachedFor_ == targetId)
        return cached_;
    releaseCOM(cached_);
    D2D1_BITMAP_PROPERTIES props{};
    props.pixelFormat = D2D1_PIXEL_FORMAT{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    props.dpiX = props.dpiY = static_cast<float>(96.0 * scale_);
    if (FAILED(target->CreateBitmapFromWicBitmap(wic_, &props, &cached_)))
        cached_ = nullptr;
    cachedFor_ = targetId;
    return cached_;
}

// --- Draw context ------------------------------------------------------------------------------

D2DDrawContext::D2DDrawContext(ID2D1RenderTarget* target, uint64_t targetId, const CRect& surfaceRect,
                               double scale, const CPoint& deviceOrigin)
    : CDrawContext(surfaceRect), target_(target), targetId_(targetId), scale_(scale),
      transform_(D2D1_MATRIX_3X2_F{static_cast<float>(scale), 0, 0, static_cast<float>(scale),
                                   static_cast<float>(-deviceOrigin.x), static_cast<float>(-deviceOrigin.y)})
{
    // The render target works in device pixels (96 DPI) and the scale is the base of the transform:
    // some implementations mis-size a DC render target of another DPI.
    target_->AddRef();
    // The base transform scales frame units to device pixels and shifts by the device origin: at
    // scale 2 with origin (100, 0), frame point (60, 10) lands on device pixel (20, 20).
    target_->SetTransform(&transform_);
    // Starts as the whole surface in device pixels and only shrinks as clips are set.
    deviceClip_ = toRectF(surfaceRect);
}

// Pops leftover clips, then releases the brush and the target reference taken in the constructor.
D2DDrawContext::~D2DDrawContext() noexcept
{
    finish();
    releaseCOM(brush_);
    releaseCOM(target_);
}

void D2DDrawContext::finish()
{
    // Saved states are dropped too, since their clip depths no longer match the target.
    for (; clipDepth_ > 0; --clipDepth_)
        target_->PopAxisAlignedClip();
    nativeStack_.clear();
}

void D2DDrawContext::saveNativeState()
{
    // Transform, clip depth and device clip are saved together. Direct2D clips form a stack, so
    // restoring pops back to the saved depth instead of setting a clip.
    nativeStack_.push_back(NativeState{transform_, clipDepth_, deviceClip_});
}

void D2DDrawContext::restoreNativeState()
{
    // A restore with nothing saved is ignored.
    if (nativeStack_.empty())
        return;
    auto saved = nativeStack_.back();
    nativeStack_.pop_back();
    for (; clipDepth_ > saved.clipDepth; --clipDepth_)
        target_->PopAxisAlignedClip();
    transform_ = saved.transform;
    deviceClip_ = saved.deviceClip;
    target_->SetTransform(&transform_);
}

void D2DDrawContext::translateNative(const CPoint& offset)
{
    // Applied before the current transform, so the offset is in current frame units: at scale 2,
    // an offset of 10 moves drawing by 20 device pixels.
    D2D1_MATRIX_3X2_F t{1, 0, 0, 1, static_cast<float>(offset.x), static_cast<float>(offset.y)};
    transform_ = multiply(t, transform_);
    target_->SetTransform(&transform_);
}

void D2DDrawContext::rotate(const CPoint& center, double degrees)
{
    // Degrees to radians. With y pointing down, the matrix below turns positive angles clockwise
    // on screen, and the centre maps to itself.
    const double a = degrees * kPi / 180.0;
    const auto c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    const auto cx = static_cast<float>(center.x), cy = static_cast<float>(center.y);
    // Move the centre to the origin, rotate, move back; then the current transform.
    D2D1_MATRIX_3X2_F r{c, s, -s, c, cx - c * cx + s * cy, cy - s * cx - c * cy};
    transform_ = multiply(r, transform_);
    target_->SetTransform(&transform_);
}

void D2DDrawContext::setClipRect(const CRect& clip)
{
    // Direct2D clips are axis aligned in the current transform's space; the transform here is a translation
    // (a rotation only inside text drawing, where the clip is its bounding box).
    auto device = mapRect(transform_, clip.left, clip.top, clip.right, clip.bottom);
    // The device clip only narrows: it is intersected with the new rect. Right and bottom are held
    // at least at left and top, so an empty intersection stays empty instead of inverted.
    deviceClip_.left = std::max(deviceClip_.left, device.left);
    deviceClip_.top = std::max(deviceClip_.top, device.top);
    deviceClip_.right = std::max(deviceClip_.left, std::min(deviceClip_.right, device.right));
    deviceClip_.bottom = std::max(deviceClip_.top, std::min(deviceClip_.bottom, device.bottom));
    auto r = toRectF(clip);
    // The rect is pushed in current units; Direct2D maps it through the transform itself. Each
    // push is counted for finish and restoreNativeState.
    target_->PushAxisAlignedClip(&r, D2D1_ANTIALIAS_MODE_ALIASED);
    ++clipDepth_;
}

// Maps the device clip back through the inverse transform: a device clip of (0, 0, 200, 100) at
// scale 2 reads as (0, 0, 100, 50). A singular transform gives an empty rect.
CRect D2DDrawContext::getClipRect() const
{
    D2D1_MATRIX_3X2_F inverse;
    if (!invert(transform_, inverse))
        return CRect();
    auto r = mapRect(inverse, deviceClip_.left, deviceClip_.top, deviceClip_.right, deviceClip_.bottom);
    return CRect(r.left, r.top, r.right, r.bottom);
}

void D2DDrawContext::clearRect(const CRect& rect)
{
    // Clear fills the whole current clip, so the rect is pushed as a clip just for the call. The
    // pixels become fully transparent.
    auto r = toRectF(rect);
    target_->PushAxisAlignedClip(&r, D2D1_ANTIALIAS_MODE_ALIASED);
    D2D1_COLOR_F clear{0, 0, 0, 0};
    target_->Clear(&clear);
    target_->PopAxisAlignedClip();
}

// One solid brush per context, recoloured on each use, with the global alpha folded into the
// colour. It is null when creation fails, and callers check for that.
ID2D1SolidColorBrush* D2DDrawContext::brush(const CColor& color)
{
    auto c = toColorF(color, state().globalAlpha);
    if (!brush_)
    {
        if (FAILED(target_->CreateSolidColorBrush(&c, nullptr, &brush_)))
            brush_ = nullptr;
    }
    else
        brush_->SetColor(&c);
    return brush_;
}

void D2DDrawContext::applyAntialias()
{
    target_->SetAntialiasMode(state().antialias ? D2D1_ANTIALIAS_MODE_PER_PRIMITIVE
                                                : D2D1_ANTIALIAS_MODE_ALIASED);
}

float D2DDrawContext::strokeWidth() const
{
    // A line width of zero or less draws one unit wide.
    return static_cast<float>(state().lineWidth > 0 ? state().lineWidth : 1.0);
}

// Fills with fillColor, then strokes with frameColor, each only for the styles that ask for it.
// The shared brush is recoloured between the two. Round joins need a stroke style made for this
// call and released after it; if that style cannot be made, the default joins are used.
void D2DDrawContext::fillAndStroke(ID2D1Geometry* geometry, CDrawStyle style, bool roundJoin)
{
    if (!geometry)
        return;
    applyAntialias();
    if (style == kDrawFilled || style == kDrawFilledAndStroked)
        if (auto* b = brush(state().fillColor))
            target_->FillGeometry(geometry, b, nullptr);
    if (style == kDrawStroked || style == kDrawFilledAndStroked)
    {
        ID2D1StrokeStyle* strokeStyle = nullptr;
        if (roundJoin)
        {
            D2D1_STROKE_STYLE_PROPERTIES props{D2D1_CAP_STYLE_FLAT,
                                               D2D1_CAP_STYLE_FLAT,
                                               D2D1_CAP_STYLE_FLAT,
                                               D2D1_LINE_JOIN_ROUND,
                                               10.f,
                                               D2D1_DASH_STYLE_SOLID,
                                               0.f};
            d2dFactory()->CreateStrokeStyle(&props, nullptr, 0, &strokeStyle);
        }
        if (auto* b = brush(state().frameColor))
            target_->DrawGeometry(geometry, b, strokeWidth(), strokeStyle);
        releaseCOM(strokeStyle);
    }
}

void D2DDrawContext::drawLine(const CPoint& from, const CPoint& to)
{
    applyAntialias();
    if (auto* b = brush(state().frameColor))
        target_->DrawLine(D2D1_POINT_2F{static_cast<float>(from.x), static_cast<float>(from.y)},
                          D2D1_POINT_2F{static_cast<float>(to.x), static_cast<float>(to.y)}, b, strokeWidth(),
                          nullptr);
}

void D2DDrawContext::drawRect(const CRect& rect, CDrawStyle style)
{
    ComPtr<ID2D1RectangleGeometry> geometry;
    auto r = toRectF(rect);
    if (SUCCEEDED(d2dFactory()->CreateRectangleGeometry(&r, geometry.out())))
        fillAndStroke(geometry.p, style, false);
}

void D2DDrawContext::drawRoundRect(const CRect& rect, CCoord radius, CDrawStyle style)
{
    // The radius is held between zero and half the smaller side: radius 20 on a 30x60 rect becomes
    // 15.
    radius = std::max(0.0, std::min({radius, rect.getWidth() / 2, rect.getHeight() / 2}));
    ComPtr<ID2D1RoundedRectangleGeometry> geometry;
    D2D1_ROUNDED_RECT r{toRectF(rect), static_cast<float>(radius), static_cast<float>(radius)};
    if (SUCCEEDED(d2dFactory()->CreateRoundedRectangleGeometry(&r, geometry.out())))
        fillAndStroke(geometry.p, style, true);
}

void D2DDrawContext::drawEllipse(const CRect& rect, CDrawStyle style)
{
    // An empty rect draws nothing.
    if (rect.isEmpty())
        return;
    ComPtr<ID2D1EllipseGeometry> geometry;
    auto center = rect.getCenter();
    D2D1_ELLIPSE e{D2D1_POINT_2F{static_cast<float>(center.x), static_cast<float>(center.y)},
                   static_cast<float>(rect.getWidth() / 2), static_cast<float>(rect.getHeight() / 2)};
    if (SUCCEEDED(d2dFactory()->CreateEllipseGeometry(&e, geometry.out())))
        fillAndStroke(geometry.p, style, false);
}

void D2DDrawContext::fillRoundRectGradient(const CRect& rect, CCoord radius, const CGradient& gradient,
                                           const CPoint& start, const CPoint& end)
{
    // The global alpha goes on the brush, not into the stops: some implementations draw a gradient's
    // stops opaque (a dimmed button then showed at full strength).
    std::vector<D2D1_GRADIENT_STOP> stops;
    for (const auto& [offset, color] : gradient.getColorStops())
        stops.push_back(D2D1_GRADIENT_STOP{static_cast<float>(offset), toColorF(color, 1.f)});
    // A gradient with no stops draws nothing.
    if (stops.empty())
        return;
    ComPtr<ID2D1GradientStopCollection> collection;
    ComPtr<ID2D1LinearGradientBrush> fill;
    D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES line{
        D2D1_POINT_2F{static_cast<float>(start.x), static_cast<float>(start.y)},
        D2D1_POINT_2F{static_cast<float>(end.x), static_cast<float>(end.y)}};
    if (FAILED(target_->CreateGradientStopCollection(stops.data(), static_cast<UINT32>(stops.size()),
                                                     D2D1_GAMMA_2_2, D2D1_EXTEND_MODE_CLAMP,
                                                     collection.out())) ||
        FAILED(target_->CreateLinearGradientBrush(&line, nullptr, collection.p, fill.out())))
        return;
    fill.p->SetOpacity(state().globalAlpha);
    radius = std::max(0.0, std::min({radius, rect.getWidth() / 2, rect.getHeight() / 2}));
    ComPtr<ID2D1RoundedRectangleGeometry> geometry;
    D2D1_ROUNDED_RECT r{toRectF(rect), static_cast<float>(radius), static_cast<float>(radius)};
    if (FAILED(d2dFactory()->CreateRoundedRectangleGeometry(&r, geometry.out())))
        return;
    applyAntialias();
    target_->FillGeometry(geometry.p, fill.p, nullptr);
}

// Takes the platform bitmap for this context's scale and its copy for this target, then clips to
// dest. The whole image is drawn with its top left at dest minus offset, sized in frame units as
// pixels divided by the image scale. A 200x100 image at scale 2 covers 100x50 units, and offset
// (0, 25) in a dest 25 units high shows its lower half.
void D2DDrawContext::drawBitmap(CBitmap* bitmap, const CRect& dest, const CPoint& offset, float alpha)
{
    if (!bitmap || !bitmap->isLoaded() || dest.isEmpty())
        return;
    auto* image = static_cast<D2DBitmap*>(bitmap->getPlatformBitmapForScale(scale_));
    auto* native = image->forTarget(target_, targetId_);
    if (!native)
        return;
    auto clip = toRectF(dest);
    target_->PushAxisAlignedClip(&clip, D2D1_ANTIALIAS_MODE_ALIASED);
    const double w = image->getPixelWidth() / image->getScale(),
                 h = image->getPixelHeight() / image->getScale();
    D2D1_RECT_F where{static_cast<float>(dest.left - offset.x), static_cast<float>(dest.top - offset.y),
                      static_cast<float>(dest.left - offset.x + w),
                      static_cast<float>(dest.top - offset.y + h)};
    // Whole device pixels map one to one when the image's scale is the device's.
    auto mode = image->getScale() == scale_ ? D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR
                                            : D2D1_BITMAP_INTERPOLATION_MODE_LINEAR;
    // The call's alpha is multiplied by the global alpha.
    target_->DrawBitmap(native, &where, alpha * state().globalAlpha, mode, nullptr);
    target_->PopAxisAlignedClip();
}

// Empty text or no font draws nothing. The layout's origin is its top, so it is moved up by the
// first line's baseline distance to sit on the given point: with a baseline of 12, the point (10,
// 40) draws the layout at (10, 28).
void D2DDrawContext::drawString(const UTF8String& text, const CPoint& baseline, bool antialias)
{
    if (text.empty() || !state().font)
        return;
    auto* layout = fonts().layout(*state().font, toWide(text.getString()));
    if (!layout)
        return;
    DWRITE_LINE_METRICS line{};
    UINT32 lines = 0;
    layout->GetLineMetrics(&line, 1, &lines);
    target_->SetTextAntialiasMode(antialias ? D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE
                                            : D2D1_TEXT_ANTIALIAS_MODE_ALIASED);
    if (auto* b = brush(state().fontColor))
        target_->DrawTextLayout(
            D2D1_POINT_2F{static_cast<float>(baseline.x), static_cast<float>(baseline.y) - line.baseline},
            layout, b, D2D1_DRAW_TEXT_OPTIONS_NONE);
    layout->Release();
}

} // namespace VSTGUI::detail

namespace VSTGUI
{

IPlatformGraphics& getPlatformGraphics()
{
    // The one backend instance, made on first use.
    static detail::D2DGraphics graphics;
    return graphics;
}

} // namespace VSTGUI

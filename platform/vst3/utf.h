#pragma once
// UTF-8 <-> UTF-16 conversion for the SDK's fixed-size text fields and attribute strings.
// Invalid input becomes U+FFFD. Bounded writes always leave a terminator and never split a
// character (neither a surrogate pair nor a UTF-8 sequence).
// All functions: thread-safe: yes; the bounded ones are realtime-safe (no allocation).

#include "pluginterfaces/base/ftypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Tandrel::Utf
{

using String16 = std::basic_string<Steinberg::char16>;
using StringView16 = std::basic_string_view<Steinberg::char16>;

namespace detail
{

// Decodes one code point at text[pos], advancing pos. A byte that cannot start a character, and
// each longest start of a sequence that cannot be completed (truncated, overlong, a surrogate,
// beyond U+10FFFF), becomes one U+FFFD; the byte that broke a sequence starts the next one (the
// replacement practice of the Unicode standard and the WHATWG decoder).
inline char32_t decode8(std::string_view text, size_t& pos) noexcept
{
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80)
        return lead;
    size_t needed = 0;
    char32_t cp = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        needed = 1;
        cp = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        needed = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            lower = 0xA0; // overlong below U+0800
        else if (lead == 0xED)
            upper = 0x9F; // surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        needed = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            lower = 0x90; // overlong below U+10000
        else if (lead == 0xF4)
            upper = 0x8F; // beyond U+10FFFF
    }
    else
        return 0xFFFD;
    for (; needed > 0; --needed)
    {
        if (pos >= text.size())
            return 0xFFFD;
        const auto next = static_cast<unsigned char>(text[pos]);
        if (next < lower || next > upper)
            return 0xFFFD;
        cp = (cp << 6) | (next & 0x3F);
        lower = 0x80;
        upper = 0xBF;
        ++pos;
    }
    return cp;
}

// Decodes one code point at text[pos], advancing pos.
inline char32_t decode16(StringView16 text, size_t& pos) noexcept
{
    const char32_t first = static_cast<uint16_t>(text[pos++]);
    if (first >= 0xD800 && first <= 0xDBFF)
    {
        if (pos < text.size())
        {
            const char32_t second = static_cast<uint16_t>(text[pos]);
            if (second >= 0xDC00 && second <= 0xDFFF)
            {
                ++pos;
                return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
            }
        }
        return 0xFFFD;
    }
    if (first >= 0xDC00 && first <= 0xDFFF)
        return 0xFFFD;
    return first;
}

inline size_t encode16(char32_t cp, Steinberg::char16 out[2]) noexcept
{
    if (cp < 0x10000)
    {
        out[0] = static_cast<Steinberg::char16>(cp);
        return 1;
    }
    cp -= 0x10000;
    out[0] = static_cast<Steinberg::char16>(0xD800 + (cp >> 10));
    out[1] = static_cast<Steinberg::char16>(0xDC00 + (cp & 0x3FF));
    return 2;
}

inline size_t encode8(char32_t cp, char out[4]) noexcept
{
    if (cp < 0x80)
    {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800)
    {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000)
    {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace detail

// Length of a zero-terminated UTF-16 text, reading at most `capacity` units.
inline size_t length16(const Steinberg::char16* text, size_t capacity) noexcept
{
    size_t n = 0;
    while (text && n < capacity && text[n])
        ++n;
    return n;
}

// Writes `in` into out[0..capacity) as UTF-16 with a terminator. Returns the units written.
inline size_t toUtf16(std::string_view in, Steinberg::char16* out, size_t capacity) noexcept
{
    if (!out || capacity == 0)
        return 0;
    size_t n = 0;
    for (size_t pos = 0; pos < in.size() && in[pos] != '\0';)
    {
        Steinberg::char16 units[2];
        const size_t count = detail::encode16(detail::decode8(in, pos), units);
        if (n + count > capacity - 1)
            break;
        for (size_t i = 0; i < count; ++i)
            out[n++] = units[i];
    }
    out[n] = 0;
    return n;
}

// Writes `in` into out[0..capacity) as UTF-8 with a terminator. Returns the bytes written.
inline size_t toUtf8(StringView16 in, char* out, size_t capacity) noexcept
{
    if (!out || capacity == 0)
        return 0;
    size_t n = 0;
    for (size_t pos = 0; pos < in.size() && in[pos] != 0;)
    {
        char bytes[4];
        const size_t count = detail::encode8(detail::decode16(in, pos), bytes);
        if (n + count > capacity - 1)
            break;
        for (size_t i = 0; i < count; ++i)
            out[n++] = bytes[i];
    }
    out[n] = '\0';
    return n;
}

// Allocating forms. Realtime-safe: no.
inline String16 toUtf16(std::string_view in)
{
    String16 out;
    for (size_t pos = 0; pos < in.size();)
    {
        Steinberg::char16 units[2];
        out.append(units, detail::encode16(detail::decode8(in, pos), units));
    }
    return out;
}

inline std::string toUtf8(StringView16 in)
{
    std::string out;
    for (size_t pos = 0; pos < in.size();)
    {
        char bytes[4];
        out.append(bytes, detail::encode8(detail::decode16(in, pos), bytes));
    }
    return out;
}

} // namespace Tandrel::Utf

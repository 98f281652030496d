/*
 * Holds UTF-8 text in a std::string and converts it to and from the toolkit's raw character
 * pointer type. A null pointer passed to a constructor, assign or operator== counts as the empty
 * string. Length and comparisons work on bytes, not characters.
 */
#pragma once

#include "vstgui/vstguibase.h"

#include <string>

namespace VSTGUI
{

// UTF-8 text held by value. A null pointer gives the empty string.
// Thread-safe: value type. Realtime-safe: no (allocates).
class UTF8String
{
public:
    UTF8String(UTF8StringPtr str = nullptr) : text_(str ? str : "") {}
    UTF8String(const std::string& str) : text_(str) {}
    UTF8String(std::string&& str) noexcept : text_(std::move(str)) {}

    // Length in bytes.
    size_t length() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    // Like the conversion operator below, this returns c_str(), so the pointer stays valid only
    // until the text is next modified or the object destroyed.
    UTF8StringPtr data() const noexcept { return text_.c_str(); }
    const std::string& getString() const noexcept { return text_; }
    operator UTF8StringPtr() const noexcept { return text_.c_str(); }

    void assign(UTF8StringPtr str) { text_ = str ? str : ""; }
    void clear() noexcept { text_.clear(); }
    UTF8String& operator+=(const UTF8String& o)
    {
        text_ += o.text_;
        return *this;
    }

    // A null pointer compares equal to empty text, so UTF8String() == nullptr is true.
    bool operator==(UTF8StringPtr str) const noexcept { return text_ == (str ? str : ""); }
    bool operator==(const std::string& str) const noexcept { return text_ == str; }
    bool operator==(const UTF8String& o) const noexcept { return text_ == o.text_; }
    bool operator!=(UTF8StringPtr str) const noexcept { return !(*this == str); }
    bool operator!=(const UTF8String& o) const noexcept { return !(*this == o); }

private:
    std::string text_;
};

} // namespace VSTGUI

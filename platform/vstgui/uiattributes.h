#pragma once

#include "vstgui/crect.h"

#include <map>
#include <string>
#include <vector>

namespace VSTGUI
{

// The attributes of one description node (name -> text). Readers return false, leaving the output
// untouched, when the attribute is absent or not readable. Formats: point "x, y", rect "l, t, r, b"
// (whitespace ignored, decimal point), booleans exactly "true"/"false".
// Thread-safe: value type. Realtime-safe: no.
class UIAttributes
{
public:
    using Map = std::map<std::string, std::string>;

    UIAttributes() = default;
    explicit UIAttributes(Map initial) : values_(std::move(initial)) {}

    bool hasAttribute(const std::string& name) const;
    // The value, or null when absent.
    const std::string* getAttributeValue(const std::string& name) const;
    void setAttribute(const std::string& name, const std::string& value);
    void removeAttribute(const std::string& name);

    bool getPointAttribute(const std::string& name, CPoint& point) const;
    bool getRectAttribute(const std::string& name, CRect& rect) const;
    bool getDoubleAttribute(const std::string& name, double& value) const;
    bool getIntegerAttribute(const std::string& name, int32_t& value) const;
    bool getBooleanAttribute(const std::string& name, bool& value) const;
    // Splits on commas, without trimming.
    bool getStringArrayAttribute(const std::string& name, std::vector<std::string>& values) const;

    void setPointAttribute(const std::string& name, const CPoint& point);
    void setRectAttribute(const std::string& name, const CRect& rect);
    void setDoubleAttribute(const std::string& name, double value);
    void setIntegerAttribute(const std::string& name, int32_t value);
    void setBooleanAttribute(const std::string& name, bool value);
    void setStringArrayAttribute(const std::string& name, const std::vector<std::string>& values);

    size_t size() const noexcept { return values_.size(); }
    Map::const_iterator begin() const noexcept { return values_.begin(); }
    Map::const_iterator end() const noexcept { return values_.end(); }

    // Parsers shared with the description loader.
    static bool stringToPoint(const std::string& text, CPoint& point);
    static bool stringToRect(const std::string& text, CRect& rect);
    static bool stringToDouble(const std::string& text, double& value);
    static bool stringToBool(const std::string& text, bool& value);
    static std::string pointToString(const CPoint& point);
    static std::string doubleToString(double value);

private:
    Map values_;
};

} // namespace VSTGUI

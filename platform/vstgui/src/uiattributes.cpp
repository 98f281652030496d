/*
 * Stores string-valued attributes by name and converts them to and from numbers, points,
 * rectangles, booleans and string lists. Numbers are read and written in the classic locale,
 * points and rectangles as comma-separated numbers, and booleans only as exactly true or false.
 * Every typed getter returns false and leaves its output untouched when the attribute is missing
 * or its text does not convert. Each setter overwrites any earlier value under that name.
 */
#include "vstgui/uiattributes.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

namespace VSTGUI
{

namespace
{

// Removes whitespace anywhere in the text, not only at the ends, so "1 0, 2" reads as the point
// 10, 2.
std::string stripSpaces(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            out += c;
    return out;
}

// Locale-independent strict number parsing (the whole text must be a number).
bool parseNumber(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0;
    in >> v;
    if (in.fail())
        return false;
    in >> std::ws;
    // Text left after the number, as in "3px", and infinities or NaN make the parse fail.
    if (!in.eof() || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

// Expects exactly count numbers separated by single commas. "1, 2" strips to "1,2" and yields 1
// and 2. For count 2, "1,2,3" fails because a comma follows the second item, and "1,,2" fails on
// the empty part. out may be partly written on failure, so callers parse into a temporary.
bool parseList(const std::string& text, size_t count, double* out)
{
    auto s = stripSpaces(text);
    size_t start = 0;
    for (size_t i = 0; i < count; ++i)
    {
        auto comma = s.find(',', start);
        bool last = i + 1 == count;
        if (last != (comma == std::string::npos))
            return false;
        auto part = s.substr(start, last ? std::string::npos : comma - start);
        if (!parseNumber(part, out[i]))
            return false;
        start = comma + 1;
    }
    return true;
}

} // namespace

bool UIAttributes::hasAttribute(const std::string& name) const
{
    return values_.count(name) != 0;
}

const std::string* UIAttributes::getAttributeValue(const std::string& name) const
{
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

void UIAttributes::setAttribute(const std::string& name, const std::string& value)
{
    values_[name] = value;
}

void UIAttributes::removeAttribute(const std::string& name)
{
    values_.erase(name);
}

bool UIAttributes::stringToPoint(const std::string& text, CPoint& point)
{
    double v[2];
    if (!parseList(text, 2, v))
        return false;
    point = CPoint(v[0], v[1]);
    return true;
}

bool UIAttributes::stringToRect(const std::string& text, CRect& rect)
{
    double v[4];
    if (!parseList(text, 4, v))
        return false;
    rect = CRect(v[0], v[1], v[2], v[3]);
    return true;
}

bool UIAttributes::stringToDouble(const std::string& text, double& value)
{
    return parseNumber(stripSpaces(text), value);
}

// Case-sensitive and untrimmed, so "True" and " true" are both rejected.
bool UIAttributes::stringToBool(const std::string& text, bool& value)
{
    if (text == "true")
        value = true;
    else if (text == "false")
        value = false;
    else
        return false;
    return true;
}

std::string UIAttributes::doubleToString(double value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // max_digits10 - 2 gives 15 significant digits for double, so 0.1 prints as 0.1 rather than
    // its 17-digit binary expansion. Very large or very small values use exponent form, which
    // parseNumber reads back.
    out.precision(std::numeric_limits<double>::max_digits10 - 2);
    out << value;
    return out.str();
}

std::string UIAttributes::pointToString(const CPoint& point)
{
    return doubleToString(point.x) + ", " + doubleToString(point.y);
}

bool UIAttributes::getPointAttribute(const std::string& name, CPoint& point) const
{
    auto* v = getAttributeValue(name);
    return v && stringToPoint(*v, point);
}

bool UIAttributes::getRectAttribute(const std::string& name, CRect& rect) const
{
    auto* v = getAttributeValue(name);
    return v && stringToRect(*v, rect);
}

bool UIAttributes::getDoubleAttribute(const std::string& name, double& value) const
{
    auto* v = getAttributeValue(name);
    return v && stringToDouble(*v, value);
}

// strtol sets errno when the value overflows long, and end must reach the terminator, so trailing
// text fails. The extra range check catches values that fit in long but not in int32_t, such as
// 3000000000 where long is 64 bits.
bool UIAttributes::getIntegerAttribute(const std::string& name, int32_t& value) const
{
    auto* v = getAttributeValue(name);
    if (!v)
        return false;
    auto s = stripSpaces(*v);
    if (s.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long parsed = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || parsed < std::numeric_limits<int32_t>::min() ||
        parsed > std::numeric_limits<int32_t>::max())
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

bool UIAttributes::getBooleanAttribute(const std::string& name, bool& value) const
{
    auto* v = getAttributeValue(name);
    return v && stringToBool(*v, value);
}

// Splits on every comma, without trimming or checking the parts: "a, b" gives "a" and " b", and an
// empty value gives one empty string. A present attribute always succeeds.
bool UIAttributes::getStringArrayAttribute(const std::string& name, std::vector<std::string>& values) const
{
    auto* v = getAttributeValue(name);
    if (!v)
        return false;
    std::vector<std::string> parts;
    size_t start = 0;
    while (true)
    {
        auto comma = v->find(',', start);
        parts.push_back(v->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    values = std::move(parts);
    return true;
}

void UIAttributes::setPointAttribute(const std::string& name, const CPoint& point)
{
    setAttribute(name, pointToString(point));
}

void UIAttributes::setRectAttribute(const std::string& name, const CRect& rect)
{
    setAttribute(name, doubleToString(rect.left) + ", " + doubleToString(rect.top) + ", " +
                           doubleToString(rect.right) + ", " + doubleToString(rect.bottom));
}

void UIAttributes::setDoubleAttribute(const std::string& name, double value)
{
    setAttribute(name, doubleToString(value));
}

void UIAttributes::setIntegerAttribute(const std::string& name, int32_t value)
{
    setAttribute(name, std::to_string(value));
}

void UIAttributes::setBooleanAttribute(const std::string& name, bool value)
{
    setAttribute(name, value ? "true" : "false");
}

// Joins the items with bare commas and no escaping, so an empty list is stored as an empty string.
void UIAttributes::setStringArrayAttribute(const std::string& name, const std::vector<std::string>& values)
{
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i)
    {
        if (i)
            joined += ',';
        joined += values[i];
    }
    setAttribute(name, joined);
}

} // namespace VSTGUI

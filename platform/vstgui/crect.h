/*
 * Describes an axis-aligned rectangle by its four edges in doubles. Its extent is half-open, so a
 * rect from 0 to 10 covers x from 0 up to but not including 10. Mutators change the rect in place
 * and return it for chaining. Size setters keep left/top fixed and move right/bottom.
 */
#pragma once

#include "vstgui/cpoint.h"

#include <algorithm>
#include <cmath>

namespace VSTGUI
{

// A rectangle: left/top inclusive, right/bottom exclusive. Thread-safe: value type. Realtime-safe: yes.
struct CRect
{
    constexpr CRect() noexcept = default;
    constexpr CRect(CCoord l, CCoord t, CCoord r, CCoord b) noexcept : left(l), top(t), right(r), bottom(b) {}
    // From an origin and a size.
    constexpr CRect(const CPoint& origin, const CPoint& size) noexcept
        : left(origin.x), top(origin.y), right(origin.x + size.x), bottom(origin.y + size.y)
    {
    }

    constexpr CCoord getWidth() const noexcept { return right - left; }
    constexpr CCoord getHeight() const noexcept { return bottom - top; }
    CRect& setWidth(CCoord w) noexcept
    {
        right = left + w;
        return *this;
    }
    CRect& setHeight(CCoord h) noexcept
    {
        bottom = top + h;
        return *this;
    }
    constexpr CPoint getTopLeft() const noexcept { return {left, top}; }
    constexpr CPoint getTopRight() const noexcept { return {right, top}; }
    constexpr CPoint getBottomLeft() const noexcept { return {left, bottom}; }
    constexpr CPoint getBottomRight() const noexcept { return {right, bottom}; }
    constexpr CPoint getSize() const noexcept { return {getWidth(), getHeight()}; }
    constexpr CPoint getCenter() const noexcept { return {left + getWidth() / 2, top + getHeight() / 2}; }
    CRect& setTopLeft(const CPoint& p) noexcept
    {
        left = p.x;
        top = p.y;
        return *this;
    }
    CRect& setSize(const CPoint& s) noexcept
    {
        right = left + s.x;
        bottom = top + s.y;
        return *this;
    }

    // Shifts by the distance to p, so width and height are kept; e.g. (2, 3, 12, 8) moved to (0,
    // 0) becomes (0, 0, 10, 5).
    CRect& moveTo(const CPoint& p) noexcept { return offset(p.x - left, p.y - top); }
    CRect& offset(CCoord dx, CCoord dy) noexcept
    {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
        return *this;
    }
    CRect& offset(const CPoint& d) noexcept { return offset(d.x, d.y); }
    CRect& offsetInverse(const CPoint& d) noexcept { return offset(-d.x, -d.y); }
    // Moves the origin to 0, 0.
    CRect& originize() noexcept { return offset(-left, -top); }
    // Each side moves by dx/dy, so the width drops by 2 * dx. Nothing is clamped: an inset larger
    // than half the width leaves right < left, which isEmpty reports as empty.
    CRect& inset(CCoord dx, CCoord dy) noexcept
    {
        left += dx;
        right -= dx;
        top += dy;
        bottom -= dy;
        return *this;
    }
    CRect& extend(CCoord dx, CCoord dy) noexcept { return inset(-dx, -dy); }

    // In (0, 0, 10, 10) the point (10, 5) is outside, because the right edge is excluded.
    constexpr bool pointInside(const CPoint& p) const noexcept
    {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    // A zero or negative width or height counts as empty.
    constexpr bool isEmpty() const noexcept { return right <= left || bottom <= top; }
    // The comparisons are strict, so rects that only share an edge do not overlap: (0, 0, 10, 10)
    // and (10, 0, 20, 10) give false.
    constexpr bool rectOverlap(const CRect& o) const noexcept
    {
        return right > o.left && left < o.right && bottom > o.top && top < o.bottom;
    }
    // Intersection in place; an empty result keeps left/top and gets zero size.
    CRect& bound(const CRect& o) noexcept
    {
        left = std::max(left, o.left);
        top = std::max(top, o.top);
        // Clamping right and bottom to at least the new left and top keeps the size non-negative;
        // e.g. (0, 0, 5, 5) bound by (8, 8, 12, 12) gives (8, 8, 8, 8).
        right = std::max(left, std::min(right, o.right));
        bottom = std::max(top, std::min(bottom, o.bottom));
        return *this;
    }
    CRect& unite(const CRect& o) noexcept
    {
        // An empty rect takes o whole, so starting from a default rect collects only real areas.
        // An empty o leaves the rect unchanged.
        if (isEmpty())
            return *this = o;
        if (o.isEmpty())
            return *this;
        left = std::min(left, o.left);
        top = std::min(top, o.top);
        right = std::max(right, o.right);
        bottom = std::max(bottom, o.bottom);
        return *this;
    }
    // Grows outwards to whole pixels.
    CRect& makeIntegral() noexcept
    {
        // floor on left/top and ceil on right/bottom can only grow the rect: (0.5, 1.2, 3.4, 4.0)
        // becomes (0, 1, 4, 4).
        left = std::floor(left);
        top = std::floor(top);
        right = std::ceil(right);
        bottom = std::ceil(bottom);
        return *this;
    }

    constexpr bool operator==(const CRect& o) const noexcept
    {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    constexpr bool operator!=(const CRect& o) const noexcept { return !(*this == o); }

    CCoord left{0};
    CCoord top{0};
    CCoord right{0};
    CCoord bottom{0};
};

} // namespace VSTGUI

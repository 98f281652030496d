/*
 * Holds an x/y pair that serves as either a position or a size. offset changes the point in place
 * and returns it for chaining, while + and - return new points.
 */
#pragma once

#include "vstgui/vstguibase.h"

namespace VSTGUI
{

// A point (or a size) in doubles. Thread-safe: value type. Realtime-safe: yes.
struct CPoint
{
    constexpr CPoint() noexcept = default;
    constexpr CPoint(CCoord px, CCoord py) noexcept : x(px), y(py) {}

    CPoint& offset(CCoord dx, CCoord dy) noexcept
    {
        x += dx;
        y += dy;
        return *this;
    }
    CPoint& offset(const CPoint& d) noexcept { return offset(d.x, d.y); }
    // Subtracts d, which undoes offset(d); e.g. (5, 5) with d = (2, 3) becomes (3, 2).
    CPoint& offsetInverse(const CPoint& d) noexcept { return offset(-d.x, -d.y); }

    constexpr CPoint operator+(const CPoint& o) const noexcept { return {x + o.x, y + o.y}; }
    constexpr CPoint operator-(const CPoint& o) const noexcept { return {x - o.x, y - o.y}; }
    constexpr bool operator==(const CPoint& o) const noexcept { return x == o.x && y == o.y; }
    constexpr bool operator!=(const CPoint& o) const noexcept { return !(*this == o); }

    CCoord x{0};
    CCoord y{0};
};

} // namespace VSTGUI

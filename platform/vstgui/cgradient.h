#pragma once

#include "vstgui/ccolor.h"
#include "vstgui/vstguibase.h"

#include <map>

namespace VSTGUI
{

// A linear colour gradient: colour stops at offsets 0..1. Reference counted.
// Thread-safe: no (UI thread). Realtime-safe: no.
class CGradient : public CBaseObject
{
public:
    using ColorStopMap = std::multimap<double, CColor>;

    // Both return a new gradient with one reference owned by the caller.
    static CGradient* create(const ColorStopMap& stops);
    static CGradient* create(double color1Start, double color2Start, const CColor& color1,
                             const CColor& color2);

    explicit CGradient(const ColorStopMap& stops) : colorStops_(stops) {}

    void addColorStop(double start, const CColor& color) { colorStops_.emplace(start, color); }
    const ColorStopMap& getColorStops() const noexcept { return colorStops_; }

private:
    ColorStopMap colorStops_;
};

} // namespace VSTGUI

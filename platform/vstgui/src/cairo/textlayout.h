#pragma once

// Pango helpers shared by fonts and the draw context (internal).

#include "vstgui/cfont.h"

#include <pango/pangocairo.h>

namespace VSTGUI::detail
{

// A font description for Pango: families (main, then alternatives), weight, style, absolute pixel size.
PangoFontDescription* makePangoFont(const CFontDesc& font);
// A layout holding `text` in `font` (underline / strike-through as attributes). The caller unrefs it.
// With cr null, the layout measures on a shared context of the default font map.
PangoLayout* makeLayout(cairo_t* cr, const CFontDesc& font, const char* text);
// Drops the shared measuring context (tests call it to leave nothing behind).
void releaseTextResources();

} // namespace VSTGUI::detail

/*
 * Renders a RollPicture into a PNG with cairo. It sizes an RGB image from the notes' pitch range
 * and the beat count. It then paints the background, pitch rows, beat and bar lines, note boxes,
 * marker lines with labels and the title, in that order, so later layers sit on top. Two lambdas
 * map beats to x and pitches to y, using the fixed margins and cell sizes below. Only the PNG
 * write can make it return false, with cairo's status text in *error when given.
 */
#include "demo/pianoroll.h"

#include "demo/placement.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace Tandrel::Demo
{
namespace
{

// Pixels per beat across and per semitone row down, then the four margins around the grid. kTop
// leaves room for the title and for two lanes of marker labels, and kBottom for the beat and bar
// numbers.
constexpr double kBeatWidth = 44.0;
constexpr double kRowHeight = 9.0;
constexpr double kLeft = 56.0;
constexpr double kRight = 40.0;
constexpr double kTop = 64.0;
constexpr double kBottom = 40.0;

// Draws s with its baseline starting at (x, y) in the current source colour. The face and size are
// set on cr on every call and stay in force afterwards.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold = false)
{
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

// Horizontal advance of s in the font currently set on cr, so the caller must select the face and
// size first; it is used to find where a marker label ends.
double textWidth(cairo_t* cr, const std::string& s)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, s.c_str(), &extents);
    return extents.x_advance;
}

} // namespace

bool drawPianoRoll(const std::string& path, const RollPicture& picture, std::string* error)
{
    // Starts inverted so any note narrows the range; an empty note list leaves low above high.
    int low = 127;
    int high = 0;
    for (const auto& n : picture.notes)
    {
        low = std::min(low, n.pitch);
        high = std::max(high, n.pitch);
    }
    // With no notes, the range 48 to 72 is shown instead.
    if (low > high)
    {
        low = 48;
        high = 72;
    }
    // Two rows of padding on each side, kept inside 0..127. E.g. pitches 60..67 give rows 58..69,
    // which is 12 rows and a height of ceil(64 + 108 + 40) = 212 pixels.
    low = std::max(0, low - 2);
    high = std::min(127, high + 2);
    const int rows = high - low + 1;
    // At least one beat wide, so an empty session still gets a grid; 32 beats give a width of 56 +
    // 1408 + 40 = 1504 pixels.
    const double beats = std::max(picture.beats, 1.0);
    const int width = static_cast<int>(std::ceil(kLeft + beats * kBeatWidth + kRight));
    const int height = static_cast<int>(std::ceil(kTop + rows * kRowHeight + kBottom));

    // The unique_ptrs destroy context and surface on every return path; the context is declared
    // second, so it is destroyed before its surface.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), &cairo_surface_destroy);
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()), &cairo_destroy);
    cairo_t* cr = context.get();
    const double gridBottom = kTop + rows * kRowHeight;
    const auto xOf = [&](double beat) { return kLeft + beat * kBeatWidth; };
    // Pitches count down from the top: yOf(high) is kTop and each lower pitch is one row further
    // down; the result is the row's top edge.
    const auto yOf = [&](int pitch) { return kTop + (high - pitch) * kRowHeight; };

    cairo_set_source_rgb(cr, 0.97, 0.97, 0.96);
    cairo_paint(cr);

    // Rows: black keys shaded, a line under every C.
    for (int p = low; p <= high; ++p)
    {
        // Pitch class of the row, 0..11 since pitches here are never negative; classes 1, 3, 6, 8
        // and 10 are the black keys.
        const int pc = p % 12;
        const bool black = pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
        cairo_set_source_rgb(cr, black ? 0.90 : 0.985, black ? 0.90 : 0.985, black ? 0.92 : 0.985);
        cairo_rectangle(cr, kLeft, yOf(p), beats * kBeatWidth, kRowHeight);
        cairo_fill(cr);
        if (pc == 0)
        {
            cairo_set_source_rgb(cr, 0.75, 0.75, 0.78);
            cairo_set_line_width(cr, 1.0);
            // Line along the bottom edge of each C row, with its note name in the left margin.
            cairo_move_to(cr, kLeft, yOf(p) + kRowHeight);
            cairo_line_to(cr, kLeft + beats * kBeatWidth, yOf(p) + kRowHeight);
            cairo_stroke(cr);
            cairo_set_source_rgb(cr, 0.3, 0.3, 0.35);
            text(cr, 8, yOf(p) + kRowHeight - 1, noteName(p), 10);
        }
    }

    // Beats and bars, numbered as bar.beat below.
    for (int b = 0; b <= static_cast<int>(std::floor(beats)); ++b)
    {
        // A bar line falls on every beat divisible by beatsPerBar; a beatsPerBar of zero or less
        // skips the modulo and draws only beat lines.
        const bool bar = picture.beatsPerBar > 0 && b % picture.beatsPerBar == 0;
        cairo_set_source_rgb(cr, bar ? 0.55 : 0.82, bar ? 0.55 : 0.82, bar ? 0.6 : 0.85);
        cairo_set_line_width(cr, bar ? 1.5 : 1.0);
        // Rounding, then adding half a pixel, centres the line on a pixel column so a 1-pixel
        // stroke stays sharp.
        cairo_move_to(cr, std::round(xOf(b)) + 0.5, kTop);
        cairo_line_to(cr, std::round(xOf(b)) + 0.5, gridBottom);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0.3, 0.3, 0.35);
        // The closing line at a whole-number beat count gets no label, since no beat starts there.
        // Bars count from 1, e.g. beat 8 with 4 per bar is bar 3.
        if (b < beats)
            text(cr, xOf(b) + 3, gridBottom + 14, std::to_string(b), 10, bar);
        if (bar && b < beats)
            text(cr, xOf(b) + 3, gridBottom + 28, "bar " + std::to_string(b / picture.beatsPerBar + 1), 10);
    }

    // Notes: brighter and darker by velocity.
    for (const auto& n : picture.notes)
    {
        const double x0 = xOf(n.start);
        // A zero-length or reversed note still gets a 2-pixel box.
        const double x1 = std::max(xOf(n.end), x0 + 2.0);
        // Velocity is clamped to 0..1; low velocities come out orange and high ones blue, e.g. 0.8
        // gives (0.35, 0.35, 0.53).
        const double v = std::clamp(n.velocity, 0.0, 1.0);
        cairo_rectangle(cr, x0 + 0.5, yOf(n.pitch) + 1.0, x1 - x0 - 1.0, kRowHeight - 2.0);
        cairo_set_source_rgb(cr, 0.95 - 0.75 * v, 0.55 - 0.25 * v, 0.25 + 0.35 * v);
        // The fill keeps the path so the same box gets the dark outline.
        cairo_fill_preserve(cr);
        cairo_set_source_rgb(cr, 0.1, 0.12, 0.25);
        cairo_set_line_width(cr, 0.8);
        cairo_stroke(cr);
    }

    // Markers with their labels above the grid.
    double labelEnd = -1e9;
    // lane is the label row of the previous marker and labelEnd the rightmost x any label has
    // reached. Labels are placed in the order the marks are given, so overlap is judged only
    // against labels already drawn.
    int lane = 0;
    for (const auto& m : picture.marks)
    {
        const double x = std::round(xOf(m.beat)) + 0.5;
        switch (m.kind)
        {
        case RollMark::LoopEnd:
            cairo_set_source_rgb(cr, 0.1, 0.45, 0.85);
            break;
        case RollMark::Jump:
            cairo_set_source_rgb(cr, 0.85, 0.1, 0.1);
            break;
        case RollMark::Stop:
            cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
            break;
        }
        const double dashes[] = {5.0, 3.0};
        // Only loop ends are dashed; a count of 0 turns dashing off, and dashing is reset after
        // the stroke so later strokes are solid.
        cairo_set_dash(cr, dashes, m.kind == RollMark::LoopEnd ? 2 : 0, 0.0);
        cairo_set_line_width(cr, m.kind == RollMark::Jump ? 2.5 : 1.8);
        cairo_move_to(cr, x, kTop - 6);
        cairo_line_to(cr, x, gridBottom);
        cairo_stroke(cr);
        cairo_set_dash(cr, nullptr, 0, 0.0);
        // The font is set here so textWidth measures the label in the same bold 10-point face that
        // text() draws it with.
        cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
        cairo_set_font_size(cr, 10);
        const double w = textWidth(cr, m.label);
        // A label that starts before the previous labels end switches to the other lane, otherwise
        // it returns to lane 0; lane 1 sits 12 pixels higher. E.g. a mark 20 pixels after one with
        // a 50-pixel label goes up, and a later mark clear of both comes back down.
        lane = x + 3 < labelEnd ? 1 - lane : 0;
        text(cr, x + 3, kTop - 10 - lane * 12, m.label, 10, true);
        // Each label reserves four pixels of gap after its text.
        labelEnd = std::max(labelEnd, x + 3 + w + 4);
    }

    cairo_set_source_rgb(cr, 0.1, 0.1, 0.15);
    text(cr, kLeft, 24, picture.title, 14, true);

    // The flush finishes pending drawing before the surface pixels are read for the PNG.
    cairo_surface_flush(surface.get());
    const cairo_status_t status = cairo_surface_write_to_png(surface.get(), path.c_str());
    if (status != CAIRO_STATUS_SUCCESS)
    {
        if (error)
            *error = std::string("cannot write ") + path + ": " + cairo_status_to_string(status);
        return false;
    }
    return true;
}

} // namespace Tandrel::Demo

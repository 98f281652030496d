// The demo's exact placement of a loop in a session, and its comparison with what a plug-in
// emitted: hand-worked cases (at 120 BPM, 48 kHz and 480 ticks a quarter, a tick is 50 samples
// and a 2-beat loop is 48000 samples).

#include "demo/placement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tandrel::Demo;

namespace
{

// Note-ons carry 100 and note-offs 0 in the last field.
LoopEvent on(int64_t tick, int pitch)
{
    return {tick, EventKind::NoteOn, pitch, 100};
}
LoopEvent off(int64_t tick, int pitch)
{
    return {tick, EventKind::NoteOff, pitch, 0};
}

// Prints each placement's position as numerator/denominator, so a failed check shows every event
// and how far from a whole sample it lies.
std::string describe(const std::vector<Placed>& list)
{
    std::string text;
    for (const auto& p : list)
        text += kindName(p.kind) + " " + std::to_string(p.number) + " @" + std::to_string(p.numerator) + "/" +
                std::to_string(p.denominator) + (p.stop ? " (stop)" : "") + "; ";
    return text;
}

struct Want
{
    EventKind kind;
    int number;
    int64_t sample;
    bool stop;
};

// The size is asserted first so that indexing got by want's positions cannot run past its end;
// each placement must then land on a whole sample and match in order.
void expectPlaced(const std::vector<Placed>& got, const std::vector<Want>& want)
{
    ASSERT_EQ(got.size(), want.size()) << describe(got);
    for (size_t i = 0; i < want.size(); ++i)
    {
        SCOPED_TRACE("event " + std::to_string(i) + ": " + describe(got));
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].number, want[i].number);
        EXPECT_TRUE(got[i].exact());
        EXPECT_EQ(got[i].sample(), want[i].sample);
        EXPECT_EQ(got[i].stop, want[i].stop);
    }
}

} // namespace

TEST(DemoPlacement, PassesStopsAtLoopEndsLocatesAndTheStop)
{
    // A 2-beat loop: note 60 from beat 0 to 0.5, note 64 from beat 1.5 on, ended only by the
    // loop end; an off at the loop end itself is never played.
    Loop loop;
    loop.lengthTicks = 960;
    loop.events = {on(0, 60), off(240, 60), on(720, 64), off(960, 64)};
    // Tempo is in thousandths of a BPM, so this is 120 BPM: a beat is 24000 samples and the
    // 960-tick loop 48000.
    const Timing timing{48000, 120000};

    // In the mid-pass case the song starts at 30000, so note 64 at song 36000 lands at session
    // 6000 and is cut at the loop end (song 48000, session 18000); note 60 then starts, and its
    // off at 30000 is cut by the stop at 24000.
    struct Case
    {
        const char* name;
        // Each segment is session start, session end and the song sample at its start, as the
        // worked cases bear out.
        std::vector<Segment> segments;
        // Notes still sounding here are ended with stop set, as 64 and 60 both are at 41000 in the
        // locate case.
        int64_t stop;
        std::vector<Want> want;
    } cases[] = {
        {"two passes, the second cut by the stop",
         {{0, 60000, 0}},
         60000,
         {{EventKind::NoteOn, 60, 0, false},
          {EventKind::NoteOff, 60, 12000, false},
          {EventKind::NoteOn, 64, 36000, false},
          {EventKind::NoteOff, 64, 48000, true},
          {EventKind::NoteOn, 60, 48000, false},
          {EventKind::NoteOff, 60, 60000, true}}},
        {"a start in the middle of a pass",
         {{0, 24000, 30000}},
         24000,
         {{EventKind::NoteOn, 64, 6000, false},
          {EventKind::NoteOff, 64, 18000, true},
          {EventKind::NoteOn, 60, 18000, false},
          {EventKind::NoteOff, 60, 24000, true}}},
        {"a locate back keeps the sounding note and plays the new position's events",
         {{0, 40000, 0}, {40000, 41000, 0}},
         41000,
         {{EventKind::NoteOn, 60, 0, false},
          {EventKind::NoteOff, 60, 12000, false},
          {EventKind::NoteOn, 64, 36000, false},
          {EventKind::NoteOn, 60, 40000, false},
          {EventKind::NoteOff, 64, 41000, true},
          {EventKind::NoteOff, 60, 41000, true}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        expectPlaced(placeLoop(loop, timing, c.segments, c.stop), c.want);
    }
}

TEST(DemoPlacement, KeepsPositionsBetweenSamplesExact)
{
    // At 97.3 BPM a tick is 48000 x 60000 / (97300 x 480) = 61.664... samples.
    Loop loop;
    loop.lengthTicks = 1920;
    loop.events = {on(1, 60), off(3, 60)};
    const auto placed = placeLoop(loop, Timing{48000, 97300}, {{0, 1000, 0}}, 1000);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_FALSE(placed[0].exact());
    // Tick 1 is 61.66 samples and sample() gives 61, taking the earlier whole sample; tick 3
    // likewise gives 184.
    EXPECT_EQ(placed[0].sample(), 61);
    EXPECT_EQ(placed[1].sample(), 184); // 184.99...
}

TEST(DemoPlacement, ComparisonFindsDeviationsMissingAndUnexpectedEvents)
{
    const std::vector<Placed> expected = {
        {EventKind::NoteOn, 60, 100, 1000, 1, false}, // sample 1000
        {EventKind::NoteOn, 64, 100, 1000, 1, false},
        {EventKind::NoteOff, 60, 0, 5000, 1, false},
    };
    const std::vector<Emitted> emitted = {
        {1000, EventKind::NoteOn, 60, 100},
        {999, EventKind::NoteOn, 64, 100},  // one sample early
        {1000, EventKind::NoteOn, 67, 100}, // nothing expects it
        {9000, EventKind::NoteOff, 60, 0},  // too far from 5000
    };
    // With 256 passed, the emission at 999 matches with deviation -1, while the off at 9000 lies
    // 4000 from 5000 and so counts as unexpected, leaving the expected off for 60 missing.
    const Comparison c = compare(expected, emitted, 256);
    ASSERT_EQ(c.matched.size(), 2u);
    EXPECT_EQ(c.matched[0].deviation, 0);
    EXPECT_EQ(c.matched[1].deviation, -1);
    // The largest deviation is reported as a magnitude: the -1 match gives 1.
    EXPECT_EQ(c.largestDeviation, 1);
    ASSERT_EQ(c.missing.size(), 1u);
    EXPECT_EQ(c.missing[0].number, 60);
    ASSERT_EQ(c.unexpected.size(), 2u);
    EXPECT_FALSE(c.perfect());

    // One on-time pair with nothing missing or extra is perfect.
    const Comparison exact = compare({expected[0]}, {emitted[0]}, 256);
    EXPECT_TRUE(exact.perfect());
}

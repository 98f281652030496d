#pragma once
// Where the events of a companion's loop belong in a host session, computed exactly: positions
// are kept as integer multiples of 1/(tempo in thousandths x division) of a sample, so nothing
// rounds. Shares no formula with the plug-in's scheduler; the demo and its test compare what
// the plug-in emitted against it.
//
// Pure functions: any thread, no blocking.

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrel::Demo
{

enum class EventKind
{
    NoteOn,
    NoteOff,
    ControlChange,
};

// One event of the loop as the companion sends it: its tick in the file and its MIDI bytes.
struct LoopEvent
{
    int64_t tick = 0;
    EventKind kind = EventKind::NoteOn;
    int number = 0; // pitch, or controller number
    int value = 0;  // velocity, or controller value
};

struct Loop
{
    int division = 480;            // ticks per quarter note
    int64_t lengthTicks = 0;       // the loop length
    std::vector<LoopEvent> events; // sorted by tick; only those before the loop end play
};

struct Timing
{
    int64_t sampleRate = 48000;
    int64_t tempoMilli = 120000; // tempo in thousandths of a beat per minute
};

// A stretch of session time during which the song position advanced with it.
struct Segment
{
    int64_t sessionStart = 0; // samples
    int64_t sessionEnd = 0;
    int64_t songStart = 0; // the song position at sessionStart, samples
};

struct Placed
{
    EventKind kind = EventKind::NoteOn;
    int number = 0;
    int value = 0;
    // Exact session position: numerator / denominator samples.
    int64_t numerator = 0;
    int64_t denominator = 1;
    // A stop of every sounding note (at a loop end or at the transport stop), not a loop event.
    bool stop = false;

    int64_t sample() const { return numerator / denominator; } // positions are never negative
    bool exact() const { return numerator % denominator == 0; }
};

// The events the host should receive: every loop event at each song position that passes it,
// a stop of the notes still sounding at every loop end crossed while playing and at `stopSample`
// (stops come before the new pass's events at a loop end). Notes sounding at a locate keep
// sounding, as with the plug-in. Sorted by position, in loop order within a position.
std::vector<Placed> placeLoop(const Loop& loop, const Timing& timing, const std::vector<Segment>& segments,
                              int64_t stopSample);

// An event the plug-in emitted, at its session sample.
struct Emitted
{
    int64_t sample = 0;
    EventKind kind = EventKind::NoteOn;
    int number = 0;
    int value = 0;
};

struct Comparison
{
    struct Pair
    {
        Placed expected;
        Emitted emitted;
        int64_t deviation = 0; // emitted sample minus the exact position's sample
    };
    std::vector<Pair> matched;       // in expected order
    std::vector<Placed> missing;     // expected, nothing emitted within the tolerance
    std::vector<Emitted> unexpected; // emitted, nothing expected within the tolerance
    int64_t largestDeviation = 0;    // absolute, over the matched pairs

    bool perfect() const { return missing.empty() && unexpected.empty() && largestDeviation == 0; }
};

// Pairs each expected event with the nearest emitted event of the same kind and number that
// lies within `tolerance` samples and is not paired yet.
Comparison compare(const std::vector<Placed>& expected, const std::vector<Emitted>& emitted,
                   int64_t tolerance);

std::string noteName(int pitch);      // "A2", "C#4"
std::string kindName(EventKind kind); // "note on", "note off", "control"

} // namespace Tandrel::Demo

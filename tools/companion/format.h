#pragma once
// How the reference companion shows what the plug-in sends: one readable line per message, or
// one JSON object per message, and the live status line of a terminal.
// Pure functions: any thread, no blocking.

#include "companion/messages.h"

#include <cstdint>
#include <string>

namespace Tandrel::Companion
{

// Key and scale names as the plug-in's menus show them ("C" ... "B"; "Major", "Minor"), or the
// number for any other value.
std::string keyName(int key);
std::string scaleName(int scale);

// Wall clock now, in microseconds since the Unix epoch (the clock of transport timestamps).
int64_t wallClockMicroseconds();

// One line without a line break, e.g. "tempo 120 BPM" or "play-state playing: 120 BPM 4/4,
// song 0.000, bar 0.000, age 2.1 ms". nowMicros is the wall clock at reception.
std::string describe(const Message& message, int64_t nowMicros);

// One JSON object on one line, numbers as numbers, e.g.
// {"kind":"tempo","bpm":120.0}. Transport blocks appear as "transport":{...} with "age_ms".
std::string toJson(const Message& message, int64_t nowMicros);

// What the status line knows: the last tempo, play state and transport block seen.
struct LiveState
{
    double tempo = 0.0;
    bool playing = false;
    bool playKnown = false; // a play state has arrived (the plug-in reports changes only)
    bool haveTransport = false;
    TransportInfo transport;

    void update(const Message& message);
    // "120.0 BPM  3.2  playing": bar.beat extrapolated from the last block while playing.
    std::string statusLine(int64_t nowMicros) const;
};

} // namespace Tandrel::Companion

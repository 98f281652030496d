#pragma once
// Writes a Standard MIDI File (format 0, one track) from events placed in ticks: the demo's
// record of what the plug-in emitted. Pure functions: any thread; writeMidiFile blocks on the file.

#include <cstdint>
#include <string>
#include <vector>

namespace Tandrel::Demo
{

struct MidiTrackEvent
{
    int64_t tick = 0;
    // A channel message (2 or 3 bytes) or a meta event (FF, type, then the data without length).
    std::vector<uint8_t> bytes;
};

struct MidiTrack
{
    int division = 480;                       // ticks per quarter note
    uint32_t microsecondsPerQuarter = 500000; // the tempo, written at tick 0
    int numerator = 4;
    int denominator = 4; // a power of two
    std::string name;
    // In any order: written sorted by tick, events of one tick in the order given.
    std::vector<MidiTrackEvent> events;
};

// Meta event helpers.
MidiTrackEvent markerEvent(int64_t tick, const std::string& text);

// The whole file as bytes.
std::vector<uint8_t> encodeMidiFile(const MidiTrack& track);
// False when the file cannot be written.
bool writeMidiFile(const std::string& path, const MidiTrack& track);

} // namespace Tandrel::Demo

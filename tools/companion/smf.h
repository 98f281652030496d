#pragma once
// A small reader of Standard MIDI Files for the reference companion: formats 0 and 1 with a
// ticks-per-quarter-note division. It keeps what the companion sends (notes and control
// changes, all tracks merged, positions in quarter notes), the tempo map and the first time
// signature; meta and system-exclusive events are skipped. Anything it cannot read exactly is
// refused with the byte offset where reading stopped.
//
// Pure functions: any thread, no blocking except readMidiFile's file read.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tandrel::Companion
{

struct MidiEvent
{
    int64_t tick = 0;
    double position = 0.0; // quarter notes: tick / division
    uint8_t status = 0;    // 0x8n, 0x9n or 0xBn; a note on with velocity 0 arrives as 0x8n
    uint8_t data1 = 0;
    uint8_t data2 = 0;
};

struct TempoChange
{
    int64_t tick = 0;
    uint32_t microsecondsPerQuarter = 500000;
};

struct MidiFile
{
    int format = 0;
    int trackCount = 0;
    int division = 0; // ticks per quarter note
    // Sorted by tick; at one tick note offs come first (so that a note ending where the same
    // pitch starts again does not cut the new one), then by track and order in the track.
    std::vector<MidiEvent> events;
    std::vector<TempoChange> tempos; // sorted by tick, the first at tick 0 (120 BPM if none)
    int numerator = 4;               // the first time signature (4/4 if none)
    int denominator = 4;

    // Quarter notes per bar of the first time signature.
    double barLength() const { return numerator * 4.0 / denominator; }
    // The last event's position rounded up to a whole bar; one bar when there are no events.
    double defaultLoopLength() const;
    // Seconds from the start to a tick, following the tempo map.
    double secondsAt(int64_t tick) const;
};

// A file that is not a Standard MIDI File we can read. offset is where reading failed.
class SmfError : public std::runtime_error
{
public:
    SmfError(const std::string& what, std::size_t offset)
        : std::runtime_error(what + " at byte " + std::to_string(offset)), offset_(offset)
    {
    }
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

// Parses a whole file held in memory. Throws SmfError.
MidiFile parseMidiFile(std::span<const uint8_t> bytes);

// Reads and parses a file. Throws std::runtime_error whose text starts with the path.
MidiFile readMidiFile(const std::string& path);

} // namespace Tandrel::Companion

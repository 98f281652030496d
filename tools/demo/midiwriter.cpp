/*
 * Encodes a MidiTrack as a format-0 Standard MIDI File. encodeMidiFile puts the name, tempo and
 * time-signature meta events at tick 0 ahead of the track's events and sorts everything by tick.
 * It writes each event after a delta time and ends with an end-of-track event before wrapping the
 * body in MThd and MTrk chunks. writeMidiFile stores those bytes at a path.
 */
#include "demo/midiwriter.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <string_view>

namespace Tandrel::Demo
{
namespace
{

// Seven-bit groups are collected least significant first, with the continuation bit on all but the
// lowest, then emitted in reverse, so 200 gives 0x81 0x48. Ten bytes hold any 64-bit value.
void variableLength(std::vector<uint8_t>& out, uint64_t value)
{
    uint8_t bytes[10];
    int n = 0;
    bytes[n++] = value & 0x7F;
    while (value >>= 7)
        bytes[n++] = 0x80 | (value & 0x7F);
    while (n > 0)
        out.push_back(bytes[--n]);
}

void bigEndian(std::vector<uint8_t>& out, uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// push_back rather than insert: GCC 12's bounds warning misfires on inserting into small vectors.
template <typename Range> void append(std::vector<uint8_t>& out, const Range& bytes)
{
    for (const auto b : bytes)
        out.push_back(static_cast<uint8_t>(b));
}

// No length is stored here; encodeMidiFile writes it from the bytes after the type.
std::vector<uint8_t> meta(uint8_t type, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    out.reserve(data.size() + 2);
    out.push_back(0xFF);
    out.push_back(type);
    append(out, data);
    return out;
}

} // namespace

MidiTrackEvent markerEvent(int64_t tick, const std::string& text)
{
    return {tick, meta(0x06, std::vector<uint8_t>(text.begin(), text.end()))};
}

std::vector<uint8_t> encodeMidiFile(const MidiTrack& track)
{
    std::vector<MidiTrackEvent> events;
    if (!track.name.empty())
        events.push_back({0, meta(0x03, std::vector<uint8_t>(track.name.begin(), track.name.end()))});
    const uint32_t t = track.microsecondsPerQuarter;
    events.push_back({0, meta(0x51, {uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)})});
    // The denominator is stored as a power of two, rounded up and capped at 7, so 8 gives 3 and 6
    // also gives 3.
    uint8_t power = 0;
    while ((1 << power) < track.denominator && power < 7)
        ++power;
    // 24 MIDI clocks per metronome click and 8 thirty-second notes per quarter note.
    events.push_back({0, meta(0x58, {uint8_t(track.numerator), power, 24, 8})});
    events.insert(events.end(), track.events.begin(), track.events.end());
    // Stable sorting keeps the header events ahead of track events at tick 0 and keeps events of
    // one tick in their given order.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.tick < b.tick; });

    std::vector<uint8_t> body;
    int64_t now = 0;
    for (const auto& e : events)
    {
        // An event earlier than the current time, such as a negative tick, is written at the
        // current time, so no delta is negative.
        const int64_t tick = std::max<int64_t>(e.tick, now);
        variableLength(body, static_cast<uint64_t>(tick - now));
        now = tick;
        if (!e.bytes.empty() && e.bytes[0] == 0xFF && e.bytes.size() >= 2)
        {
            body.push_back(0xFF);
            body.push_back(e.bytes[1]);
            variableLength(body, e.bytes.size() - 2);
            for (size_t i = 2; i < e.bytes.size(); ++i)
                body.push_back(e.bytes[i]);
        }
        else
            append(body, e.bytes);
    }
    variableLength(body, 0);
    append(body, std::initializer_list<uint8_t>{0xFF, 0x2F, 0x00});

    std::vector<uint8_t> file;
    append(file, std::string_view("MThd"));
    bigEndian(file, 6, 4);
    bigEndian(file, 0, 2); // format 0
    bigEndian(file, 1, 2); // one track
    bigEndian(file, static_cast<uint32_t>(track.division), 2);
    append(file, std::string_view("MTrk"));
    bigEndian(file, static_cast<uint32_t>(body.size()), 4);
    append(file, body);
    return file;
}

bool writeMidiFile(const std::string& path, const MidiTrack& track)
{
    const std::vector<uint8_t> bytes = encodeMidiFile(track);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream failed, so the flush result reports it as false.
    return static_cast<bool>(out.flush());
}

} // namespace Tandrel::Demo

#pragma once
// Builds Standard MIDI File bytes for tests, chunk by chunk, so that each fixture shows exactly
// the bytes it is about.

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace MidiBytes
{

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes be(uint32_t value, int width)
{
    Bytes out;
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return out;
}

// A variable-length quantity.
inline Bytes vlq(uint32_t value)
{
    Bytes out{static_cast<uint8_t>(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<uint8_t>(0x80 | (value & 0x7F)));
    return out;
}

inline Bytes header(int format, int tracks, int division)
{
    return Bytes{'M', 'T', 'h', 'd'} + be(6, 4) + be(uint32_t(format), 2) + be(uint32_t(tracks), 2) +
           be(uint32_t(division), 2);
}

// A track chunk around events (each a delta time followed by the event's bytes).
inline Bytes track(const Bytes& events, bool endOfTrack = true)
{
    const Bytes body = endOfTrack ? events + Bytes{0x00, 0xFF, 0x2F, 0x00} : events;
    return Bytes{'M', 'T', 'r', 'k'} + be(uint32_t(body.size()), 4) + body;
}

// One event: delta ticks, then its bytes.
inline Bytes at(uint32_t delta, std::initializer_list<uint8_t> event)
{
    return vlq(delta) + Bytes(event);
}

inline void write(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace MidiBytes

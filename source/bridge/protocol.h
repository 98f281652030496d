#pragma once
// The wire format between the plug-in and the companion: frames of a 4-byte big-endian length
// and a body whose first byte is the message type. Numbers inside bodies are little-endian
// (except the chord mask) and sit unaligned at fixed offsets, so they are read and written
// byte by byte. Everything here is pure: no allocation, no system calls.

#include "bridge/types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Tandrel
{

// Message types sent by the companion (first body byte).
enum class IncomingType : uint8_t
{
    Event = 1,
    Title = 2,
    TransportRequest = 3,
    GenerationStatus = 4,
    TrackIndex = 5,
    Key = 6,
    Scale = 7,
    DAWMode = 8,
    KeyEnabled = 9,
    ScaleEnabled = 10,
    TransportQuery = 11,
    Clear = 12,
    LoopLength = 13,
};

// Message types sent to the companion (first body byte). The two directions number separately.
enum class OutgoingType : uint8_t
{
    Generate = 1,
    Tempo = 2,
    PlayState = 3,
    Chord = 4,
    SkipNext = 5,
    SkipPrevious = 6,
    TransportReply = 7,
    KeyOption = 8,
    ScaleOption = 9,
    TransportSnapshot = 10,
    EnableDAWMode = 11,
    PositionJump = 12,
};

// Size of the length field in front of every body.
inline constexpr std::size_t kFrameHeaderSize = 4;

// Largest body length a frame may announce. A larger announcement ends the connection before
// anything is allocated: a stray HTTP request ("POST") would otherwise read as a 1.3 GB body.
inline constexpr uint32_t kMaxFrameLength = 1u << 20;

// Size of an encoded TransportInfo.
inline constexpr std::size_t kTransportBlockSize = 34;

// Largest body the plug-in sends (Play state: type, playing, transport block).
inline constexpr std::size_t kMaxOutgoingBodySize = 2 + kTransportBlockSize;

// Body length an incoming type needs, type byte included; 0 for a type that is not part of the
// protocol (such bodies are ignored). A shorter body is ignored as well.
// Thread-safe: yes. Realtime-safe: yes.
constexpr std::size_t requiredBodyLength(uint8_t type)
{
    switch (type)
    {
    case 1:
        return 12;
    case 2:
    case 3:
    case 11:
    case 12:
        return 1;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
        return 2;
    case 13:
        return 9;
    default:
        return 0;
    }
}

// Byte-wise accessors for unaligned little-endian fields and the big-endian frame length.
// Thread-safe: yes. Realtime-safe: yes.
void storeDoubleLE(char* out, double value);
double loadDoubleLE(const char* in);
void storeInt64LE(char* out, int64_t value);
int64_t loadInt64LE(const char* in);
void storeUInt32BE(char* out, uint32_t value);
uint32_t loadUInt32BE(const char* in);

// A received small integer: the byte read as signed 8-bit and sign-extended.
// Thread-safe: yes. Realtime-safe: yes.
inline int32_t loadSmallInt(char byte)
{
    return static_cast<int8_t>(static_cast<uint8_t>(byte));
}

// A received boolean: true exactly when the byte is 1.
// Thread-safe: yes. Realtime-safe: yes.
inline bool loadBool(char byte)
{
    return static_cast<uint8_t>(byte) == 1;
}

// The 34-byte transport block: tempo, numerator, denominator (low 8 bits each), song position,
// bar position, timestamp in nanoseconds (microseconds x 1000 in 64-bit arithmetic).
// Thread-safe: yes. Realtime-safe: yes (returns by value, no allocation).
std::array<char, kTransportBlockSize> encodeTransportInfo(const TransportInfo& info);

// The TransportInfo a transport block describes (the companion's side of encodeTransportInfo):
// numerator and denominator as small integers, the timestamp back in microseconds (rounded
// toward zero). block must hold at least kTransportBlockSize bytes.
// Thread-safe: yes. Realtime-safe: yes.
TransportInfo decodeTransportInfo(const char* block);

// The Event a type-1 body describes, or false when the body is too short or its status byte is
// not a note on, note off or control change (the MIDI channel is dropped).
// Thread-safe: yes. Realtime-safe: yes.
bool decodeEvent(std::span<const char> body, Event& event);

// A body under construction in a fixed buffer, so that building one never allocates.
class OutgoingBody
{
public:
    // Thread-safe: per object. Realtime-safe: yes.
    explicit OutgoingBody(OutgoingType type) { put(static_cast<uint8_t>(type)); }

    // Appends the low 8 bits of value.
    // Thread-safe: per object. Realtime-safe: yes.
    OutgoingBody& putSmallInt(int value) { return put(static_cast<uint8_t>(value)); }

    // Appends a little-endian 64-bit float.
    // Thread-safe: per object. Realtime-safe: yes.
    OutgoingBody& putDouble(double value);

    // Appends the low 16 bits of value, high byte first.
    // Thread-safe: per object. Realtime-safe: yes.
    OutgoingBody& putUInt16BE(int value);

    // Appends a transport block.
    // Thread-safe: per object. Realtime-safe: yes.
    OutgoingBody& putTransport(const TransportInfo& info);

    // The bytes appended so far, type byte first.
    // Thread-safe: per object. Realtime-safe: yes.
    std::span<const char> bytes() const { return {buffer_.data(), size_}; }

private:
    OutgoingBody& put(uint8_t byte)
    {
        buffer_[size_++] = static_cast<char>(byte);
        return *this;
    }

    std::array<char, kMaxOutgoingBodySize> buffer_{};
    std::size_t size_ = 0;
};

} // namespace Tandrel

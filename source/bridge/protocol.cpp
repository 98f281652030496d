/*
 * Implements the byte-level codecs. Doubles travel as their raw 64-bit pattern, and integers are
 * split into bytes by shifting. The transport block and event body are read and written at fixed
 * offsets. OutgoingBody appends into its fixed buffer unchecked, so callers stay within
 * kMaxOutgoingBodySize.
 */
#include "bridge/protocol.h"

#include <cstring>

namespace Tandrel
{

void storeDoubleLE(char* out, double value)
{
    uint64_t bits = 0;
    // memcpy copies the bit pattern without breaking aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    storeInt64LE(out, static_cast<int64_t>(bits));
}

double loadDoubleLE(const char* in)
{
    const auto bits = static_cast<uint64_t>(loadInt64LE(in));
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void storeInt64LE(char* out, int64_t value)
{
    auto bits = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>(static_cast<uint8_t>(bits >> (8 * i)));
}

int64_t loadInt64LE(const char* in)
{
    uint64_t bits = 0;
    // Reads from the last byte down, so byte 0 ends lowest: bytes 01 00 00 00 00 00 00 00 load as
    // 1.
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | static_cast<uint8_t>(in[i]);
    return static_cast<int64_t>(bits);
}

void storeUInt32BE(char* out, uint32_t value)
{
    // 0x01020304 is stored as bytes 01 02 03 04.
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(static_cast<uint8_t>(value >> (24 - 8 * i)));
}

uint32_t loadUInt32BE(const char* in)
{
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<uint8_t>(in[i]);
    return value;
}

std::array<char, kTransportBlockSize> encodeTransportInfo(const TransportInfo& info)
{
    // Offsets: tempo 0 to 7, numerator 8, denominator 9, song position 10 to 17, bar position 18
    // to 25, timestamp 26 to 33, making 34 bytes.
    std::array<char, kTransportBlockSize> block{};
    storeDoubleLE(&block[0], info.tempo);
    block[8] = static_cast<char>(static_cast<uint8_t>(info.timeSigNumerator));
    block[9] = static_cast<char>(static_cast<uint8_t>(info.timeSigDenominator));
    storeDoubleLE(&block[10], info.projectTimeMusic);
    storeDoubleLE(&block[18], info.barPositionMusic);
    // Wrap-around instead of overflow for absurd timestamps.
    storeInt64LE(&block[26], static_cast<int64_t>(static_cast<uint64_t>(info.timestamp) * 1000u));
    return block;
}

TransportInfo decodeTransportInfo(const char* block)
{
    TransportInfo info;
    info.tempo = loadDoubleLE(&block[0]);
    info.timeSigNumerator = loadSmallInt(block[8]);
    info.timeSigDenominator = loadSmallInt(block[9]);
    info.projectTimeMusic = loadDoubleLE(&block[10]);
    info.barPositionMusic = loadDoubleLE(&block[18]);
    // Integer division rounds toward zero: 1999 ns gives 1 µs, -1999 gives -1.
    info.timestamp = loadInt64LE(&block[26]) / 1000;
    return info;
}

bool decodeEvent(std::span<const char> body, Event& event)
{
    if (body.size() < requiredBodyLength(static_cast<uint8_t>(IncomingType::Event)))
        return false;
    Event decoded;
    // Body layout: type at 0, time at 1 to 8, status at 9, data bytes at 10 and 11, hence the
    // 12-byte minimum.
    decoded.time = loadDoubleLE(&body[1]);
    const int32_t first = loadSmallInt(body[10]);
    const int32_t second = loadSmallInt(body[11]);
    // Only the high nibble selects the kind: 0x93 and 0x90 both read as note on.
    switch (static_cast<uint8_t>(body[9]) & 0xF0)
    {
    case 0x90:
        decoded.kind = Event::NoteOn;
        decoded.pitch = first;
        decoded.velocity = second;
        break;
    case 0x80:
        decoded.kind = Event::NoteOff;
        decoded.pitch = first;
        decoded.velocity = second;
        break;
    case 0xB0:
        decoded.kind = Event::ControlChange;
        decoded.controller = first;
        decoded.value = second;
        break;
    default:
        return false;
    }
    // event is written only on success, so a false return leaves it unchanged.
    event = decoded;
    return true;
}

OutgoingBody& OutgoingBody::putDouble(double value)
{
    storeDoubleLE(&buffer_[size_], value);
    size_ += 8;
    return *this;
}

OutgoingBody& OutgoingBody::putUInt16BE(int value)
{
    // 0x1234 is appended as 0x12 then 0x34.
    put(static_cast<uint8_t>(value >> 8));
    return put(static_cast<uint8_t>(value));
}

OutgoingBody& OutgoingBody::putTransport(const TransportInfo& info)
{
    const auto block = encodeTransportInfo(info);
    std::memcpy(&buffer_[size_], block.data(), block.size());
    size_ += block.size();
    return *this;
}

} // namespace Tandrel

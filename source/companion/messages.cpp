/*
 * Builds the byte bodies the companion sends, and turns the plug-in's bodies into the Message
 * variant. Every outgoing body starts with its IncomingType byte. The small helpers add after it
 * either one byte, a bool byte, or an 8-byte little-endian double, and Event bodies carry a double
 * time followed by three MIDI bytes. frame() prefixes a body with its length for Connection. On
 * the way in, outgoingLength gives each type's minimum size, decode() checks it before reading any
 * field, and kindName and transportOf inspect the resulting variant.
 */
#include "companion/messages.h"

#include <cstring>
#include <type_traits>

namespace Tandrel::Companion
{

namespace
{

Body typed(IncomingType type)
{
    // A one-byte body made of the type alone.
    return Body{static_cast<char>(type)};
}

Body withSmallInt(IncomingType type, int value)
{
    // The uint8_t cast keeps only the low 8 bits: 300 goes out as 44, -1 as 255.
    return Body{static_cast<char>(type), static_cast<char>(static_cast<uint8_t>(value))};
}

Body withBool(IncomingType type, bool value)
{
    // Any true value is sent as exactly 1.
    return Body{static_cast<char>(type), static_cast<char>(value ? 1 : 0)};
}

Body withDouble(IncomingType type, double value)
{
    // 9 bytes: the type byte plus the 8-byte double.
    Body body(9);
    body[0] = static_cast<char>(type);
    storeDoubleLE(&body[1], value);
    return body;
}

} // namespace

Body encodeEvent(double time, uint8_t status, uint8_t data1, uint8_t data2)
{
    // The length comes from the bridge's own table, so it matches what the plug-in checks. The
    // writes below, up to index 11, rely on it being at least 12 bytes: time in bytes 1-8, then
    // status, data1 and data2.
    Body body(requiredBodyLength(static_cast<uint8_t>(IncomingType::Event)));
    body[0] = static_cast<char>(IncomingType::Event);
    storeDoubleLE(&body[1], time);
    body[9] = static_cast<char>(status);
    body[10] = static_cast<char>(data1);
    body[11] = static_cast<char>(data2);
    return body;
}

Body encodeNoteOn(double time, int pitch, int velocity)
{
    // pitch and velocity are cut to their low 8 bits, not to 7, so a pitch of 128 goes out as 128.
    return encodeEvent(time, 0x90, static_cast<uint8_t>(pitch), static_cast<uint8_t>(velocity));
}

Body encodeNoteOff(double time, int pitch, int velocity)
{
    return encodeEvent(time, 0x80, static_cast<uint8_t>(pitch), static_cast<uint8_t>(velocity));
}

Body encodeControlChange(double time, int controller, int value)
{
    return encodeEvent(time, 0xB0, static_cast<uint8_t>(controller), static_cast<uint8_t>(value));
}

Body encodeTitle(std::string_view text)
{
    // No terminator or length field: the frame's length alone bounds the text, and empty text
    // gives a 1-byte body.
    Body body(1 + text.size());
    body[0] = static_cast<char>(IncomingType::Title);
    // Guarded because, for empty text, &body[1] would index past the end and data() may be null.
    if (!text.empty())
        std::memcpy(&body[1], text.data(), text.size());
    return body;
}

Body encodeTransportRequest()
{
    return typed(IncomingType::TransportRequest);
}
Body encodeGenerationStatus(int status)
{
    return withSmallInt(IncomingType::GenerationStatus, status);
}
Body encodeTrackIndex(int index)
{
    return withSmallInt(IncomingType::TrackIndex, index);
}
Body encodeKey(int key)
{
    return withSmallInt(IncomingType::Key, key);
}
Body encodeScale(int scale)
{
    return withSmallInt(IncomingType::Scale, scale);
}
Body encodeDAWMode(bool on)
{
    return withBool(IncomingType::DAWMode, on);
}
Body encodeKeyEnabled(bool enabled)
{
    return withBool(IncomingType::KeyEnabled, enabled);
}
Body encodeScaleEnabled(bool enabled)
{
    return withBool(IncomingType::ScaleEnabled, enabled);
}
Body encodeTransportQuery()
{
    return typed(IncomingType::TransportQuery);
}
Body encodeClear()
{
    return typed(IncomingType::Clear);
}
Body encodeLoopLength(double quarterNotes)
{
    return withDouble(IncomingType::LoopLength, quarterNotes);
}

Body frame(std::span<const char> body)
{
    // For example, a 3-byte body becomes 7 bytes: 00 00 00 03 followed by the body.
    Body out(kFrameHeaderSize + body.size());
    storeUInt32BE(out.data(), static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), out.begin() + kFrameHeaderSize);
    return out;
}

namespace
{

// Body length each outgoing type needs, type byte included.
std::size_t outgoingLength(uint8_t type)
{
    // A type byte outside the listed enumerators falls out of the switch to return 0, which decode
    // treats as unknown.
    switch (static_cast<OutgoingType>(type))
    {
    case OutgoingType::Generate:
        return 3;
    case OutgoingType::Tempo:
        return 9;
    case OutgoingType::PlayState:
        // Type byte, the playing flag, then the transport block.
        return 2 + kTransportBlockSize;
    case OutgoingType::Chord:
        return 5;
    case OutgoingType::SkipNext:
    case OutgoingType::SkipPrevious:
    case OutgoingType::EnableDAWMode:
        return 1;
    case OutgoingType::TransportReply:
    case OutgoingType::TransportSnapshot:
    case OutgoingType::PositionJump:
        // Type byte followed directly by the transport block.
        return 1 + kTransportBlockSize;
    case OutgoingType::KeyOption:
    case OutgoingType::ScaleOption:
        return 2;
    }
    return 0;
}

} // namespace

Message decode(std::span<const char> body)
{
    if (body.empty())
        return Unknown{};
    const auto type = static_cast<uint8_t>(body[0]);
    const std::size_t needed = outgoingLength(type);
    // For example, a 5-byte Tempo body (9 needed) comes back as Unknown holding all 5 bytes, type
    // byte included.
    if (needed == 0 || body.size() < needed)
        return Unknown{Body(body.begin(), body.end())};
    const char* p = body.data();
    switch (static_cast<OutgoingType>(type))
    {
    case OutgoingType::Generate:
        return GenerateRequest{loadSmallInt(p[1]), loadSmallInt(p[2])};
    case OutgoingType::Tempo:
        return Tempo{loadDoubleLE(p + 1)};
    case OutgoingType::PlayState:
        return PlayState{loadBool(p[1]), decodeTransportInfo(p + 2)};
    case OutgoingType::Chord:
        // The mask is big-endian over bytes 3 and 4. For example, 0x00 0x91 gives 145: bits 0, 4
        // and 7, that is the root and the notes 4 and 7 semitones above it.
        return Chord{loadSmallInt(p[1]), loadSmallInt(p[2]),
                     static_cast<uint16_t>((static_cast<uint8_t>(p[3]) << 8) | static_cast<uint8_t>(p[4]))};
    case OutgoingType::SkipNext:
        return SkipNext{};
    case OutgoingType::SkipPrevious:
        return SkipPrevious{};
    case OutgoingType::TransportReply:
        return TransportReply{decodeTransportInfo(p + 1)};
    case OutgoingType::KeyOption:
        return KeyOption{loadSmallInt(p[1])};
    case OutgoingType::ScaleOption:
        return ScaleOption{loadSmallInt(p[1])};
    case OutgoingType::TransportSnapshot:
        return TransportSnapshot{decodeTransportInfo(p + 1)};
    case OutgoingType::EnableDAWMode:
        return EnableDAWMode{};
    case OutgoingType::PositionJump:
        return PositionJump{decodeTransportInfo(p + 1)};
    }
    // Not reached for any type that outgoingLength accepts, since both switches list the same
    // enumerators.
    return Unknown{Body(body.begin(), body.end())};
}

std::string_view kindName(const Message& message)
{
    // Looked up by variant index, so the order must follow the Message alternatives. The
    // static_assert checks only the count, not the order.
    static constexpr std::string_view names[] = {
        "generate",        "tempo",           "play-state", "chord",        "skip-next",
        "skip-previous",   "transport-reply", "key-option", "scale-option", "transport-snapshot",
        "enable-daw-mode", "position-jump",   "unknown",
    };
    static_assert(std::size(names) == std::variant_size_v<Message>);
    return names[message.index()];
}

const TransportInfo* transportOf(const Message& message)
{
    return std::visit(
        [](const auto& m) -> const TransportInfo*
        {
            // Matches every alternative that has a member named transport (PlayState,
            // TransportReply, TransportSnapshot, PositionJump); a new struct with such a field is
            // picked up without changes here.
            if constexpr (requires { m.transport; })
                return &m.transport;
            else
                return nullptr;
        },
        message);
}

} // namespace Tandrel::Companion

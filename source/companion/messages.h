#pragma once
// The companion's side of the wire format: bodies of the 13 messages a companion sends to the
// plug-in, and the 12 messages the plug-in sends, decoded into typed values. The byte encodings
// (little-endian numbers, small integers, the transport block, the frame header) are the
// bridge's own (bridge/protocol.h), so both ends of the connection share one definition.
//
// Everything here is pure: no system calls, no shared state. Every function may be called from
// any thread at any time and never blocks; the encoders allocate the returned body.

#include "bridge/protocol.h"
#include "bridge/types.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Tandrel::Companion
{

using Body = std::vector<char>;
using Tandrel::TransportInfo;

// --- Companion to plug-in --------------------------------------------------------------------

// Event (type 1): a MIDI channel message at a loop position in quarter notes; a negative time
// asks the plug-in to play it at once. The plug-in ignores the channel (low four bits of status)
// and everything but note on (0x9n), note off (0x8n) and control change (0xBn).
Body encodeEvent(double time, uint8_t status, uint8_t data1, uint8_t data2);
Body encodeNoteOn(double time, int pitch, int velocity);
Body encodeNoteOff(double time, int pitch, int velocity = 0);
Body encodeControlChange(double time, int controller, int value);

// The time an Event with no position carries (any negative value works).
inline constexpr double kPlayNow = -1.0;

Body encodeTitle(std::string_view text);    // type 2: UTF-8, no terminator
Body encodeTransportRequest();              // type 3: answered by a Transport reply
Body encodeGenerationStatus(int status);    // type 4: 0 idle, 1 generating, 2 generated
Body encodeTrackIndex(int index);           // type 5
Body encodeKey(int key);                    // type 6: 0 C ... 11 B
Body encodeScale(int scale);                // type 7: 0 major, 1 minor
Body encodeDAWMode(bool on);                // type 8
Body encodeKeyEnabled(bool enabled);        // type 9
Body encodeScaleEnabled(bool enabled);      // type 10
Body encodeTransportQuery();                // type 11: answered at once by a snapshot
Body encodeClear();                         // type 12: forget the loop, stop its notes
Body encodeLoopLength(double quarterNotes); // type 13

// The frame for a body: its length as 4 bytes big-endian, then the body.
Body frame(std::span<const char> body);

// --- Plug-in to companion --------------------------------------------------------------------

struct GenerateRequest
{
    int key = 0;
    int scale = 0;
};
struct Tempo
{
    double bpm = 0.0;
};
struct PlayState
{
    bool playing = false;
    TransportInfo transport;
};
struct Chord
{
    int rootNote = 0;
    int keyNote = 0;
    uint16_t mask = 0; // bit n: the chord has the note n semitones above the root
};
struct SkipNext
{
};
struct SkipPrevious
{
};
struct TransportReply
{
    TransportInfo transport;
};
struct KeyOption
{
    int value = 0;
};
struct ScaleOption
{
    int value = 0;
};
struct TransportSnapshot
{
    TransportInfo transport;
};
struct EnableDAWMode
{
};
struct PositionJump
{
    TransportInfo transport;
};
// A body of a type outside the catalogue, or shorter than its type needs.
struct Unknown
{
    Body body;
};

using Message = std::variant<GenerateRequest, Tempo, PlayState, Chord, SkipNext, SkipPrevious, TransportReply,
                             KeyOption, ScaleOption, TransportSnapshot, EnableDAWMode, PositionJump, Unknown>;

// Decodes one received body (type byte first). Longer bodies than a type needs are accepted and
// the extra bytes ignored, as the plug-in does with the companion's messages.
Message decode(std::span<const char> body);

// The name of a message's kind in lower case with dashes ("play-state", "transport-reply").
std::string_view kindName(const Message& message);

// The transport block inside a message, or nullptr for the kinds without one.
const TransportInfo* transportOf(const Message& message);

} // namespace Tandrel::Companion

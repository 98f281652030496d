#pragma once
// Value types that the bridge hands to the rest of the plug-in.

#include <cstdint>

// Connection state reported by the server loop.
enum ServerStatus : int32_t
{
    Error = 1,
    Waiting = 2,
    Connected = 3,
    Disconnected = 4,
};

namespace Tandrel {

// Passed through from the companion as received (sign-extended); other values may arrive.
enum GenerationStatus : int32_t
{
    Idle = 0,
    Generating = 1,
    Generated = 2,
};

// One note or controller event from the companion. A note fills pitch and velocity, a
// control change fills controller and value; the other pair is unused.
struct Event
{
    enum Kind : int32_t
    {
        NoteOn = 0,
        NoteOff = 1,
        ControlChange = 2,
    };

    int32_t kind = NoteOn;
    double time = 0.0; // quarter notes inside the companion's loop; negative = play at once
    int32_t pitch = 0;
    int32_t velocity = 0;
    int32_t controller = 0;
    int32_t value = 0;
};

// The host transport as reported to the companion.
struct TransportInfo
{
    double tempo = 0.0; // quarter notes per minute
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    double projectTimeMusic = 0.0; // quarter notes
    double barPositionMusic = 0.0; // quarter notes
    int64_t timestamp = 0;         // wall clock, microseconds since the Unix epoch
};

} // namespace Tandrel

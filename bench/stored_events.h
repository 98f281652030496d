#pragma once
// The stored events the benchmarks play: note on and note off pairs spread evenly over the
// loop, so that every part of a loop pass has notes to schedule.

#include "processor/scheduler.h"

namespace Tandrel::Bench
{

// Stores `events` events (pairs of a note on and its note off) over a loop of `loop` quarter
// notes. Thread: any but the audio thread (Scheduler::intake). Realtime-safe: no (allocates).
inline void fillLoop(Scheduler& scheduler, int events, double loop)
{
    for (int i = 0; i < events; i += 2)
    {
        const double time = loop * i / events;
        Event on;
        on.kind = Event::NoteOn;
        on.time = time;
        on.pitch = 36 + i % 48;
        on.velocity = 100;
        scheduler.intake(on);
        Event off = on;
        off.kind = Event::NoteOff;
        off.time = time + loop / events;
        scheduler.intake(off);
    }
}

} // namespace Tandrel::Bench

#pragma once
// The time of an audio block, cheap to take and converted to the wall clock only where a
// timestamp is needed.
//
// Reading the wall clock costs about as much as a whole steady block, so the audio thread
// keeps a raw reading of the processor's invariant time-stamp counter instead and the
// conversion to microseconds since the Unix epoch is arithmetic on a calibration pair (a
// counter value and the wall clock at that moment) taken along with it. The pair is renewed
// from the wall clock about every 10 ms of counter time, so a converted time is the real
// moment of the reading within about a microsecond, whatever pace the host's blocks come
// at. Without a usable counter (another architecture, or a counter that is not invariant),
// or when a clock is given (tests), every reading is that clock in microseconds.
//
// On Windows the wall clock is GetSystemTimePreciseAsFileTime and the counter's rate is measured
// against QueryPerformanceCounter; the per-block reading is the same counter instruction.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace Tandrel
{

// Wall clock in microseconds since the Unix epoch; the fallback of the block clock.
// Thread-safe: yes. Realtime-safe: yes (no system call where the system reads the clock in
// user space, as Linux does).
int64_t systemClockMicros();

using MicrosClock = int64_t (*)();

// One reading: the raw value and the calibration pair it is converted with. A reading of all
// zeros stands for "no time" and converts to 0.
//
// A stamp may also stand for a later moment worked out from a reading: `ahead` counts the
// ticks (microseconds for a given or fallback clock) of the audio played since the reading.
// Such a time is only as good as the host's pace: a host faster than real time runs it ahead
// of the wall clock, so whoever converts one caps it at the wall clock (see cappedMicros).
struct ClockStamp
{
    uint64_t ticks = 0;
    uint64_t anchorTicks = 0;
    int64_t anchorNanos = 0; // wall clock at anchorTicks, nanoseconds since the Unix epoch
    uint64_t ahead = 0;      // 0: the moment of the reading itself
};

class BlockClock
{
public:
    // clock: nullptr for the time-stamp counter when it is usable, else systemClockMicros;
    // any other clock is always used as it is. The first counter clock of a process measures
    // the counter's rate (about 10 ms).
    // Thread-safe: yes. Realtime-safe: no (may sleep, see above).
    explicit BlockClock(MicrosClock clock);

    // The time now. Thread: one thread at a time (the audio thread). Realtime-safe: yes: no
    // lock, no allocation, no system call; the counter, and about every 10 ms the wall clock.
    ClockStamp now()
    {
        if (clock)
            return {static_cast<uint64_t>(clock()), 0, 0};
        uint64_t ticks = counter();
        // Also renews when the counter went backwards (another core's counter slightly behind).
        if (ticks - anchor.anchorTicks >= renewTicks) [[unlikely]]
        {
            renew();
            ticks = counter();
        }
        return {ticks, anchor.anchorTicks, anchor.anchorNanos, 0};
    }

    // Microseconds since the Unix epoch of a stamp (its `ahead` included), rounded down; 0 for
    // a reading of all zeros. Thread: any. Thread-safe: yes. Realtime-safe: yes (arithmetic).
    int64_t micros(const ClockStamp& stamp) const;

    // The time of a stamp, a worked-out one held to `limit` (a wall clock reading taken after
    // the stamp's own reading) but never before the reading it was worked out from.
    // Thread: any. Thread-safe: yes. Realtime-safe: yes.
    int64_t cappedMicros(const ClockStamp& stamp, int64_t limit) const;

    // The wall clock now, in microseconds since the Unix epoch (the given clock if there is
    // one). Thread: any. Thread-safe: as the given clock (the system clock: yes).
    // Realtime-safe: yes (no system call where the system reads the clock in user space).
    int64_t wallMicros() const { return clock ? clock() : systemClockMicros(); }

    // Ticks per second of the readings: the counter's rate, or 10^6 for a microsecond clock.
    // Thread: any.
    double ticksPerSecond() const { return clock ? 1e6 : 1e9 / nanosPerTick; }

    // Whether readings come from the time-stamp counter. Thread: any.
    bool usesCounter() const { return clock == nullptr; }

private:
    static uint64_t counter()
    {
#if defined(__x86_64__) || defined(__i386__)
        return __rdtsc();
#else
        return 0;
#endif
    }
    void renew();

    const MicrosClock clock; // nullptr: the counter
    double nanosPerTick = 0.0;
    uint64_t renewTicks = 0;
    ClockStamp anchor;
};

} // namespace Tandrel

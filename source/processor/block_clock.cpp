#include "processor/block_clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define TANDREL_HAVE_TSC 1
#else
#define TANDREL_HAVE_TSC 0
#endif

namespace Tandrel
{
namespace
{

// How long a calibration pair is used before it is renewed.
constexpr double kRenewNanos = 10e6;

// The system's two clocks, in nanoseconds: the wall clock (since the Unix epoch) and a
// monotonic one (the counter's rate is measured against it).
#if defined(_WIN32)

// FILETIME counts 100 ns since 1601-01-01.
constexpr int64_t kFileTimeToUnix = 116'444'736'000'000'000;

[[maybe_unused]] int64_t wallNanos()
{
    FILETIME ft{};
    GetSystemTimePreciseAsFileTime(&ft);
    const int64_t units = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return (units - kFileTimeToUnix) * 100;
}

[[maybe_unused]] int64_t monotonicNanos()
{
    static const int64_t frequency = []
    {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const int64_t ticks = static_cast<int64_t>(now.QuadPart);
    return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

#else

int64_t nanosOf(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

[[maybe_unused]] int64_t wallNanos()
{
    return nanosOf(CLOCK_REALTIME);
}

[[maybe_unused]] int64_t monotonicNanos()
{
    return nanosOf(CLOCK_MONOTONIC);
}

#endif

#if TANDREL_HAVE_TSC

uint64_t readCounter()
{
    return __rdtsc();
}

// Invariant: the counter runs at a constant rate in every power state.
bool counterInvariant()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000007u)
        return false;
    if (!__get_cpuid(0x80000007u, &a, &b, &c, &d))
        return false;
    return (d & (1u << 8)) != 0;
}

struct Pair
{
    uint64_t ticks = 0;
    int64_t nanos = 0;
};

// A clock reading bracketed by the counter; the tightest of a few tries. ticks is the counter
// after the reading, so a conversion never lies ahead of the clock by the bracket's width.
Pair readPair(int64_t (*clockNanos)())
{
    Pair best;
    uint64_t width = ~uint64_t{0};
    for (int i = 0; i < 5; ++i)
    {
        const uint64_t before = readCounter();
        const int64_t nanos = clockNanos();
        const uint64_t after = readCounter();
        if (after - before < width)
        {
            width = after - before;
            best = {after - width / 2, nanos};
        }
    }
    return best;
}

// Nanoseconds per counter tick, measured against the monotonic clock (slewed like the wall
// clock, but never stepped); 0 when the counter is not usable.
double measureRate()
{
    if (!counterInvariant())
        return 0.0;
    const Pair first = readPair(&monotonicNanos);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const Pair second = readPair(&monotonicNanos);
    if (second.ticks <= first.ticks || second.nanos <= first.nanos)
        return 0.0;
    const double rate =
        static_cast<double>(second.nanos - first.nanos) / static_cast<double>(second.ticks - first.ticks);
    // 10 MHz to 20 GHz; anything else is not a counter to trust.
    return rate > 0.05 && rate < 100.0 ? rate : 0.0;
}

double counterRate()
{
    // Measured once per process; a plain double, so nothing to destroy at exit.
    static const double rate = measureRate();
    return rate;
}

#else

uint64_t readCounter()
{
    return 0;
}

double counterRate()
{
    return 0.0;
}

#endif

} // namespace

int64_t systemClockMicros()
{
#if defined(_WIN32)
    // The precise wall clock: the C library's clock may tick in milliseconds.
    return wallNanos() / 1000;
#else
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
#endif
}

BlockClock::BlockClock(MicrosClock microsClock)
    : clock(microsClock ? microsClock : (counterRate() > 0.0 ? nullptr : &systemClockMicros))
{
    if (clock)
        return;
    nanosPerTick = counterRate();
    renewTicks = static_cast<uint64_t>(kRenewNanos / nanosPerTick);
    renew();
}

void BlockClock::renew()
{
#if TANDREL_HAVE_TSC
    // The counter after the reading: converted times then never run ahead of the wall clock
    // by the reading's own duration.
    const int64_t nanos = wallNanos();
    anchor.ticks = readCounter();
    anchor.anchorTicks = anchor.ticks;
    anchor.anchorNanos = nanos;
#endif
}

int64_t BlockClock::micros(const ClockStamp& stamp) const
{
    if (clock)
        return static_cast<int64_t>(stamp.ticks + stamp.ahead);
    if (stamp.ticks == 0 && stamp.anchorTicks == 0)
        return 0;
    const double elapsed =
        static_cast<double>(static_cast<int64_t>(stamp.ticks + stamp.ahead - stamp.anchorTicks)) *
        nanosPerTick;
    const int64_t nanos = stamp.anchorNanos + static_cast<int64_t>(std::floor(elapsed));
    // Rounded down, also before the epoch.
    return nanos >= 0 ? nanos / 1000 : -((-nanos + 999) / 1000);
}

int64_t BlockClock::cappedMicros(const ClockStamp& stamp, int64_t limit) const
{
    const int64_t time = micros(stamp);
    if (stamp.ahead == 0 || time <= limit)
        return time;
    ClockStamp reading = stamp;
    reading.ahead = 0;
    return std::max(limit, micros(reading));
}

} // namespace Tandrel

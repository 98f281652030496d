// The block clock against the wall clock: every reading, converted, must lie between wall
// clock readings taken just before and just after it, over several renewals of the
// calibration and whatever pace the blocks come at.

#include "scheduler_fixture.h"

#include "processor/block_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace Tandrel::Testing
{
namespace
{

// How far a converted time may stray outside its bracket of wall clock readings: the
// counter's measured rate and the wall clock's slew between two renewals (10 ms apart).
constexpr int64_t kToleranceMicros = 20;

struct Bracket
{
    int64_t before = 0;
    int64_t after = 0;
};

void expectWithin(int64_t micros, const Bracket& wall, const char* what)
{
    EXPECT_GE(micros, wall.before - kToleranceMicros) << what << ": behind the wall clock";
    EXPECT_LE(micros, wall.after + kToleranceMicros) << what << ": ahead of the wall clock";
}

TEST(BlockClockTest, ReadingsFollowTheWallClock)
{
    BlockClock clock(nullptr);
    EXPECT_EQ(clock.micros(ClockStamp{}), 0);
    // 80 ms: eight renewals, readings back to back and after pauses of 0.3 to 3 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(80);
    int checked = 0;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i)
    {
        Bracket wall;
        wall.before = systemClockMicros();
        const ClockStamp stamp = clock.now();
        wall.after = systemClockMicros();
        expectWithin(clock.micros(stamp), wall, "reading");
        // Converting again, on any thread, gives the same time.
        EXPECT_EQ(clock.micros(stamp), clock.micros(stamp));
        ++checked;
        if (i % 50 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(300 * (1 + i % 10)));
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(checked, 100);
}

TEST(BlockClockTest, GivenClockIsUsedAsItIs)
{
    BlockClock clock([] { return int64_t{1'700'000'000'123'456}; });
    EXPECT_FALSE(clock.usesCounter());
    const ClockStamp stamp = clock.now();
    EXPECT_EQ(clock.micros(stamp), 1'700'000'000'123'456);
}

// A host far faster than real time (an offline render): 40 s of playback in 64-sample
// blocks within a fraction of that. The snapshot's timestamp is the moment of its block,
// never the time the samples played would suggest; a stop's report carries it unchanged.
TEST(BlockClockTest, SchedulerStampsTheRealMomentOfEachBlock)
{
    Scheduler scheduler;
    Host host;
    RecordingReporter reporter;
    constexpr int kBlocks = 30'000;
    for (int i = 0; i < kBlocks; ++i)
    {
        Bracket wall;
        wall.before = systemClockMicros();
        scheduler.processBlock(host.block(64), &reporter);
        wall.after = systemClockMicros();
        if (i % 97 == 0)
        {
            expectWithin(scheduler.transportSnapshot().timestamp, wall, "snapshot");
            if (::testing::Test::HasFailure())
                return;
        }
    }
    const TransportInfo last = scheduler.transportSnapshot();
    host.playing = false;
    scheduler.processBlock(host.block(64), &reporter);
    ASSERT_FALSE(reporter.reports.empty());
    const Report& stop = reporter.reports.back();
    ASSERT_EQ(stop.what, "playState");
    EXPECT_EQ(stop.info.timestamp, last.timestamp);
    EXPECT_LE(last.timestamp, systemClockMicros() + kToleranceMicros);
}

} // namespace
} // namespace Tandrel::Testing

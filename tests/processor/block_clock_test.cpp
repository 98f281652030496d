// The block clock against the wall clock: every reading, converted, must lie between wall
// clock readings taken just before and just after it, over several renewals of the
// calibration and whatever pace the blocks come at; and the scheduler's timestamps between
// readings, worked out from the samples played, against the wall clock.

#include "scheduler_fixture.h"

#include "processor/block_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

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

// The scheduler's timestamps, with the counter and with a plain microsecond clock. A block
// reads the clock where it reports and at least every Scheduler::kReadingSamples samples;
// the blocks between work their time out from the samples played since.
class SchedulerStampTest : public ::testing::TestWithParam<MicrosClock>
{
protected:
    Scheduler scheduler{SchedulerLimits{}, GetParam()};
    Host host;
    RecordingReporter reporter;
    int64_t lastReading = 0; // the last real reading, from blockReadingMicros

    // One block; returns the wall clock around the call and notes its reading, if any.
    Bracket run(int32_t numSamples, BlockInput* changed = nullptr)
    {
        BlockInput in = host.block(numSamples);
        if (changed)
        {
            changed->projectTimeMusic = in.projectTimeMusic;
            changed->barPositionMusic = in.barPositionMusic;
            changed->projectTimeSamples = in.projectTimeSamples;
            in = *changed;
        }
        Bracket wall;
        wall.before = systemClockMicros();
        scheduler.processBlock(in, &reporter);
        wall.after = systemClockMicros();
        if (const int64_t reading = scheduler.blockReadingMicros(); reading != 0)
        {
            expectWithin(reading, wall, "block reading");
            lastReading = reading;
        }
        return wall;
    }

    // The snapshot's time is never later than the wall clock when it is read, and never
    // earlier than the reading it was worked out from.
    int64_t checkedSnapshot()
    {
        const int64_t time = scheduler.transportSnapshot().timestamp;
        const int64_t now = systemClockMicros();
        EXPECT_LE(time, now + kToleranceMicros) << "snapshot ahead of the wall clock";
        EXPECT_GE(time, lastReading) << "snapshot before the reading it extends";
        return time;
    }
};

INSTANTIATE_TEST_SUITE_P(Clocks, SchedulerStampTest, ::testing::Values(nullptr, &systemClockMicros),
                         [](const auto& param) { return param.param ? "MicrosClock" : "Counter"; });

// Steady playback and a stopped host, block sizes that divide the reading interval and some
// that do not: a reading every ceil(kReadingSamples / size) blocks, none in between.
TEST_P(SchedulerStampTest, ReadsTheClockEveryFewThousandSamples)
{
    for (const bool playing : {true, false})
        for (const int32_t size : {64, 100, 256, 512, 1024, 4096})
        {
            SCOPED_TRACE(::testing::Message() << "playing " << playing << ", " << size << " samples");
            host.playing = playing;
            // Settle: the start or stop reports, then the first reading of the cadence.
            for (int i = 0; i < 20; ++i)
                run(size);
            const int64_t interval = (Scheduler::kReadingSamples + size - 1) / size;
            int sinceReading = -1;
            for (int i = 0; i < 100; ++i)
            {
                run(size);
                if (scheduler.blockReadingMicros() != 0)
                {
                    if (sinceReading >= 0)
                    {
                        EXPECT_EQ(sinceReading + 1, interval) << "block " << i;
                    }
                    sinceReading = 0;
                }
                else if (sinceReading >= 0)
                    ++sinceReading;
            }
            EXPECT_GE(sinceReading, 0) << "no reading at all";
        }
    EXPECT_EQ(reporter.count("playState"), 2u);
}

// A host far faster than real time (an offline render): 40 s of playback in 64-sample
// blocks within a fraction of that. The samples played run far ahead of the wall clock; the
// snapshot's time does not.
TEST_P(SchedulerStampTest, UnpacedBlocksNeverRunAheadOfTheWallClock)
{
    constexpr int kBlocks = 30'000;
    for (int i = 0; i < kBlocks; ++i)
    {
        run(64);
        if (i % 7 == 0)
            checkedSnapshot();
        if (::testing::Test::HasFailure())
            return;
    }
    // A stop reports the transport of the last block that played, its time no later than the
    // stopping block's reading.
    const int64_t readingBefore = lastReading;
    host.playing = false;
    const Bracket wall = run(64);
    ASSERT_FALSE(reporter.reports.empty());
    const Report& stop = reporter.reports.back();
    ASSERT_EQ(stop.what, "playState");
    EXPECT_GE(stop.info.timestamp, readingBefore);
    EXPECT_LE(stop.info.timestamp, wall.after + kToleranceMicros);
    EXPECT_LE(stop.info.timestamp, scheduler.blockReadingMicros());
}

// A host at the real-time pace of 64-sample blocks at 48 kHz (1.33 ms each, the way an audio
// device calls it: on a fixed grid, late calls catching up): a worked-out time lies close to
// the real moment of its block. A block's time is its reading's plus the samples since, so it
// strays from the moment of the call only by as much as the calls strayed from their slots on
// the grid, this block's and the reading block's. The bound is per block and takes those
// offsets from the test's own clock, so a loaded machine widens it only where the host itself
// fell behind (and a sleep that ends early, as on Windows, is allowed for as well).
TEST_P(SchedulerStampTest, PacedBlocksStampTheirRealMoment)
{
    constexpr int kBlocks = 300;
    // The sample arithmetic and the clock conversion.
    constexpr int64_t kSlackMicros = 50;
    const auto period = std::chrono::nanoseconds(1'333'333);
    const auto start = std::chrono::steady_clock::now();
    const auto sinceSlot = [](std::chrono::steady_clock::time_point slot)
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - slot)
            .count();
    };
    // For the block that last read the clock: how far from its slot its call began (at most)
    // and ended (at least).
    int64_t readingBegan = 0;
    int64_t readingEnded = 0;
    int workedOut = 0;
    for (int i = 0; i < kBlocks; ++i)
    {
        const auto slot = start + i * period;
        std::this_thread::sleep_until(slot);
        const int64_t began = sinceSlot(slot);
        const Bracket wall = run(64);
        const int64_t time = checkedSnapshot();
        const int64_t ended = sinceSlot(slot);
        if (scheduler.blockReadingMicros() != 0)
        {
            readingBegan = began;
            readingEnded = ended;
        }
        else
        {
            const int64_t error =
                time < wall.before ? wall.before - time : std::max<int64_t>(time - wall.after, 0);
            EXPECT_LE(error, std::max(ended - readingBegan, readingEnded - began) + kSlackMicros)
                << "block " << i << ": distance from the block's moment, us";
            ++workedOut;
        }
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(workedOut, kBlocks / 2);
}

// Every report goes out from a block that read the clock, and the reports that carry a
// transport carry that reading (a stop: the last playing block's time, no later).
TEST_P(SchedulerStampTest, ReportsCarryARealReading)
{
    enum Action
    {
        Tempo,
        Jump,
        Request,
        Chord,
        Stop,
        Start
    };
    const std::vector<std::pair<int, Action>> script = {{40, Tempo},  {90, Jump},  {133, Request},
                                                        {170, Chord}, {211, Stop}, {250, Start},
                                                        {251, Tempo}, {300, Jump}};
    std::size_t next = 0;
    for (int i = 0; i < 340; ++i)
    {
        BlockInput changed;
        BlockInput* change = nullptr;
        if (next < script.size() && script[next].first == i)
        {
            switch (script[next++].second)
            {
            case Tempo:
                host.tempo += 7.0;
                break;
            case Jump:
                host.jumpTo(host.position + 3.0);
                break;
            case Request:
                scheduler.requestTransport();
                break;
            case Chord:
                changed = host.block(0);
                changed.numSamples = 64;
                changed.state |= BlockInput::kChordValid;
                changed.chordRootNote = 2;
                changed.chordKeyNote = 2;
                changed.chordMask = 0x91;
                change = &changed;
                break;
            case Stop:
                host.playing = false;
                break;
            case Start:
                host.playing = true;
                break;
            }
        }
        const int64_t readingBefore = lastReading;
        const std::size_t reported = reporter.reports.size();
        const Bracket wall = run(64, change);
        if (reporter.reports.size() == reported)
            continue;
        SCOPED_TRACE(::testing::Message() << "block " << i);
        EXPECT_NE(scheduler.blockReadingMicros(), 0);
        for (std::size_t r = reported; r < reporter.reports.size(); ++r)
        {
            const Report& report = reporter.reports[r];
            if (report.what == "jump" || report.what == "transportReply")
            {
                EXPECT_EQ(report.info.timestamp, scheduler.blockReadingMicros()) << report.what;
            }
            if (report.what == "playState" && report.info.timestamp != 0)
            {
                EXPECT_GE(report.info.timestamp, readingBefore);
                EXPECT_LE(report.info.timestamp, wall.after + kToleranceMicros);
            }
        }
    }
    for (const char* what : {"tempo", "jump", "transportReply", "chord"})
        EXPECT_GE(reporter.count(what), 1u) << what;
    EXPECT_EQ(reporter.count("playState"), 3u);
}

} // namespace
} // namespace Tandrel::Testing

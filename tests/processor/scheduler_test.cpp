// Behaviour of the scheduler block by block. At 120 BPM and 48000 Hz a quarter note lasts
// 24000 samples, and a block of 750 samples spans exactly 1/32 quarter note.

#include "scheduler_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace Tandrel::Testing
{
namespace
{

constexpr auto On = OutputEvent::NoteOn;
constexpr auto Off = OutputEvent::NoteOff;
constexpr auto CC = OutputEvent::ControlChange;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

int64_t fakeClock()
{
    static int64_t now = 1'000'000;
    return now += 10;
}

class SchedulerTest : public ::testing::Test
{
protected:
    Scheduler scheduler{SchedulerLimits{}, &fakeClock};
    Host host;
    RecordingReporter reporter;

    std::vector<Out> run(int32_t numSamples)
    {
        return compact(scheduler.processBlock(host.block(numSamples), &reporter));
    }

    // Plays blocks until the playhead reaches the position; returns everything emitted.
    std::vector<Out> runUntil(double position, int32_t numSamples = 750)
    {
        std::vector<Out> all;
        while (host.position < position - 1e-9)
        {
            const std::vector<Out> block = run(numSamples);
            all.insert(all.end(), block.begin(), block.end());
        }
        return all;
    }

    std::vector<int32_t> sounding() const
    {
        return {scheduler.sounding().begin(), scheduler.sounding().end()};
    }
};

TEST_F(SchedulerTest, WorkedExampleAcrossTheLoopEnd)
{
    scheduler.setLoopLength(16.0);
    scheduler.intake(noteOn(15.9921875, 60));
    scheduler.intake(noteOn(0.0, 62));
    host.position = 15.953125;

    EXPECT_TRUE(run(750).empty()); // starts playing; the block ends at 15.984375
    EXPECT_EQ(scheduler.loopPosition(), 15.984375);

    // The loop end stops the note of the old pass; the new pass's note keeps sounding.
    EXPECT_EQ(run(512), (std::vector<Out>{{On, 60, 187}, {Off, 60, 375}, {On, 62, 375}}));
    EXPECT_NEAR(scheduler.loopPosition(), 0.0057083, 1e-7);
    EXPECT_EQ(sounding(), std::vector<int32_t>{62});

    scheduler.intake(noteOff(0.0234375, 62));
    EXPECT_EQ(run(512), (std::vector<Out>{{Off, 62, 425}}));
    EXPECT_TRUE(sounding().empty());
}

TEST_F(SchedulerTest, NewPassNoteEndsAtTheNextLoopEnd)
{
    scheduler.setLoopLength(1.0);
    scheduler.intake(noteOn(0.0, 62));
    host.position = 0.5;
    std::vector<Out> all = runUntil(2.5);
    // The loop ends exactly where a block ends: the loop end and the new pass's first note
    // belong to the next block's first sample, the stop before the new start.
    EXPECT_EQ(all, (std::vector<Out>{{On, 62, 0}, {Off, 62, 0}, {On, 62, 0}}));
    EXPECT_EQ(sounding(), std::vector<int32_t>{62});
}

TEST_F(SchedulerTest, LoopEndStopComesBeforeTheNewPassAtTheSameSample)
{
    // Values where the new pass's first note, computed alone, would land one sample before
    // the loop end's stop and so be cut by it.
    host.tempo = 115.7026312776455;
    host.position = 2.980394831922399;
    scheduler.setLoopLength(3.0);
    scheduler.intake(noteOn(2.99, 60));
    scheduler.intake(noteOn(0.0, 60));
    const std::vector<Out> out = run(512);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], (Out{Off, 60, 488}));
    EXPECT_EQ(out[2], (Out{On, 60, 488}));
    EXPECT_EQ(sounding(), std::vector<int32_t>{60});
}

TEST_F(SchedulerTest, WindowTakesItsStartButNotItsEnd)
{
    // A window takes the positions whose nearest sample lies in its block. At 120 BPM and
    // 48 kHz a sample lasts 1/24000 quarter note.
    constexpr double kSample = 1.0 / 24000.0;
    scheduler.intake(noteOn(1.0, 60));                     // the first window's start
    scheduler.intake(noteOn(1.03125 - 0.4 * kSample, 61)); // rounds to the first window's end
    scheduler.intake(noteOn(1.0625 - 0.6 * kSample, 62));  // rounds to the second block's last sample
    scheduler.intake(noteOn(1.0625 - 0.5 * kSample, 63));  // half way: the earlier sample
    scheduler.intake(noteOn(1.0625 - 0.45 * kSample, 64)); // rounds to the next block's first
    host.position = 1.0;

    EXPECT_EQ(run(750), (std::vector<Out>{{On, 60, 0}}));
    EXPECT_EQ(run(750), (std::vector<Out>{{On, 61, 0}, {On, 62, 749}, {On, 63, 749}}));
    EXPECT_EQ(run(750), (std::vector<Out>{{On, 64, 0}}));
}

TEST_F(SchedulerTest, DefaultLoopLengthPlaysEachEventOnceAtItsProjectPosition)
{
    EXPECT_EQ(scheduler.currentLoopLength(), Scheduler::kDefaultLoopLength);
    scheduler.intake(noteOn(0.5, 60));
    scheduler.intake(noteOn(20.0, 61));
    const std::vector<Out> all = runUntil(40.0, 6000); // a quarter note per block
    EXPECT_EQ(all, (std::vector<Out>{{On, 60, 0}, {On, 61, 0}}));
    EXPECT_EQ(sounding(), (std::vector<int32_t>{60, 61})); // no loop end ever stops them
}

TEST_F(SchedulerTest, SamePitchTwiceNeedsTwoStops)
{
    scheduler.intake(noteOn(1.0, 60));
    scheduler.intake(noteOn(1.25, 60));
    scheduler.intake(noteOff(1.5, 60));
    host.position = 1.0;

    EXPECT_EQ(run(12000), (std::vector<Out>{{On, 60, 0}, {On, 60, 6000}}));
    EXPECT_EQ(sounding(), (std::vector<int32_t>{60, 60}));
    EXPECT_EQ(run(12000), (std::vector<Out>{{Off, 60, 0}}));
    EXPECT_EQ(sounding(), std::vector<int32_t>{60});

    host.playing = false;
    EXPECT_EQ(run(512), (std::vector<Out>{{Off, 60, 0}}));
    EXPECT_TRUE(sounding().empty());
}

TEST_F(SchedulerTest, NoteOffForASilentPitchIsStillSent)
{
    scheduler.intake(noteOn(1.0, 60));
    scheduler.intake(noteOff(1.0, 70));
    host.position = 1.0;
    EXPECT_EQ(run(750), (std::vector<Out>{{On, 60, 0}, {Off, 70, 0}}));
    EXPECT_EQ(sounding(), std::vector<int32_t>{60});
}

TEST_F(SchedulerTest, EventsOfASegmentGoOutInTimeOrderStableAtEqualPositions)
{
    scheduler.intake(noteOn(1.5, 62));
    scheduler.intake(noteOn(1.25, 60));
    scheduler.intake(controlChange(1.25, 7, 100));
    scheduler.intake(noteOff(1.25, 60));
    scheduler.intake(noteOn(1.0, 59));
    host.position = 1.0;
    EXPECT_EQ(run(24000), (std::vector<Out>{
                              {On, 59, 0}, {On, 60, 6000}, {CC, 7, 6000}, {Off, 60, 6000}, {On, 62, 12000}}));
    EXPECT_EQ(sounding(), (std::vector<int32_t>{59, 62}));
}

TEST_F(SchedulerTest, EventsAppendedOutOfOrderWhilePlayingAreSorted)
{
    host.position = 1.0;
    run(750);
    scheduler.intake(noteOn(1.5, 62));
    scheduler.intake(noteOn(1.25, 60));
    EXPECT_EQ(run(24000), (std::vector<Out>{{On, 60, 5250}, {On, 62, 11250}}));
}

TEST_F(SchedulerTest, OutputFieldsAreAllDefined)
{
    host.playing = false;
    scheduler.intake(noteOn(-1.0, 70000, 127));
    scheduler.intake(noteOff(-1.0, 60, 64));
    scheduler.intake(controlChange(-1.0, 300, 200));
    const std::span<const OutputEvent> out = scheduler.processBlock(host.block(64), &reporter);
    ASSERT_EQ(out.size(), 3u);

    EXPECT_EQ(out[0].kind, On);
    EXPECT_EQ(out[0].pitch, static_cast<int16_t>(70000));
    EXPECT_EQ(out[0].velocity, 1.0f);
    EXPECT_EQ(out[0].controller, 0);
    EXPECT_EQ(out[0].value, 0);

    EXPECT_EQ(out[1].kind, Off);
    EXPECT_EQ(out[1].velocity, 64.0f * 0.007874016f);
    EXPECT_NEAR(out[1].velocity, 0.503937f, 1e-6f);

    EXPECT_EQ(out[2].kind, CC);
    EXPECT_EQ(out[2].controller, 44);
    EXPECT_EQ(out[2].value, -56);
    EXPECT_EQ(out[2].pitch, 0);
    EXPECT_EQ(out[2].velocity, 0.0f);
    for (const OutputEvent& e : out)
        EXPECT_EQ(e.sampleOffset, 0);
}

TEST_F(SchedulerTest, NegativeTimeEventsPlayAtOnceOnlyWhileStopped)
{
    host.playing = false;
    run(64);
    scheduler.intake(noteOn(-1.0, 60));
    scheduler.intake(controlChange(-0.5, 7, 90));
    scheduler.intake(noteOff(-1.0, 60));
    EXPECT_EQ(run(64), (std::vector<Out>{{On, 60, 0}, {CC, 7, 0}, {Off, 60, 0}}));
    EXPECT_TRUE(sounding().empty()); // notes played at once are not tracked
    EXPECT_TRUE(run(64).empty());

    // Handed over even in a block without a process context.
    scheduler.intake(noteOn(-1.0, 61));
    BlockInput bare;
    bare.numSamples = 64;
    bare.hasOutputList = true;
    EXPECT_EQ(compact(scheduler.processBlock(bare, &reporter)), (std::vector<Out>{{On, 61, 0}}));

    host.playing = true;
    run(64);
    EXPECT_TRUE(scheduler.isHostPlaying());
    scheduler.intake(noteOn(-1.0, 62));
    EXPECT_TRUE(run(64).empty());
}

TEST_F(SchedulerTest, EventsWaitForABlockWithAnOutputListAndSamples)
{
    scheduler.intake(noteOn(1.015625, 60));
    scheduler.intake(noteOn(1.046875, 61));
    host.position = 1.0;
    host.outputList = false;
    EXPECT_TRUE(run(750).empty());
    // A block without samples cannot hold an offset either.
    host.outputList = true;
    EXPECT_TRUE(run(0).empty());
    // Late events come first, at offset 0, then this block's own.
    EXPECT_EQ(run(750), (std::vector<Out>{{On, 60, 0}, {On, 61, 375}}));
}

TEST_F(SchedulerTest, PlayStateReportsCarryTheEarlierTransport)
{
    // The very first start carries the initial transport.
    host.tempo = 100.0;
    host.position = 3.0;
    run(256);
    ASSERT_EQ(reporter.count("playState"), 1u);
    const Report start = reporter.reports[1];
    ASSERT_EQ(start.what, "playState");
    EXPECT_EQ(start.playing, 1);
    EXPECT_EQ(start.info.tempo, 0.0);
    EXPECT_EQ(start.info.timeSigNumerator, 4);
    EXPECT_EQ(start.info.timeSigDenominator, 4);
    EXPECT_EQ(start.info.projectTimeMusic, 0.0);
    EXPECT_EQ(start.info.barPositionMusic, 0.0);
    EXPECT_EQ(start.info.timestamp, 0);

    const TransportInfo before = scheduler.transportSnapshot();
    EXPECT_EQ(before.tempo, 100.0);
    EXPECT_EQ(before.projectTimeMusic, 3.0);
    EXPECT_NE(before.timestamp, 0);

    host.playing = false;
    run(256);
    const Report& stop = reporter.reports.back();
    ASSERT_EQ(stop.what, "playState");
    EXPECT_EQ(stop.playing, 0);
    EXPECT_EQ(stop.info.projectTimeMusic, 3.0);
    EXPECT_EQ(stop.info.timestamp, before.timestamp);
    EXPECT_FALSE(scheduler.isHostPlaying());
}

TEST_F(SchedulerTest, OneTempoReportPerChange)
{
    host.playing = false;
    for (double tempo : {120.0, 120.0, 130.0, 130.0, 130.0, 90.0})
    {
        host.tempo = tempo;
        run(64);
    }
    // Without the tempo flag a change is not seen.
    host.tempo = 150.0;
    host.validFlags = BlockInput::kTimeSigValid;
    run(64);
    ASSERT_EQ(reporter.count("tempo"), 3u);
    EXPECT_EQ(reporter.reports[0].tempo, 120.0);
    EXPECT_EQ(reporter.reports[1].tempo, 130.0);
    EXPECT_EQ(reporter.reports[2].tempo, 90.0);

    // Without a server nothing is reported or remembered; the next block with one reports it.
    host.validFlags = BlockInput::kTransportValid;
    scheduler.processBlock(host.block(64), nullptr);
    run(64);
    EXPECT_EQ(reporter.count("tempo"), 4u);
    EXPECT_EQ(reporter.reports.back().tempo, 150.0);

    // A NaN tempo is reported once, not on every block.
    host.tempo = kNaN;
    run(64);
    run(64);
    EXPECT_EQ(reporter.count("tempo"), 5u);
}

TEST_F(SchedulerTest, ForwardJumpPlaysFromTheNewPositionWithoutABurst)
{
    scheduler.setLoopLength(16.0);
    scheduler.intake(noteOn(2.0, 60));
    scheduler.intake(noteOff(2.5, 60));
    scheduler.intake(noteOn(3.0, 61));
    scheduler.intake(noteOn(3.015625, 62));
    scheduler.intake(noteOn(3.5, 63));
    host.position = 1.0;
    host.samples = 1'000'000; // the first block reports no jump: there is no earlier one
    run(750);
    run(750);
    EXPECT_EQ(reporter.count("jump"), 0u);

    // The events the jump skipped (60 and its note off) are not sprayed at offset 0.
    host.jumpTo(3.0);
    EXPECT_EQ(run(750), (std::vector<Out>{{On, 61, 0}, {On, 62, 375}}));
    ASSERT_EQ(reporter.count("jump"), 1u);
    EXPECT_EQ(reporter.reports.back().info.projectTimeMusic, 3.0);
}

TEST_F(SchedulerTest, BackwardJumpPlaysItsOwnBlock)
{
    scheduler.setLoopLength(16.0);
    scheduler.intake(noteOn(1.015625, 60));
    scheduler.intake(noteOn(1.046875, 61));
    host.position = 3.0;
    run(750);
    host.jumpTo(1.0);
    EXPECT_EQ(run(750), (std::vector<Out>{{On, 60, 375}}));
    EXPECT_EQ(reporter.count("jump"), 1u);
    EXPECT_EQ(run(750), (std::vector<Out>{{On, 61, 375}}));
    EXPECT_EQ(reporter.count("jump"), 1u);
}

TEST_F(SchedulerTest, ForwardJumpIntoALoopEndMeasuresTheLoopEndFromTheBlockStart)
{
    scheduler.setLoopLength(16.0);
    scheduler.intake(noteOn(10.0, 59));
    scheduler.intake(noteOn(12.0, 60));
    scheduler.intake(noteOn(15.9921875, 61));
    scheduler.intake(noteOn(0.0, 62));
    host.position = 10.0;
    EXPECT_EQ(run(750), (std::vector<Out>{{On, 59, 0}}));
    host.jumpTo(15.984375);
    // The jump stops what was sounding (59) at once.
    EXPECT_EQ(run(512), (std::vector<Out>{{Off, 59, 0}, {On, 61, 187}, {Off, 61, 375}, {On, 62, 375}}));
    EXPECT_EQ(sounding(), std::vector<int32_t>{62});
}

// Hosts split blocks at loop ends, automation points and buffer changes: only a block that
// does not start where the previous one ended is a jump, whatever the two blocks' sizes.
TEST_F(SchedulerTest, ShorterOrLongerBlocksAreNoJump)
{
    scheduler.setLoopLength(4.0);
    scheduler.intake(noteOn(0.0, 60));
    std::vector<Out> all;
    for (int32_t size : {512, 512, 1024, 256, 256, 512, 128, 37, 4096, 1})
        for (const Out& o : run(size))
            all.push_back(o);
    EXPECT_EQ(reporter.count("jump"), 0u);
    EXPECT_EQ(all, (std::vector<Out>{{On, 60, 0}}));

    // A stopped host stands still: starting again where it stopped is no jump either.
    host.playing = false;
    run(512);
    run(512);
    host.playing = true;
    run(512);
    EXPECT_EQ(reporter.count("jump"), 0u);
    host.jumpTo(host.position - 1.0);
    run(512);
    EXPECT_EQ(reporter.count("jump"), 1u);
}

struct ChordCase
{
    const char* name;
    std::vector<std::tuple<bool, uint8_t, uint8_t, int16_t>> blocks; // valid, root, key, mask
    std::vector<std::tuple<int, int, int>> sent;
};

class ChordTest : public SchedulerTest, public ::testing::WithParamInterface<ChordCase>
{
};

TEST_P(ChordTest, ReportsChangedChordsOnly)
{
    host.playing = false;
    for (const auto& [valid, root, key, mask] : GetParam().blocks)
    {
        BlockInput in = host.block(64);
        if (valid)
            in.state |= BlockInput::kChordValid;
        in.chordRootNote = root;
        in.chordKeyNote = key;
        in.chordMask = mask;
        scheduler.processBlock(in, &reporter);
    }
    std::vector<std::tuple<int, int, int>> sent;
    for (const Report& r : reporter.reports)
        if (r.what == "chord")
            sent.emplace_back(r.root, r.key, r.mask);
    EXPECT_EQ(sent, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Chords, ChordTest,
    ::testing::Values(ChordCase{"FirstAllZeroChordIsNotSent", {{true, 0, 0, 0}}, {}},
                      ChordCase{"MaskAloneIsAChange", {{true, 0, 0, 0x0891}}, {{0, 0, 0x0891}}},
                      ChordCase{"SameChordTwiceIsSentOnce",
                                {{true, 2, 0, 0x0891}, {true, 2, 0, 0x0891}, {true, 2, 7, 0x0891}},
                                {{2, 0, 0x0891}, {2, 7, 0x0891}}},
                      ChordCase{"WithoutTheFlagNothingIsSeen",
                                {{false, 2, 0, 0x0891}, {true, 2, 0, 0x0891}},
                                {{2, 0, 0x0891}}},
                      ChordCase{"NegativeMaskIsPassedOn", {{true, 11, 4, -1}}, {{11, 4, -1}}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SchedulerTest, TransportRequestWaitsForATempo)
{
    scheduler.requestTransport();
    host.playing = false;
    host.validFlags = 0;
    run(64);
    host.validFlags = BlockInput::kTempoValid; // a tempo alone is not a transport
    run(64);
    EXPECT_EQ(reporter.count("transportReply"), 0u);

    host.validFlags = BlockInput::kTransportValid;
    host.tempo = 90.0;
    host.position = 7.0;
    run(64);
    ASSERT_EQ(reporter.count("transportReply"), 1u);
    EXPECT_EQ(reporter.reports.back().info.tempo, 90.0);
    EXPECT_EQ(reporter.reports.back().info.projectTimeMusic, 7.0);
    run(64);
    EXPECT_EQ(reporter.count("transportReply"), 1u);

    // Once a tempo is known the next block answers.
    scheduler.requestTransport();
    host.validFlags = 0;
    run(64);
    EXPECT_EQ(reporter.count("transportReply"), 2u);
}

TEST_F(SchedulerTest, NotesOffRequestStopsNotesAndEmptiesTheStore)
{
    scheduler.setLoopLength(4.0);
    scheduler.intake(noteOn(1.0, 60));
    scheduler.intake(noteOn(1.0, 64));
    host.position = 1.0;
    run(750);
    EXPECT_EQ(sounding(), (std::vector<int32_t>{60, 64}));
    const double reached = scheduler.loopPosition();

    scheduler.requestNotesOff();
    // A note that arrives after the request plays in the block that serves it, after the stops
    // (at 120 BPM and 48 kHz the block spans 1.03125 to 1.0625); the emptied store plays
    // nothing again on later passes.
    scheduler.intake(noteOn(1.046875, 62));
    EXPECT_EQ(run(750), (std::vector<Out>{{Off, 60, 0}, {Off, 64, 0}, {On, 62, 375}}));
    EXPECT_GT(scheduler.loopPosition(), reached); // that block advances as any other
    EXPECT_EQ(runUntil(9.5), (std::vector<Out>{{Off, 62, 0}, {On, 62, 375}, {Off, 62, 0}, {On, 62, 375}}));
}

TEST_F(SchedulerTest, StopEndsEveryNoteAndSchedulesNothing)
{
    scheduler.intake(noteOn(1.0, 60));
    scheduler.intake(noteOn(1.03125, 61));
    host.position = 1.0;
    run(750);
    host.playing = false;
    EXPECT_EQ(run(750), (std::vector<Out>{{Off, 60, 0}}));
    EXPECT_TRUE(sounding().empty());
    EXPECT_TRUE(run(750).empty());
}

struct DegenerateCase
{
    const char* name;
    double loopLength;
    std::function<void(BlockInput&)> spoil;
};

class DegenerateTest : public SchedulerTest, public ::testing::WithParamInterface<DegenerateCase>
{
};

TEST_P(DegenerateTest, NothingIsScheduledAndPlayResumesWithoutABurst)
{
    for (int i = 0; i < 64; ++i)
        scheduler.intake(noteOn(i * 0.25, 60 + i % 12));
    scheduler.setLoopLength(16.0);
    host.position = 0.5;
    run(750);
    EXPECT_EQ(sounding(), std::vector<int32_t>{62});

    scheduler.setLoopLength(GetParam().loopLength);
    for (int i = 0; i < 199; ++i)
    {
        BlockInput in = host.block(750);
        GetParam().spoil(in);
        const std::vector<Out> out = compact(scheduler.processBlock(in, &reporter));
        if (i == 0)
            EXPECT_EQ(out, (std::vector<Out>{{Off, 62, 0}}));
        else
            EXPECT_TRUE(out.empty()) << "block " << i;
        EXPECT_TRUE(std::isfinite(scheduler.loopPosition()));
    }

    // Usable again: the first window is its own block (6.75 ... 6.78125), no burst.
    scheduler.setLoopLength(16.0);
    EXPECT_EQ(host.position, 6.75);
    EXPECT_EQ(run(750), (std::vector<Out>{{On, 63, 0}}));
    EXPECT_EQ(runUntil(7.25), (std::vector<Out>{{On, 64, 0}}));
}

INSTANTIATE_TEST_SUITE_P(
    Values, DegenerateTest,
    ::testing::Values(DegenerateCase{"TempoZero", 16.0, [](BlockInput& in) { in.tempo = 0.0; }},
                      DegenerateCase{"TempoNaN", 16.0, [](BlockInput& in) { in.tempo = kNaN; }},
                      DegenerateCase{"TempoInfinite", 16.0, [](BlockInput& in) { in.tempo = kInf; }},
                      DegenerateCase{"TempoNegative", 16.0, [](BlockInput& in) { in.tempo = -120.0; }},
                      DegenerateCase{"LoopZero", 0.0, [](BlockInput&) {}},
                      DegenerateCase{"LoopNegative", -4.0, [](BlockInput&) {}},
                      DegenerateCase{"LoopNaN", kNaN, [](BlockInput&) {}},
                      DegenerateCase{"LoopInfinite", kInf, [](BlockInput&) {}},
                      DegenerateCase{"SampleRateZero", 16.0, [](BlockInput& in) { in.sampleRate = 0.0; }},
                      DegenerateCase{"SampleRateNaN", 16.0, [](BlockInput& in) { in.sampleRate = kNaN; }},
                      DegenerateCase{"SampleRateTiny", 16.0, [](BlockInput& in) { in.sampleRate = 1e-320; }},
                      DegenerateCase{"PositionNaN", 16.0, [](BlockInput& in) { in.projectTimeMusic = kNaN; }},
                      DegenerateCase{"PositionInfinite", 16.0,
                                     [](BlockInput& in) { in.projectTimeMusic = -kInf; }}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(SchedulerTest, TempoNeverKnownSchedulesNothing)
{
    scheduler.intake(noteOn(0.0, 60));
    host.validFlags = BlockInput::kTempoValid | BlockInput::kProjectTimeMusicValid;
    EXPECT_TRUE(runUntil(2.0).empty());
    EXPECT_TRUE(std::isfinite(scheduler.loopPosition()));
}

TEST_F(SchedulerTest, BypassSilencesTheCompanionButKeepsTrackAndReporting)
{
    scheduler.setLoopLength(16.0);
    for (int k = 0; k < 16; ++k)
    {
        scheduler.intake(noteOn(k, 60 + k));
        scheduler.intake(noteOff(k + 0.5, 60 + k));
    }
    EXPECT_EQ(runUntil(0.25), (std::vector<Out>{{On, 60, 0}}));

    host.bypass = true;
    EXPECT_EQ(run(750), (std::vector<Out>{{Off, 60, 0}})); // turning bypass on stops the notes
    EXPECT_TRUE(sounding().empty());
    scheduler.requestTransport();
    BlockInput chord = host.block(750);
    chord.state |= BlockInput::kChordValid;
    chord.chordRootNote = 2;
    EXPECT_TRUE(scheduler.processBlock(chord, &reporter).empty());
    EXPECT_TRUE(runUntil(2.25).empty());
    EXPECT_EQ(reporter.count("transportReply"), 1u);
    EXPECT_EQ(reporter.count("chord"), 1u);

    // Resumes in place: 62 started during the bypass stays silent, its note off still goes out.
    host.bypass = false;
    EXPECT_TRUE(run(750).empty());
    EXPECT_EQ(runUntil(3.03125), (std::vector<Out>{{Off, 62, 0}, {On, 63, 0}}));
}

TEST_F(SchedulerTest, BypassDropsImmediateEventsButLetsNoteOffsThrough)
{
    host.playing = false;
    scheduler.intake(noteOn(-1.0, 60));
    scheduler.intake(controlChange(-1.0, 1, 2));
    scheduler.intake(noteOff(-1.0, 59));
    host.bypass = true;
    EXPECT_EQ(run(64), (std::vector<Out>{{Off, 59, 0}})); // queued before: only the note off survives

    scheduler.intake(noteOn(-1.0, 61));
    scheduler.intake(noteOff(-1.0, 60));
    EXPECT_EQ(run(64), (std::vector<Out>{{Off, 60, 0}}));

    host.bypass = false;
    EXPECT_TRUE(run(64).empty());
    scheduler.intake(noteOn(-1.0, 62));
    EXPECT_EQ(run(64), (std::vector<Out>{{On, 62, 0}}));
}

TEST_F(SchedulerTest, FullCapacitiesDropAndCountInsteadOfGrowing)
{
    Scheduler small(SchedulerLimits{4, 2}, &fakeClock);
    for (int i = 0; i < 3; ++i)
        small.intake(noteOn(1.0, 60 + i));
    for (int i = 0; i < 5; ++i)
        small.intake(controlChange(1.0, i, i));
    host.position = 1.0;
    const std::vector<Out> out = compact(small.processBlock(host.block(750), &reporter));
    EXPECT_EQ(out, (std::vector<Out>{{On, 60, 0}, {On, 61, 0}, {CC, 0, 0}, {CC, 1, 0}}));
    EXPECT_EQ(small.droppedEvents(), 4u);

    // The stop of every sounding note always fits.
    host.playing = false;
    EXPECT_EQ(compact(small.processBlock(host.block(750), &reporter)),
              (std::vector<Out>{{Off, 60, 0}, {Off, 61, 0}}));

    for (int i = 0; i < 6; ++i)
        small.intake(noteOn(-1.0, 70 + i));
    EXPECT_EQ(small.processBlock(host.block(64), &reporter).size(), 4u);
    EXPECT_EQ(small.droppedEvents(), 6u);
}

} // namespace
} // namespace Tandrel::Testing

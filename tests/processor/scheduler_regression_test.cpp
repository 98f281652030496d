// Reproductions of lost and sprayed notes, as users met them: a companion loop of 4 beats at
// 120 BPM with a note on every beat, played through blocks of many sizes with the song
// position given the two ways hosts give it, through host cycles and through a locate.
// At 120 BPM and 48000 Hz a beat lasts exactly 24000 samples.

#include "scheduler_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tandrel::Testing
{
namespace
{

constexpr double kRate = 48000.0;
constexpr double kTempo = 120.0;
constexpr int64_t kSamplesPerBeat = 24000;

enum class Position
{
    SampleCounter, // the song position computed from the host's sample counter
    AddedUp,       // the song position added up block by block
};

// A playing host: blocks of one size, optionally a cycle [cycleStart, cycleEnd) in beats that
// the host loops itself (the block before the cycle end is cut there, the next one starts at
// the cycle start, and the sample counter jumps back with the position).
struct CyclingHost
{
    Position source = Position::SampleCounter;
    int32_t blockSize = 512;
    double cycleStart = 0.0;
    double cycleEnd = 0.0; // 0: no cycle
    int64_t samples = 0;
    double addedUp = 0.0;

    // The next block, at most `most` samples long.
    BlockInput next(int64_t most)
    {
        int32_t n = static_cast<int32_t>(std::min<int64_t>(blockSize, most));
        const int64_t endSample = static_cast<int64_t>(cycleEnd) * kSamplesPerBeat;
        if (cycleEnd > 0.0 && samples + n > endSample)
            n = static_cast<int32_t>(endSample - samples);
        BlockInput in;
        in.hasContext = true;
        in.state = BlockInput::kTransportValid | BlockInput::kPlaying;
        in.sampleRate = kRate;
        in.tempo = kTempo;
        in.projectTimeSamples = samples;
        in.projectTimeMusic = source == Position::SampleCounter
                                  ? static_cast<double>(samples) * kTempo / 60.0 / kRate
                                  : addedUp;
        in.barPositionMusic = std::floor(in.projectTimeMusic / 4.0) * 4.0;
        in.numSamples = n;
        in.hasOutputList = true;

        samples += n;
        addedUp += n * kTempo / 60.0 / kRate;
        if (cycleEnd > 0.0 && samples == endSample)
        {
            samples = static_cast<int64_t>(cycleStart) * kSamplesPerBeat;
            addedUp = cycleStart;
        }
        return in;
    }
};

// Note on and note off for every beat of a 4-beat loop: pitch 60 + beat, half a beat long.
void fourBeatLoop(Scheduler& scheduler)
{
    scheduler.setLoopLength(4.0);
    for (int beat = 0; beat < 4; ++beat)
    {
        scheduler.intake(noteOn(beat, 60 + beat));
        scheduler.intake(noteOff(beat + 0.5, 60 + beat, 64));
    }
}

struct Played
{
    int64_t sample; // where the host's song position was, in samples from position 0
    OutputEvent event;
};

// Runs blocks until the host has played `samples` samples (the last block cut short); returns every event
// with the song position (in samples) at which it came.
std::vector<Played> play(Scheduler& scheduler, CyclingHost& host, int64_t samples)
{
    std::vector<Played> played;
    for (int64_t done = 0; done < samples;)
    {
        const BlockInput in = host.next(samples - done);
        const int64_t start = std::llround(in.projectTimeMusic * kSamplesPerBeat);
        for (const OutputEvent& e : scheduler.processBlock(in, nullptr))
            played.push_back({start + e.sampleOffset, e});
        done += in.numSamples;
    }
    return played;
}

// Checks that every pitch 60..63 started exactly `passes` times, each within one sample of
// its beat in some pass, and that no note was cut to nothing.
void expectEveryNoteEveryPass(const std::vector<Played>& played, int passes, const std::string& what)
{
    std::map<int, int> starts;
    std::map<int, int64_t> startedAt;
    for (const Played& p : played)
    {
        const int pitch = p.event.pitch;
        if (p.event.kind == OutputEvent::NoteOn)
        {
            ++starts[pitch];
            const int64_t beat = (pitch - 60) * kSamplesPerBeat;
            const int64_t inLoop =
                ((p.sample - beat) % (4 * kSamplesPerBeat) + 4 * kSamplesPerBeat) % (4 * kSamplesPerBeat);
            EXPECT_TRUE(inLoop <= 1 || inLoop >= 4 * kSamplesPerBeat - 1)
                << what << ": pitch " << pitch << " at sample " << p.sample;
            startedAt[pitch] = p.sample;
        }
        else if (p.event.kind == OutputEvent::NoteOff && startedAt.count(pitch))
        {
            EXPECT_GE(p.sample - startedAt[pitch], kSamplesPerBeat / 2 - 1)
                << what << ": pitch " << pitch << " cut at sample " << p.sample;
            startedAt.erase(pitch);
        }
    }
    for (int pitch = 60; pitch < 64; ++pitch)
        EXPECT_EQ(starts[pitch], passes) << what << ": pitch " << pitch;
}

struct PassCase
{
    const char* name;
    Position source;
    int32_t blockSize;
    int passes;
};

class EveryPass : public ::testing::TestWithParam<PassCase>
{
};

// Before, the downbeat was lost once the position added up block by block fell a rounding
// step short of the loop end (64 samples: passes 9 to 20), and on up to 76 of 121 passes
// with the position from the sample counter.
TEST_P(EveryPass, EveryNotePlaysOnEveryPass)
{
    const PassCase& c = GetParam();
    Scheduler scheduler;
    fourBeatLoop(scheduler);
    CyclingHost host;
    host.source = c.source;
    host.blockSize = c.blockSize;
    const std::vector<Played> played = play(scheduler, host, c.passes * 4 * kSamplesPerBeat);
    expectEveryNoteEveryPass(played, c.passes, c.name);
}

INSTANTIATE_TEST_SUITE_P(Loops, EveryPass,
                         ::testing::Values(PassCase{"AddedUp64", Position::AddedUp, 64, 20},
                                           PassCase{"AddedUp512", Position::AddedUp, 512, 121},
                                           PassCase{"AddedUp441", Position::AddedUp, 441, 121},
                                           PassCase{"SampleCounter32", Position::SampleCounter, 32, 121},
                                           PassCase{"SampleCounter64", Position::SampleCounter, 64, 121},
                                           PassCase{"SampleCounter512", Position::SampleCounter, 512, 121},
                                           PassCase{"SampleCounter1024", Position::SampleCounter, 1024, 120},
                                           PassCase{"SampleCounter4096", Position::SampleCounter, 4096, 121}),
                         [](const auto& test) { return std::string(test.param.name); });

// The same loop in 16 beats, where the sample counter lost the downbeat on 5 of 120 passes.
TEST(EveryPass, SixteenBeatLoopAt1024Samples)
{
    Scheduler scheduler;
    scheduler.setLoopLength(16.0);
    scheduler.intake(noteOn(0.0, 60));
    scheduler.intake(noteOff(0.5, 60, 64));
    CyclingHost host;
    host.blockSize = 1024;
    int downbeats = 0;
    for (const Played& p : play(scheduler, host, 120 * 16 * kSamplesPerBeat))
        if (p.event.kind == OutputEvent::NoteOn)
        {
            ++downbeats;
            EXPECT_LE(std::abs(p.sample - (downbeats - 1) * 16 * kSamplesPerBeat), 1);
        }
    EXPECT_EQ(downbeats, 120);
}

struct CycleCase
{
    const char* name;
    int32_t blockSize;
    double cycleStart;
    double cycleEnd;
    int cycles;
    Position source;
};

class HostCycle : public ::testing::TestWithParam<CycleCase>
{
};

// The host loops a section itself: the block that starts the cycle again plays the notes at
// its start (before, a 2-bar cycle played the downbeat 11 times in 24 loop starts and never
// at a cycle start; a 1-bar cycle from bar 3 never).
TEST_P(HostCycle, EveryLoopStartPlaysItsDownbeat)
{
    const CycleCase& c = GetParam();
    Scheduler scheduler;
    fourBeatLoop(scheduler);
    CyclingHost host;
    host.source = c.source;
    host.blockSize = c.blockSize;
    host.cycleStart = c.cycleStart;
    host.cycleEnd = c.cycleEnd;
    host.samples = static_cast<int64_t>(c.cycleStart) * kSamplesPerBeat;
    host.addedUp = c.cycleStart;
    const int64_t cycleSamples = static_cast<int64_t>(c.cycleEnd - c.cycleStart) * kSamplesPerBeat;
    const std::vector<Played> played = play(scheduler, host, c.cycles * cycleSamples);
    const int passesPerCycle = static_cast<int>((c.cycleEnd - c.cycleStart) / 4.0);
    expectEveryNoteEveryPass(played, c.cycles * passesPerCycle, c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, HostCycle,
    ::testing::Values(CycleCase{"TwoBarsAt512", 512, 0.0, 8.0, 12, Position::SampleCounter},
                      CycleCase{"OneBarFromBar3At256", 256, 8.0, 12.0, 12, Position::SampleCounter},
                      CycleCase{"OneBarFromBar3At441AddedUp", 441, 8.0, 12.0, 12, Position::AddedUp},
                      CycleCase{"FourBarsFromBar2At64", 64, 4.0, 20.0, 6, Position::SampleCounter}),
    [](const auto& test) { return std::string(test.param.name); });

// One DAW loops a 2-bar section itself (beats 16 to 24 at 97.5 BPM and 44.1 kHz) with its
// cycle's end 0.31 samples after beat 24, cuts its 256-sample engine blocks there (the rest of
// the block starts the cycle again) and reports its song position rounded to 1/1920 quarter
// note. Before, in every other cycle the downbeat of the next pass also played at the cycle's
// last sample, as a note of zero length: the block's rounded position put beat 24 (a sample
// away at most) inside it. Beat 24 rounds to the sample after the cycle's end: it belongs to
// no block of this cycle, and the cycle start plays the downbeat once.
TEST(HostCycle, TickRoundedPositionAndACycleEndJustAfterTheBeat)
{
    constexpr double kRate97 = 44100.0;
    constexpr double kTempo97 = 97.5;
    constexpr double kPerBeat = kRate97 * 60.0 / kTempo97; // 27138.46... samples
    constexpr int64_t kCycleStart = 434215;                // the sample nearest beat 16
    constexpr int64_t kCycleLength = 217108;               // 8 beats and 0.31 samples
    constexpr int kCycles = 8;
    Scheduler scheduler;
    scheduler.setLoopLength(4.0);
    for (int beat = 0; beat < 4; ++beat)
    {
        scheduler.intake(noteOn(beat, 60 + beat));
        scheduler.intake(noteOff(beat + 0.5, 60 + beat, 64));
    }

    struct Note
    {
        int pitch;
        int64_t on; // samples since the first cycle's start
        int64_t off = -1;
    };
    std::vector<Note> notes;
    int64_t samples = kCycleStart;
    int64_t played = 0;
    int32_t engineLeft = 256; // samples left in the current engine block
    while (played < kCycles * kCycleLength)
    {
        const int32_t n =
            static_cast<int32_t>(std::min<int64_t>(engineLeft, kCycleStart + kCycleLength - samples));
        BlockInput in;
        in.hasContext = true;
        in.state = BlockInput::kTransportValid | BlockInput::kPlaying;
        in.sampleRate = kRate97;
        in.tempo = kTempo97;
        in.projectTimeSamples = samples;
        in.projectTimeMusic =
            std::round((16.0 + static_cast<double>(samples - kCycleStart) / kPerBeat) * 1920.0) / 1920.0;
        in.barPositionMusic = std::floor(in.projectTimeMusic / 4.0) * 4.0;
        in.numSamples = n;
        in.hasOutputList = true;
        for (const OutputEvent& e : scheduler.processBlock(in, nullptr))
        {
            if (e.kind == OutputEvent::NoteOn)
                notes.push_back({e.pitch, played + e.sampleOffset});
            else
                for (Note& note : notes)
                    if (note.pitch == e.pitch && note.off < 0)
                        note.off = played + e.sampleOffset;
        }
        played += n;
        samples += n;
        engineLeft = engineLeft == n ? 256 : engineLeft - n;
        if (samples == kCycleStart + kCycleLength)
            samples = kCycleStart;
    }

    // Every beat once per pass, two passes a cycle, within a sample of its place (the start
    // of the cycle is beat 16), each note half a beat long.
    ASSERT_EQ(notes.size(), static_cast<std::size_t>(kCycles * 8));
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        const int64_t cycle = static_cast<int64_t>(i) / 8;
        const int beat = static_cast<int>(i % 8);
        const double exact = static_cast<double>(cycle * kCycleLength) + beat * kPerBeat;
        EXPECT_EQ(notes[i].pitch, 60 + beat % 4) << "note " << i;
        EXPECT_LE(std::abs(static_cast<double>(notes[i].on) - exact), 1.0)
            << "note " << i << " at " << notes[i].on;
        EXPECT_LE(std::abs(static_cast<double>(notes[i].off - notes[i].on) - kPerBeat / 2.0), 1.0)
            << "note " << i << " from " << notes[i].on << " to " << notes[i].off;
    }
}

// Before, a locate past notes emitted all of them at offset 0 of the new block: four events,
// two notes of zero length. Now the block plays its own window only.
TEST(Locate, ForwardJumpSpraysNothing)
{
    Scheduler scheduler;
    scheduler.setLoopLength(16.0);
    scheduler.intake(noteOn(2.0, 60));
    scheduler.intake(noteOff(2.5, 60));
    scheduler.intake(noteOn(2.25, 61));
    scheduler.intake(noteOff(2.75, 61));
    scheduler.intake(noteOn(3.0, 62));
    Host host;
    host.position = 1.0;
    RecordingReporter reporter;
    EXPECT_TRUE(scheduler.processBlock(host.block(512), &reporter).empty());
    host.jumpTo(2.9);
    EXPECT_TRUE(scheduler.processBlock(host.block(512), &reporter).empty());
    EXPECT_EQ(reporter.count("jump"), 1u);
    // Then on from there: 3.0 lies 0.1 beat (2400 samples) after the jump.
    std::vector<Out> later;
    for (int i = 0; i < 5; ++i)
        for (const Out& o : compact(scheduler.processBlock(host.block(512), &reporter)))
            later.push_back(o);
    EXPECT_EQ(later, (std::vector<Out>{{OutputEvent::NoteOn, 62, 2400 - 4 * 512}}));
}

} // namespace
} // namespace Tandrel::Testing

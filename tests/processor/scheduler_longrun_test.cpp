// Hours of simulated playback per configuration, checked against the integer model of
// exact_model.h: every event plays exactly once per pass within one sample of its exact
// place, every loop start and every stop ends the sounding notes there, and no note gets a
// zero length unless its exact start and end fall on the same sample.
//
// A configuration is a block size (or blocks of varying size), a tempo (or a ramp), a loop
// length, the way the host gives its song position (from its sample counter, or added up
// block by block) and what the host does besides playing on: nothing, a cycle it loops
// itself, jumps with stops and starts, or all of these in turn. Sanitizer builds run a few
// minutes of each instead of an hour.

#include "scheduler_fixture.h"

#include "../support/exact_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Tandrel::Testing
{
namespace
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kSeconds = 120;
#else
constexpr int64_t kSeconds = 3600;
#endif

constexpr int32_t kVarying = 0; // block size: varying
constexpr int64_t kRamp = 0;    // tempo: a ramp from 60 to 240 BPM and back

enum class Source
{
    SampleCounter,
    AddedUp,
    // From the sample counter, rounded to ticks of 1/1920 quarter note (as one DAW reports
    // it), with a cycle's end rounded up to a whole sample: the cycle's last block then holds
    // the loop end a fraction of a sample before its end.
    Ticks,
};

enum class Behaviour
{
    Continuous,
    Cycle,
    JumpsAndStops,
    Everything,
};

struct Config
{
    int32_t blockSize;
    int64_t tempo100; // hundredths of BPM
    int64_t loop960;  // loop length in 1/960 quarter notes
    Source source;
    Behaviour behaviour;
    int64_t sampleRate;
    int index;
};

std::string name(const Config& c)
{
    std::ostringstream s;
    s << "Block" << (c.blockSize == kVarying ? std::string("Varying") : std::to_string(c.blockSize))
      << "Tempo" << (c.tempo100 == kRamp ? std::string("Ramp") : std::to_string(c.tempo100)) << "Loop"
      << c.loop960
      << (c.source == Source::SampleCounter ? "Counter"
          : c.source == Source::AddedUp     ? "AddedUp"
                                            : "Ticks");
    const char* behaviours[] = {"Continuous", "Cycle", "JumpsStops", "Everything"};
    s << behaviours[static_cast<int>(c.behaviour)] << c.sampleRate;
    return s.str();
}

std::vector<Config> table()
{
    const int32_t blocks[] = {32, 64, 441, 512, 1024, 4096, kVarying};
    const int64_t tempos[] = {6000, 9730, 12000, 13333, 24000, kRamp};
    const int64_t loops[] = {480, 960, 3168, 3840, 6720, 15360, 61440}; // 0.5 1 3.3 4 7 16 64
    std::vector<Config> configs;
    int index = 0;
    for (int32_t block : blocks)
        for (int64_t tempo : tempos)
            for (Source source : {Source::SampleCounter, Source::AddedUp})
            {
                Config c;
                c.blockSize = block;
                c.tempo100 = tempo;
                c.loop960 = loops[index % 7];
                c.source = source;
                c.behaviour = static_cast<Behaviour>((index / 2 + index) % 4);
                c.sampleRate = index % 3 == 2 ? 44100 : 48000;
                c.index = index++;
                configs.push_back(c);
            }
    // A host that rounds its song position to ticks: in continuous playback and in cycles
    // (that start on a tick); after a stop it resumes from a rounded position, and offsets are
    // then exact only to a tick.
    const int32_t tickBlocks[] = {256, 441, kVarying};
    const int64_t tickTempos[] = {9750, 6000, 24000, kRamp};
    for (int32_t block : tickBlocks)
        for (int64_t tempo : tickTempos)
            for (Behaviour behaviour : {Behaviour::Continuous, Behaviour::Cycle})
            {
                Config c;
                c.blockSize = block;
                c.tempo100 = tempo;
                c.loop960 = behaviour == Behaviour::Cycle ? 3840 : loops[index % 7];
                c.source = Source::Ticks;
                c.behaviour = behaviour;
                c.sampleRate = index % 2 == 0 ? 44100 : 48000;
                c.index = index++;
                configs.push_back(c);
            }
    return configs;
}

// The host: its true position (ticks of the model), its sample counter and the song position
// it reports, moved on block by block as the configuration says.
class SimulatedHost
{
public:
    SimulatedHost(const Config& config, std::mt19937& random)
        : c(config), rng(random), ticksPerQuarter(6000 * config.sampleRate)
    {
        tempo100 = c.tempo100 == kRamp ? 6000 : c.tempo100;
        // A cycle of several lengths and offsets (in 1/960 quarter notes, from the index).
        const int64_t lengths[] = {3840, 7680, 2880, 4320, 15360, 1920};
        const int64_t offsets[] = {0, 7680, 2160, 960, 3840};
        cycleStart = offsets[c.index % 5] * ticksPerQuarter / 960;
        cycleLength = lengths[c.index % 6] * ticksPerQuarter / 960;
        if (c.behaviour == Behaviour::Cycle)
            enterCycle();
    }

    struct Block
    {
        BlockInput input;
        bool playing;
        bool jumped;   // the host moved elsewhere since the previous block
        int64_t start; // ticks
        int64_t ticksPerSample;
    };

    Block next()
    {
        if (c.tempo100 == kRamp)
        {
            // Up from 60 to 240 BPM and back down every 20 minutes of played samples.
            const int64_t period = 1200 * c.sampleRate;
            const int64_t phase = played % period;
            const int64_t half = period / 2;
            tempo100 = 6000 + 18000 * (phase < half ? phase : period - phase) / half;
        }
        behave();

        int32_t n = c.blockSize;
        if (n == kVarying)
        {
            const int pick = std::uniform_int_distribution<int>(0, 9)(rng);
            n = pick == 0   ? std::uniform_int_distribution<int32_t>(1, 15)(rng)
                : pick <= 2 ? std::uniform_int_distribution<int32_t>(1024, 4096)(rng)
                            : std::uniform_int_distribution<int32_t>(16, 1024)(rng);
        }
        // The host cuts the block at its cycle's end.
        if (cycling && playing)
            n = static_cast<int32_t>(std::min<int64_t>(n, cycleEndSample - samples));

        Block b;
        b.playing = playing;
        b.jumped = std::exchange(located, false);
        b.start = ticks;
        b.ticksPerSample = tempo100;
        BlockInput& in = b.input;
        in.hasContext = true;
        in.state = BlockInput::kTransportValid | (playing ? BlockInput::kPlaying : 0u);
        in.sampleRate = static_cast<double>(c.sampleRate);
        in.tempo = static_cast<double>(tempo100) / 100.0;
        in.projectTimeMusic = position;
        in.barPositionMusic = 0.0;
        in.projectTimeSamples = samples;
        in.numSamples = n;
        in.hasOutputList = true;

        if (playing)
        {
            ticks += n * tempo100;
            samples += n;
            played += n;
            if (c.source == Source::AddedUp)
                position += n * in.tempo / 60.0 / in.sampleRate;
            else
                position = exactPosition();
            if (cycling && samples == cycleEndSample)
                locate(cycleStart, cycleStartSample);
        }
        return b;
    }

    int64_t playedSamples() const { return played; }

private:
    double exactPosition() const
    {
        // Exact in doubles up to 2^53 ticks (hundreds of hours): the nearest double of the
        // true position, as a host computing it from its sample counter reports it.
        if (c.source == Source::Ticks)
            return std::round(static_cast<double>(ticks) * 1920.0 / static_cast<double>(ticksPerQuarter)) /
                   1920.0;
        return static_cast<double>(ticks) / static_cast<double>(ticksPerQuarter);
    }

    void locate(int64_t toTicks, int64_t toSample)
    {
        ticks = toTicks;
        samples = toSample;
        located = true;
        position = exactPosition();
    }

    void enterCycle()
    {
        cycling = true;
        // Any sample number will do; not the one continuous playback would reach.
        cycleStartSample = samples + 1'000'003;
        cycleEndSample = cycleStartSample + cycleLength / tempo100;
        if (c.source == Source::Ticks && cycleLength % tempo100 != 0)
            ++cycleEndSample;
        if (cycleEndSample == cycleStartSample)
            ++cycleEndSample;
        locate(cycleStart, cycleStartSample);
    }

    void behave()
    {
        if (c.behaviour == Behaviour::Continuous || c.behaviour == Behaviour::Cycle)
            return;
        std::uniform_int_distribution<int> dice(0, 99'999);
        const int roll = dice(rng);
        if (stoppedFor > 0)
        {
            if (--stoppedFor == 0)
                playing = true;
            else if (roll < 1000) // a locate while stopped
                locate(randomPosition(), samples + 7919);
            return;
        }
        if (roll < 40)
        {
            // A stop of 1 to 200 blocks.
            playing = false;
            stoppedFor = std::uniform_int_distribution<int>(1, 200)(rng);
        }
        else if (roll < 100)
        {
            cycling = false;
            locate(randomPosition(), samples + std::uniform_int_distribution<int64_t>(1, 1'000'000)(rng));
        }
        else if (c.behaviour == Behaviour::Everything && roll < 130)
        {
            if (cycling)
                cycling = false;
            else
                enterCycle();
        }
        // A cycle whose length no longer fits the ramped tempo is left as it is: the host
        // keeps its samples.
    }

    int64_t randomPosition()
    {
        return std::uniform_int_distribution<int64_t>(0, 512 * 960)(rng) * ticksPerQuarter / 960;
    }

    const Config c;
    std::mt19937& rng;
    const int64_t ticksPerQuarter;
    int64_t tempo100 = 0;
    int64_t ticks = 0;
    int64_t samples = 0;
    int64_t played = 0;
    double position = 0.0;
    bool playing = true;
    bool located = false;
    int stoppedFor = 0;
    bool cycling = false;
    int64_t cycleStart = 0;
    int64_t cycleLength = 0;
    int64_t cycleStartSample = 0;
    int64_t cycleEndSample = 0;
};

// Note pairs with their own pitches (the note off anywhere in the loop, also before its note
// on, which a loop start then cuts), and control changes; one note on the loop start and one
// event on the loop's last grid step.
std::vector<ExactEvent> loopEvents(const Config& c, std::mt19937& rng)
{
    const int64_t ticksPerStep = 6000 * c.sampleRate / 960;
    const int pairs = c.loop960 <= 960 ? 6 : c.loop960 <= 15360 ? 20 : 40;
    std::uniform_int_distribution<int64_t> step(0, c.loop960 - 1);
    std::vector<ExactEvent> events;
    for (int i = 0; i < pairs; ++i)
    {
        int64_t on = step(rng);
        int64_t off = step(rng);
        if (i == 0)
            on = 0;
        if (i == 1)
            off = c.loop960 - 1;
        if (off == on)
            off = (on + 1) % c.loop960;
        events.push_back({on * ticksPerStep, ExactEvent::NoteOn, 40 + i});
        events.push_back({off * ticksPerStep, ExactEvent::NoteOff, 40 + i});
    }
    for (int i = 0; i < 3; ++i)
        events.push_back({step(rng) * ticksPerStep, ExactEvent::ControlChange, 1 + i});
    std::shuffle(events.begin(), events.end(), rng);
    return events;
}

using Streams = std::map<std::tuple<int, int32_t, bool>, std::vector<int64_t>>;

Streams byKind(const std::vector<Emitted>& all)
{
    Streams streams;
    for (const Emitted& e : all)
        streams[{e.kind, e.key, e.stop}].push_back(e.sample);
    return streams;
}

// Each note's length in samples, per pitch in order: from its note on to the next note off
// of its pitch (the companion's or a stop), in emission order.
std::map<int32_t, std::vector<int64_t>> noteLengths(const std::vector<Emitted>& all)
{
    std::map<int32_t, std::vector<int64_t>> lengths;
    std::map<int32_t, int64_t> open;
    for (const Emitted& e : all)
    {
        if (e.kind == ExactEvent::NoteOn)
        {
            if (!open.count(e.key))
                open[e.key] = e.sample;
        }
        else if (e.kind == ExactEvent::NoteOff)
        {
            const auto it = open.find(e.key);
            if (it != open.end())
            {
                lengths[e.key].push_back(e.sample - it->second);
                open.erase(it);
            }
        }
    }
    return lengths;
}

class LongRun : public ::testing::TestWithParam<Config>
{
};

TEST_P(LongRun, EveryEventOncePerPassAtItsSample)
{
    const Config& c = GetParam();
    std::mt19937 rng(static_cast<uint32_t>(1000 + c.index));
    const int64_t ticksPerStep = 6000 * c.sampleRate / 960;
    const std::vector<ExactEvent> events = loopEvents(c, rng);

    // Room for every note the run may leave sounding.
    Scheduler scheduler{SchedulerLimits{4096, 4096}};
    scheduler.setLoopLength(static_cast<double>(c.loop960) / 960.0);
    for (const ExactEvent& e : events)
    {
        const double time = static_cast<double>(e.ticks / ticksPerStep) / 960.0;
        scheduler.intake(e.kind == ExactEvent::NoteOn    ? noteOn(time, e.key)
                         : e.kind == ExactEvent::NoteOff ? noteOff(time, e.key, 64)
                                                         : controlChange(time, e.key, 64));
    }
    ExactModel model(c.loop960 * ticksPerStep, events);
    SimulatedHost host(c, rng);

    std::vector<Emitted> got;
    std::vector<Emitted> want;
    int64_t timeline = 0;
    int64_t blocks = 0;
    while (host.playedSamples() < kSeconds * c.sampleRate)
    {
        const SimulatedHost::Block b = host.next();
        for (const OutputEvent& e : scheduler.processBlock(b.input, nullptr))
        {
            const int32_t key = e.kind == OutputEvent::ControlChange ? e.controller : e.pitch;
            got.push_back({timeline + e.sampleOffset, e.kind, key,
                           e.kind == OutputEvent::NoteOff && e.velocity == 0.0f});
        }
        model.block(b.playing, b.jumped, b.start, b.ticksPerSample, b.input.numSamples, timeline, want);
        timeline += b.input.numSamples;
        ++blocks;
    }
    ASSERT_EQ(scheduler.droppedEvents(), 0u);
    ASSERT_FALSE(want.empty()) << blocks << " blocks";

    // The run ends somewhere: compare up to a sample that has no exact event within one
    // sample of it, so that no event that moved by one sample is counted on one side only.
    int64_t cut = timeline - 2;
    const auto near = [&](int64_t sample)
    {
        return std::any_of(want.begin(), want.end(),
                           [&](const Emitted& e) { return std::abs(e.sample - sample) <= 1; });
    };
    while (near(cut))
        --cut;
    const auto before = [cut](const Emitted& e) { return e.sample >= cut; };
    got.erase(std::remove_if(got.begin(), got.end(), before), got.end());
    want.erase(std::remove_if(want.begin(), want.end(), before), want.end());

    // Every kind of event of every key: the same number, each within one sample.
    const Streams gotStreams = byKind(got);
    const Streams wantStreams = byKind(want);
    for (const auto& [key, wanted] : wantStreams)
    {
        const auto found = gotStreams.find(key);
        ASSERT_NE(found, gotStreams.end()) << "kind " << std::get<0>(key) << " key " << std::get<1>(key);
        const std::vector<int64_t>& emitted = found->second;
        for (std::size_t i = 0; i < std::min(emitted.size(), wanted.size()); ++i)
            ASSERT_LE(std::abs(emitted[i] - wanted[i]), 1)
                << "kind " << std::get<0>(key) << " key " << std::get<1>(key) << " stop " << std::get<2>(key)
                << " #" << i << " of " << wanted.size() << ": at " << emitted[i] << ", exactly " << wanted[i];
        ASSERT_EQ(emitted.size(), wanted.size())
            << "kind " << std::get<0>(key) << " key " << std::get<1>(key) << " stop " << std::get<2>(key)
            << " last at " << emitted.back() << ", exactly " << wanted.back() << ", played up to "
            << timeline;
    }
    EXPECT_EQ(gotStreams.size(), wantStreams.size());

    // No note shorter than a sample unless it truly is.
    const auto gotLengths = noteLengths(got);
    const auto wantLengths = noteLengths(want);
    for (const auto& [pitch, wanted] : wantLengths)
    {
        const std::vector<int64_t>& emitted = gotLengths.at(pitch);
        ASSERT_EQ(emitted.size(), wanted.size()) << "pitch " << pitch;
        for (std::size_t i = 0; i < wanted.size(); ++i)
        {
            if (wanted[i] >= 2)
            {
                ASSERT_GE(emitted[i], 1)
                    << "pitch " << pitch << " note #" << i << " should last " << wanted[i];
            }
            ASSERT_LE(std::abs(emitted[i] - wanted[i]), 2) << "pitch " << pitch << " note #" << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LongRun, ::testing::ValuesIn(table()),
                         [](const auto& test) { return name(test.param); });

} // namespace
} // namespace Tandrel::Testing

// Random playback checked two ways: against a plain restatement of the scheduling rules
// (jumps, tempo and loop changes, stops, notes-off requests), and, for continuous playback,
// against the exact sample at which the playhead passes each event.

#include "scheduler_fixture.h"

#include "../support/playback_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <utility>

namespace Tandrel::Testing
{
namespace
{

// The plain rules of the shared model, fed with what the scheduler is fed.
class Model : public PlaybackModel
{
public:
    void add(const Event& e)
    {
        store.push_back({static_cast<ModelEvent::Kind>(e.kind), e.time,
                         e.kind == Event::ControlChange ? e.controller : e.pitch});
    }

    std::vector<Out> block(const BlockInput& in)
    {
        ModelBlock b;
        b.playing = (in.state & BlockInput::kPlaying) != 0;
        b.transportValid = (in.state & BlockInput::kTransportValid) == BlockInput::kTransportValid;
        b.tempo = in.tempo;
        b.sampleRate = in.sampleRate;
        b.projectTimeMusic = in.projectTimeMusic;
        b.projectTimeSamples = in.projectTimeSamples;
        b.numSamples = in.numSamples;
        std::vector<Out> out;
        for (const ModelOut& o : PlaybackModel::block(b))
            out.push_back({static_cast<OutputEvent::Kind>(o.kind), o.key, o.offset});
        return out;
    }
};

Event randomEvent(std::mt19937& rng, double span)
{
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<int> pitch(60, 65);
    std::uniform_real_distribution<double> anywhere(0.0, span);
    std::bernoulli_distribution onGrid(0.5);
    double time = anywhere(rng);
    if (onGrid(rng))
        time = std::floor(time * 16.0) / 16.0;
    switch (kind(rng))
    {
    case 0:
        return noteOn(time, pitch(rng));
    case 1:
        return noteOff(time, pitch(rng));
    default:
        return controlChange(time, pitch(rng) - 60, 64);
    }
}

double randomLoop(std::mt19937& rng)
{
    std::uniform_int_distribution<int> choice(0, 9);
    std::uniform_real_distribution<double> length(0.25, 32.0);
    switch (choice(rng))
    {
    case 0:
    case 1:
        return Scheduler::kDefaultLoopLength;
    case 2:
        return 0.0;
    case 3:
        return std::floor(length(rng)) + 1.0;
    default:
        return length(rng);
    }
}

// Whether a block's input is the last one's but for its position, as a host adapter sees it.
bool continuesLast(const BlockInput& in, const BlockInput& last)
{
    return last.hasContext && in.state == last.state && in.bypass == last.bypass &&
           in.numSamples == last.numSamples && in.sampleRate == last.sampleRate && in.tempo == last.tempo &&
           in.timeSigNumerator == last.timeSigNumerator && in.timeSigDenominator == last.timeSigDenominator &&
           in.chordRootNote == last.chordRootNote && in.chordKeyNote == last.chordKeyNote &&
           in.chordMask == last.chordMask;
}

// Random blocks against the plain rules. With steady sizes most blocks keep the last size,
// and a block that continues the last one goes through continueBlock (as the processor
// does), falling back to processBlock: the short path must give the general path's results.
void matchPlainRules(bool steadySizes, uint32_t firstSeed)
{
    constexpr int kSeeds = 40;
    constexpr int kBlocks = 400;
    int continued = 0;
    for (uint32_t seed = firstSeed; seed < firstSeed + kSeeds; ++seed)
    {
        std::mt19937 rng(static_cast<uint32_t>(seed));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_real_distribution<double> tempo(40.0, 240.0);
        std::uniform_int_distribution<int32_t> size(32, 4096);
        const double rates[] = {44100.0, 48000.0, 96000.0};

        // Room for every note the model may leave sounding: it has no capacity limit.
        Scheduler scheduler{SchedulerLimits{4096, 65536}};
        Model model;
        Host host;
        host.sampleRate = rates[seed % 3];
        host.tempo = tempo(rng);
        model.loop = randomLoop(rng);
        if (model.loop != Scheduler::kDefaultLoopLength || unit(rng) < 0.5)
            scheduler.setLoopLength(model.loop);
        const double span = std::min(model.loop > 0 ? model.loop : 16.0, 32.0);
        const int events = std::uniform_int_distribution<int>(0, 48)(rng);
        for (int i = 0; i < events; ++i)
        {
            const Event e = randomEvent(rng, span);
            scheduler.intake(e);
            model.add(e);
        }
        host.position = unit(rng) * 2.0 * span;
        int32_t n = 0;
        BlockInput last;
        // Tempo reports are what lets a block continue (a tempo not yet reported is news).
        RecordingReporter reporter;
        Reporter* const reports = steadySizes ? &reporter : nullptr;

        for (int b = 0; b < kBlocks; ++b)
        {
            const double dice = unit(rng);
            if (dice < 0.04)
                host.jumpTo(unit(rng) * 2.0 * span);
            else if (dice < 0.07)
                host.tempo = unit(rng) < 0.1 ? 0.0 : tempo(rng);
            else if (dice < 0.09)
                host.playing = !host.playing;
            else if (dice < 0.12)
            {
                const Event e = randomEvent(rng, span);
                scheduler.intake(e);
                model.add(e);
            }
            else if (dice < 0.13)
            {
                scheduler.requestNotesOff();
                model.store.clear();
                model.offRequested = true;
            }
            else if (dice < 0.14)
            {
                model.loop = randomLoop(rng);
                scheduler.setLoopLength(model.loop);
            }

            if (!steadySizes || n == 0 || unit(rng) < 0.05)
                n = size(rng);
            const BlockInput in = host.block(n);
            std::vector<Out> got;
            if (steadySizes && continuesLast(in, last) &&
                scheduler.continueBlock(in.projectTimeSamples, in.projectTimeMusic, in.barPositionMusic))
                ++continued;
            else
                got = compact(scheduler.processBlock(in, reports));
            last = in;
            const std::vector<Out> want = model.block(in);
            ASSERT_EQ(got, want) << "seed " << seed << " block " << b << " position " << in.projectTimeMusic
                                 << " size " << n << " loop " << model.loop;
            for (std::size_t i = 0; i < got.size(); ++i)
            {
                ASSERT_GE(got[i].offset, 0);
                ASSERT_LT(got[i].offset, n);
                if (i > 0)
                {
                    ASSERT_LE(got[i - 1].offset, got[i].offset) << "seed " << seed << " block " << b;
                }
            }
        }
    }
    if (steadySizes)
    {
        EXPECT_GT(continued, kSeeds * kBlocks / 4) << "blocks that took the short path";
    }
}

TEST(SchedulerProperty, EveryBlockMatchesThePlainRules)
{
    matchPlainRules(false, 1);
}

TEST(SchedulerProperty, ContinuedBlocksMatchThePlainRules)
{
    matchPlainRules(true, 101);
}

TEST(SchedulerProperty, ContinuousPlaybackHitsTheExactSample)
{
    constexpr int kSeeds = 30;
    for (int seed = 1; seed <= kSeeds; ++seed)
    {
        std::mt19937 rng(static_cast<uint32_t>(1000 + seed));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<int32_t> size(32, 4096);
        const double rates[] = {44100.0, 48000.0, 96000.0};

        Host host;
        host.sampleRate = rates[seed % 3];
        host.tempo = 40.0 + 200.0 * unit(rng);
        const bool looping = seed % 4 != 0;
        const double loop = looping ? 0.5 + 15.5 * unit(rng) : Scheduler::kDefaultLoopLength;
        const double span = looping ? loop : 16.0;
        Scheduler scheduler;
        if (looping)
            scheduler.setLoopLength(loop);

        // One note on per pitch, so every emission names its event.
        std::vector<double> times;
        for (int i = 0; i < 24; ++i)
        {
            double t = unit(rng) * span;
            if (i % 2 == 0)
                t = std::floor(t * 8.0) / 8.0;
            times.push_back(t);
            scheduler.intake(noteOn(t, i));
        }

        const double start = unit(rng) * span;
        host.position = start;
        const double samplesPerBeat = 60.0 * host.sampleRate / host.tempo;
        const int64_t total = static_cast<int64_t>(std::min(3.0 * span, 24.0) * samplesPerBeat);
        std::map<int32_t, std::vector<int64_t>> ons;
        std::vector<std::pair<int64_t, int32_t>> offs;
        while (host.samples < total)
        {
            const int64_t blockStart = host.samples;
            for (const OutputEvent& e : scheduler.processBlock(host.block(size(rng)), nullptr))
            {
                if (e.kind == OutputEvent::NoteOn)
                    ons[e.pitch].push_back(blockStart + e.sampleOffset);
                else
                    offs.emplace_back(blockStart + e.sampleOffset, e.pitch);
            }
        }
        const double end = static_cast<double>(host.samples) - 2.0;
        const auto exactSample = [&](double position) { return (position - start) * samplesPerBeat; };

        // Every pass of every event, at its exact sample (truncation and rounding: within one).
        for (int32_t pitch = 0; pitch < 24; ++pitch)
        {
            std::vector<double> expected;
            const double first = looping ? std::floor(start / loop) * loop : 0.0;
            for (double base = first; exactSample(base) < end; base += looping ? loop : 1e300)
            {
                const double at = base + times[pitch];
                if (at >= start && exactSample(at) < end)
                    expected.push_back(exactSample(at));
                if (!looping)
                    break;
            }
            std::vector<int64_t> got;
            for (int64_t s : ons[pitch])
                if (static_cast<double>(s) < end)
                    got.push_back(s);
            ASSERT_EQ(got.size(), expected.size()) << "seed " << seed << " pitch " << pitch;
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(static_cast<double>(got[i]), expected[i], 1.0 + 1e-4) << "seed " << seed;
        }

        // Each loop end stops exactly the notes its pass started, at the loop end's sample.
        if (!looping)
        {
            EXPECT_TRUE(offs.empty());
            continue;
        }
        for (double boundary = std::floor(start / loop) * loop + loop; exactSample(boundary) < end;
             boundary += loop)
        {
            const double at = exactSample(boundary);
            std::vector<int32_t> stopped;
            for (const auto& [sample, pitch] : offs)
                if (std::abs(static_cast<double>(sample) - at) <= 1.0 + 1e-4)
                    stopped.push_back(pitch);
            std::vector<int32_t> started;
            for (int32_t pitch = 0; pitch < 24; ++pitch)
            {
                const double on = boundary - loop + times[pitch];
                if (on >= start && on < boundary)
                    started.push_back(pitch);
            }
            std::sort(stopped.begin(), stopped.end());
            EXPECT_EQ(stopped, started) << "seed " << seed << " loop end at " << boundary;
        }
    }
}

// The clock of the twin schedulers below: both read the same moment within a block.
int64_t twinNow = 0;
int64_t twinClock()
{
    return twinNow;
}

// A host that drops its context now and then, plays with and without an output list, toggles
// bypass and play, moves its song position but not its sample counter, with play-now events
// and stored events arriving between blocks: a scheduler that takes the short paths where the
// processor does (continueWithoutContext, continueBlock, and processBlock's own quick blocks)
// gives the same events, sounding notes, reports, window and snapshot as one that takes the
// general path for every block, with the same clock readings and timestamps.
TEST(SchedulerProperty, ShortPathsMatchTheGeneralPath)
{
    constexpr int kSeeds = 40;
    constexpr int kBlocks = 600;
    int withoutContext = 0;
    int continued = 0;
    for (uint32_t seed = 1; seed <= kSeeds; ++seed)
    {
        std::mt19937 rng(500 + seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        twinNow = 1'700'000'000'000'000;
        Scheduler general{SchedulerLimits{.quickBlocks = false}, &twinClock};
        Scheduler shortcut{SchedulerLimits{}, &twinClock};
        RecordingReporter generalReports, shortcutReports;
        const auto both = [&](auto&& call)
        {
            call(general);
            call(shortcut);
        };
        both([](Scheduler& s) { s.setLoopLength(8.0); });
        Host host;
        host.playing = seed % 2 == 0;
        const int32_t n = seed % 3 == 0 ? 64 : 256;
        bool context = true;
        BlockInput last;

        for (int b = 0; b < kBlocks; ++b)
        {
            const double dice = unit(rng);
            if (dice < 0.05)
                context = !context;
            else if (dice < 0.07)
                host.playing = !host.playing;
            else if (dice < 0.09)
                host.bypass = !host.bypass;
            else if (dice < 0.11)
                host.outputList = !host.outputList;
            else if (dice < 0.16)
            {
                const int32_t pitch = 60 + static_cast<int32_t>(unit(rng) * 12);
                const Event e = unit(rng) < 0.5 ? noteOn(-1.0, pitch) : noteOff(-1.0, pitch);
                both([&](Scheduler& s) { s.intake(e); });
            }
            else if (dice < 0.17)
            {
                const Event e = noteOn(std::floor(unit(rng) * 32.0) / 4.0, 48);
                both([&](Scheduler& s) { s.intake(e); });
            }
            else if (dice < 0.18)
                both([](Scheduler& s) { s.requestNotesOff(); });
            else if (dice < 0.21)
            {
                // The song position strays while the sample counter runs on: within a host's
                // rounding, just beyond it, back by less than a block, far back, far ahead.
                const double strays[] = {1.0 / 2000.0, -1.0 / 500.0, -0.02, -12.0, 7.5};
                host.position += strays[static_cast<std::size_t>(unit(rng) * 5.0) % 5];
            }

            BlockInput in = host.block(n);
            in.hasContext = context;
            const std::vector<Out> want = compact(general.processBlock(in, &generalReports));
            std::vector<Out> got;
            if (!in.hasContext && shortcut.continueWithoutContext(in.numSamples, in.bypass))
                ++withoutContext;
            else if (in.hasContext && continuesLast(in, last) &&
                     shortcut.continueBlock(in.projectTimeSamples, in.projectTimeMusic, in.barPositionMusic))
                ++continued;
            else
                got = compact(shortcut.processBlock(in, &shortcutReports));
            if (in.hasContext)
                last = in;
            ASSERT_EQ(got, want) << "seed " << seed << " block " << b;
            ASSERT_EQ(shortcut.blockReadingMicros(), general.blockReadingMicros())
                << "seed " << seed << " block " << b;
            ASSERT_TRUE(std::ranges::equal(shortcut.sounding(), general.sounding())) << "seed " << seed;
            // The snapshot holds the host's position, not the one counted from its samples.
            if (in.hasContext)
            {
                ASSERT_EQ(shortcut.transportSnapshot().projectTimeMusic, in.projectTimeMusic)
                    << "seed " << seed << " block " << b;
            }
            ASSERT_EQ(shortcut.transportSnapshot().projectTimeMusic,
                      general.transportSnapshot().projectTimeMusic)
                << "seed " << seed << " block " << b;
            ASSERT_EQ(shortcut.loopPosition(), general.loopPosition()) << "seed " << seed << " block " << b;
            twinNow += static_cast<int64_t>(n * 1e6 / host.sampleRate);
        }
        ASSERT_EQ(shortcutReports.reports.size(), generalReports.reports.size()) << "seed " << seed;
        for (std::size_t i = 0; i < generalReports.reports.size(); ++i)
        {
            const Report& r = shortcutReports.reports[i];
            const Report& w = generalReports.reports[i];
            EXPECT_EQ(r.what, w.what);
            EXPECT_EQ(r.playing, w.playing);
            EXPECT_EQ(r.info.timestamp, w.info.timestamp) << r.what;
            EXPECT_EQ(r.info.projectTimeMusic, w.info.projectTimeMusic) << r.what;
            EXPECT_EQ(r.info.barPositionMusic, w.info.barPositionMusic) << r.what;
            EXPECT_EQ(r.info.tempo, w.info.tempo) << r.what;
        }
        const TransportInfo got = shortcut.transportSnapshot();
        const TransportInfo want = general.transportSnapshot();
        EXPECT_EQ(got.projectTimeMusic, want.projectTimeMusic);
        EXPECT_EQ(got.timestamp, want.timestamp);
    }
    EXPECT_GT(withoutContext, kSeeds * kBlocks / 10) << "blocks without a context on the short path";
    EXPECT_GT(continued, kSeeds * kBlocks / 10) << "continued blocks on the short path";
}

} // namespace
} // namespace Tandrel::Testing

// Random playback through the built plug-in, checked block by block against the plain
// scheduling rules: block sizes from 32 to 4096 samples, sample rates, tempos (0 included),
// loop lengths (the default one and unusable ones included), jumps, stops, blocks with part
// of the transport missing, notes-off requests and events that arrive while the host plays.
// Every emitted event must match in kind, pitch, offset and place in the list; the position
// jump reports must match in number.

#include "plugin_fixture.h"

#include "../support/playback_model.h"

#include <cmath>
#include <limits>
#include <random>

using namespace PluginTest;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Tandrel::Testing::ModelBlock;
using Tandrel::Testing::ModelEvent;
using Tandrel::Testing::ModelOut;
using Tandrel::Testing::PlaybackModel;

namespace
{

constexpr uint32 kTransportFlags = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                                   ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid;

// A host playhead that moves on by each block's length while playing.
struct Host
{
    double sampleRate = 48000.0;
    double tempo = 120.0;
    double position = 0.0; // quarter notes
    int64 samples = 0;
    bool playing = false;

    ProcessContext context(uint32 withoutState) const
    {
        ProcessContext c{};
        c.state = (kTransportFlags | (playing ? uint32{ProcessContext::kPlaying} : 0u)) & ~withoutState;
        c.sampleRate = sampleRate;
        c.tempo = tempo;
        c.timeSigNumerator = 4;
        c.timeSigDenominator = 4;
        c.projectTimeMusic = position;
        c.barPositionMusic = position - std::fmod(position, 4.0);
        c.projectTimeSamples = samples;
        return c;
    }

    void advance(int32 numSamples)
    {
        if (!playing)
            return;
        position += numSamples * tempo / 60.0 / sampleRate;
        samples += numSamples;
    }

    void jumpTo(double quarterNotes)
    {
        if (tempo > 0.0)
            samples += static_cast<int64>((quarterNotes - position) * 60.0 / tempo * sampleRate);
        position = quarterNotes;
    }
};

struct RandomEvent
{
    ModelEvent model;
    std::vector<uint8_t> body;
};

RandomEvent randomEvent(std::mt19937& rng, double span)
{
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<int> key(60, 65);
    std::uniform_real_distribution<double> anywhere(0.0, span);
    double time = anywhere(rng);
    if (std::bernoulli_distribution(0.5)(rng))
        time = std::floor(time * 16.0) / 16.0;
    RandomEvent e;
    switch (kind(rng))
    {
    case 0:
        e.model = {ModelEvent::NoteOn, time, key(rng)};
        e.body = eventBody(time, 0x90, static_cast<uint8_t>(e.model.key), 100);
        break;
    case 1:
        e.model = {ModelEvent::NoteOff, time, key(rng)};
        e.body = eventBody(time, 0x80, static_cast<uint8_t>(e.model.key), 0);
        break;
    default:
        e.model = {ModelEvent::ControlChange, time, key(rng) - 60};
        e.body = eventBody(time, 0xB0, static_cast<uint8_t>(e.model.key), 64);
        break;
    }
    return e;
}

// Mostly short loops, so that a run crosses many loop ends; sometimes the default length
// or an unusable one.
double randomLoop(std::mt19937& rng)
{
    std::uniform_int_distribution<int> choice(0, 19);
    std::uniform_real_distribution<double> length(0.25, 8.0);
    switch (choice(rng))
    {
    case 0:
    case 1:
    case 2:
        return PlaybackModel::kDefaultLoopLength;
    case 3:
        return 0.0;
    case 4:
    case 5:
    case 6:
    case 7:
        return std::floor(length(rng)) + 1.0;
    default:
        return length(rng);
    }
}

// Somewhere in the first two passes; half the time on the events' grid, so that a window
// often starts exactly at an event.
double randomPosition(std::mt19937& rng, double span)
{
    const double position = std::uniform_real_distribution<double>(0.0, 2.0 * span)(rng);
    return std::bernoulli_distribution(0.5)(rng) ? std::floor(position * 16.0) / 16.0 : position;
}

ModelOut toModel(const Out& o)
{
    const ModelEvent::Kind kind = o.type == ON    ? ModelEvent::NoteOn
                                  : o.type == OFF ? ModelEvent::NoteOff
                                                  : ModelEvent::ControlChange;
    return {kind, o.pitch, o.offset};
}

} // namespace

class PlaybackProperty : public CompanionFixture
{
protected:
    // Sends the companion's frames and waits until the plug-in has taken them in; counts the
    // position jump reports that arrived meanwhile.
    void deliver(const std::vector<std::vector<uint8_t>>& bodies)
    {
        for (const auto& body : bodies)
            send(body);
        jumpsReported += ofType(drain(), 12).size();
    }

    size_t jumpsReported = 0;
};

TEST_F(PlaybackProperty, EveryBlockMatchesThePlainRules)
{
    constexpr int kSeeds = 24;
    constexpr int kBlocks = 400;
    const double rates[] = {44100.0, 48000.0, 96000.0};

    // One plug-in for every seed: each seed begins with a Clear and its own loop length, and
    // the model follows the plug-in across seeds (play state, tempo, sounding notes).
    PlaybackModel model;
    Host host;
    int64 lastSamples = 0; // where the next block starts: the fixture's first block stood at 0, stopped
    size_t jumpsExpected = 0;
    Tandrel::TestHost::Block block;

    for (int seed = 1; seed <= kSeeds; ++seed)
    {
        std::mt19937 rng(static_cast<uint32_t>(seed));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_real_distribution<double> tempo(40.0, 240.0);
        std::uniform_int_distribution<int32> size(32, 4096);

        host.sampleRate = rates[seed % 3];
        host.tempo = tempo(rng);
        model.loop = randomLoop(rng);
        model.store.clear();
        model.offRequested = true;
        std::vector<std::vector<uint8_t>> bodies{{12}, loopLengthBody(model.loop)};
        const double span = std::min(model.loop > 0 ? model.loop : 16.0, 32.0);
        const int events = std::uniform_int_distribution<int>(0, 48)(rng);
        for (int i = 0; i < events; ++i)
        {
            RandomEvent e = randomEvent(rng, span);
            model.store.push_back(e.model);
            bodies.push_back(std::move(e.body));
        }
        deliver(bodies);
        host.jumpTo(randomPosition(rng, span));
        host.playing = unit(rng) < 0.8;

        for (int b = 0; b < kBlocks; ++b)
        {
            bodies.clear();
            uint32 withoutState = 0;
            const double dice = unit(rng);
            if (dice < 0.03)
                host.jumpTo(randomPosition(rng, span));
            else if (dice < 0.06)
                host.tempo = unit(rng) < 0.1 ? 0.0 : tempo(rng);
            else if (dice < 0.08)
                host.playing = !host.playing;
            else if (dice < 0.11)
            {
                RandomEvent e = randomEvent(rng, span);
                model.store.push_back(e.model);
                bodies.push_back(std::move(e.body));
            }
            else if (dice < 0.1125)
            {
                bodies.push_back({12});
                model.store.clear();
                model.offRequested = true;
            }
            else if (dice < 0.1225)
            {
                model.loop = randomLoop(rng);
                bodies.push_back(loopLengthBody(model.loop));
            }
            else if (dice < 0.1425)
            {
                // Some of the four transport fields missing in this block.
                const uint32 flags[] = {ProcessContext::kTempoValid, ProcessContext::kTimeSigValid,
                                        ProcessContext::kProjectTimeMusicValid,
                                        ProcessContext::kBarPositionValid};
                const int pick = std::uniform_int_distribution<int>(1, 15)(rng);
                for (int i = 0; i < 4; ++i)
                    if (pick & (1 << i))
                        withoutState |= flags[i];
            }
            if (!bodies.empty())
                deliver(bodies);

            const int32 n = size(rng);
            block.clear();
            block.numSamples = n;
            block.context = host.context(withoutState);
            ASSERT_EQ(plugin->process(block), kResultOk);

            ModelBlock in;
            in.playing = host.playing;
            in.transportValid = (block.context.state & kTransportFlags) == kTransportFlags;
            in.tempo = host.tempo;
            in.sampleRate = host.sampleRate;
            in.projectTimeMusic = host.position;
            in.projectTimeSamples = host.samples;
            in.numSamples = n;
            const std::vector<ModelOut> want = model.block(in);
            // A jump: the block does not start where the previous one ended.
            if (in.playing && in.transportValid && host.samples != lastSamples)
                ++jumpsExpected;
            lastSamples = host.samples + (host.playing ? n : 0);
            host.advance(n);

            std::vector<ModelOut> got;
            const std::vector<Out> emitted = outputs(block);
            for (size_t i = 0; i < emitted.size(); ++i)
            {
                ASSERT_EQ(emitted[i].bus, 0);
                ASSERT_GE(emitted[i].offset, 0);
                ASSERT_LT(emitted[i].offset, n);
                if (i > 0)
                {
                    ASSERT_LE(emitted[i - 1].offset, emitted[i].offset) << "seed " << seed << " block " << b;
                }
                got.push_back(toModel(emitted[i]));
            }
            ASSERT_EQ(got, want) << "seed " << seed << " block " << b << " position " << in.projectTimeMusic
                                 << " tempo " << in.tempo << " size " << n << " loop " << model.loop;
        }
        deliver({});
        ASSERT_EQ(jumpsReported, jumpsExpected) << "seed " << seed;
    }
}

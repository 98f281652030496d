// The network thread's calls racing the audio thread's blocks (run under TSan as well).

#include "scheduler_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <random>
#include <thread>

namespace Tandrel::Testing
{
namespace
{

class NullReporter : public Reporter
{
public:
    int calls = 0;
    void sendTempo(double) override { ++calls; }
    void sendPlayState(int, const TransportInfo&) override { ++calls; }
    void sendPositionJump(const TransportInfo&) override { ++calls; }
    void sendChord(int, int, int) override { ++calls; }
    void sendTransportReply(const TransportInfo&) override { ++calls; }
};

// Block k carries a transport whose fields all follow from k, so a torn read shows.
BlockInput blockNumber(int k, int32_t numSamples)
{
    BlockInput in;
    in.hasContext = true;
    in.state = BlockInput::kTransportValid | ((k / 500) % 2 == 0 ? BlockInput::kPlaying : 0u);
    in.sampleRate = 48000.0;
    in.tempo = 100.0 + k % 50;
    in.timeSigNumerator = 3 + (k % 50) % 5;
    in.timeSigDenominator = 4;
    in.projectTimeMusic = k * 0.25;
    in.barPositionMusic = k * 0.5;
    in.projectTimeSamples = static_cast<int64_t>(k) * 6000;
    in.numSamples = numSamples;
    in.hasOutputList = k % 13 != 0;
    in.bypass = (k / 700) % 3 == 2;
    return in;
}

bool consistent(const TransportInfo& t)
{
    if (t.tempo == 0.0)
        return t.timeSigNumerator == 4 && t.projectTimeMusic == 0.0 && t.barPositionMusic == 0.0;
    const int k = static_cast<int>(t.projectTimeMusic / 0.25);
    return t.tempo == 100.0 + k % 50 && t.timeSigNumerator == 3 + (k % 50) % 5 && t.timeSigDenominator == 4 &&
           t.barPositionMusic == k * 0.5 && t.timestamp != 0;
}

TEST(SchedulerThreads, NetworkCallsRaceTheAudioThreadSafely)
{
    Scheduler scheduler;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};

    std::thread network(
        [&]
        {
            std::mt19937 rng(7);
            std::uniform_real_distribution<double> time(-1.0, 16.0);
            std::uniform_int_distribution<int> pitch(40, 80);
            const double loops[] = {4.0, 16.0, 0.0, std::numeric_limits<double>::quiet_NaN(), 1.5};
            for (int i = 0; i < 20000; ++i)
            {
                const double t = time(rng);
                scheduler.intake(i % 2 == 0 ? noteOn(t, pitch(rng)) : noteOff(t, pitch(rng)));
                if (i % 97 == 0)
                    scheduler.requestNotesOff();
                if (i % 31 == 0)
                    scheduler.setLoopLength(loops[(i / 31) % 5]);
                if (i % 53 == 0)
                    scheduler.requestTransport();
                if (i % 7 == 0 && !consistent(scheduler.transportSnapshot()))
                    torn.fetch_add(1);
                (void)scheduler.isHostPlaying();
            }
            done.store(true);
        });

    NullReporter reporter;
    std::mt19937 rng(11);
    std::uniform_int_distribution<int32_t> size(64, 512);
    int blocks = 0;
    int misplaced = 0;
    while (!done.load() || blocks < 3000)
    {
        const int32_t n = size(rng);
        const std::span<const OutputEvent> out = scheduler.processBlock(blockNumber(blocks, n), &reporter);
        int32_t last = 0;
        for (const OutputEvent& e : out)
        {
            misplaced += e.sampleOffset < last || e.sampleOffset >= n;
            last = e.sampleOffset;
        }
        ++blocks;
    }
    network.join();
    EXPECT_EQ(misplaced, 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reporter.calls, 0);
}

// The network side replaces the store thousands of times (a clear, then the new events one by
// one) while blocks run. Every block of exactly one loop pass plays one version of the store
// whole: the events of one generation only, a prefix of them in order (twice after a block
// that served the clear: that block does not advance the window), never an older generation
// after a newer one.
TEST(SchedulerThreads, EveryBlockSeesOneVersionOfTheStoreWhole)
{
    constexpr int kGenerations = 4000;
    constexpr int kEvents = 16;
    Scheduler scheduler;
    scheduler.setLoopLength(1.0);
    std::atomic<bool> done{false};

    std::thread network(
        [&]
        {
            for (int g = 1; g <= kGenerations; ++g)
            {
                scheduler.requestNotesOff();
                for (int i = 0; i < kEvents; ++i)
                    scheduler.intake(controlChange(static_cast<double>(i) / kEvents, i, g % 100));
            }
            done.store(true);
        });

    // At 120 BPM and 48000 Hz a block of 24000 samples is one pass of the 1-beat loop.
    Host host;
    int blocks = 0;
    int seen = 0;
    int torn = 0;
    int last = 0;
    int newest = 0;
    while (!done.load() || blocks < 2000 || seen == 0)
    {
        const std::span<const OutputEvent> out = scheduler.processBlock(host.block(24000), nullptr);
        ++blocks;
        if (out.empty())
            continue;
        ++seen;
        const int value = out[0].value;
        std::size_t prefix = 1;
        while (prefix < out.size() && out[prefix].controller != 0)
            ++prefix;
        torn += out.size() % prefix != 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            torn += out[i].kind != OutputEvent::ControlChange || out[i].value != value ||
                    out[i].controller != static_cast<uint8_t>(i % prefix);
        // Generations count up modulo 100: never back to an earlier one.
        const int g = newest + (value - newest % 100 + 100) % 100;
        torn += g < newest;
        newest = g;
        last = static_cast<int>(out.size());
    }
    network.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(seen, 0);
    EXPECT_EQ(scheduler.droppedEvents(), 0u);
    // The last version is the last generation whole (once a block has served the last clear
    // and the next has caught up).
    scheduler.processBlock(host.block(24000), nullptr);
    scheduler.processBlock(host.block(24000), nullptr);
    const std::span<const OutputEvent> out = scheduler.processBlock(host.block(24000), nullptr);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(kEvents)) << "last seen " << last;
    EXPECT_EQ(out[0].value, kGenerations % 100);
}

} // namespace
} // namespace Tandrel::Testing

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

} // namespace
} // namespace Tandrel::Testing

// The writer's polling against simulated hosts: blocks at the host's pace with jitter, a wall
// clock reading every 2048 samples as the audio thread takes them, and the writer waking exactly
// when WriterPace says. Every block's report must be looked for within the latency bound (plus a
// late block's retry), and the writer must not wake more often than the blocks need.

#include "bridge/writer_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace Tandrel::Test
{
namespace
{

struct Host
{
    double sampleRate;
    int blockSamples;
    double jitterMicros; // each block starts up to this much after its nominal time
};

struct Outcome
{
    double worstDelay = 0.0; // µs from a block's start to the first look after it ended
    double wakesPerSecond = 0.0;
    double blocksPerSecond = 0.0;
};

// Simulates `seconds` of a host processing in real time and the writer's looks.
Outcome simulate(const Host& host, double seconds, uint32_t seed)
{
    constexpr double kRunMicros = 20.0; // a block's own run time
    constexpr int64_t kEpoch = 1'700'000'000'000'000;
    const double period = host.blockSamples * 1e6 / host.sampleRate;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(0.0, host.jitterMicros);

    // Block starts; readings at least every 2048 samples, as the audio thread takes them
    // (Scheduler::kReadingSamples).
    std::vector<double> starts;
    std::vector<bool> reads;
    int sinceReading = 2048;
    for (double t = 0.0; t < seconds * 1e6; t += period)
    {
        starts.push_back(t + jitter(rng));
        reads.push_back(sinceReading >= 2048);
        sinceReading = reads.back() ? host.blockSamples : sinceReading + host.blockSamples;
    }

    WriterPace pace;
    Outcome outcome;
    std::size_t ended = 0;       // blocks that ended by the look
    std::size_t lastReading = 0; // counted from 1; 0: none
    std::size_t looked = 0;      // blocks whose reports the writer has looked for
    long wakes = 0;
    double now = 0.0;
    const double warmUp = 0.5e6; // the pace is learnt meanwhile
    while (now < seconds * 1e6)
    {
        while (ended < starts.size() && starts[ended] + kRunMicros <= now)
        {
            if (reads[ended])
                lastReading = ended + 1;
            ++ended;
        }
        for (; looked < ended; ++looked)
            if (starts[looked] > warmUp)
                outcome.worstDelay = std::max(outcome.worstDelay, now - starts[looked]);
        const auto sleep =
            pace.next(kEpoch + static_cast<int64_t>(now), ended, lastReading,
                      lastReading ? kEpoch + static_cast<int64_t>(starts[lastReading - 1]) : 0);
        EXPECT_GT(sleep.count(), 0);
        now += static_cast<double>(sleep.count());
        if (now > warmUp)
            ++wakes;
    }
    outcome.wakesPerSecond = static_cast<double>(wakes) / (seconds - warmUp * 1e-6);
    outcome.blocksPerSecond = 1e6 / period;
    return outcome;
}

TEST(WriterPace, LooksJustAfterTheBlocksWithinTheBoundAndNoMoreOftenThanNeeded)
{
    const double bound = static_cast<double>(WriterPace::kReportLatencyBound.count());
    const double retry = static_cast<double>(WriterPace::kLateRetry.count());
    const Host hosts[] = {
        {48000.0, 64, 50.0},   {48000.0, 128, 50.0},   {44100.0, 256, 100.0},
        {48000.0, 512, 150.0}, {44100.0, 1024, 150.0}, {96000.0, 2048, 300.0},
        {48000.0, 441, 0.0},   {48000.0, 32, 20.0},    {44100.0, 8192, 300.0},
    };
    for (const Host& host : hosts)
    {
        SCOPED_TRACE(testing::Message() << host.blockSamples << " samples at " << host.sampleRate << " Hz");
        // Ten minutes: a pace that drifted against the blocks would show.
        const Outcome o = simulate(host, 600.0, 5);
        EXPECT_LE(o.worstDelay, bound + retry);
        // Blocks of the bound or longer: one look per block (and a few retries after late ones);
        // shorter blocks: as many blocks per look as the bound allows.
        const double period = 1e6 / o.blocksPerSecond;
        const double blocksPerLook = std::max(1.0, std::floor((bound - 200.0) / period) + 1.0);
        // (Blocks longer than the idle poll are also looked at once per idle poll meanwhile.)
        const double idleLooks = period > 1000.0 * WriterPace::kIdlePollInterval.count()
                                     ? 1000.0 / static_cast<double>(WriterPace::kIdlePollInterval.count())
                                     : 0.0;
        EXPECT_LE(o.wakesPerSecond, 1.15 * o.blocksPerSecond / blocksPerLook + 2.0 + idleLooks);
    }
}

TEST(WriterPace, PollsSlowlyWhileTheHostDoesNotProcessAndOftenWithoutAPace)
{
    WriterPace pace;
    const int64_t epoch = 1'700'000'000'000'000;
    EXPECT_EQ(pace.next(epoch, 0, 0, 0), WriterPace::kIdlePollInterval) << "no block yet";
    // Blocks without a reading: no pace, so the bound itself.
    EXPECT_EQ(pace.next(epoch + 1000, 5, 0, 0), WriterPace::kReportLatencyBound);
    // No block for longer than kNotProcessingAfter: the slow poll again.
    const int64_t later = epoch + 1000 + 1000 * WriterPace::kNotProcessingAfter.count() + 1;
    EXPECT_EQ(pace.next(later, 5, 0, 0), WriterPace::kIdlePollInterval);
    // Processing again: looked at soon.
    EXPECT_LE(pace.next(later + 10, 6, 0, 0), WriterPace::kReportLatencyBound);
}

TEST(WriterPace, AHostFasterThanRealTimeIsLookedAtEveryBound)
{
    // Blocks of 1 µs, read every 8th: the pace predicts many blocks per bound.
    WriterPace pace;
    const int64_t epoch = 1'700'000'000'000'000;
    uint64_t blocks = 8;
    int64_t now = epoch + 8;
    for (int look = 0; look < 200; ++look)
    {
        const auto sleep =
            pace.next(now, blocks, blocks - blocks % 8, epoch + static_cast<int64_t>(blocks - blocks % 8));
        ASSERT_GT(sleep.count(), 0);
        now += sleep.count();
        blocks = static_cast<uint64_t>(now - epoch);
        if (look > 20) // the pace is learnt
        {
            ASSERT_LE(sleep, WriterPace::kReportLatencyBound + std::chrono::microseconds(2));
        }
    }
}

} // namespace
} // namespace Tandrel::Test

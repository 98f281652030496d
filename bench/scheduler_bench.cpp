// The scheduler's cost per 64-sample block in steady playback (120 BPM, 48 kHz, a 16-beat
// loop), with an empty store and with 100 and 1000 stored events, and the number of
// allocations made meanwhile (the "allocs" counter; it must be 0).

#include "alloc_counter.h"
#include "processor/scheduler.h"
#include "stored_events.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

using namespace Tandrel;

class SilentReporter : public Reporter
{
public:
    void sendTempo(double) override {}
    void sendPlayState(int, const TransportInfo&) override {}
    void sendPositionJump(const TransportInfo&) override {}
    void sendChord(int, int, int) override {}
    void sendTransportReply(const TransportInfo&) override {}
};

constexpr double kLoop = 16.0;
constexpr int32_t kBlock = 64;

// A playing host that moves on by one block per call.
struct Playhead
{
    BlockInput in;

    Playhead()
    {
        in.hasContext = true;
        in.state = BlockInput::kPlaying | BlockInput::kTransportValid;
        in.sampleRate = 48000.0;
        in.tempo = 120.0;
        in.numSamples = kBlock;
        in.hasOutputList = true;
    }

    const BlockInput& next()
    {
        in.projectTimeSamples += kBlock;
        in.projectTimeMusic = static_cast<double>(in.projectTimeSamples) * in.tempo / 60.0 / in.sampleRate;
        in.barPositionMusic = std::floor(in.projectTimeMusic / 4.0) * 4.0;
        return in;
    }
};

void processBlockSteady(benchmark::State& state)
{
    const uint64_t atStart = Bench::allocations();
    Scheduler scheduler;
    if (Bench::allocations() == atStart)
    {
        state.SkipWithError("the allocation counter does not see allocations");
        return;
    }
    scheduler.setLoopLength(kLoop);
    Bench::fillLoop(scheduler, static_cast<int>(state.range(0)), kLoop);
    SilentReporter reporter;
    Playhead playhead;
    // One whole pass first: the start of playback and the first hand-over of the store are changes.
    for (int i = 0; i < 6000; ++i)
        scheduler.processBlock(playhead.next(), &reporter);

    std::size_t emitted = 0;
    const uint64_t before = Bench::allocations();
    for (auto _ : state)
    {
        const std::span<const OutputEvent> out = scheduler.processBlock(playhead.next(), &reporter);
        emitted += out.size();
        benchmark::DoNotOptimize(out.data());
    }
    const uint64_t allocs = Bench::allocations() - before;
    state.counters["allocs"] = static_cast<double>(allocs);
    state.counters["events/block"] =
        benchmark::Counter(static_cast<double>(emitted), benchmark::Counter::kAvgIterations);
    if (allocs != 0)
        state.SkipWithError("steady playback allocated");
}
BENCHMARK(processBlockSteady)->ArgName("events")->Arg(0)->Arg(100)->Arg(1000);

// A block right after the companion added an event: the audio thread takes the new version over.
void processBlockAfterIntake(benchmark::State& state)
{
    Scheduler scheduler;
    scheduler.setLoopLength(kLoop);
    Bench::fillLoop(scheduler, static_cast<int>(state.range(0)), kLoop);
    SilentReporter reporter;
    Playhead playhead;
    for (int i = 0; i < 6000; ++i)
        scheduler.processBlock(playhead.next(), &reporter);
    Event e;
    e.kind = Event::ControlChange;
    int added = 0;
    for (auto _ : state)
    {
        e.time = std::fmod(added * 0.37, kLoop);
        scheduler.intake(e);
        benchmark::DoNotOptimize(scheduler.processBlock(playhead.next(), &reporter).data());
        if (++added == 1000)
        {
            state.PauseTiming();
            scheduler.requestNotesOff();
            scheduler.processBlock(playhead.next(), &reporter);
            Bench::fillLoop(scheduler, static_cast<int>(state.range(0)), kLoop);
            scheduler.processBlock(playhead.next(), &reporter);
            added = 0;
            state.ResumeTiming();
        }
    }
}
BENCHMARK(processBlockAfterIntake)->ArgName("events")->Arg(100)->Arg(1000);

} // namespace

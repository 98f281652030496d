// What the companion's traffic costs the audio thread: the processor's process() per 64-sample
// block (120 BPM, 48 kHz, a 16-beat loop) runs back to back on the benchmark's thread while a
// second thread, standing in for the network thread, hands events over:
//
// - burst: 100,000 stored events in one burst while the host plays;
// - replace: a store of 1,000 events replaced every 10 ms (a clear, then the 1,000 events)
//   while the host plays, for one second;
// - playNow: immediate events at 10 kHz while the host is stopped, for one second.
//
// Each case is one benchmark iteration. Counters: the longest process() call ("max_us"),
// the longest among the calls during which the system did not preempt the thread
// ("max_unpreempted_us": the machine is shared, so the other figure includes the system's
// scheduling; a virtual machine's own pauses show in both), the 99.9th
// percentile, the number of blocks, and on the audio thread the allocations, frees and mutex
// locks (all must be 0, the case fails otherwise) and the voluntary context switches (a wait
// for another thread would be one).

#include "alloc_counter.h"
#include "lock_counter.h"
#include "processor/processor.h"
#include "testhost/processdata.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
using Clock = std::chrono::steady_clock;
namespace TestHost = Tandrel::TestHost;

constexpr int32 kBlock = 64;
constexpr double kLoop = 16.0;

long involuntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
}

long voluntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

Tandrel::Event stored(int i, int count)
{
    Tandrel::Event e;
    e.kind = i % 2 == 0 ? Tandrel::Event::NoteOn : Tandrel::Event::NoteOff;
    e.time = kLoop * (i / 2 * 2) / count + (i % 2) * kLoop / count;
    e.pitch = 36 + (i / 2) % 48;
    e.velocity = 100;
    return e;
}

enum class Traffic
{
    Burst,
    Replace,
    PlayNow,
};

void handOver(benchmark::State& state, Traffic traffic)
{
    IPtr<HostApplication> hostContext = owned(new HostApplication());
    auto* processor = new TandrelBridgeProcessor();
    processor->initialize(hostContext.get());
    ProcessSetup setup{kRealtime, kSample32, kBlock, 48000.0};
    processor->setupProcessing(setup);
    Tandrel::Scheduler& scheduler = processor->schedulerForTesting();
    scheduler.setLoopLength(kLoop);

    TestHost::Transport transport;
    transport.sampleRate = 48000.0;
    transport.tempo = 120.0;
    transport.playing = traffic != Traffic::PlayNow;
    TestHost::EventList input;
    TestHost::EventList output;
    TestHost::ParameterChanges parametersIn;
    TestHost::ParameterChanges parametersOut;
    std::vector<float> left(kBlock), right(kBlock);
    float* channels[2] = {left.data(), right.data()};
    AudioBusBuffers outputBus{};
    outputBus.numChannels = 2;
    outputBus.channelBuffers32 = channels;
    ProcessContext context{};
    ProcessData data;
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    data.numSamples = kBlock;
    data.numOutputs = 1;
    data.outputs = &outputBus;
    data.inputParameterChanges = &parametersIn;
    data.outputParameterChanges = &parametersOut;
    data.inputEvents = &input;
    data.outputEvents = &output;
    data.processContext = &context;
    const auto block = [&]
    {
        output.clear();
        context = transport.context();
        transport.advance(kBlock);
        processor->process(data);
    };
    // Playback (or the stopped state) under way before the traffic starts.
    for (int i = 0; i < 6000; ++i)
        block();

    std::atomic<bool> done{false};
    std::vector<double> calls;
    calls.reserve(4'000'000);
    double longestUnpreempted = 0.0;

    for (auto _ : state)
    {
        std::thread network(
            [&]
            {
                const auto start = Clock::now();
                switch (traffic)
                {
                case Traffic::Burst:
                    for (int i = 0; i < 100'000; ++i)
                        scheduler.intake(stored(i, 100'000));
                    break;
                case Traffic::Replace:
                    for (int round = 1; round <= 100; ++round)
                    {
                        scheduler.requestNotesOff();
                        for (int i = 0; i < 1000; ++i)
                            scheduler.intake(stored(i, 1000));
                        std::this_thread::sleep_until(start + round * std::chrono::milliseconds(10));
                    }
                    break;
                case Traffic::PlayNow:
                    for (int i = 1; i <= 10'000; ++i)
                    {
                        Tandrel::Event e = stored(i, 1000);
                        e.time = -1.0;
                        scheduler.intake(e);
                        std::this_thread::sleep_until(start + i * std::chrono::microseconds(100));
                    }
                    break;
                }
                done.store(true, std::memory_order_release);
            });

        const uint64_t allocs = Tandrel::Bench::threadAllocations();
        const uint64_t frees = Tandrel::Bench::threadFrees();
        const uint64_t locks = Tandrel::Bench::threadLocks();
        const long waits = voluntarySwitches();
        long preempted = involuntarySwitches();
        while (!done.load(std::memory_order_acquire))
        {
            output.clear();
            context = transport.context();
            transport.advance(kBlock);
            const auto before = Clock::now();
            processor->process(data);
            const auto after = Clock::now();
            const double us = std::chrono::duration<double, std::micro>(after - before).count();
            if (calls.size() < calls.capacity())
                calls.push_back(us);
            // Outside the timed call: was the thread preempted during it?
            const long now = involuntarySwitches();
            if (now == preempted)
                longestUnpreempted = std::max(longestUnpreempted, us);
            preempted = now;
        }
        const uint64_t audioAllocs = Tandrel::Bench::threadAllocations() - allocs;
        const uint64_t audioFrees = Tandrel::Bench::threadFrees() - frees;
        const uint64_t audioLocks = Tandrel::Bench::threadLocks() - locks;
        const long audioWaits = voluntarySwitches() - waits;
        network.join();

        std::vector<double> sorted = calls;
        std::sort(sorted.begin(), sorted.end());
        state.counters["blocks"] = static_cast<double>(calls.size());
        state.counters["max_us"] = sorted.empty() ? 0.0 : sorted.back();
        state.counters["max_unpreempted_us"] = longestUnpreempted;
        state.counters["p999_us"] = sorted.empty() ? 0.0 : sorted[sorted.size() * 999 / 1000];
        state.counters["median_us"] = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
        state.counters["audio_allocs"] = static_cast<double>(audioAllocs);
        state.counters["audio_frees"] = static_cast<double>(audioFrees);
        state.counters["audio_locks"] = static_cast<double>(audioLocks);
        state.counters["audio_vcsw"] = static_cast<double>(audioWaits);
        state.counters["dropped"] = static_cast<double>(scheduler.droppedEvents());
        if (audioAllocs != 0 || audioFrees != 0 || audioLocks != 0)
            state.SkipWithError("the audio thread allocated, freed or locked");
    }
    processor->terminate();
    processor->release();
}

void handOverBurst(benchmark::State& state)
{
    handOver(state, Traffic::Burst);
}
void handOverReplace(benchmark::State& state)
{
    handOver(state, Traffic::Replace);
}
void handOverPlayNow(benchmark::State& state)
{
    handOver(state, Traffic::PlayNow);
}
BENCHMARK(handOverBurst)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(handOverReplace)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(handOverPlayNow)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

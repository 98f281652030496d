// The processor's process() per 64-sample block in steady playback (120 BPM, 48 kHz, a 16-beat
// loop), called the way a host calls it: a process context that moves on by one block per
// call, input and output event lists, parameter changes and a stereo output. It runs with 0,
// 100 and 1000 stored events and with host MIDI passed through, with a stopped host and with
// no process context, beside a reference processor
// whose process() only copies the host's events to its output (the floor of the same calls).
//
// The processor is initialised and set up but never activated: activation starts the bridge
// server. The stored events go straight into its scheduler, as the server's event slot would
// put them. The "allocs" counter counts the allocations made by the timed blocks; it must be 0.

#include "alloc_counter.h"
#include "processor/processor.h"
#include "stored_events.h"
#include "testhost/processdata.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
namespace TestHost = Tandrel::TestHost;

constexpr int32 kBlock = 64;
constexpr double kSampleRate = 48000.0;
constexpr double kLoop = 16.0;
// One loop pass: 16 quarter notes at 120 BPM are 8 s, 6000 blocks of 64 samples.
constexpr int kLoopBlocks = 6000;

// The host's side of process() for one plug-in: the lists and buffers are reused block after
// block, as a host reuses its own.
class Host
{
public:
    enum Transport
    {
        Playing,
        Stopped,
        NoContext, // no process context at all
    };

    // `inputEvents` host events per block (note on and note off pairs spread over the block);
    // `tempoChanges`: every block changes the tempo (120 and 121 BPM in turn).
    explicit Host(int inputEvents, bool tempoChanges = false, Transport mode = Playing)
        : changeTempo(tempoChanges)
    {
        transport.sampleRate = kSampleRate;
        transport.tempo = 120.0;
        transport.playing = mode == Playing;
        for (int i = 0; i < inputEvents; ++i)
        {
            const int32 offset = i * kBlock / inputEvents;
            const auto pitch = static_cast<int16>(36 + (i / 2) % 48);
            input.add(i % 2 == 0 ? TestHost::noteOn(offset, pitch, 0.8f) : TestHost::noteOff(offset, pitch));
        }
        for (size_t c = 0; c < channels.size(); ++c)
            channelPointers[c] = channels[c].data();
        outputBus.numChannels = static_cast<int32>(channels.size());
        outputBus.channelBuffers32 = channelPointers.data();

        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = kBlock;
        data.numOutputs = 1;
        data.outputs = &outputBus;
        data.inputParameterChanges = &parametersIn;
        data.outputParameterChanges = &parametersOut;
        data.inputEvents = &input;
        data.outputEvents = &output;
        data.processContext = mode == NoContext ? nullptr : &context;
    }

    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Readies the next block: empties the output list and moves the transport on.
    // Realtime-safe: yes.
    ProcessData& next()
    {
        output.clear();
        if (changeTempo)
            transport.tempo = transport.tempo == 120.0 ? 121.0 : 120.0;
        context = transport.context();
        transport.advance(kBlock);
        return data;
    }

    // Events the plug-in added to the output list of the last block.
    size_t outputCount() const { return output.events().size(); }

private:
    const bool changeTempo;
    TestHost::Transport transport;
    ProcessContext context{};
    TestHost::EventList input;
    TestHost::EventList output;
    TestHost::ParameterChanges parametersIn;
    TestHost::ParameterChanges parametersOut;
    std::array<std::array<float, kBlock>, 2> channels{};
    std::array<float*, 2> channelPointers{};
    AudioBusBuffers outputBus{};
    ProcessData data;
};

// What a host does before the first process(): initialize with a host context and
// setupProcessing. No setActive, so no server starts.
void setUp(IComponent& component, IAudioProcessor& processor, FUnknown* hostContext)
{
    component.initialize(hostContext);
    ProcessSetup setup{kRealtime, kSample32, kBlock, kSampleRate};
    processor.setupProcessing(setup);
}

// Plays one loop pass first (the start of playback and the first hand-over of the store are
// changes, not steady playback), then times one block per iteration.
void runSteady(benchmark::State& state, IAudioProcessor& processor, Host& host)
{
    for (int i = 0; i < kLoopBlocks; ++i)
        processor.process(host.next());

    uint64_t emitted = 0;
    const uint64_t before = Tandrel::Bench::allocations();
    for (auto _ : state)
    {
        ProcessData& data = host.next();
        benchmark::DoNotOptimize(processor.process(data));
        emitted += host.outputCount();
    }
    const uint64_t allocs = Tandrel::Bench::allocations() - before;
    state.counters["allocs"] = static_cast<double>(allocs);
    state.counters["allocs/block"] =
        benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
    state.counters["out/block"] =
        benchmark::Counter(static_cast<double>(emitted), benchmark::Counter::kAvgIterations);
    if (allocs != 0)
        state.SkipWithError("steady playback allocated");
}

// Args: stored events, host events per block, whether every block changes the tempo.
void processorSteady(benchmark::State& state)
{
    IPtr<HostApplication> hostContext = owned(new HostApplication());
    const uint64_t atStart = Tandrel::Bench::allocations();
    auto* processor = new TandrelBridgeProcessor();
    if (Tandrel::Bench::allocations() == atStart)
    {
        processor->release();
        state.SkipWithError("the allocation counter does not see allocations");
        return;
    }
    setUp(*processor, *processor, hostContext.get());
    Tandrel::Scheduler& scheduler = processor->schedulerForTesting();
    scheduler.setLoopLength(kLoop);
    Tandrel::Bench::fillLoop(scheduler, static_cast<int>(state.range(0)), kLoop);
    {
        Host host(static_cast<int>(state.range(1)), state.range(2) != 0);
        runSteady(state, *processor, host);
    }
    processor->terminate();
    processor->release();
}
BENCHMARK(processorSteady)
    ->ArgNames({"stored", "input", "tempoChanges"})
    ->Args({0, 0, 0})
    ->Args({100, 0, 0})
    ->Args({1000, 0, 0})
    ->Args({0, 8, 0})
    ->Args({0, 64, 0})
    ->Args({1000, 64, 0})
    ->Args({0, 0, 1})
    ->Args({1000, 0, 1});
// A fixed count of four loop passes, so the counted blocks surely include loop ends.
BENCHMARK(processorSteady)
    ->ArgNames({"stored", "input", "tempoChanges"})
    ->Args({1000, 64, 0})
    ->Iterations(4 * kLoopBlocks);

// A host that does not play: stopped (the same process context block after block) or giving
// no process context at all. Args: the host's transport (1: stopped, 2: no context), stored
// events.
void processorIdle(benchmark::State& state)
{
    IPtr<HostApplication> hostContext = owned(new HostApplication());
    auto* processor = new TandrelBridgeProcessor();
    setUp(*processor, *processor, hostContext.get());
    Tandrel::Scheduler& scheduler = processor->schedulerForTesting();
    scheduler.setLoopLength(kLoop);
    Tandrel::Bench::fillLoop(scheduler, static_cast<int>(state.range(1)), kLoop);
    {
        Host host(0, false, static_cast<Host::Transport>(state.range(0)));
        runSteady(state, *processor, host);
    }
    processor->terminate();
    processor->release();
}
BENCHMARK(processorIdle)
    ->ArgNames({"transport", "stored"})
    ->Args({Host::Stopped, 0})
    ->Args({Host::Stopped, 1000})
    ->Args({Host::NoContext, 0});

// The reference: a processor with the same buses whose process() only passes the host's
// events through.
class PassThroughEffect : public AudioEffect
{
public:
    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        const tresult result = AudioEffect::initialize(context);
        if (result != kResultOk)
            return result;
        addAudioOutput(STR16("Stereo Out"), SpeakerArr::kStereo);
        addEventInput(STR16("MIDI In"), 16);
        addEventOutput(STR16("MIDI Out"), 16);
        return kResultOk;
    }

    tresult PLUGIN_API process(ProcessData& data) override
    {
        IEventList* in = data.inputEvents;
        IEventList* out = data.outputEvents;
        if (!in || !out)
            return kResultOk;
        const int32 count = in->getEventCount();
        for (int32 i = 0; i < count; ++i)
        {
            Event e{};
            if (in->getEvent(i, e) == kResultOk)
                out->addEvent(e);
        }
        return kResultOk;
    }
};

// Arg: host events per block.
void emptyPassThroughProcess(benchmark::State& state)
{
    IPtr<HostApplication> hostContext = owned(new HostApplication());
    auto* effect = new PassThroughEffect();
    setUp(*effect, *effect, hostContext.get());
    {
        Host host(static_cast<int>(state.range(0)));
        runSteady(state, *effect, host);
    }
    effect->terminate();
    effect->release();
}
BENCHMARK(emptyPassThroughProcess)->ArgName("input")->Arg(0)->Arg(8)->Arg(64);

} // namespace

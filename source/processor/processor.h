#pragma once
// The plug-in's audio processor: declares the buses, owns the bridge server, relays between
// the companion application and the edit controller, and turns the companion's events into
// sample-exact MIDI output in process().

#include "bridge/server.h"
#include "processor/scheduler.h"
#include "vst3/audioeffect.h"

#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace Steinberg::Vst
{

class TandrelBridgeProcessor : public AudioEffect
{
public:
    TandrelBridgeProcessor();
    ~TandrelBridgeProcessor() override;

    // Factory create function: the context argument is ignored.
    static FUnknown* createInstance(void* context);

    // Lifecycle, state and messages: host user-interface thread.
    tresult PLUGIN_API initialize(FUnknown* context) override;
    tresult PLUGIN_API terminate() override;
    tresult PLUGIN_API notify(IMessage* message) override;
    tresult PLUGIN_API setActive(TBool state) override;
    tresult PLUGIN_API setState(IBStream* state) override;
    tresult PLUGIN_API getState(IBStream* state) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override;
    // Audio thread. Realtime-safe: yes (no lock, no allocation, no system call of ours).
    tresult PLUGIN_API process(ProcessData& data) override;
    uint32 PLUGIN_API getProcessContextRequirements() override;
    // The network thread sends to the peer while the host may connect or disconnect it.
    tresult PLUGIN_API connect(IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(IConnectionPoint* other) override;

    // Port the bridge listens on; tests may pick another before initialize.
    void setBridgePort(int port) { bridgePort = port; }

    // The scheduler process() adapts, for benchmarks and tests that feed it events directly
    // instead of through a connected companion (which needs the server started by setActive).
    // Thread: as each scheduler operation says (intake and the other network-side calls from
    // any thread but the audio thread). Realtime-safe: yes.
    Tandrel::Scheduler& schedulerForTesting() { return scheduler; }

private:
    class ServerReporter;

    void installCallbacks();
    // Network thread: messages to the controller, serialised against connect and disconnect.
    // Nothing the peer sends makes them throw into the server loop.
    void sendIntMessage(const char* id, const char* attribute, int64 value) noexcept;
    void sendText(const std::string& text) noexcept;
    // Audio thread, out of the steady block's way: follows the "Bypass" parameter from the
    // block's `count` parameter changes; reads the host's `count` events into passThrough;
    // merges them with the produced events into the output list.
    void followBypass(IParameterChanges* changes, int32 count);
    void readHostEvents(IEventList* in, int32 count);
    void merge(IEventList* out, std::span<const Tandrel::OutputEvent> produced, double ppq);

    static constexpr size_t kPassThroughCapacity = 4096;

    // Audio thread: what the scheduler holds as its last input with a process context (the
    // context's fields but for the position, the block size and the bypass), so that a block
    // continuing it goes through Scheduler::continueBlock. The fields are those the scheduler
    // compares in its own sameAsLast; a field added there belongs here too.
    struct LastContext
    {
        bool valid = false;
        bool bypassed = false;
        uint32 state = 0;
        int32 blockSize = 0;
        double sampleRate = 0.0;
        double tempo = 0.0;
        int32 timeSigNumerator = 0;
        int32 timeSigDenominator = 0;
        Chord chord{};

        bool matches(const ProcessContext& ctx, int32 numSamples, bool bypass) const
        {
            return valid && ctx.state == state && numSamples == blockSize && bypass == bypassed &&
                   ctx.sampleRate == sampleRate && ctx.tempo == tempo &&
                   ctx.timeSigNumerator == timeSigNumerator && ctx.timeSigDenominator == timeSigDenominator &&
                   ctx.chord.rootNote == chord.rootNote && ctx.chord.keyNote == chord.keyNote &&
                   ctx.chord.chordMask == chord.chordMask;
        }
        void take(const ProcessContext& ctx, int32 numSamples, bool bypass);
    };
    LastContext lastContext;

    // Written by the audio thread from the "Bypass" parameter, read by getState.
    std::atomic<bool> stateFlag{false};
    std::mutex peerLock;
    Tandrel::Scheduler scheduler;
    std::unique_ptr<Tandrel::Server> server;
    std::unique_ptr<ServerReporter> reporter;
    // Audio thread: the block's host events, reserved in setupProcessing.
    std::vector<Event> passThrough;
    int bridgePort = 12345;
};

} // namespace Steinberg::Vst

#pragma once
// The plug-in's audio processor: declares the buses, owns the bridge server, relays between
// the companion application and the edit controller, and turns the companion's events into
// sample-exact MIDI output in process().

#include "bridge/server.h"
#include "processor/scheduler.h"
#include "vst3/audioeffect.h"

#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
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
    // The title's text as the controller gets it (at most kTextUnits UTF-16 units, terminated),
    // and its line on standard output.
    void sendText(const TChar* converted) noexcept;
    static void printTitle(const TChar* text, size_t units, bool cut) noexcept;
    static constexpr size_t kTextUnits = 255;
    // Audio thread, out of the steady block's way: follows the "Bypass" parameter from the
    // block's `count` parameter changes; reads the host's `count` events into passThrough;
    // merges them with the produced events into the output list.
    // Audio thread: every block process() does not finish itself, with the counts it read;
    // continueFailed: Scheduler::continueBlock refused this block already.
    [[gnu::noinline]] tresult processBlock(ProcessData& data, int32 parameterCount, int32 eventCount,
                                           bool continueFailed);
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
        // The compared fields bit for bit, each with its own compare and branch (predicted, and
        // fused with the compare), which costs fewer instructions than folding them into one
        // result. A context with a NaN rate or tempo is never taken (such a block never
        // matched), and a zero of the other sign does not match: the block takes the general
        // path, which compares values.
        uint64_t sampleRate = 0;
        uint64_t tempo = 0;
        uint64_t timeSignature = 0;
        int64_t numSamples = kNotTaken;
        uint32 state = 0;
        uint32 chord = 0;
        bool bypass = false;

        static constexpr int64_t kNotTaken = std::numeric_limits<int64_t>::min(); // no int32 block size

        [[gnu::always_inline]] static uint64_t bits64(const void* field)
        {
            uint64_t v;
            std::memcpy(&v, field, 8);
            return v;
        }
        [[gnu::always_inline]] static uint32 bits32(const void* field)
        {
            uint32 v;
            std::memcpy(&v, field, 4);
            return v;
        }
        [[gnu::always_inline]] bool matches(const ProcessContext& ctx, int32 blockSize, bool bypassed) const
        {
            static_assert(offsetof(ProcessContext, timeSigDenominator) ==
                              offsetof(ProcessContext, timeSigNumerator) + sizeof(int32),
                          "the time signature is compared as one word");
            static_assert(sizeof(Chord) == 4, "the chord is compared as one word");
            if (bits64(&ctx.tempo) != tempo || bits64(&ctx.sampleRate) != sampleRate)
                return false;
            if (ctx.state != state || static_cast<int64_t>(blockSize) != numSamples)
                return false;
            if (bits64(&ctx.timeSigNumerator) != timeSignature || bits32(&ctx.chord) != chord)
                return false;
            return bypassed == bypass;
        }
        void take(const ProcessContext& ctx, int32 blockSize, bool bypassed);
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

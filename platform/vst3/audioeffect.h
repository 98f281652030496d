#pragma once
// Base class of an audio processor component: the SDK's Component (buses, connection point,
// lifecycle) plus IAudioProcessor and IProcessContextRequirements with neutral defaults. A
// processor derives from it, declares its buses in initialize() and overrides process().
//
// Threads: the host calls everything but process() (and possibly setProcessing()) on its main
// thread; process() runs on the audio thread. No call throws; each returns a result code.

#include "public.sdk/source/vst/vstcomponent.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
// What every process() override reads: events, parameter changes, the process context.
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <atomic>

namespace Steinberg
{
namespace Vst
{

// The SDK's interfaces have no virtual destructors by design: objects die through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements
{
public:
    AudioEffect();

    // Bus declaration, shown to the host in call order. Return the new bus, or nullptr when it
    // cannot be allocated.
    // Thread: main (from initialize). Realtime-safe: no (allocates). Never throws.
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arrangement, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arrangement, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);

    // The declared buses by index; nullptr when out of range.
    // Thread: any, while no bus is added or removed. Realtime-safe: yes.
    AudioBus* getAudioInput(int32 index);
    AudioBus* getAudioOutput(int32 index);
    EventBus* getEventInput(int32 index);
    EventBus* getEventOutput(int32 index);

    // The setup stored by the last successful setupProcessing().
    // Thread: main and audio (the host calls setupProcessing only while inactive). Realtime-safe: yes.
    const ProcessSetup& getProcessSetup() const { return processSetup; }

    // The state given to the last setProcessing().
    // Thread-safe: yes. Realtime-safe: yes.
    bool isProcessing() const { return processing.load(std::memory_order_acquire); }

    // IAudioProcessor.
    // Adopts the host's arrangements when their counts match the audio buses (kResultTrue);
    // kResultFalse on a count mismatch, kInvalidArgument for a missing array. Thread: main.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                          SpeakerArrangement* outputs, int32 numOuts) SMTG_OVERRIDE;
    // kResultTrue with the audio bus's arrangement; kInvalidArgument for an unknown bus. Thread: main.
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index,
                                         SpeakerArrangement& arr) SMTG_OVERRIDE;
    // kResultTrue for 32-bit samples only; override to accept 64-bit. Thread: main.
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) SMTG_OVERRIDE;
    // 0. Thread: any.
    uint32 PLUGIN_API getLatencySamples() SMTG_OVERRIDE { return 0; }
    // Stores the setup in processSetup and returns kResultOk when canProcessSampleSize accepts
    // its sample size; else kResultFalse and the stored setup stays. Thread: main.
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) SMTG_OVERRIDE;
    // Remembers the state for isProcessing(); kResultOk. Thread: main or audio. Realtime-safe: yes.
    tresult PLUGIN_API setProcessing(TBool state) SMTG_OVERRIDE;
    // kNotImplemented; processors override it. Thread: audio.
    tresult PLUGIN_API process(ProcessData& data) SMTG_OVERRIDE;
    // 0 (kNoTail). Thread: any.
    uint32 PLUGIN_API getTailSamples() SMTG_OVERRIDE { return kNoTail; }

    // IProcessContextRequirements: the flags in processContextRequirements (0 unless a derived
    // class sets them or overrides this). Thread: main.
    uint32 PLUGIN_API getProcessContextRequirements() SMTG_OVERRIDE { return processContextRequirements; }

    OBJ_METHODS(AudioEffect, Component)
    DEFINE_INTERFACES
    DEF_INTERFACE(IAudioProcessor)
    DEF_INTERFACE(IProcessContextRequirements)
    END_DEFINE_INTERFACES(Component)
    REFCOUNT_METHODS(Component)

protected:
    ProcessSetup processSetup;
    uint32 processContextRequirements = 0;
    std::atomic<bool> processing{false};
};
#pragma GCC diagnostic pop

} // namespace Vst
} // namespace Steinberg

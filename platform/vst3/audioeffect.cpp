/*
 * Keeps four bus lists (audio inputs and outputs, event inputs and outputs), which the add methods
 * fill through appendBus and the get methods read through busAt with a bounds check.
 * setBusArrangements only changes the audio buses already added and never adds or removes one.
 * setupProcessing stores the host's setup only for 32-bit samples, and process() returns
 * kNotImplemented, so a subclass such as PassThroughEffect must override it.
 */
#include "vst3/audioeffect.h"

#include <new>
#include <utility>

namespace Steinberg
{
namespace Vst
{
namespace
{

template <typename BusClass, typename... Args> BusClass* appendBus(BusList& list, Args&&... args)
{
    // Any exception while building the bus or growing the list makes the add method return null
    // instead of throwing, so callers must check the result.
    try
    {
        IPtr<Vst::Bus> bus = owned(new BusClass(std::forward<Args>(args)...));
        list.push_back(bus);
        // The list keeps its own reference, so the returned raw pointer stays valid while the bus
        // remains in the list.
        return static_cast<BusClass*>(bus.get());
    }
    catch (...)
    {
        return nullptr;
    }
}

template <typename BusClass> BusClass* busAt(BusList& list, int32 index)
{
    // An index of -1, or one equal to the size, gives null; with one stereo output,
    // getAudioOutput(1) is null.
    if (index < 0 || index >= static_cast<int32>(list.size()))
        return nullptr;
    return static_cast<BusClass*>(list[static_cast<size_t>(index)].get());
}

} // namespace

// Realtime, 32-bit, 1024 samples at 44.1 kHz until setupProcessing replaces it.
AudioEffect::AudioEffect() : processSetup{kRealtime, kSample32, 1024, 44100.0} {}

AudioBus* AudioEffect::addAudioInput(const TChar* name, SpeakerArrangement arrangement, BusType busType,
                                     int32 flags)
{
    return appendBus<AudioBus>(audioInputs, name, busType, flags, arrangement);
}

AudioBus* AudioEffect::addAudioOutput(const TChar* name, SpeakerArrangement arrangement, BusType busType,
                                      int32 flags)
{
    return appendBus<AudioBus>(audioOutputs, name, busType, flags, arrangement);
}

EventBus* AudioEffect::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    return appendBus<EventBus>(eventInputs, name, busType, flags, channels);
}

EventBus* AudioEffect::addEventOutput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    return appendBus<EventBus>(eventOutputs, name, busType, flags, channels);
}

AudioBus* AudioEffect::getAudioInput(int32 index)
{
    return busAt<AudioBus>(audioInputs, index);
}
AudioBus* AudioEffect::getAudioOutput(int32 index)
{
    return busAt<AudioBus>(audioOutputs, index);
}
EventBus* AudioEffect::getEventInput(int32 index)
{
    return busAt<EventBus>(eventInputs, index);
}
EventBus* AudioEffect::getEventOutput(int32 index)
{
    return busAt<EventBus>(eventOutputs, index);
}

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0 || (numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kInvalidArgument;
    // The counts must match exactly; buses are never created here.
    if (numIns != static_cast<int32>(audioInputs.size()) ||
        numOuts != static_cast<int32>(audioOutputs.size()))
        return kResultFalse;
    // Counts were checked above, so getAudioInput and getAudioOutput never return null in these
    // loops.
    for (int32 i = 0; i < numIns; ++i)
        getAudioInput(i)->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        getAudioOutput(i)->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    AudioBus* bus = nullptr;
    if (dir == kInput)
        bus = getAudioInput(index);
    else if (dir == kOutput)
        bus = getAudioOutput(index);
    // Any direction other than input or output also ends here.
    if (!bus)
        return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup)
{
    // A 64-bit setup is refused and the previous setup stays.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing(TBool state)
{
    processing.store(state != 0, std::memory_order_release);
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::process(ProcessData&)
{
    return kNotImplemented;
}

} // namespace Vst
} // namespace Steinberg

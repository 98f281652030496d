#pragma once
// What the test host hands to process(): event lists, parameter changes and a scripted
// transport. The lists are owned by the test (addRef/release do not delete them) and may be
// reused block after block.

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace Tandrel::TestHost
{

// An event list: input events the test adds, or output events the plug-in adds. Like a host's
// fixed buffer it holds at most `capacity` events; addEvent beyond that fails with kResultFalse.
// Thread: one thread at a time (the audio thread while process runs).
// The SDK's interfaces have no virtual destructors by design: objects die through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EventList : public Steinberg::Vst::IEventList
{
public:
    explicit EventList(size_t capacity = 2048);

    // IEventList. getEvent: kInvalidArgument for an index out of range.
    Steinberg::int32 PLUGIN_API getEventCount() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) SMTG_OVERRIDE;

    // Test side: add() obeys the capacity like addEvent. Realtime-safe: no.
    bool add(const Steinberg::Vst::Event& e);
    const std::vector<Steinberg::Vst::Event>& events() const { return list; }
    void clear() { list.clear(); }
    void setCapacity(size_t capacity);
    size_t capacity() const { return maxEvents; }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }

private:
    std::vector<Steinberg::Vst::Event> list;
    size_t maxEvents;
};
#pragma GCC diagnostic pop

// Event builders for tests: note on/off with velocity 0..1, and a legacy MIDI CC output event.
Steinberg::Vst::Event noteOn(Steinberg::int32 sampleOffset, Steinberg::int16 pitch, float velocity,
                             Steinberg::int16 channel = 0, Steinberg::int32 busIndex = 0);
Steinberg::Vst::Event noteOff(Steinberg::int32 sampleOffset, Steinberg::int16 pitch, float velocity = 0.f,
                              Steinberg::int16 channel = 0, Steinberg::int32 busIndex = 0);
Steinberg::Vst::Event controlChange(Steinberg::int32 sampleOffset, Steinberg::uint8 controller,
                                    Steinberg::int8 value, Steinberg::int8 channel = 0,
                                    Steinberg::int32 busIndex = 0);
// Field-by-field equality of the event's header and its typed payload.
bool sameEvent(const Steinberg::Vst::Event& a, const Steinberg::Vst::Event& b);

// The points of one parameter in one block, kept in sample-offset order.
// The SDK's interfaces have no virtual destructors by design: objects die through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ParamValueQueue : public Steinberg::Vst::IParamValueQueue
{
public:
    explicit ParamValueQueue(Steinberg::Vst::ParamID id) : paramId(id) {}

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() SMTG_OVERRIDE { return paramId; }
    Steinberg::int32 PLUGIN_API getPointCount() SMTG_OVERRIDE;
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) SMTG_OVERRIDE;
    // Inserts in offset order; a point at an existing offset replaces its value.
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) SMTG_OVERRIDE;

    Steinberg::Vst::ParamID id() const { return paramId; }
    const std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>>& points() const
    {
        return list;
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }

private:
    Steinberg::Vst::ParamID paramId;
    std::vector<std::pair<Steinberg::int32, Steinberg::Vst::ParamValue>> list;
};

// The parameter changes of one block: one queue per parameter ID.
class ParameterChanges : public Steinberg::Vst::IParameterChanges
{
public:
    Steinberg::int32 PLUGIN_API getParameterCount() SMTG_OVERRIDE;
    // nullptr for an index out of range.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) SMTG_OVERRIDE;
    // The queue of `id` (created when missing) and its index.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  Steinberg::int32& index) SMTG_OVERRIDE;

    // Test side. Realtime-safe: no.
    void add(Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value);
    const ParamValueQueue* find(Steinberg::Vst::ParamID id) const;
    void clear()
    {
        queues.clear();
        count = 0;
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID _iid, void** obj) SMTG_OVERRIDE;
    Steinberg::uint32 PLUGIN_API addRef() SMTG_OVERRIDE { return 1; }
    Steinberg::uint32 PLUGIN_API release() SMTG_OVERRIDE { return 1; }

private:
    std::deque<ParamValueQueue> queues; // a deque keeps handed-out queue pointers valid
    Steinberg::int32 count = 0;         // queues.size(), which a deque works out slowly
};
#pragma GCC diagnostic pop

// A scripted playhead. context() describes the block that starts at the current position;
// advance() moves on by one block while playing. Tests change the fields between blocks
// (tempo, playing, locate) to script the host's transport.
struct Transport
{
    double sampleRate = 48000.0;
    double tempo = 120.0;
    Steinberg::int32 timeSigNumerator = 4;
    Steinberg::int32 timeSigDenominator = 4;
    bool playing = false;
    Steinberg::int64 projectTimeSamples = 0;
    Steinberg::int64 continuousTimeSamples = 0;
    // Flags that context() adds to its state, e.g. kChordValid with `chord` filled.
    Steinberg::uint32 extraState = 0;
    Steinberg::Vst::Chord chord{};
    Steinberg::int64 systemTime = 0;

    // Quarter notes at the current position.
    double projectTimeMusic() const;
    // A ProcessContext with the transport, tempo, time signature, musical and bar position valid.
    Steinberg::Vst::ProcessContext context() const;
    void advance(Steinberg::int32 numSamples);
    // Jumps to a musical position (quarter notes).
    void locate(double quarterNotes);
};

// One process() call's inputs and outputs. numSamples 0 means the setup's maximum block size.
struct Block
{
    Steinberg::int32 numSamples = 0;
    Steinberg::Vst::ProcessContext context{};
    bool hasContext = true;
    bool hasInputEvents = true;
    bool hasOutputEvents = true;
    bool hasInputParameterChanges = true;
    bool hasOutputParameterChanges = true;
    EventList inputEvents;
    EventList outputEvents;
    ParameterChanges inputParameterChanges;
    ParameterChanges outputParameterChanges;

    // Empties the lists for the next block (keeps the flags and the context).
    void clear();
};

} // namespace Tandrel::TestHost

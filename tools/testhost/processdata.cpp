/*
 * Implements the host-side objects a test passes to a plug-in's process call. These are a capped
 * event list, per-parameter point queues sorted by sample offset, a set of such queues keyed by
 * parameter ID, and a transport that turns a sample position, tempo and time signature into a
 * ProcessContext. The three interface classes answer queryInterface through one shared helper and
 * keep no reference count, so the test owns them. A run takes transport.context() before each
 * block and calls advance() after it. Block::clear empties the lists between blocks.
 */
#include "testhost/processdata.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Tandrel::TestHost
{

namespace
{

// Hands out `self` for FUnknown or for the class's own interface and adds no reference, which
// matches the fixed-count addRef/release of these objects. A null `obj` gives kInvalidArgument,
// and any other IID gives kNoInterface with `*obj` cleared.
template <typename Interface> tresult answer(Interface* self, const TUID _iid, void** obj)
{
    if (!obj)
        return kInvalidArgument;
    if (FUnknownPrivate::iidEqual(_iid, FUnknown::iid) || FUnknownPrivate::iidEqual(_iid, Interface::iid))
    {
        *obj = self;
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

Event header(int32 sampleOffset, int32 busIndex, uint16 type)
{
    Event e{};
    e.busIndex = busIndex;
    e.sampleOffset = sampleOffset;
    e.ppqPosition = 0;
    e.flags = Event::kIsLive;
    e.type = type;
    return e;
}

} // namespace

// Reserving the cap up front means no add below it reallocates the storage.
EventList::EventList(size_t capacity) : maxEvents(capacity)
{
    list.reserve(capacity);
}

int32 PLUGIN_API EventList::getEventCount()
{
    return static_cast<int32>(list.size());
}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e)
{
    if (index < 0 || index >= static_cast<int32>(list.size()))
        return kInvalidArgument;
    e = list[static_cast<size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Event& e)
{
    return add(e) ? kResultOk : kResultFalse;
}

bool EventList::add(const Event& e)
{
    // With the >= test exactly `maxEvents` events fit: a capacity of 2 takes two adds and refuses
    // the third, and a capacity of 0 refuses every event.
    if (list.size() >= maxEvents)
        return false;
    list.push_back(e);
    return true;
}

// Lowering the cap below the current size keeps the events already held but refuses every further
// add; reserve never shrinks the storage.
void EventList::setCapacity(size_t capacity)
{
    maxEvents = capacity;
    list.reserve(capacity);
}

tresult PLUGIN_API EventList::queryInterface(const TUID _iid, void** obj)
{
    return answer<IEventList>(this, _iid, obj);
}

Event noteOn(int32 sampleOffset, int16 pitch, float velocity, int16 channel, int32 busIndex)
{
    Event e = header(sampleOffset, busIndex, Event::kNoteOnEvent);
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.tuning = 0.f;
    e.noteOn.velocity = velocity;
    e.noteOn.length = 0;
    e.noteOn.noteId = -1;
    return e;
}

Event noteOff(int32 sampleOffset, int16 pitch, float velocity, int16 channel, int32 busIndex)
{
    Event e = header(sampleOffset, busIndex, Event::kNoteOffEvent);
    e.noteOff.channel = channel;
    e.noteOff.pitch = pitch;
    e.noteOff.velocity = velocity;
    e.noteOff.noteId = -1;
    e.noteOff.tuning = 0.f;
    return e;
}

Event controlChange(int32 sampleOffset, uint8 controller, int8 value, int8 channel, int32 busIndex)
{
    Event e = header(sampleOffset, busIndex, Event::kLegacyMIDICCOutEvent);
    e.midiCCOut.controlNumber = controller;
    e.midiCCOut.channel = channel;
    e.midiCCOut.value = value;
    e.midiCCOut.value2 = 0;
    return e;
}

// Compares the header, then only the payload members of the event's own type. Floats use ==, so a
// velocity of 0.5 matches only exactly 0.5. Types other than these three fall back to a byte-wise
// comparison of the whole Event.
bool sameEvent(const Event& a, const Event& b)
{
    if (a.busIndex != b.busIndex || a.sampleOffset != b.sampleOffset || a.ppqPosition != b.ppqPosition ||
        a.flags != b.flags || a.type != b.type)
        return false;
    switch (a.type)
    {
    case Event::kNoteOnEvent:
        return a.noteOn.channel == b.noteOn.channel && a.noteOn.pitch == b.noteOn.pitch &&
               a.noteOn.tuning == b.noteOn.tuning && a.noteOn.velocity == b.noteOn.velocity &&
               a.noteOn.length == b.noteOn.length && a.noteOn.noteId == b.noteOn.noteId;
    case Event::kNoteOffEvent:
        return a.noteOff.channel == b.noteOff.channel && a.noteOff.pitch == b.noteOff.pitch &&
               a.noteOff.velocity == b.noteOff.velocity && a.noteOff.noteId == b.noteOff.noteId &&
               a.noteOff.tuning == b.noteOff.tuning;
    case Event::kLegacyMIDICCOutEvent:
        return a.midiCCOut.controlNumber == b.midiCCOut.controlNumber &&
               a.midiCCOut.channel == b.midiCCOut.channel && a.midiCCOut.value == b.midiCCOut.value &&
               a.midiCCOut.value2 == b.midiCCOut.value2;
    default:
        return std::memcmp(&a, &b, sizeof(Event)) == 0;
    }
}

int32 PLUGIN_API ParamValueQueue::getPointCount()
{
    return static_cast<int32>(list.size());
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= static_cast<int32>(list.size()))
        return kInvalidArgument;
    sampleOffset = list[static_cast<size_t>(index)].first;
    value = list[static_cast<size_t>(index)].second;
    return kResultOk;
}

// lower_bound finds the first point at or after the offset. With points at 0 and 64, adding 32
// inserts at index 1, and adding 64 then replaces that point's value and reports index 2. An
// insert shifts later points' indices up by one, so indices returned earlier can go stale.
tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index)
{
    auto it = std::lower_bound(list.begin(), list.end(), sampleOffset,
                               [](const auto& point, int32 offset) { return point.first < offset; });
    if (it != list.end() && it->first == sampleOffset)
        it->second = value;
    else
        it = list.insert(it, {sampleOffset, value});
    index = static_cast<int32>(it - list.begin());
    return kResultOk;
}

tresult PLUGIN_API ParamValueQueue::queryInterface(const TUID _iid, void** obj)
{
    return answer<IParamValueQueue>(this, _iid, obj);
}

int32 PLUGIN_API ParameterChanges::getParameterCount()
{
    return count;
}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index)
{
    if (index < 0 || index >= static_cast<int32>(queues.size()))
        return nullptr;
    return &queues[static_cast<size_t>(index)];
}

// Searches linearly by ID, so a known ID returns its existing queue and index and never makes a
// second queue. A new ID appends a queue and gets the last index.
IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index)
{
    for (size_t i = 0; i < queues.size(); ++i)
        if (queues[i].getParameterId() == id)
        {
            index = static_cast<int32>(i);
            return &queues[i];
        }
    queues.emplace_back(id);
    count = static_cast<int32>(queues.size());
    index = count - 1;
    return &queues.back();
}

// `index` only receives both calls' outputs; a second point at the same offset for the same ID
// replaces the first.
void ParameterChanges::add(ParamID id, int32 sampleOffset, ParamValue value)
{
    int32 index = 0;
    addParameterData(id, index)->addPoint(sampleOffset, value, index);
}

const ParamValueQueue* ParameterChanges::find(ParamID id) const
{
    for (const auto& q : queues)
        if (q.id() == id)
            return &q;
    return nullptr;
}

tresult PLUGIN_API ParameterChanges::queryInterface(const TUID _iid, void** obj)
{
    return answer<IParameterChanges>(this, _iid, obj);
}

// Samples over rate give seconds, and times tempo over 60 give quarter notes: 48000 samples at 48
// kHz and 120 BPM is 1 s, which is 2 quarter notes.
double Transport::projectTimeMusic() const
{
    return static_cast<double>(projectTimeSamples) / sampleRate * tempo / 60.0;
}

ProcessContext Transport::context() const
{
    ProcessContext c{};
    // The five base flags are always set, together with whatever the test put in extraState;
    // playing and system time are added only when they apply.
    c.state = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
              ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid |
              ProcessContext::kContTimeValid | extraState;
    if (playing)
        c.state |= ProcessContext::kPlaying;
    if (systemTime != 0)
        c.state |= ProcessContext::kSystemTimeValid;
    c.sampleRate = sampleRate;
    c.projectTimeSamples = projectTimeSamples;
    c.continousTimeSamples = continuousTimeSamples;
    c.systemTime = systemTime;
    c.projectTimeMusic = projectTimeMusic();
    // Bar length in quarter notes: 4/4 gives 4, and 6/8 gives 6 × 4 / 8 = 3. At 9.5 quarter notes
    // in 4/4 the bar starts at floor(9.5 / 4) × 4 = 8. A non-positive length gives bar position 0
    // instead of dividing by it.
    const double barLength = timeSigNumerator * 4.0 / timeSigDenominator;
    c.barPositionMusic = barLength > 0 ? std::floor(c.projectTimeMusic / barLength) * barLength : 0.0;
    c.tempo = tempo;
    c.timeSigNumerator = timeSigNumerator;
    c.timeSigDenominator = timeSigDenominator;
    c.chord = chord;
    return c;
}

// Continuous time always moves on, but song time moves only while playing, so stopped blocks leave
// the song position where it was.
void Transport::advance(int32 numSamples)
{
    continuousTimeSamples += numSamples;
    if (playing)
        projectTimeSamples += numSamples;
}

// Inverse of projectTimeMusic, rounded to the nearest sample: 8 quarter notes at 120 BPM is 4 s,
// which is 192000 samples at 48 kHz. Continuous time is left alone.
void Transport::locate(double quarterNotes)
{
    projectTimeSamples = static_cast<int64>(std::llround(quarterNotes * 60.0 / tempo * sampleRate));
}

void Block::clear()
{
    inputEvents.clear();
    outputEvents.clear();
    inputParameterChanges.clear();
    outputParameterChanges.clear();
}

} // namespace Tandrel::TestHost

#include "processor/scheduler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <thread>

namespace Tandrel
{
namespace
{

// The float nearest 1/127: velocities are scaled in single precision.
constexpr float kVelocityScale = 0.007874016f;
// The double nearest 1/60.
constexpr double kPerSecond = 0.016666666666666666;

OutputEvent noteEvent(OutputEvent::Kind kind, int32_t pitch, float velocity, int32_t sampleOffset)
{
    OutputEvent out;
    out.sampleOffset = sampleOffset;
    out.kind = kind;
    out.pitch = static_cast<int16_t>(pitch);
    out.velocity = velocity;
    return out;
}

// Builds the output record of a companion event; false for a kind we do not know.
bool toOutput(const Event& event, int32_t sampleOffset, OutputEvent& out)
{
    switch (event.kind)
    {
    case Event::NoteOn:
        out = noteEvent(OutputEvent::NoteOn, event.pitch, static_cast<float>(event.velocity) * kVelocityScale,
                        sampleOffset);
        return true;
    case Event::NoteOff:
        out = noteEvent(OutputEvent::NoteOff, event.pitch,
                        static_cast<float>(event.velocity) * kVelocityScale, sampleOffset);
        return true;
    case Event::ControlChange:
        out = OutputEvent{};
        out.sampleOffset = sampleOffset;
        out.kind = OutputEvent::ControlChange;
        out.controller = static_cast<uint8_t>(event.controller);
        out.value = static_cast<int8_t>(event.value);
        return true;
    default:
        return false;
    }
}

// Truncates a sample position toward zero and keeps it inside a block of n samples
// (n > 0): rounding at a window's end never yields n.
int32_t offsetInBlock(double samples, int32_t n)
{
    if (!(samples > 0.0))
        return 0;
    if (samples >= static_cast<double>(n))
        return n - 1;
    return static_cast<int32_t>(samples);
}

// A NaN tempo counts as equal to a NaN tempo, so that it is reported once, not every block.
bool tempoDiffers(double a, double b)
{
    return a != b && !(std::isnan(a) && std::isnan(b));
}

bool isPositiveFinite(double x)
{
    return std::isfinite(x) && x > 0.0;
}

} // namespace

int64_t systemClockMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void Scheduler::TransportCell::store(const TransportInfo& info)
{
    // Single writer. Readers load the fields with acquire, so a field of a newer write
    // implies they also see the odd sequence number stored before it.
    const uint64_t s = sequence.load(std::memory_order_relaxed);
    sequence.store(s + 1, std::memory_order_relaxed);
    tempo.store(info.tempo, std::memory_order_release);
    numerator.store(info.timeSigNumerator, std::memory_order_release);
    denominator.store(info.timeSigDenominator, std::memory_order_release);
    projectTimeMusic.store(info.projectTimeMusic, std::memory_order_release);
    barPositionMusic.store(info.barPositionMusic, std::memory_order_release);
    timestamp.store(info.timestamp, std::memory_order_release);
    sequence.store(s + 2, std::memory_order_release);
}

TransportInfo Scheduler::TransportCell::load() const
{
    for (;;)
    {
        const uint64_t before = sequence.load(std::memory_order_acquire);
        TransportInfo info;
        info.tempo = tempo.load(std::memory_order_acquire);
        info.timeSigNumerator = numerator.load(std::memory_order_acquire);
        info.timeSigDenominator = denominator.load(std::memory_order_acquire);
        info.projectTimeMusic = projectTimeMusic.load(std::memory_order_acquire);
        info.barPositionMusic = barPositionMusic.load(std::memory_order_acquire);
        info.timestamp = timestamp.load(std::memory_order_acquire);
        if ((before & 1) == 0 && sequence.load(std::memory_order_relaxed) == before)
            return info;
        std::this_thread::yield();
    }
}

Scheduler::Scheduler(SchedulerLimits schedulerLimits, MicrosClock microsClock)
    : limits(schedulerLimits), clock(microsClock ? microsClock : &systemClockMicros)
{
    eventStore.reserve(limits.storeReserve);
    playStore.reserve(limits.storeReserve);
    outputQueue.resize(std::max<std::size_t>(limits.outputCapacity, 1));
    // A block holds its scheduled events plus one stop of every sounding note.
    blockEvents.reserve(limits.outputCapacity + limits.soundingCapacity);
    handedOut.reserve(outputQueue.size() + blockEvents.capacity());
    soundingNotes.reserve(limits.soundingCapacity);
}

void Scheduler::intake(const Event& event)
{
    if (event.time >= 0.0)
    {
        store(event);
        return;
    }
    if (hostPlaying.load(std::memory_order_acquire))
        return;
    OutputEvent out;
    if (!toOutput(event, 0, out))
        return;
    std::lock_guard lock(queueMutex);
    if (queueBypassed && out.kind != OutputEvent::NoteOff)
        return;
    if (!pushQueue(out))
        dropped.fetch_add(1, std::memory_order_relaxed);
}

void Scheduler::store(const Event& event)
{
    std::lock_guard writer(intakeMutex);
    if (eventStore.size() == eventStore.capacity())
    {
        // Grow outside the lock that the audio thread takes: it then waits only for a swap.
        // Reading the store here is safe, every writer holds intakeMutex.
        std::vector<Event> bigger;
        try
        {
            bigger.reserve(std::max<std::size_t>(64, eventStore.capacity() * 2));
        }
        catch (const std::bad_alloc&)
        {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        bigger.assign(eventStore.begin(), eventStore.end());
        std::lock_guard lock(storeMutex);
        eventStore.swap(bigger);
    }
    std::lock_guard lock(storeMutex);
    eventStore.push_back(event);
    storeVersion.fetch_add(1, std::memory_order_release);
}

void Scheduler::requestNotesOff()
{
    {
        std::lock_guard writer(intakeMutex);
        std::lock_guard lock(storeMutex);
        eventStore.clear();
        ++storeGeneration;
        storeVersion.fetch_add(1, std::memory_order_release);
    }
    notesOffPending.store(true, std::memory_order_release);
}

void Scheduler::setLoopLength(double quarterNotes)
{
    loopLength.store(quarterNotes, std::memory_order_relaxed);
}

void Scheduler::requestTransport()
{
    transportRequested.store(true, std::memory_order_release);
}

TransportInfo Scheduler::transportSnapshot() const
{
    return publishedTransport.load();
}

bool Scheduler::isHostPlaying() const
{
    return hostPlaying.load(std::memory_order_acquire);
}

double Scheduler::currentLoopLength() const
{
    return loopLength.load(std::memory_order_relaxed);
}

uint64_t Scheduler::droppedEvents() const
{
    return dropped.load(std::memory_order_relaxed);
}

std::span<const OutputEvent> Scheduler::processBlock(const BlockInput& input, Reporter* reporter)
{
    blockEvents.clear();
    bool stopAll = false;
    if (input.bypass != bypassed)
    {
        setBypass(input.bypass);
        stopAll = input.bypass;
    }

    Window window;
    bool schedule = false;
    if (input.hasContext)
    {
        const bool playing = (input.state & BlockInput::kPlaying) != 0;
        const bool playChanged = playing != hostPlaying.load(std::memory_order_relaxed);
        reportTransport(input, reporter, playing, playChanged);

        // A request that arrives after this point is served by the next block, so that a
        // stop at offset 0 never follows a note on of this block.
        const bool requested = notesOffPending.exchange(false, std::memory_order_acq_rel);
        if ((playChanged && !playing) || requested)
            stopAll = true;
        if (playing && !requested && input.numSamples > 0)
        {
            if (planWindow(input, window))
            {
                schedule = true;
            }
            else
            {
                // Nothing can be placed in time: stop what we started rather than leave it
                // without an end, and start afresh once the numbers are usable.
                stopAll = true;
                resync = true;
            }
        }
    }

    if (stopAll)
        stopSoundingNotes(0);
    // While bypassed the window still advances, so that turning bypass off resumes in place.
    if (schedule)
        scheduleWindow(window, !bypassed);

    const std::span<const OutputEvent> out = handOver(input);
    if (input.hasContext)
    {
        lastProjectTimeSamples = input.projectTimeSamples;
        haveProjectTimeSamples = true;
    }
    return out;
}

void Scheduler::reportTransport(const BlockInput& input, Reporter* reporter, bool playing, bool playChanged)
{
    const uint32_t state = input.state;
    if ((state & BlockInput::kTempoValid) && tempoDiffers(input.tempo, lastReportedTempo) && reporter)
    {
        lastReportedTempo = input.tempo;
        reporter->sendTempo(input.tempo);
    }

    if (playChanged)
    {
        hostPlaying.store(playing, std::memory_order_release);
        // Carries the transport of an earlier block: this block's is taken over below.
        if (reporter)
            reporter->sendPlayState(playing ? 1 : 0, transport);
    }

    if ((state & BlockInput::kTransportValid) == BlockInput::kTransportValid)
    {
        transport.tempo = input.tempo;
        transport.timeSigNumerator = input.timeSigNumerator;
        transport.timeSigDenominator = input.timeSigDenominator;
        transport.projectTimeMusic = input.projectTimeMusic;
        transport.barPositionMusic = input.barPositionMusic;
        transport.timestamp = clock();
        publishedTransport.store(transport);
        if (playing && positionJumped(input) && reporter)
            reporter->sendPositionJump(transport);
        if (playing && playChanged)
        {
            lastLoopPosition = input.projectTimeMusic;
            resync = false;
        }
    }

    if ((state & BlockInput::kChordValid) &&
        (input.chordRootNote != chordRootNote || input.chordKeyNote != chordKeyNote ||
         input.chordMask != chordMask))
    {
        chordRootNote = input.chordRootNote;
        chordKeyNote = input.chordKeyNote;
        chordMask = input.chordMask;
        if (reporter)
            reporter->sendChord(chordRootNote, chordKeyNote, chordMask);
    }

    if (transport.tempo != 0.0 && transportRequested.load(std::memory_order_relaxed) &&
        transportRequested.exchange(false, std::memory_order_acq_rel) && reporter)
        reporter->sendTransportReply(transport);
}

bool Scheduler::positionJumped(const BlockInput& input) const
{
    if (!haveProjectTimeSamples)
        return false;
    if (input.projectTimeSamples < lastProjectTimeSamples)
        return true;
    // Forward by more than this block's size; unsigned, so extreme positions cannot overflow.
    const uint64_t moved =
        static_cast<uint64_t>(input.projectTimeSamples) - static_cast<uint64_t>(lastProjectTimeSamples);
    return moved > static_cast<uint64_t>(std::max<int32_t>(input.numSamples, 0));
}

bool Scheduler::planWindow(const BlockInput& input, Window& window)
{
    const double tempo = transport.tempo;
    const double sampleRate = input.sampleRate;
    const double loop = loopLength.load(std::memory_order_relaxed);
    if (!isPositiveFinite(tempo) || !isPositiveFinite(sampleRate) || !isPositiveFinite(loop) ||
        !std::isfinite(input.projectTimeMusic))
        return false;

    window.tempo = tempo;
    window.beatsPerSecond = tempo * kPerSecond;
    window.sampleRate = sampleRate;
    window.loop = loop;
    window.numSamples = input.numSamples;
    window.cur = std::fmod(input.projectTimeMusic, loop);
    window.prev = std::fmod(lastLoopPosition, loop);
    if (resync || !std::isfinite(window.prev))
        window.prev = window.cur;
    window.endRaw = (static_cast<double>(input.numSamples) * window.beatsPerSecond) / sampleRate + window.cur;
    if (!std::isfinite(window.endRaw))
        return false;
    window.endWrapped = std::fmod(window.endRaw, loop);
    return true;
}

void Scheduler::scheduleWindow(const Window& w, bool emit)
{
    if (emit)
        refreshStore();
    const int32_t last = w.numSamples - 1;
    if (w.endRaw < w.loop)
    {
        if (emit)
            playSegment(w, w.prev, w.endRaw, 0.0, 0, last);
    }
    else
    {
        // The old pass up to the loop end, the stop of its notes, then the new pass, whose
        // notes keep sounding. Clamping to the loop end's offset keeps the list in time order.
        const int32_t loopEnd =
            offsetInBlock(((w.loop - w.cur) * w.sampleRate) / w.beatsPerSecond, w.numSamples);
        if (emit)
            playSegment(w, w.prev, w.loop, 0.0, 0, loopEnd);
        stopSoundingNotes(loopEnd);
        // An event that the old pass took is not taken again (the window may cover it twice
        // after a jump or when a block spans more than one loop).
        if (emit)
            playSegment(w, 0.0, std::min(w.endWrapped, w.prev), w.loop, loopEnd, last);
    }
    lastLoopPosition = w.endWrapped;
    resync = false;
}

void Scheduler::playSegment(const Window& w, double from, double to, double shift, int32_t lowest,
                            int32_t highest)
{
    auto it = std::lower_bound(playStore.begin(), playStore.end(), from,
                               [](const Stored& s, double t) { return s.event.time < t; });
    for (; it != playStore.end() && it->event.time < to; ++it)
    {
        const Event& e = it->event;
        const double d = e.time - w.cur + shift;
        const double samples = ((std::max(d, 0.0) * w.sampleRate) * 60.0) * (1.0 / w.tempo);
        const int32_t offset = std::clamp(offsetInBlock(samples, w.numSamples), lowest, highest);
        OutputEvent out;
        if (!toOutput(e, offset, out))
            continue;
        switch (e.kind)
        {
        case Event::NoteOn:
            if (soundingNotes.size() >= limits.soundingCapacity)
            {
                dropped.fetch_add(1, std::memory_order_relaxed);
                break;
            }
            if (addScheduled(out))
                soundingNotes.push_back(e.pitch);
            break;
        case Event::NoteOff:
            if (addScheduled(out))
            {
                const auto match = std::find(soundingNotes.begin(), soundingNotes.end(), e.pitch);
                if (match != soundingNotes.end())
                    soundingNotes.erase(match);
            }
            break;
        default:
            addScheduled(out);
            break;
        }
    }
}

void Scheduler::refreshStore()
{
    if (storeVersion.load(std::memory_order_acquire) == playVersion)
        return;
    std::size_t firstNew = 0;
    bool rebuilt = false;
    try
    {
        std::lock_guard lock(storeMutex);
        if (storeGeneration != playGeneration || eventStore.size() < playCopied)
        {
            playStore.clear();
            playCopied = 0;
            playGeneration = storeGeneration;
            rebuilt = true;
        }
        firstNew = playStore.size();
        if (eventStore.size() > playStore.capacity())
            playStore.reserve(std::max(eventStore.size(), playStore.capacity() * 2));
        for (std::size_t i = playCopied; i < eventStore.size(); ++i)
            playStore.push_back({eventStore[i], i});
        playCopied = eventStore.size();
        playVersion = storeVersion.load(std::memory_order_relaxed);
    }
    catch (const std::bad_alloc&)
    {
        // Keep playing what was copied; the next block tries again from scratch.
        playGeneration = ~uint64_t{0};
        return;
    }

    const auto earlier = [](const Stored& a, const Stored& b)
    { return a.event.time < b.event.time || (a.event.time == b.event.time && a.order < b.order); };
    const std::size_t added = playStore.size() - firstNew;
    if (rebuilt || added > 16)
    {
        std::sort(playStore.begin(), playStore.end(), earlier);
        return;
    }
    // A few appended events, usually already in time order: insert them in place.
    for (std::size_t i = firstNew; i < playStore.size(); ++i)
    {
        const Stored s = playStore[i];
        std::size_t j = i;
        while (j > 0 && earlier(s, playStore[j - 1]))
        {
            playStore[j] = playStore[j - 1];
            --j;
        }
        playStore[j] = s;
    }
}

void Scheduler::stopSoundingNotes(int32_t sampleOffset)
{
    // Room for these is reserved beside the scheduled events, so a stop is never lost.
    for (const int32_t pitch : soundingNotes)
    {
        if (blockEvents.size() < blockEvents.capacity())
            blockEvents.push_back(noteEvent(OutputEvent::NoteOff, pitch, 0.0f, sampleOffset));
        else
            dropped.fetch_add(1, std::memory_order_relaxed);
    }
    soundingNotes.clear();
}

bool Scheduler::addScheduled(const OutputEvent& event)
{
    if (blockEvents.size() >= limits.outputCapacity)
    {
        dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    blockEvents.push_back(event);
    return true;
}

bool Scheduler::pushQueue(const OutputEvent& event)
{
    const std::size_t size = queueSize.load(std::memory_order_relaxed);
    if (size == outputQueue.size())
        return false;
    outputQueue[(queueHead + size) % outputQueue.size()] = event;
    queueSize.store(size + 1, std::memory_order_release);
    return true;
}

void Scheduler::setBypass(bool on)
{
    bypassed = on;
    std::lock_guard lock(queueMutex);
    queueBypassed = on;
    if (!on)
        return;
    // Only note offs survive: a note already sent must still be able to end.
    const std::size_t size = queueSize.load(std::memory_order_relaxed);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        const OutputEvent e = outputQueue[(queueHead + i) % outputQueue.size()];
        if (e.kind == OutputEvent::NoteOff)
            outputQueue[(queueHead + kept++) % outputQueue.size()] = e;
    }
    queueSize.store(kept, std::memory_order_release);
}

std::span<const OutputEvent> Scheduler::handOver(const BlockInput& input)
{
    if (!input.hasOutputList || input.numSamples <= 0)
    {
        // Late events keep their order; they go out at the start of the next block.
        if (blockEvents.empty())
            return {};
        std::lock_guard lock(queueMutex);
        for (OutputEvent e : blockEvents)
        {
            e.sampleOffset = 0;
            if (!pushQueue(e))
                dropped.fetch_add(1, std::memory_order_relaxed);
        }
        return {};
    }

    handedOut.clear();
    // The queue holds only offset-0 events, so putting it first keeps the offset order.
    if (queueSize.load(std::memory_order_acquire) != 0)
    {
        std::lock_guard lock(queueMutex);
        const std::size_t size = queueSize.load(std::memory_order_relaxed);
        for (std::size_t i = 0; i < size; ++i)
            handedOut.push_back(outputQueue[(queueHead + i) % outputQueue.size()]);
        queueHead = (queueHead + size) % outputQueue.size();
        queueSize.store(0, std::memory_order_relaxed);
    }
    handedOut.insert(handedOut.end(), blockEvents.begin(), blockEvents.end());
    return {handedOut.data(), handedOut.size()};
}

} // namespace Tandrel

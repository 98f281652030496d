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
// Rounding slack, in samples. Positions are sums and products of doubles, so the end of one
// block and an event or loop end that lies exactly on it can come out a few units of the
// last place apart; anything within this of a sample counts as that sample. Far below one
// sample, far above the rounding of positions of hours of play.
constexpr double kSlackSamples = 1e-5;
// A block never plays more than this many loop passes (only loops shorter than a block
// reach it); earlier passes of such a block are skipped.
constexpr int kMaxPassesPerBlock = 64;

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

// The number k of the loop pass holding a position x, k * loop <= x < (k + 1) * loop, with
// the products computed as every caller computes a pass start.
double passOf(double x, double loop)
{
    double k = std::floor(x / loop);
    if (k * loop > x)
        k -= 1.0;
    else if ((k + 1.0) * loop <= x)
        k += 1.0;
    return k;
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
        // A jump stops the sounding notes like a loop end: their note offs lie where the
        // host no longer plays, and a cycle would start them again and again.
        if (reportTransport(input, reporter, playing, playChanged))
            stopAll = true;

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
                stopAll = stopAll || window.moved;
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
        lastNumSamples = std::max<int32_t>(input.numSamples, 0);
        lastPlaying = (input.state & BlockInput::kPlaying) != 0;
        haveProjectTimeSamples = true;
    }
    return out;
}

bool Scheduler::reportTransport(const BlockInput& input, Reporter* reporter, bool playing, bool playChanged)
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
        // The first window of a playback starts at its own block's start.
        restart = true;
    }

    const bool jumped = playing && positionJumped(input);
    if (jumped)
        restart = true;

    if ((state & BlockInput::kTransportValid) == BlockInput::kTransportValid)
    {
        transport.tempo = input.tempo;
        transport.timeSigNumerator = input.timeSigNumerator;
        transport.timeSigDenominator = input.timeSigDenominator;
        transport.projectTimeMusic = input.projectTimeMusic;
        transport.barPositionMusic = input.barPositionMusic;
        transport.timestamp = clock();
        publishedTransport.store(transport);
        if (jumped && reporter)
            reporter->sendPositionJump(transport);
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
    return jumped;
}

bool Scheduler::positionJumped(const BlockInput& input) const
{
    if (!haveProjectTimeSamples)
        return false;
    // Continuous playback starts each block where the previous one ended: its start plus its
    // size while it played (a stopped host stands still). Whatever the sizes of the two
    // blocks; unsigned, so extreme positions cannot overflow.
    const uint64_t expected = static_cast<uint64_t>(lastProjectTimeSamples) +
                              static_cast<uint64_t>(lastPlaying ? lastNumSamples : 0);
    return static_cast<uint64_t>(input.projectTimeSamples) != expected;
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
    window.cur = input.projectTimeMusic;
    window.end = (static_cast<double>(input.numSamples) * window.beatsPerSecond) / sampleRate + window.cur;
    const double slack = kSlackSamples * window.beatsPerSecond / sampleRate;
    if (!std::isfinite(window.end) || !std::isfinite(slack))
        return false;

    // Both edges sit a rounding slack before the sample they stand for, so a position that
    // lies exactly on a block boundary (an event, a loop end) belongs to the later block
    // whichever way the sums rounded.
    window.to = window.end - slack;
    const double span = window.end - window.cur;
    bool fresh = restart || resync || !haveWindow;
    // The sample counter ran on but the musical position did not follow (a host that loops
    // without moving its sample counter back, or one whose counter stands still): a window
    // from the previous end would run backwards or cover far more than this block.
    if (!fresh && (windowEnd > window.to || window.cur - windowEnd > 2.0 * std::max(span, lastSpan)))
        fresh = window.moved = true;
    window.from = fresh ? window.cur - slack : windowEnd;
    return true;
}

int32_t Scheduler::offsetOf(const Window& w, double position) const
{
    const double d = std::max(position - w.cur, 0.0);
    return offsetInBlock(((d * w.sampleRate) * 60.0) * (1.0 / w.tempo) + kSlackSamples, w.numSamples);
}

void Scheduler::scheduleWindow(const Window& w, bool emit)
{
    if (emit)
        refreshStore();
    if (w.to > w.from)
    {
        // Every loop pass the window touches: the stop of the notes at its start (when the
        // pass begins inside the window), then its events. Offsets stay in pass order:
        // clamping to the loop ends' offsets keeps the list in time order.
        const int32_t last = w.numSamples - 1;
        const double firstPass = passOf(w.from, w.loop);
        const double lastPass = passOf(w.to, w.loop);
        const int passes = static_cast<int>(std::min(lastPass - firstPass, double{kMaxPassesPerBlock}));
        double base = (lastPass - passes) * w.loop;
        int32_t lowest = 0;
        if (base >= w.from)
        {
            lowest = offsetOf(w, base);
            stopSoundingNotes(lowest);
        }
        for (int i = 0; i <= passes; ++i)
        {
            const double next = (lastPass - passes + i + 1) * w.loop;
            const bool endsInside = i < passes && next >= w.from && next < w.to;
            const int32_t highest = endsInside ? offsetOf(w, next) : last;
            if (emit)
                playPass(w, base, lowest, std::max(lowest, highest));
            if (endsInside)
            {
                lowest = std::max(lowest, highest);
                stopSoundingNotes(lowest);
            }
            base = next;
        }
    }
    windowEnd = w.to;
    lastSpan = w.end - w.cur;
    lastLoopPosition = w.end - passOf(w.end, w.loop) * w.loop;
    haveWindow = true;
    restart = false;
    resync = false;
}

void Scheduler::playPass(const Window& w, double base, int32_t lowest, int32_t highest)
{
    // The pass's events whose positions base + time lie in the window. Positions grow with
    // time, so the search starts at the first time that can reach the window's start (moved
    // back over events the rounding of base + time still puts inside).
    auto it = std::lower_bound(playStore.begin(), playStore.end(), w.from - base,
                               [](const Stored& s, double t) { return s.event.time < t; });
    while (it != playStore.begin() && base + std::prev(it)->event.time >= w.from)
        --it;
    for (; it != playStore.end() && it->event.time < w.loop; ++it)
    {
        const Event& e = it->event;
        const double position = base + e.time;
        if (position >= w.to)
            break;
        if (position < w.from)
            continue;
        const int32_t offset = std::clamp(offsetOf(w, position), lowest, highest);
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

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
// Rounding slack, in samples. Positions are sums and products of doubles, so an event that
// lies exactly half way between two samples can come out a few units of the last place to
// either side; it counts as the earlier sample. Far below one sample, far above the rounding
// of positions of hours of play.
constexpr double kSlackSamples = 1e-5;
// An event plays at the sample nearest its position: sample k takes the positions from
// k - 0.5 to k + 0.5 samples (half way counts as the earlier one). So a window's edges lie
// this far before the samples that start its block and the next one.
constexpr double kEdgeSamples = 0.5 - kSlackSamples;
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

// The sample nearest a position `samples` after a block's start (half way counts as the
// earlier sample), kept inside a block of n samples (n > 0): rounding at a window's edges
// never yields -1 or n.
int32_t offsetInBlock(double samples, int32_t n)
{
    const double nearest = std::floor(samples + kEdgeSamples);
    if (!(nearest > 0.0))
        return 0;
    if (nearest >= static_cast<double>(n))
        return n - 1;
    return static_cast<int32_t>(nearest);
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

void Scheduler::TransportCell::store(const TransportInfo& info, const ClockStamp& stamp)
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
    ticks.store(stamp.ticks, std::memory_order_release);
    anchorTicks.store(stamp.anchorTicks, std::memory_order_release);
    anchorNanos.store(stamp.anchorNanos, std::memory_order_release);
    ahead.store(stamp.ahead, std::memory_order_release);
    sequence.store(s + 2, std::memory_order_release);
}

TransportInfo Scheduler::TransportCell::load(const BlockClock& clock) const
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
        ClockStamp stamp;
        stamp.ticks = ticks.load(std::memory_order_acquire);
        stamp.anchorTicks = anchorTicks.load(std::memory_order_acquire);
        stamp.anchorNanos = anchorNanos.load(std::memory_order_acquire);
        stamp.ahead = ahead.load(std::memory_order_acquire);
        if ((before & 1) == 0 && sequence.load(std::memory_order_relaxed) == before)
        {
            // A time worked out from the samples played runs ahead of the wall clock when the
            // host plays faster than real time: never later than now.
            info.timestamp =
                stamp.ahead == 0 ? clock.micros(stamp) : clock.cappedMicros(stamp, clock.wallMicros());
            return info;
        }
        std::this_thread::yield();
    }
}

bool Scheduler::EventQueue::push(const OutputEvent& event)
{
    const uint64_t t = tail.load(std::memory_order_relaxed);
    if (t - head.load(std::memory_order_acquire) == slots.size())
        return false;
    slots[t % slots.size()] = event;
    tail.store(t + 1, std::memory_order_release);
    return true;
}

template <typename F> void Scheduler::EventQueue::drain(F&& f)
{
    const uint64_t h = head.load(std::memory_order_relaxed);
    const uint64_t t = tail.load(std::memory_order_acquire);
    for (uint64_t i = h; i != t; ++i)
        f(slots[i % slots.size()]);
    head.store(t, std::memory_order_release);
}

Scheduler::Scheduler(SchedulerLimits schedulerLimits, MicrosClock microsClock)
    : limits(schedulerLimits), clock(microsClock), immediate(limits.outputCapacity)
{
    for (std::vector<Run*>& named : viewRuns)
        named.reserve(kMaxRuns);
    runs.reserve(kMaxRuns);
    carried.reserve(limits.outputCapacity);
    // A block holds its scheduled events plus one stop of every sounding note.
    blockEvents.reserve(limits.outputCapacity + limits.soundingCapacity);
    handedOut.reserve(carried.capacity() + limits.outputCapacity + blockEvents.capacity());
    soundingNotes.reserve(limits.soundingCapacity);
}

Scheduler::~Scheduler() = default;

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
    if (bypassActive.load(std::memory_order_acquire) && out.kind != OutputEvent::NoteOff)
        return;
    std::lock_guard writer(intakeMutex);
    if (immediate.push(out))
        attention.fetch_add(1, std::memory_order_release);
    else
        dropped.fetch_add(1, std::memory_order_relaxed);
}

void Scheduler::store(const Event& event)
{
    std::lock_guard writer(intakeMutex);
    try
    {
        auto single = std::make_unique<Run>();
        single->events.push_back({event, arrivals++});
        runs.push_back(std::move(single));
        // Merge the newest runs while a run is less than twice the size of the one after it
        // (and whenever there would be too many): sizes fall at least by half, so there are
        // O(log n) runs and each event is copied O(log n) times.
        while (runs.size() >= 2 && (runs[runs.size() - 2]->events.size() < 2 * runs.back()->events.size() ||
                                    runs.size() > kMaxRuns))
        {
            auto merged = std::make_unique<Run>();
            const Run& a = *runs[runs.size() - 2];
            const Run& b = *runs.back();
            merged->events.resize(a.events.size() + b.events.size());
            std::merge(
                a.events.begin(), a.events.end(), b.events.begin(), b.events.end(), merged->events.begin(),
                [](const Stored& x, const Stored& y) {
                    return x.event.time < y.event.time || (x.event.time == y.event.time && x.order < y.order);
                });
            retired.reserve(retired.size() + 2);
            retired.push_back(std::move(runs.back()));
            runs.pop_back();
            retired.push_back(std::move(runs.back()));
            runs.back() = std::move(merged);
        }
        publish();
    }
    catch (const std::bad_alloc&)
    {
        // What the audio thread reads stays whole: runs are only replaced whole. When the
        // event's own run was added before a merge ran out of memory, the event is counted as
        // dropped yet is still handed over with the next publish (a note the companion may hear
        // after being told nothing; never a broken store).
        dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

void Scheduler::requestNotesOff()
{
    {
        std::lock_guard writer(intakeMutex);
        try
        {
            retired.reserve(retired.size() + runs.size());
            for (std::unique_ptr<Run>& run : runs)
                retired.push_back(std::move(run));
            runs.clear();
            publish();
        }
        catch (const std::bad_alloc&)
        {
            dropped.fetch_add(1, std::memory_order_relaxed);
        }
    }
    notesOffPending.store(true, std::memory_order_release);
    attention.fetch_add(1, std::memory_order_release);
}

void Scheduler::publish()
{
    // Network side, under intakeMutex. views[back] is read by nobody: fill it with the
    // current runs, count them as named, and swap it in.
    StoreView& view = views[back];
    std::vector<Run*>& named = viewRuns[back];
    named.clear();
    view.count = runs.size();
    for (std::size_t i = 0; i < runs.size(); ++i)
    {
        view.runs[i] = runs[i]->events.data();
        view.sizes[i] = runs[i]->events.size();
        named.push_back(runs[i].get());
        ++runs[i]->views;
    }
    back = middle.exchange(static_cast<uint8_t>(back | kFresh), std::memory_order_acq_rel) & 3;
    attention.fetch_add(1, std::memory_order_release);
    // What is now back left the audio thread's reach (it was read and given back, or never
    // taken): its runs are named once less.
    for (Run* run : viewRuns[back])
        --run->views;
    viewRuns[back].clear();
    collect();
}

void Scheduler::collect()
{
    // Network side: free the runs that left the store and that no reachable version names.
    retired.erase(std::remove_if(retired.begin(), retired.end(),
                                 [](const std::unique_ptr<Run>& run) { return run->views == 0; }),
                  retired.end());
}

const Scheduler::StoreView& Scheduler::currentStore()
{
    // Audio thread: take the newest version if there is one, giving back the one it read.
    if (middle.load(std::memory_order_relaxed) & kFresh)
        front = middle.exchange(front, std::memory_order_acq_rel) & 3;
    return views[front];
}

void Scheduler::setLoopLength(double quarterNotes)
{
    loopLength.store(quarterNotes, std::memory_order_relaxed);
    attention.fetch_add(1, std::memory_order_release);
}

void Scheduler::requestTransport()
{
    transportRequested.store(true, std::memory_order_release);
    attention.fetch_add(1, std::memory_order_release);
}

TransportInfo Scheduler::transportSnapshot() const
{
    return publishedTransport.load(clock);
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

bool Scheduler::anyQuickBlock(int64_t projectTimeSamples, double projectTimeMusic, double barPositionMusic)
{
    if (quickState != QuickState::Ready) [[unlikely]]
    {
        if (quickState == QuickState::Unknown)
            quickState = readyForQuickBlock() ? QuickState::Ready : QuickState::NotReady;
        if (quickState != QuickState::Ready)
            return false;
    }
    if (attention.load(std::memory_order_acquire) != attentionSeen)
        return false;
    return lastPlaying ? steadyBlock(projectTimeSamples, projectTimeMusic, barPositionMusic)
                       : stoppedBlock(projectTimeSamples, projectTimeMusic, barPositionMusic);
}

bool Scheduler::readyForQuickBlock()
{
    // What the general path would do with lastInput's input again, but for moving on: no
    // report (tempo and chord as reported, transport as taken over), the clock's rate as is,
    // nothing to stop or hand over; in playback a window planned with this input's numbers
    // and continued, and nothing stored to play. Only the general path changes any of it.
    const BlockInput& in = lastInput;
    if (!limits.quickBlocks || !in.hasContext ||
        (in.state & BlockInput::kTransportValid) != BlockInput::kTransportValid ||
        in.tempo != transport.tempo || in.tempo != lastReportedTempo ||
        in.timeSigNumerator != transport.timeSigNumerator ||
        in.timeSigDenominator != transport.timeSigDenominator || in.chordRootNote != chordRootNote ||
        in.chordKeyNote != chordKeyNote || in.chordMask != chordMask || in.bypass != bypassed ||
        in.sampleRate != stampRate || !soundingNotes.empty() || !carried.empty())
        return false;
    // Nothing from the network side waiting (what arrives later raises the attention count).
    if (notesOffPending.load(std::memory_order_relaxed) ||
        transportRequested.load(std::memory_order_relaxed) || !immediate.empty())
        return false;
    if (!lastPlaying)
        return true;
    quickLoop = loopLength.load(std::memory_order_relaxed);
    return std::isfinite(quickLoop) && quickLoop > 0.0 &&
           (middle.load(std::memory_order_relaxed) & kFresh) == 0 && in.numSamples > 0 && spanUsable &&
           haveWindow && !restart && !resync && spanTempo == transport.tempo &&
           spanSamples == in.numSamples && spanRate == in.sampleRate && views[front].count == 0;
}

void Scheduler::publishMoved()
{
    publishTransport(blockStamp(lastInput.sampleRate), true);
}

void Scheduler::takeReading()
{
    reading = clock.now();
    samplesSinceReading = 0;
    readThisBlock = true;
    cellHasReading = false;
}

ClockStamp Scheduler::blockStamp(double sampleRate)
{
    // The clock is read where a report goes out (the block's reports then carry its real
    // moment) and at least every kReadingSamples samples; in between, the time is the last
    // reading plus the samples played since, at this sample rate. Cheap and, at the host's
    // real-time pace, within a fraction of a millisecond of the real moment.
    if (sampleRate != stampRate) [[unlikely]]
    {
        stampRate = sampleRate;
        const double perSample = clock.ticksPerSecond() / sampleRate;
        ticksPerSample = std::isfinite(perSample) && perSample > 0.0 ? perSample : 0.0;
        // No usable rate: every block reads the clock (NaN never matches a block's rate).
        if (ticksPerSample == 0.0)
            stampRate = std::numeric_limits<double>::quiet_NaN();
        // The samples counted so far played at another rate.
        samplesSinceReading = kReadingSamples;
    }
    if (!readThisBlock)
    {
        if (samplesSinceReading < kReadingSamples && ticksPerSample > 0.0) [[likely]]
        {
            ClockStamp stamp = reading;
            stamp.ahead = static_cast<uint64_t>(static_cast<double>(samplesSinceReading) * ticksPerSample);
            return stamp;
        }
        takeReading();
    }
    return reading;
}

void Scheduler::publishTransport(const ClockStamp& stamp, bool moved)
{
    transportStamp = stamp;
    if (moved && cellHasReading)
    {
        publishedTransport.storeMoved(transport.projectTimeMusic, transport.barPositionMusic, stamp.ahead);
        return;
    }
    publishedTransport.store(transport, stamp);
    cellHasReading = true;
}

std::span<const OutputEvent> Scheduler::generalBlock(const BlockInput& input, Reporter* reporter)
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
        // stop at offset 0 never follows a note on of this block. The stop comes first in the
        // block; what the store holds now (the request emptied it) still plays in it, so a host
        // that plays from its first block after the server started hears that block's notes.
        const bool requested = notesOffPending.load(std::memory_order_relaxed) &&
                               notesOffPending.exchange(false, std::memory_order_acq_rel);
        if ((playChanged && !playing) || requested)
            stopAll = true;
        if (playing && input.numSamples > 0)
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
        lastState = input.state;
        haveProjectTimeSamples = true;
        lastInput = input;
    }
    samplesSinceReading += std::max<int32_t>(input.numSamples, 0);
    // Read before what it guards: whatever the network side does after this shows as a newer
    // count in the next block. Whether the next block may be quick is worked out when one
    // comes that continues this one (a block that changes the tempo every time never asks).
    attentionSeen = attention.load(std::memory_order_acquire);
    quickState = QuickState::Unknown;
    nextStartValid = false;
    return out;
}

double Scheduler::loopPosition() const
{
    if (!haveWindow)
        return 0.0;
    return lastEnd - passOf(lastEnd, lastLoop) * lastLoop;
}

bool Scheduler::reportTransport(const BlockInput& input, Reporter* reporter, bool playing, bool playChanged)
{
    const uint32_t state = input.state;
    const bool tempoChanged =
        (state & BlockInput::kTempoValid) && tempoDiffers(input.tempo, lastReportedTempo) && reporter;
    const bool jumped = playing && positionJumped(input);
    const bool chordChanged = (state & BlockInput::kChordValid) &&
                              (input.chordRootNote != chordRootNote || input.chordKeyNote != chordKeyNote ||
                               input.chordMask != chordMask);
    // A block that reports reads the clock: its reports carry their real moment.
    if (tempoChanged || playChanged || jumped || chordChanged ||
        transportRequested.load(std::memory_order_relaxed))
        takeReading();

    if (tempoChanged)
    {
        lastReportedTempo = input.tempo;
        reporter->sendTempo(input.tempo);
    }

    if (playChanged)
    {
        hostPlaying.store(playing, std::memory_order_release);
        // Carries the transport of an earlier block: this block's is taken over below.
        if (reporter)
            reporter->sendPlayState(playing ? 1 : 0, stampedTransport());
        // The first window of a playback starts at its own block's start.
        restart = true;
    }

    if (jumped)
        restart = true;

    if ((state & BlockInput::kTransportValid) == BlockInput::kTransportValid)
    {
        transport.tempo = input.tempo;
        transport.timeSigNumerator = input.timeSigNumerator;
        transport.timeSigDenominator = input.timeSigDenominator;
        transport.projectTimeMusic = input.projectTimeMusic;
        transport.barPositionMusic = input.barPositionMusic;
        publishTransport(blockStamp(input.sampleRate), false);
        if (jumped && reporter)
            reporter->sendPositionJump(stampedTransport());
    }

    if (chordChanged)
    {
        chordRootNote = input.chordRootNote;
        chordKeyNote = input.chordKeyNote;
        chordMask = input.chordMask;
        if (reporter)
            reporter->sendChord(chordRootNote, chordKeyNote, chordMask);
    }

    if (transport.tempo != 0.0 && transportRequested.load(std::memory_order_relaxed) &&
        transportRequested.exchange(false, std::memory_order_acq_rel) && reporter)
        reporter->sendTransportReply(stampedTransport());
    return jumped;
}

TransportInfo Scheduler::stampedTransport() const
{
    // The transport may be an earlier block's (a play state report) with a worked-out time:
    // never later than this block's reading.
    TransportInfo info = transport;
    ClockStamp stamp = transportStamp;
    publishedTransport.loadMoved(info.projectTimeMusic, info.barPositionMusic, stamp.ahead);
    info.timestamp = clock.cappedMicros(stamp, readThisBlock ? clock.micros(reading) : clock.wallMicros());
    return info;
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
    // The block's length in quarter notes and the rounding slack depend on the tempo, the
    // sample rate and the block size only: worked out again when one of them changes.
    if (tempo != spanTempo || sampleRate != spanRate || input.numSamples != spanSamples)
    {
        spanTempo = tempo;
        spanRate = sampleRate;
        spanSamples = input.numSamples;
        const double beatsPerSecond = tempo * kPerSecond;
        spanQuarters = (static_cast<double>(input.numSamples) * beatsPerSecond) / sampleRate;
        spanSlack = kEdgeSamples * beatsPerSecond / sampleRate;
        spanUsable = isPositiveFinite(tempo) && isPositiveFinite(sampleRate) && std::isfinite(spanQuarters) &&
                     std::isfinite(spanSlack);
    }
    if (!spanUsable || !isPositiveFinite(loop) || !std::isfinite(input.projectTimeMusic))
        return false;

    window.tempo = tempo;
    window.beatsPerSecond = tempo * kPerSecond;
    window.sampleRate = sampleRate;
    window.loop = loop;
    window.numSamples = input.numSamples;
    bool fresh = restart || resync || !haveWindow;
    window.cur = blockStart(input.projectTimeSamples, input.projectTimeMusic, fresh);
    window.end = spanQuarters + window.cur;
    if (!std::isfinite(window.end))
        return false;

    // Both edges sit just under half a sample before the sample they stand for: a window
    // takes the positions whose nearest sample lies in its block. So a position that rounds
    // to the sample after the block's last (a loop end a fraction of a sample before the end
    // of a host's cycle) belongs to the next block, and after a jump back it is not played.
    window.to = window.end - spanSlack;
    const double span = window.end - window.cur;
    // The sample counter ran on but the musical position did not follow (a host that loops
    // without moving its sample counter back, or one whose counter stands still): a window
    // from the previous end would run backwards or cover far more than this block.
    // (Then the position is the host's: counting on from the last block cannot get there.)
    if (!fresh && (windowEnd > window.to || window.cur - windowEnd > 2.0 * std::max(span, lastSpan)))
        fresh = window.moved = true;
    window.from = fresh ? window.cur - spanSlack : windowEnd;
    return true;
}

double Scheduler::blockStart(int64_t samples, double host, bool fresh)
{
    if (!fresh)
    {
        // The tempo or the sample rate changed: the blocks before played at the old one.
        if (spanTempo != anchorTempo || spanRate != anchorRate)
            anchor(countedPosition(samples), samples);
        const double position = countedPosition(samples);
        if (std::abs(position - host) <= kHostRoundingQuarters)
            return position;
    }
    anchor(host, samples);
    return host;
}

void Scheduler::anchor(double position, int64_t samples)
{
    anchorPosition = position;
    anchorSamples = samples;
    anchorTempo = spanTempo;
    anchorBeatsPerSecond = spanTempo * kPerSecond;
    anchorRate = spanRate;
}

int32_t Scheduler::offsetOf(const Window& w, double position) const
{
    const double d = std::max(position - w.cur, 0.0);
    return offsetInBlock(((d * w.sampleRate) * 60.0) * (1.0 / w.tempo), w.numSamples);
}

void Scheduler::scheduleWindow(const Window& w, bool emit)
{
    const StoreView& store = currentStore();
    // Nothing to play and nothing to stop: only the window moves on.
    const bool work = (emit && store.count != 0) || !soundingNotes.empty();
    if (work && w.to > w.from)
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
                playPass(w, store, base, lowest, std::max(lowest, highest));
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
    lastEnd = w.end;
    lastLoop = w.loop;
    haveWindow = true;
    restart = false;
    resync = false;
}

void Scheduler::playPass(const Window& w, const StoreView& store, double base, int32_t lowest,
                         int32_t highest)
{
    // The pass's events whose positions base + time lie in the window, in (time, arrival)
    // order across the store's runs. Positions grow with time, so each run's search starts at
    // the first time that can reach the window's start (moved back over events the rounding
    // of base + time still puts inside) and ends at the first position past the window.
    const Stored* next[kMaxRuns];
    const Stored* stop[kMaxRuns];
    std::size_t active = 0;
    for (std::size_t r = 0; r < store.count; ++r)
    {
        const Stored* first = store.runs[r];
        const Stored* last = first + store.sizes[r];
        const Stored* it = std::lower_bound(first, last, w.from - base,
                                            [](const Stored& s, double t) { return s.event.time < t; });
        while (it != first && base + (it - 1)->event.time >= w.from)
            --it;
        const Stored* end = it;
        while (end != last && end->event.time < w.loop && base + end->event.time < w.to)
            ++end;
        if (it != end)
        {
            next[active] = it;
            stop[active] = end;
            ++active;
        }
    }
    while (active > 0)
    {
        std::size_t pick = 0;
        for (std::size_t r = 1; r < active; ++r)
        {
            const Stored& a = *next[r];
            const Stored& b = *next[pick];
            if (a.event.time < b.event.time || (a.event.time == b.event.time && a.order < b.order))
                pick = r;
        }
        const Stored& s = *next[pick];
        if (++next[pick] == stop[pick])
        {
            --active;
            next[pick] = next[active];
            stop[pick] = stop[active];
        }
        const double position = base + s.event.time;
        if (position < w.from)
            continue;
        play(s.event, std::clamp(offsetOf(w, position), lowest, highest));
    }
}

void Scheduler::play(const Event& e, int32_t offset)
{
    OutputEvent out;
    if (!toOutput(e, offset, out))
        return;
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

void Scheduler::carry(const OutputEvent& event)
{
    if (carried.size() < carried.capacity())
        carried.push_back(event);
    else
        dropped.fetch_add(1, std::memory_order_relaxed);
}

void Scheduler::setBypass(bool on)
{
    bypassed = on;
    bypassActive.store(on, std::memory_order_release);
    if (!on)
        return;
    // Only note offs survive: a note already sent must still be able to end. (Queued
    // immediate events are filtered as they are taken.)
    carried.erase(std::remove_if(carried.begin(), carried.end(),
                                 [](const OutputEvent& e) { return e.kind != OutputEvent::NoteOff; }),
                  carried.end());
}

std::span<const OutputEvent> Scheduler::handOver(const BlockInput& input)
{
    const auto take = [this](OutputEvent& into, const OutputEvent& e)
    {
        into = e;
        return !bypassed || e.kind == OutputEvent::NoteOff;
    };
    if (!input.hasOutputList || input.numSamples <= 0)
    {
        // Late events keep their order behind the immediate events that came before them;
        // they go out at the start of the next block with an output list.
        immediate.drain(
            [&](const OutputEvent& e)
            {
                OutputEvent kept;
                if (take(kept, e))
                    carry(kept);
            });
        for (OutputEvent e : blockEvents)
        {
            e.sampleOffset = 0;
            carry(e);
        }
        return {};
    }

    if (carried.empty() && immediate.empty())
        return {blockEvents.data(), blockEvents.size()};
    // Carried and immediate events are all at offset 0, so putting them first keeps the
    // offset order.
    handedOut.assign(carried.begin(), carried.end());
    carried.clear();
    immediate.drain(
        [&](const OutputEvent& e)
        {
            OutputEvent kept;
            if (take(kept, e))
                handedOut.push_back(kept);
        });
    handedOut.insert(handedOut.end(), blockEvents.begin(), blockEvents.end());
    return {handedOut.data(), handedOut.size()};
}

} // namespace Tandrel

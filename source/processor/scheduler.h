#pragma once
// Transport tracking and sample-exact note scheduling, free of any host type.
//
// The processor feeds one BlockInput per audio block (what it read from the host's process
// context) and hands the returned events to the host's output event list. The companion's
// events arrive on the network thread through intake(); timed ones are kept and played at
// their loop position on every pass while the host plays, immediate ones go out at once
// while the host is stopped.
//
// Threads: the network thread calls intake, requestNotesOff, setLoopLength,
// requestTransport and transportSnapshot; the audio thread calls processBlock. The audio
// thread never waits for another thread, takes no lock, allocates and frees nothing: the
// network side builds each version of the sorted event store and hands it over as a whole
// (the audio thread only swaps an index), and immediate events reach it through a bounded
// lock-free queue whose overflow is counted.

#include "bridge/types.h"
#include "processor/block_clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace Tandrel
{

// One event for the host's MIDI output (bus 0, channel 0). Every field is defined for every
// kind: the fields a kind does not use are 0.
struct OutputEvent
{
    enum Kind : int32_t
    {
        NoteOn = 0,
        NoteOff = 1,
        ControlChange = 2,
    };

    int32_t sampleOffset = 0; // inside the block: 0 <= sampleOffset < numSamples
    Kind kind = NoteOn;
    int16_t pitch = 0;      // notes: low 16 bits of the companion's pitch
    float velocity = 0.0f;  // notes: the MIDI velocity as float times 0.007874016f
    uint8_t controller = 0; // control changes: low 8 bits of the controller number
    int8_t value = 0;       // control changes: low 8 bits of the value
};

// What process() read from the host for one block. The flag values are those of the host
// interface's process context state, so the processor copies `state` unchanged.
struct BlockInput
{
    static constexpr uint32_t kPlaying = 1u << 1;
    static constexpr uint32_t kProjectTimeMusicValid = 1u << 9;
    static constexpr uint32_t kTempoValid = 1u << 10;
    static constexpr uint32_t kBarPositionValid = 1u << 11;
    static constexpr uint32_t kTimeSigValid = 1u << 13;
    static constexpr uint32_t kChordValid = 1u << 18;
    // All four must be valid for the transport to be taken over.
    static constexpr uint32_t kTransportValid =
        kTempoValid | kTimeSigValid | kProjectTimeMusicValid | kBarPositionValid;

    bool hasContext = false; // false: only the queued events are handed over
    uint32_t state = 0;
    double sampleRate = 0.0;
    double tempo = 0.0; // quarter notes per minute
    int32_t timeSigNumerator = 4;
    int32_t timeSigDenominator = 4;
    double projectTimeMusic = 0.0; // quarter notes
    double barPositionMusic = 0.0; // quarter notes
    int64_t projectTimeSamples = 0;
    uint8_t chordRootNote = 0;
    uint8_t chordKeyNote = 0;
    int16_t chordMask = 0;
    int32_t numSamples = 0;
    bool hasOutputList = false; // false: events wait for a later block
    bool bypass = false;        // the "Bypass" parameter's state in this block
};

// Where transport changes are reported; the processor adapts it to the bridge server. Called
// on the audio thread, so an implementation must not block (the server's sends do not).
class Reporter
{
public:
    virtual ~Reporter() = default;
    virtual void sendTempo(double tempo) = 0;
    virtual void sendPlayState(int playing, const TransportInfo& info) = 0;
    virtual void sendPositionJump(const TransportInfo& info) = 0;
    virtual void sendChord(int rootNote, int keyNote, int chordMask) = 0;
    virtual void sendTransportReply(const TransportInfo& info) = 0;
};

// Fixed capacities, all reserved by the constructor.
struct SchedulerLimits
{
    // Events waiting for the host (immediate events and events of blocks without an output
    // list), and scheduled events per block. More are dropped and counted.
    std::size_t outputCapacity = 4096;
    // Notes started by the scheduler and not yet stopped. A note on beyond this is dropped
    // and counted rather than left without a way to stop it.
    std::size_t soundingCapacity = 1024;
    // Blocks that only continue the last one take a short path with the same results. Off:
    // processBlock and continueBlock never take it (to check it against the general path, or
    // measure it); continueWithoutContext is the caller's choice either way.
    bool quickBlocks = true;
};

class Scheduler
{
public:
    // The double nearest 1/60.
    static constexpr double kPerSecond = 0.016666666666666666;
    // How far a host's song position may stray from the one its sample counter gives while it
    // plays on (hosts round it to ticks as coarse as 1/1920 quarter note): within this the
    // scheduler keeps counting samples itself, beyond it the host's position counts.
    static constexpr double kHostRoundingQuarters = 1.0 / 960.0;
    // The loop length until the companion sends one: positions are never wrapped.
    static constexpr double kDefaultLoopLength = std::numeric_limits<double>::max();
    // The most audio, in samples, between two readings of the clock. One reading costs about
    // as much as the rest of a steady block, so the blocks between readings work their
    // timestamps out from the last reading and the samples played since.
    static constexpr int64_t kReadingSamples = 2048;

    // clock: the transport's timestamps; nullptr for the block clock's own (see BlockClock).
    // Thread-safe: no (construct before sharing). Realtime-safe: no (allocates).
    explicit Scheduler(SchedulerLimits limits = {}, MicrosClock clock = nullptr);
    // Thread-safe: no (no other thread may use the scheduler any more).
    ~Scheduler();

    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Takes one event of the companion. A time of zero or more stores it for playing at that
    // loop position; a negative time plays it at once (offset 0 of the next block) while the
    // host is stopped and drops it while the host plays. While bypassed only note offs of
    // immediate events are kept, so that no note started before the bypass hangs.
    // A stored event is handed to the audio thread with a new version of the store at once.
    // Thread: network (any thread but the audio thread). Thread-safe: yes (network-side
    // callers are serialised by a lock the audio thread never takes). Realtime-safe: no
    // (allocates; amortised O(log n) copies per stored event, n the store's size).
    void intake(const Event& event);

    // Empties the store; the next block with a process context stops every note the
    // scheduler started (offset 0) and schedules nothing.
    // Thread: network (any thread but the audio thread). Thread-safe: yes. Realtime-safe: no
    // (takes the network side's lock; frees stores the audio thread no longer reads).
    void requestNotesOff();

    // Sets the loop length in quarter notes, unchecked. A length that is not a positive
    // finite number stops the scheduling (and the notes it started) until a usable one comes.
    // Thread: any. Thread-safe: yes. Realtime-safe: yes (atomic operations, no lock).
    void setLoopLength(double quarterNotes);

    // Asks for a transport reply, sent from the first block that knows a tempo.
    // Thread: any. Thread-safe: yes. Realtime-safe: yes.
    void requestTransport();

    // The host transport as of the last block with tempo, time signature, song position and
    // bar position all valid; one consistent set of values. Its timestamp is that block's
    // moment: a reading of the clock, or (between readings, see kReadingSamples) the last
    // reading plus the samples played since, then never later than the caller's wall clock.
    // Thread: any but the audio thread. Thread-safe: yes. Realtime-safe: no (retries while
    // the audio thread is writing, which takes a few stores), never blocks on a lock.
    TransportInfo transportSnapshot() const;

    // The host's play state of the last block. Thread: any. Thread-safe: yes. Realtime-safe: yes.
    bool isHostPlaying() const;

    // The loop length last set. Thread: any. Thread-safe: yes. Realtime-safe: yes.
    double currentLoopLength() const;

    // Runs one block: transport reports (through reporter; nullptr when there is no server),
    // scheduling and the notes-off step. Returns the events for the host's output list, in
    // sample-offset order, empty when the block has no output list or no samples (the events
    // then wait for the next block, at offset 0). The span stays valid until the next call.
    // Thread: audio. Thread-safe: no (one audio thread). Realtime-safe: yes: no lock, no
    // allocation, no system call (only the reporter's sends, which queue without waiting).
    std::span<const OutputEvent> processBlock(const BlockInput& input, Reporter* reporter)
    {
        readThisBlock = false;
        if (sameAsLast(input) &&
            quickBlock(input.projectTimeSamples, input.projectTimeMusic, input.barPositionMusic))
            return {};
        return generalBlock(input, reporter);
    }

    // processBlock for a block whose input is that of the last processBlock with a process
    // context (which the caller made sure of) but for the position: projectTimeSamples,
    // projectTimeMusic and barPositionMusic. Runs the block when it needs none of the rest
    // (nothing to play, stop, hand over or report) and returns true, its events none;
    // otherwise does nothing and returns false: then call processBlock.
    // Thread: audio. Realtime-safe: yes (as processBlock).
    bool continueBlock(int64_t projectTimeSamples, double projectTimeMusic, double barPositionMusic)
    {
        readThisBlock = false;
        return quickBlock(projectTimeSamples, projectTimeMusic, barPositionMusic);
    }

    // processBlock for a block without a process context (bypass as BlockInput::bypass) that
    // needs nothing of the general path: the bypass unchanged, no immediate event waiting and
    // none carried from a block without an output list. Such a block only counts its samples;
    // returns true, its events none. Otherwise does nothing and returns false: then call
    // processBlock.
    // Thread: audio. Realtime-safe: yes (as processBlock).
    bool continueWithoutContext(int32_t numSamples, bool bypass)
    {
        readThisBlock = false;
        if (bypass != bypassed || !carried.empty() || !immediate.empty()) [[unlikely]]
            return false;
        // What the general path keeps of such a block (see the end of generalBlock).
        samplesSinceReading += std::max<int32_t>(numSamples, 0);
        attentionSeen = attention.load(std::memory_order_acquire);
        quickState = QuickState::Unknown;
        nextStartValid = false;
        return true;
    }

    // The wall clock in microseconds since the Unix epoch as read by the last processBlock, or
    // 0 when that block read none (its timestamps, if any, were worked out from an earlier
    // reading, or it had no transport). A block reads the clock when it sends a report and at
    // least once every kReadingSamples samples of audio.
    // Thread: audio (after processBlock). Realtime-safe: yes (arithmetic only).
    int64_t blockReadingMicros() const { return readThisBlock ? clock.micros(reading) : 0; }

    // Events dropped because a fixed capacity was full, since construction.
    // Thread: any. Thread-safe: yes. Realtime-safe: yes.
    uint64_t droppedEvents() const;

    // The loop position at the end of the last scheduled block (the position after its last
    // sample, reduced modulo the loop length).
    // Thread: audio (or while no block runs). Realtime-safe: yes.
    double loopPosition() const;

    // The pitches of the notes the scheduler started and has not stopped, oldest first.
    // Thread: audio (or while no block runs). Realtime-safe: yes.
    std::span<const int32_t> sounding() const { return {soundingNotes.data(), soundingNotes.size()}; }

private:
    struct Stored
    {
        Event event;
        uint64_t order; // arrival number: keeps store order among equal times
    };

    // A sorted run of stored events, never changed once handed over. A version of the store
    // is a few runs of falling sizes (each at least twice the next), merged on the network
    // side as events arrive, so a stored event costs O(log n) copies there and a block
    // searches O(log n) runs.
    struct Run
    {
        std::vector<Stored> events; // by (time, order)
        int views = 0;              // network side: how many handed-over versions name it
    };
    static constexpr std::size_t kMaxRuns = 48;

    // One version of the store as the audio thread reads it: fixed size, no ownership.
    struct StoreView
    {
        const Stored* runs[kMaxRuns] = {};
        std::size_t sizes[kMaxRuns] = {};
        std::size_t count = 0;
    };

    // Immediate events from the network side to the audio thread: one producer at a time
    // (the network side's lock), one consumer; full means dropped and counted.
    class EventQueue
    {
    public:
        explicit EventQueue(std::size_t capacity) : slots(std::max<std::size_t>(capacity, 1)) {}
        bool push(const OutputEvent& event);
        // Consumer side.
        bool empty() const
        {
            return head.load(std::memory_order_relaxed) == tail.load(std::memory_order_acquire);
        }
        // Calls f for every queued event, oldest first, and empties the queue.
        template <typename F> void drain(F&& f);

    private:
        std::vector<OutputEvent> slots;
        std::atomic<uint64_t> head{0}; // next to read; written by the consumer
        std::atomic<uint64_t> tail{0}; // next to write; written by the producer
    };

    // The scheduling window of one block. Positions are the host's musical positions
    // (quarter notes, not reduced modulo the loop; counted on from the sample counter in
    // continuous playback), and consecutive windows share their edge exactly: a window starts
    // where the previous one ended unless the host jumped.
    struct Window
    {
        double from = 0.0; // first position taken
        double to = 0.0;   // first position left to the next block
        double cur = 0.0;  // the position at the block's first sample (see blockStart)
        double end = 0.0;  // the position after the block's last sample
        double loop = 0.0;
        double sampleRate = 0.0;
        double tempo = 0.0;
        double beatsPerSecond = 0.0;
        int32_t numSamples = 0;
        // The host's position moved away from the last window's end although its sample
        // counter ran on: a jump all the same.
        bool moved = false;
    };

    // One consistent copy of the transport for readers on other threads: the audio thread
    // writes, readers retry while a write is under way.
    class TransportCell
    {
    public:
        // The timestamp is stored raw and converted by load(), a worked-out one capped at the
        // reader's wall clock.
        void store(const TransportInfo& info, const ClockStamp& stamp);
        // Only the fields that move in playback: what store() stored last, with this position
        // and a stamp of the same reading `ahead` further on.
        void storeMoved(double position, double barPosition, uint64_t stampAhead)
        {
            const uint64_t s = sequence.load(std::memory_order_relaxed);
            sequence.store(s + 1, std::memory_order_relaxed);
            projectTimeMusic.store(position, std::memory_order_release);
            barPositionMusic.store(barPosition, std::memory_order_release);
            ahead.store(stampAhead, std::memory_order_release);
            sequence.store(s + 2, std::memory_order_release);
        }
        TransportInfo load(const BlockClock& clock) const;
        // The writer's own view of the moving fields as last stored.
        void loadMoved(double& position, double& barPosition, uint64_t& stampAhead) const
        {
            position = projectTimeMusic.load(std::memory_order_relaxed);
            barPosition = barPositionMusic.load(std::memory_order_relaxed);
            stampAhead = ahead.load(std::memory_order_relaxed);
        }

    private:
        std::atomic<uint64_t> sequence{0};
        std::atomic<double> tempo{0.0};
        std::atomic<int32_t> numerator{4};
        std::atomic<int32_t> denominator{4};
        std::atomic<double> projectTimeMusic{0.0};
        std::atomic<double> barPositionMusic{0.0};
        std::atomic<uint64_t> ticks{0};
        std::atomic<uint64_t> anchorTicks{0};
        std::atomic<int64_t> anchorNanos{0};
        std::atomic<uint64_t> ahead{0};
    };

    // Whether an input is lastInput but for its position.
    bool sameAsLast(const BlockInput& input) const;
    // A block with lastInput's input at another position, with nothing to do but move on (see
    // quickState); false: take the general path. Inline (below), so that a steady block costs
    // the host's process() no call.
    bool quickBlock(int64_t projectTimeSamples, double projectTimeMusic, double barPositionMusic);
    // quickBlock in every case (readiness to work out, a reading due, the window to place
    // anew); out of line, so that the common case inline makes no call and needs no frame.
    [[gnu::noinline]] bool anyQuickBlock(int64_t projectTimeSamples, double projectTimeMusic,
                                         double barPositionMusic);
    bool steadyBlock(int64_t projectTimeSamples, double projectTimeMusic, double barPositionMusic);
    bool stoppedBlock(int64_t projectTimeSamples, double projectTimeMusic, double barPositionMusic);
    // The end of a steady block whose window starts at cur and ends at end.
    void moveWindowOn(int64_t projectTimeSamples, double cur, double end);
    // Publishes the moved transport, its time worked out from the last reading when there is
    // no need to read the clock.
    void publishQuick(double projectTimeMusic, double barPositionMusic);
    // publishQuick when no reading is due and the cell holds the last one.
    void publishAhead(double projectTimeMusic, double barPositionMusic);
    [[gnu::noinline]] void publishMoved();
    // Everything else: changes, reports, scheduling and hand-over.
    [[gnu::noinline]] std::span<const OutputEvent> generalBlock(const BlockInput& input, Reporter* reporter);
    // Where a block continuing the last one starts on the sample counter.
    int64_t nextProjectTimeSamples() const
    {
        // Unsigned, so that extreme sample counts cannot overflow.
        return static_cast<int64_t>(static_cast<uint64_t>(lastProjectTimeSamples) +
                                    static_cast<uint64_t>(lastNumSamples));
    }

    // Whether the scheduler's state lets a block with lastInput's input be a quick one.
    [[gnu::noinline]] bool readyForQuickBlock();
    // The clock: a reading for this block (taken once), and the timestamp of this block's
    // transport (this block's reading or one worked out from the last).
    void takeReading();
    ClockStamp blockStamp(double sampleRate);
    // Publishes the transport, only its moving fields where the cell holds the same reading.
    void publishTransport(const ClockStamp& stamp, bool moved);
    // Returns whether the block jumped (see positionJumped).
    bool reportTransport(const BlockInput& input, Reporter* reporter, bool playing, bool playChanged);
    bool positionJumped(const BlockInput& input) const;
    bool planWindow(const BlockInput& input, Window& window);
    // The block's start position. In continuous playback (not `fresh`) it is counted from
    // the sample counter since the last anchor, so that a host's rounding of its song
    // position (to ticks of 1/1920 quarter note: several samples) moves neither the window's
    // end nor the offsets; the host's own position counts at the start of playback, after a
    // jump and when it strays further than any rounding. Call with the span values set.
    double blockStart(int64_t projectTimeSamples, double hostPosition, bool fresh);
    double countedPosition(int64_t samples) const
    {
        // Unsigned, so that extreme sample counts cannot overflow.
        const auto counted =
            static_cast<int64_t>(static_cast<uint64_t>(samples) - static_cast<uint64_t>(anchorSamples));
        return anchorPosition + (static_cast<double>(counted) * anchorBeatsPerSecond) / anchorRate;
    }
    void anchor(double position, int64_t samples);
    void scheduleWindow(const Window& window, bool emit);
    void playPass(const Window& window, const StoreView& store, double base, int32_t lowest, int32_t highest);
    void play(const Event& event, int32_t offset);
    int32_t offsetOf(const Window& window, double position) const;
    void store(const Event& event);
    void publish();
    void collect();
    const StoreView& currentStore();
    void stopSoundingNotes(int32_t sampleOffset);
    bool addScheduled(const OutputEvent& event);
    void carry(const OutputEvent& event);
    void setBypass(bool on);
    std::span<const OutputEvent> handOver(const BlockInput& input);

    // The transport with its timestamp converted, for a report.
    TransportInfo stampedTransport() const;

    const SchedulerLimits limits;
    BlockClock clock; // read by the audio thread; converts on any thread

    // Network side: the current store's runs (largest first) and runs that left it but may
    // still be named by a version the audio thread can read. intakeMutex serialises the
    // network side's callers; the audio thread never takes it.
    std::mutex intakeMutex;
    std::vector<std::unique_ptr<Run>> runs;
    std::vector<std::unique_ptr<Run>> retired;
    uint64_t arrivals = 0;

    // The hand-over of store versions: a triple buffer. The network side fills views[back]
    // and swaps it into `middle` (marked fresh); the audio thread swaps a fresh middle with
    // its views[front]. So the audio thread reads a version whole and nothing it reads is
    // changed or freed: the network side frees a run only when no version in `middle` or in
    // the audio thread's hands names it (viewRuns: the runs each view names, network side).
    static constexpr uint8_t kFresh = 4;
    StoreView views[3];
    std::vector<Run*> viewRuns[3];
    std::atomic<uint8_t> middle{1};
    uint8_t back = 0;  // network side
    uint8_t front = 2; // audio thread

    // Immediate events; while bypassed the network side keeps only note offs.
    EventQueue immediate;
    std::atomic<bool> bypassActive{false};

    // Audio thread: events of blocks without an output list (and the immediate events that
    // came before them), handed over at offset 0 of the next block that has one; the events
    // this block produced (in offset order), and the list handed out.
    std::vector<OutputEvent> carried;
    std::vector<OutputEvent> blockEvents;
    std::vector<OutputEvent> handedOut;

    // Audio thread only: the pitches of the notes the scheduler started, duplicates allowed.
    std::vector<int32_t> soundingNotes;

    // Shared without a lock. notesOffPending and transportRequested: set by the network
    // thread, served and cleared by the audio thread; loopLength: set by the network thread;
    // hostPlaying: set by the audio thread, read by intake.
    std::atomic<bool> notesOffPending{false};
    // Raised by the network side after each change the audio thread must look at: a version of
    // the store, an immediate event, a notes-off or transport request, a loop length. A quick
    // block needs the count the last general block saw (attentionSeen), and then none of the
    // rest.
    std::atomic<uint64_t> attention{0};
    std::atomic<double> loopLength{kDefaultLoopLength};
    std::atomic<bool> transportRequested{false};
    std::atomic<bool> hostPlaying{false};
    std::atomic<uint64_t> dropped{0};

    // Audio thread only, apart from publishedTransport's readers.
    double windowEnd = 0.0; // where the next window starts in continuous playback
    double lastSpan = 0.0;  // the last scheduled block's length in quarter notes
    double lastEnd = 0.0;   // the last scheduled block's end (host position)
    double lastLoop = 1.0;  // and the loop length it was scheduled with
    bool haveWindow = false;
    // Set by a jump (or the start of playback): the next scheduled window starts at its own
    // block's start rather than where the last one ended.
    bool restart = true;
    double lastReportedTempo = 0.0;
    // The transport as last taken over and the time of its copy (its own timestamp unused).
    // Their position, bar position and stamp's distance from its reading are stale after
    // quick blocks, which move only publishedTransport's: stampedTransport reads them there.
    TransportInfo transport;
    ClockStamp transportStamp;
    TransportCell publishedTransport;
    // The last reading of the clock, the samples played since (from the start of its block)
    // and the ticks per sample at stampRate; readThisBlock: the current block took it;
    // cellHasReading: publishedTransport's stamp was worked out from it.
    ClockStamp reading;
    int64_t samplesSinceReading = kReadingSamples;
    double stampRate = 0.0;
    double ticksPerSample = 0.0;
    bool readThisBlock = false;
    bool cellHasReading = false;
    // The scheduler's side of the conditions for a quick block, worked out once after each
    // block that took the general path (quick blocks change none of it).
    enum class QuickState : uint8_t
    {
        Unknown,
        Ready,
        NotReady,
    };
    QuickState quickState = QuickState::NotReady;
    uint64_t attentionSeen = 0;
    double quickLoop = 0.0; // the loop length as of attentionSeen
    // The input of the last block with a process context; its positions unused.
    BlockInput lastInput;
    // The start position blockStart would count for the next steady block, counted ahead.
    bool nextStartValid = false;
    double nextStart = 0.0;
    uint8_t chordKeyNote = 0;
    uint8_t chordRootNote = 0;
    int16_t chordMask = 0;
    // Unset until the first block with a process context, so that block reports no jump.
    int64_t lastProjectTimeSamples = 0;
    int32_t lastNumSamples = 0;
    uint32_t lastState = 0;
    bool lastPlaying = false;
    bool haveProjectTimeSamples = false;
    // Set after a playing block that could not be scheduled (no tempo, unusable loop length
    // or sample rate): the next scheduled window starts at its own block's start.
    bool resync = false;
    bool bypassed = false;
    // Where the sample count starts that gives the position in continuous playback, and the
    // tempo and sample rate it counts with.
    double anchorPosition = 0.0;
    int64_t anchorSamples = 0;
    double anchorTempo = 0.0;
    double anchorBeatsPerSecond = 0.0; // anchorTempo * kPerSecond
    double anchorRate = 0.0;
    // The last block's length in quarter notes and the distance of a window's edges before
    // the samples they stand for, and what they came from.
    double spanTempo = 0.0;
    double spanRate = 0.0;
    int32_t spanSamples = -1;
    double spanQuarters = 0.0;
    double spanSlack = 0.0;
    bool spanUsable = false;
};

inline bool Scheduler::sameAsLast(const BlockInput& input) const
{
    return input.hasContext && input.state == lastInput.state && input.bypass == lastInput.bypass &&
           input.numSamples == lastInput.numSamples && input.sampleRate == lastInput.sampleRate &&
           input.tempo == lastInput.tempo && input.timeSigNumerator == lastInput.timeSigNumerator &&
           input.timeSigDenominator == lastInput.timeSigDenominator &&
           input.chordRootNote == lastInput.chordRootNote && input.chordKeyNote == lastInput.chordKeyNote &&
           input.chordMask == lastInput.chordMask;
}

[[gnu::always_inline]] inline bool Scheduler::quickBlock(int64_t projectTimeSamples, double projectTimeMusic,
                                                         double barPositionMusic)
{
    // The common block with nothing to play, stop, hand over or report: the last block's
    // input but for its position, the scheduler's state ready for it (see readyForQuickBlock)
    // and no request from the network side. It has the results the general path would have.
    // Here only the most common of them: ready, no reading due and, in playback, the window
    // counted on from the last block's; anyQuickBlock sees to the rest.
    if (quickState != QuickState::Ready || attention.load(std::memory_order_acquire) != attentionSeen ||
        samplesSinceReading >= kReadingSamples || !cellHasReading) [[unlikely]]
        return anyQuickBlock(projectTimeSamples, projectTimeMusic, barPositionMusic);
    if (!lastPlaying)
    {
        publishAhead(projectTimeMusic, barPositionMusic);
        lastProjectTimeSamples = projectTimeSamples;
        samplesSinceReading += lastNumSamples;
        return true;
    }
    const double cur = nextStart;
    const double end = spanQuarters + cur;
    if (projectTimeSamples != nextProjectTimeSamples() || !nextStartValid ||
        !(std::abs(cur - projectTimeMusic) <= kHostRoundingQuarters) || !std::isfinite(end)) [[unlikely]]
        return anyQuickBlock(projectTimeSamples, projectTimeMusic, barPositionMusic);
    publishAhead(projectTimeMusic, barPositionMusic);
    moveWindowOn(projectTimeSamples, cur, end);
    return true;
}

[[gnu::always_inline]] inline bool Scheduler::steadyBlock(int64_t projectTimeSamples, double projectTimeMusic,
                                                          double barPositionMusic)
{
    // Playback: the position moved on by the last block's size and the window follows.
    if (projectTimeSamples != nextProjectTimeSamples())
        return false;
    // blockStart(..., false), its counting done by the last block.
    double cur = nextStart;
    if (!nextStartValid) [[unlikely]]
        cur = blockStart(projectTimeSamples, projectTimeMusic, false);
    else if (!(std::abs(cur - projectTimeMusic) <= kHostRoundingQuarters)) [[unlikely]]
    {
        anchor(projectTimeMusic, projectTimeSamples);
        cur = projectTimeMusic;
    }
    const double end = spanQuarters + cur;
    if (!std::isfinite(end)) [[unlikely]]
        return false;
    // The general path would check that the window continues the last one (not backwards, no
    // wide gap) and otherwise start it afresh at cur: that changes only where the window's
    // events are taken from, and a quick block has none to take and no note to stop.

    publishQuick(projectTimeMusic, barPositionMusic);
    moveWindowOn(projectTimeSamples, cur, end);
    nextStartValid = true;
    return true;
}

[[gnu::always_inline]] inline void Scheduler::moveWindowOn(int64_t projectTimeSamples, double cur, double end)
{
    windowEnd = end - spanSlack;
    lastSpan = end - cur;
    lastEnd = end;
    lastLoop = quickLoop;
    lastProjectTimeSamples = projectTimeSamples;
    samplesSinceReading += lastNumSamples;
    // The next steady block's start, counted as blockStart would count it (the anchor now
    // counts with the span's tempo and rate; the caller marks it valid). The division is
    // slow; done here, it overlaps the host's work instead of holding the next block up.
    nextStart = countedPosition(nextProjectTimeSamples());
}

[[gnu::always_inline]] inline bool Scheduler::stoppedBlock(int64_t projectTimeSamples,
                                                           double projectTimeMusic, double barPositionMusic)
{
    // A stopped host: its position stands still, or moves as the user moves it (no jump
    // while stopped); the transport is taken over as it is.
    publishQuick(projectTimeMusic, barPositionMusic);
    lastProjectTimeSamples = projectTimeSamples;
    samplesSinceReading += lastNumSamples;
    return true;
}

[[gnu::always_inline]] inline void Scheduler::publishQuick(double projectTimeMusic, double barPositionMusic)
{
    // blockStamp and publishTransport in the common case: no reading due, the cell holding
    // the last reading already.
    if (samplesSinceReading < kReadingSamples && cellHasReading) [[likely]]
    {
        publishAhead(projectTimeMusic, barPositionMusic);
        return;
    }
    transport.projectTimeMusic = projectTimeMusic;
    transport.barPositionMusic = barPositionMusic;
    publishMoved();
}

[[gnu::always_inline]] inline void Scheduler::publishAhead(double projectTimeMusic, double barPositionMusic)
{
    // Only into the cell: transport and transportStamp take these from it when they are used
    // (stampedTransport).
    // Less than kReadingSamples samples: far inside int64_t.
    const auto ahead = static_cast<uint64_t>(
        static_cast<int64_t>(static_cast<double>(samplesSinceReading) * ticksPerSample));
    publishedTransport.storeMoved(projectTimeMusic, barPositionMusic, ahead);
}

} // namespace Tandrel

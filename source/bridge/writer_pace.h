#pragma once
// When the bridge's writer looks at its queue again. The audio thread's reports are queued
// without waking the writer (that would be a system call on the audio thread), so the writer
// polls; polling on a fixed short period costs a wake-up every period whatever the host does.
// Instead the writer learns the host's pace from the audio thread's block count and its
// occasional wall-clock readings and wakes just after the blocks that may have queued a report,
// skipping as many blocks as the latency bound allows. A host that does not process gets a
// slow poll: no report can come from it until it processes again.

#include <chrono>
#include <cstdint>

namespace Tandrel
{

class WriterPace
{
public:
    // A report of a block is looked for within kReportLatencyBound of the block's start (plus
    // the time the wake-up itself takes).
    static constexpr std::chrono::microseconds kReportLatencyBound{1600};
    // How long after a block's predicted start the writer looks: the host's jitter and the
    // block's own run time.
    static constexpr std::chrono::microseconds kBlockMargin{200};
    // The first look again when an expected block is late; later ones come less often.
    static constexpr std::chrono::microseconds kLateRetry{200};
    // No block for this long: the host does not process.
    static constexpr std::chrono::milliseconds kNotProcessingAfter{100};
    // The poll while the host does not process.
    static constexpr std::chrono::milliseconds kIdlePollInterval{100};
    // Readings at least this far apart give the period.
    static constexpr std::chrono::milliseconds kPeriodSpan{20};
    // A pace whose last reading is older than this is not used.
    static constexpr std::chrono::milliseconds kPaceTimeout{250};

    // How long to sleep from now (wall clock, µs since the epoch) before the next look, given
    // the audio thread's block count and its last reading (the block, counted from 1, that
    // read the wall clock and its reading; block 0: no reading yet).
    // Thread: one at a time (the writer). Realtime-safe: no need (arithmetic only).
    std::chrono::microseconds next(int64_t now, uint64_t blocks, uint64_t readingBlock,
                                   int64_t readingMicros);

    // µs per block as learnt; 0 while not known. Thread: as next.
    double period() const { return period_; }

private:
    uint64_t seenBlocks_ = 0;
    int64_t seenAt_ = 0; // when seenBlocks_ was first seen
    uint64_t readingBlock_ = 0;
    int64_t readingMicros_ = 0;
    uint64_t baseBlock_ = 0; // an earlier reading, for the period
    int64_t baseMicros_ = 0;
    double period_ = 0.0;
};

} // namespace Tandrel

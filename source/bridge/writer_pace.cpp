#include "bridge/writer_pace.h"

#include <algorithm>
#include <cmath>

namespace Tandrel
{

namespace
{
template <typename Duration> double micros(Duration d)
{
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}
} // namespace

std::chrono::microseconds WriterPace::next(int64_t now, uint64_t blocks, uint64_t readingBlock,
                                           int64_t readingMicros)
{
    using std::chrono::microseconds;
    if (blocks != seenBlocks_)
    {
        seenBlocks_ = blocks;
        seenAt_ = now;
    }
    if (readingBlock != 0 && readingBlock != readingBlock_)
    {
        readingBlock_ = readingBlock;
        readingMicros_ = readingMicros;
        // The period from readings far enough apart that the clock's and the host's jitter
        // hardly count; a new pace (another block size) replaces the old one in a few steps.
        if (baseBlock_ == 0 || readingBlock < baseBlock_ || readingMicros < baseMicros_)
        {
            baseBlock_ = readingBlock;
            baseMicros_ = readingMicros;
        }
        else if (static_cast<double>(readingMicros - baseMicros_) >= micros(kPeriodSpan))
        {
            const double period = static_cast<double>(readingMicros - baseMicros_) /
                                  static_cast<double>(readingBlock - baseBlock_);
            period_ = period_ > 0.0 ? 0.5 * (period_ + period) : period;
            baseBlock_ = readingBlock;
            baseMicros_ = readingMicros;
        }
    }

    const double nowMicros = static_cast<double>(now);
    const double bound = micros(kReportLatencyBound);
    // (Blocks longer than that, as a host may process offline or with huge buffers, count from
    // three of their periods.)
    if (blocks == 0 ||
        nowMicros - static_cast<double>(seenAt_) > std::max(micros(kNotProcessingAfter), 3.0 * period_))
        return kIdlePollInterval;
    if (period_ <= 0.0 || readingBlock_ == 0 || blocks < readingBlock_ ||
        nowMicros - static_cast<double>(readingMicros_) > micros(kPaceTimeout))
        return kReportLatencyBound;

    // The start of block n (counted from 1) as the last reading and the period predict it.
    const auto predicted = [&](uint64_t n)
    { return static_cast<double>(readingMicros_) + static_cast<double>(n - readingBlock_) * period_; };
    const double margin = micros(kBlockMargin);
    const double nextStart = predicted(blocks + 1);
    if (nowMicros > nextStart + margin)
    {
        // The next block is late (the host's jitter, or it stopped): look again soon, and less
        // often the later it is.
        const double late = nowMicros - nextStart;
        return microseconds(static_cast<int64_t>(std::clamp(0.5 * late, micros(kLateRetry), bound)));
    }
    // Wake after as many blocks as keep the first of them within the bound.
    const double skip = std::floor((bound - margin) / period_);
    const double wake = nextStart + skip * period_ + margin;
    return microseconds(static_cast<int64_t>(
        std::clamp(wake - nowMicros, 0.5 * micros(kLateRetry), micros(kIdlePollInterval))));
}

} // namespace Tandrel

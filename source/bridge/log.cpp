/*
 * Keeps the sink in one atomic function pointer; null means discard, so logging without a sink is
 * just one load.
 */
#include "log.h"

#include <atomic>

namespace Tandrel {
namespace {
std::atomic<LogSink> currentSink{nullptr};
}

void log(std::string_view line)
{
    if (LogSink sink = currentSink.load(std::memory_order_acquire))
        sink(line);
}

bool logEnabled()
{
    return currentSink.load(std::memory_order_relaxed) != nullptr;
}

LogSink setLogSink(LogSink sink)
{
    return currentSink.exchange(sink, std::memory_order_acq_rel);
}

} // namespace Tandrel

#include "bridge/descriptor.h"

#include "bridge/error_text.h"
#include "bridge/log.h"

#include <cerrno>
#include <unistd.h>

namespace Tandrel
{

Descriptor::Descriptor(int descriptor, const char* closeErrorPrefix)
    : descriptor_(descriptor), closeErrorPrefix_(closeErrorPrefix),
      state_(descriptor < 0 ? kClosed | kReleased : 0)
{
}

int Descriptor::value() const
{
    return (state_.load(std::memory_order_acquire) & kClosed) ? -1 : descriptor_;
}

int Descriptor::acquire()
{
    const uint64_t previous = state_.fetch_add(1, std::memory_order_acq_rel);
    if (previous & kClosed)
    {
        release();
        return -1;
    }
    return descriptor_;
}

void Descriptor::release()
{
    const uint64_t previous = state_.fetch_sub(1, std::memory_order_acq_rel);
    if (previous - 1 == kClosed && claimRelease())
    {
        if (::close(descriptor_) != 0 && logEnabled())
            log(errnoMessage(closeErrorPrefix_, errno));
    }
}

// Exactly one thread gets to hand the number back: the one that sees it closed and unused.
bool Descriptor::claimRelease()
{
    uint64_t expected = kClosed;
    return state_.compare_exchange_strong(expected, kClosed | kReleased, std::memory_order_acq_rel);
}

Descriptor::CloseResult Descriptor::close(int& error)
{
    error = 0;
    const uint64_t previous = state_.fetch_or(kClosed, std::memory_order_acq_rel);
    if (previous & kClosed)
        return CloseResult::AlreadyClosed;
    if (!claimRelease())
        return CloseResult::Deferred;
    if (::close(descriptor_) != 0)
    {
        error = errno;
        return CloseResult::Failed;
    }
    return CloseResult::Closed;
}

} // namespace Tandrel

/*
 * Implements the shared close of a socket. state_ packs a closed flag, a released flag and the
 * count of calls under way; acquire and release move the count. Whichever of close and the last
 * release finds the state exactly kClosed wins claimRelease and makes the one close system call.
 */
#include "bridge/descriptor.h"

#include "bridge/error_text.h"
#include "bridge/log.h"

#if defined(_WIN32)
#include <stdexcept>
#include <windows.h>
#endif

namespace Tandrel
{

Descriptor::Descriptor(Net::Handle descriptor, const char* closeErrorPrefix)
    : descriptor_(descriptor), closeErrorPrefix_(closeErrorPrefix),
#if defined(_WIN32)
      wakeEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
#endif
      state_(Net::valid(descriptor) ? 0 : kClosed | kReleased)
{
#if defined(_WIN32)
    if (!wakeEvent_)
        throw std::runtime_error(
            errnoMessage("Failed to create socket event: ", static_cast<int>(GetLastError())));
#endif
}

#if defined(_WIN32)
Descriptor::~Descriptor()
{
    CloseHandle(wakeEvent_);
}

void Descriptor::interrupt()
{
    SetEvent(wakeEvent_);
}
#endif

Net::Handle Descriptor::value() const
{
    return (state_.load(std::memory_order_acquire) & kClosed) ? Net::kInvalid : descriptor_;
}

Net::Handle Descriptor::acquire()
{
    const uint64_t previous = state_.fetch_add(1, std::memory_order_acq_rel);
    // The count was raised even though the descriptor is closed, so it is undone here; with
    // kReleased already set, this release cannot close a second time.
    if (previous & kClosed)
    {
        release();
        return Net::kInvalid;
    }
    return descriptor_;
}

void Descriptor::release()
{
    const uint64_t previous = state_.fetch_sub(1, std::memory_order_acq_rel);
    // Only the last user after a close sees exactly kClosed, e.g. kClosed|1 dropping to kClosed
    // with no calls left.
    if (previous - 1 == kClosed && claimRelease())
    {
        if (const int error = Net::closeSocket(descriptor_); error != 0 && logEnabled())
            log(errnoMessage(closeErrorPrefix_, error));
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
#if defined(_WIN32)
    interrupt();
#endif
    // Fails while calls are under way; the last Use to finish then makes the close instead.
    if (!claimRelease())
        return CloseResult::Deferred;
    error = Net::closeSocket(descriptor_);
    return error != 0 ? CloseResult::Failed : CloseResult::Closed;
}

} // namespace Tandrel

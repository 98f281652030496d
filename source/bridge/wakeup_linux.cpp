#include "bridge/wakeup.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <poll.h>
#include <system_error>

namespace Tandrel
{

Wakeup::Wakeup() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

Wakeup::~Wakeup()
{
    ::close(fd_);
}

void Wakeup::signal() noexcept
{
    // Non-blocking: a counter at its maximum (never reached: every wait resets it) fails with
    // EAGAIN, and is signalled anyway.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
}

void Wakeup::wait() noexcept
{
    for (;;)
    {
        uint64_t count = 0;
        if (::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count))
            return;
        if (errno != EAGAIN && errno != EINTR)
            return; // cannot happen with a valid descriptor; never spin on it
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, -1);
    }
}

} // namespace Tandrel

#include "bridge/wakeup.h"

#include <windows.h>

#include <system_error>

namespace Tandrel
{

// An auto-reset event: any number of signals before a wait end that one wait, and the wait
// resets it as it returns.
Wakeup::Wakeup() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (!event_)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEventW");
}

Wakeup::~Wakeup()
{
    CloseHandle(event_);
}

void Wakeup::signal() noexcept
{
    SetEvent(event_);
}

void Wakeup::wait() noexcept
{
    WaitForSingleObject(event_, INFINITE);
}

} // namespace Tandrel

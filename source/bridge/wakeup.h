#pragma once
// A kernel object that one thread sleeps on and any thread wakes: the platform seam behind the
// writer's and the network side's wake-ups (an eventfd on Linux, an event object on Windows).
// Signals do not queue up: any number of them before a wait ends that one wait. Callers that
// must not make a system call per signal gate it with a flag of their own (see ServerLoop).

#include <cstdint>

namespace Tandrel
{

class Wakeup
{
public:
    // Creates the kernel object. Throws std::system_error when the system refuses.
    // Thread-safe: n/a. Realtime-safe: no.
    Wakeup();
    // Thread-safe: n/a (no thread may be inside wait). Realtime-safe: no.
    ~Wakeup();

    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Wakes the waiter, or the next wait if none is under way.
    // Thread-safe: yes, from any thread. Realtime-safe: yes (one non-blocking system call; no
    // allocation, no lock, never waits).
    void signal() noexcept;

    // Sleeps until signalled since the last wait returned, then consumes every such signal.
    // Thread-safe: one waiting thread at a time. Realtime-safe: no (blocks).
    void wait() noexcept;

private:
#if defined(_WIN32)
    void* event_ = nullptr; // HANDLE
#else
    int fd_ = -1;
#endif
};

} // namespace Tandrel

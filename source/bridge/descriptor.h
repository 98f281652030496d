#pragma once
// A socket descriptor that one thread may close while others still pass it to system calls
// (the stop sequence closes sockets on which the network thread and the writer are blocked).
// Closing marks it closed at once, so later calls get -1 and fail with EBADF, but the number is
// handed back to the system only after the last call under way has returned: otherwise a call
// could reach an unrelated file that has meanwhile been given the same number.
//
// On Windows, where closing a socket is no way to wake a call blocked on it, the descriptor also
// owns a manual-reset event that close() and interrupt() set: the socket's blocking calls wait
// on it besides their own completion (see socket.cpp) and cancel themselves when it is set.

#include "bridge/net.h"

#include <atomic>
#include <cstdint>

namespace Tandrel
{

class Descriptor
{
public:
    // Takes ownership of descriptor; a negative one counts as closed. closeErrorPrefix starts
    // the log line when a deferred close fails. The owner closes it: destruction does not.
    // Thread-safe: n/a. Realtime-safe: yes.
    // On Windows throws std::runtime_error when the wake-up event cannot be made.
    Descriptor(Net::Handle descriptor, const char* closeErrorPrefix);
#if defined(_WIN32)
    // Frees the wake-up event (not the socket). Thread-safe: n/a. Realtime-safe: no.
    ~Descriptor();
#endif

    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // Holds the descriptor open for the duration of one system call; fd() is -1 once closed.
    // Thread-safe: yes. Realtime-safe: yes (atomic operations; the last Use after a close
    // makes the close system call).
    class Use
    {
    public:
        explicit Use(Descriptor& owner) : owner_(owner), descriptor_(owner.acquire()) {}
        ~Use()
        {
            if (Net::valid(descriptor_))
                owner_.release();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        Net::Handle fd() const { return descriptor_; }

    private:
        Descriptor& owner_;
        const Net::Handle descriptor_;
    };

    enum class CloseResult
    {
        AlreadyClosed,
        Closed,   // closed now
        Deferred, // closed when the last call under way returns
        Failed,   // the system reported an error (see error); the number is gone either way
    };

    // Marks the descriptor closed and closes it once no call uses it.
    // Thread-safe: yes. Realtime-safe: no (system call).
    CloseResult close(int& error);

    // The descriptor, -1 (Net::kInvalid) once closed. Thread-safe: yes. Realtime-safe: yes.
    Net::Handle value() const;

#if defined(_WIN32)
    // Sets the wake-up event for good: calls blocked on the socket return and later ones fail
    // at once (shutting a socket down does not wake them on Windows).
    // Thread-safe: yes. Realtime-safe: no (system call).
    void interrupt();

    // The event close() and interrupt() set (a HANDLE). Thread-safe: yes.
    void* wakeEvent() const
    {
        return wakeEvent_;
    }
#endif

private:
    static constexpr uint64_t kClosed = uint64_t(1) << 62;
    static constexpr uint64_t kReleased = uint64_t(1) << 63;

    Net::Handle acquire();
    void release();
    bool claimRelease();

    const Net::Handle descriptor_;
    const char* const closeErrorPrefix_;
#if defined(_WIN32)
    void* const wakeEvent_;
#endif
    std::atomic<uint64_t> state_; // kClosed | kReleased | number of calls under way
};

} // namespace Tandrel

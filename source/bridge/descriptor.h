#pragma once
// A socket descriptor that one thread may close while others still pass it to system calls
// (the stop sequence closes sockets on which the network thread and the writer are blocked).
// Closing marks it closed at once, so later calls get -1 and fail with EBADF, but the number is
// handed back to the system only after the last call under way has returned: otherwise a call
// could reach an unrelated file that has meanwhile been given the same number.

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
    Descriptor(int descriptor, const char* closeErrorPrefix);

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
            if (descriptor_ >= 0)
                owner_.release();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        int fd() const { return descriptor_; }

    private:
        Descriptor& owner_;
        const int descriptor_;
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

    // The descriptor, -1 once closed. Thread-safe: yes. Realtime-safe: yes.
    int value() const;

private:
    static constexpr uint64_t kClosed = uint64_t(1) << 62;
    static constexpr uint64_t kReleased = uint64_t(1) << 63;

    int acquire();
    void release();
    bool claimRelease();

    const int descriptor_;
    const char* const closeErrorPrefix_;
    std::atomic<uint64_t> state_; // kClosed | kReleased | number of calls under way
};

} // namespace Tandrel

#pragma once
// Thin owners of the bridge's TCP sockets (POSIX, or Winsock 2 on Windows). Every failure is
// raised as std::runtime_error; texts built from a failing call read "<prefix><error> - <the
// system's text>". Both classes are held through shared pointers: the server loop and its stop
// sequence may use one at the same time. Each keeps the socket library started while it lives.
// On Windows the blocking calls are overlapped calls that also wait on the descriptor's event,
// so shutdown and close wake them as they do on Linux.

#include "bridge/descriptor.h"
#include "bridge/net.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace Tandrel
{

// One accepted connection; implements the framing (4-byte big-endian length, then the body).
class ClientSocket
{
public:
    // Takes ownership of a connected descriptor. Throws "Invalid socket file descriptor" for a
    // negative one. Thread-safe: n/a. Realtime-safe: no.
    explicit ClientSocket(Net::Handle descriptor);

    // Closes the descriptor and logs "Closed client socket" (or the close error's text); never
    // throws. Thread-safe: no other call may run. Realtime-safe: no (system call, logging).
    ~ClientSocket();

    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Blocks until one whole frame has arrived and returns its body. Throws on a closed
    // connection ("Socket closed by client", also for an empty frame), a short read, a system
    // error, or a length above kMaxFrameLength (checked before the body is allocated).
    // Thread-safe: one receiver at a time; may run while another thread sends, shuts down or
    // closes. Realtime-safe: no (blocks, allocates the body).
    std::vector<char> receive();

    // Sends body as one frame. Blocks until every byte is handed to the system; frames of
    // concurrent callers never interleave. Never raises SIGPIPE. Throws "Failed to send data".
    // Thread-safe: yes. Realtime-safe: no (takes the send lock, blocks in the kernel).
    void send(std::span<const char> body);

    // Sends each body as one frame, in order, with as few system calls as possible; the whole
    // batch is kept together as if it were one frame. Otherwise as send.
    // Thread-safe: yes. Realtime-safe: no.
    void sendFrames(std::span<const std::span<const char>> bodies);

    // Frames that sendFrames hands to the system in one call.
    static constexpr std::size_t kMaxFramesPerCall = 32;

    // Shuts the connection down in both directions; wakes a thread blocked in receive or send.
    // Throws "Failed to shutdown client socket: ...". Thread-safe: yes. Realtime-safe: no.
    void shutdown();

    // Closes the descriptor once; later calls do nothing. Calls already under way on other
    // threads keep the number until they return (shut down first to make them return); later
    // calls fail with EBADF. On failure throws "Failed to close client socket: ...".
    // Thread-safe: yes. Realtime-safe: no.
    void close();

    // The descriptor, -1 (Net::kInvalid) once closed. Thread-safe: yes. Realtime-safe: yes.
    Net::Handle descriptor() const { return descriptor_.value(); }

private:
    [[maybe_unused]] Net::Startup net_; // held for its lifetime only
    Descriptor descriptor_;
    std::mutex sendLock_;
};

// The listening socket; binds to the loopback interface only, so that no other machine can
// reach the bridge.
class ServerSocket
{
public:
    // Creates an IPv4 stream socket with SO_REUSEADDR (on Windows SO_EXCLUSIVEADDRUSE, so that
    // a second socket cannot take a port in use). Throws "Failed to create Socket: ..." or
    // "Failed to setsockopt: ...". Thread-safe: n/a. Realtime-safe: no.
    ServerSocket();

    // Closes the descriptor and logs "Closed server socket" (or the close error's text); never
    // throws. Thread-safe: no other call may run. Realtime-safe: no.
    ~ServerSocket();

    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    // Binds to 127.0.0.1 and the low 16 bits of port (0 picks a free port). Throws "Failed to
    // bind socket: ...". Thread-safe: no. Realtime-safe: no.
    void bind(int port);

    // Listens with a backlog of 5. Throws "Failed to listen socket: ...".
    // Thread-safe: no. Realtime-safe: no.
    void listen();

    // The port the socket is bound to (0 before bind). Thread-safe: no. Realtime-safe: no.
    int localPort();

    // Blocks until a connection arrives and returns it. Throws "Failed to accept connection: ..."
    // also when close() ends a blocked accept. Thread-safe: one caller at a time; close may run
    // concurrently. Realtime-safe: no.
    std::shared_ptr<ClientSocket> accept();

    // Shuts the socket down (which wakes a blocked accept) and closes it once, as soon as that
    // accept has returned; later calls do nothing. On failure throws "Failed to close server
    // socket: ...". Thread-safe: yes. Realtime-safe: no.
    void close();

    // The descriptor, -1 (Net::kInvalid) once closed. Thread-safe: yes. Realtime-safe: yes.
    Net::Handle descriptor() const { return descriptor_.value(); }

private:
    [[maybe_unused]] Net::Startup net_; // held for its lifetime only
    Descriptor descriptor_;
#if defined(_WIN32)
    struct CloseEvent
    {
        void operator()(void* event) const;
    };
    std::unique_ptr<void, CloseEvent> acceptEvent_; // set while a connection waits
#endif
};

} // namespace Tandrel

#pragma once
// The one place where the bridge's socket calls differ between POSIX and Winsock 2: the socket
// handle type, closing, the last error and readiness polling. Code on either side of the bridge
// (the plug-in's server, the companion's client, the test host) uses these instead of the
// system's names, so it builds for both. Header-only, so the test host can use it without linking
// anything of the plug-in side.

#if defined(_WIN32)
#include <stdexcept>
#include <string>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Tandrel::Net
{

#if defined(_WIN32)
using Handle = SOCKET;
inline constexpr Handle kInvalid = INVALID_SOCKET;
inline constexpr int kShutBoth = SD_BOTH;
inline constexpr int kShutWrite = SD_SEND;
// Winsock never raises a signal for a vanished peer.
inline constexpr int kNoSignal = 0;
using AddressLength = int;
#else
using Handle = int;
inline constexpr Handle kInvalid = -1;
inline constexpr int kShutBoth = SHUT_RDWR;
inline constexpr int kShutWrite = SHUT_WR;
// A vanished peer yields EPIPE instead of killing the process with SIGPIPE.
inline constexpr int kNoSignal = MSG_NOSIGNAL;
using AddressLength = socklen_t;
#endif

// Whether handle names a socket (not kInvalid nor, on POSIX, any negative number).
// Thread-safe: yes. Realtime-safe: yes.
inline bool valid(Handle handle)
{
#if defined(_WIN32)
    return handle != INVALID_SOCKET;
#else
    return handle >= 0;
#endif
}

#if defined(_WIN32)

// The error of the last failed socket call on this thread (errno, or WSAGetLastError()).
// Thread-safe: yes. Realtime-safe: yes.
inline int lastError()
{
    return WSAGetLastError();
}

// Whether error only says that a signal interrupted the call (retry it).
inline bool interrupted(int error)
{
    return error == WSAEINTR;
}

// A TCP socket over IPv4 that child processes do not inherit (on Windows also usable for
// overlapped calls); kInvalid with lastError() set on failure.
// Thread-safe: yes. Realtime-safe: no.
inline Handle tcpSocket()
{
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

// Closes handle; 0, or the error. Thread-safe: yes. Realtime-safe: no.
inline int closeSocket(Handle handle)
{
    return ::closesocket(handle) == 0 ? 0 : WSAGetLastError();
}

// Turns Nagle's algorithm off: frames are small and latency matters more than packet count.
inline void setNoDelay(Handle handle)
{
    const BOOL on = TRUE;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

// poll() or WSAPoll(). Thread-safe: yes. Realtime-safe: no (blocks).
inline int pollSockets(pollfd* sockets, unsigned count, int timeoutMillis)
{
    return ::WSAPoll(sockets, count, timeoutMillis);
}

// Keeps the system's socket library started while alive: on Windows a counted WSAStartup and its
// WSACleanup (the system counts, so any number may be alive, on any thread); nothing elsewhere.
// Throws std::runtime_error when Winsock cannot start. Thread-safe: yes. Realtime-safe: no.
class Startup
{
public:
    Startup()
    {
        WSADATA data{};
        if (const int error = ::WSAStartup(MAKEWORD(2, 2), &data); error != 0)
            throw std::runtime_error("Failed to start Winsock: " + std::to_string(error));
    }
    ~Startup() { ::WSACleanup(); }
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;
};

#else

inline int lastError()
{
    return errno;
}

inline bool interrupted(int error)
{
    return error == EINTR;
}

inline Handle tcpSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

inline int closeSocket(Handle handle)
{
    return ::close(handle) == 0 ? 0 : errno;
}

inline void setNoDelay(Handle handle)
{
    const int on = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

inline int pollSockets(pollfd* sockets, unsigned count, int timeoutMillis)
{
    return ::poll(sockets, count, timeoutMillis);
}

class Startup
{
public:
    Startup() = default;
    Startup(const Startup&) = delete;
    Startup& operator=(const Startup&) = delete;
};

#endif

} // namespace Tandrel::Net

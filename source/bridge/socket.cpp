#include "bridge/socket.h"

#include "bridge/error_text.h"
#include "bridge/log.h"
#include "bridge/protocol.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/uio.h>
#endif

namespace Tandrel
{
namespace
{

[[noreturn]] void throwErrno(const char* prefix, int error)
{
    throw std::runtime_error(errnoMessage(prefix, error));
}

Net::Handle createListeningSocket()
{
    const Net::Handle descriptor = Net::tcpSocket();
    if (!Net::valid(descriptor))
        throwErrno("Failed to create Socket: ", Net::lastError());
#if defined(_WIN32)
    // SO_REUSEADDR would let a second socket take the port on Windows; exclusive use makes a
    // second instance's bind fail (WSAEADDRINUSE) as it does on Linux.
    const BOOL on = TRUE;
    const int option = SO_EXCLUSIVEADDRUSE;
#else
    const int on = 1;
    const int option = SO_REUSEADDR;
#endif
    if (::setsockopt(descriptor, SOL_SOCKET, option, reinterpret_cast<const char*>(&on), sizeof on) == -1)
    {
        const int error = Net::lastError();
        Net::closeSocket(descriptor);
        throwErrno("Failed to setsockopt: ", error);
    }
    return descriptor;
}

constexpr std::size_t kReceiveChunk = 64 * 1024;

[[noreturn]] void throwShortRead(std::size_t wanted, long long received)
{
    throw std::runtime_error("Try to receive " + std::to_string(wanted) + " bytes, but received " +
                             std::to_string(received) + " bytes");
}

#if defined(_WIN32)

using Part = WSABUF;
Part makePart(char* data, std::size_t size)
{
    return {static_cast<ULONG>(size), data};
}

// The calling thread's event for its overlapped socket calls, made once per thread.
HANDLE callEvent()
{
    struct Event
    {
        HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Event()
        {
            if (handle)
                CloseHandle(handle);
        }
    };
    thread_local Event event;
    if (!event.handle)
        throw std::runtime_error(
            errnoMessage("Failed to create socket event: ", static_cast<int>(GetLastError())));
    return event.handle;
}

// Runs one overlapped call (start issues it) and waits for it to complete or for the
// descriptor's wake-up event (close or shutdown), which cancels it. Returns the bytes moved, or
// -1 with the error in error (WSAESHUTDOWN when cancelled).
template <class Start>
long long overlappedCall(const Descriptor& descriptor, SOCKET socket, Start start, int& error)
{
    error = 0;
    if (socket == INVALID_SOCKET)
    {
        error = WSAENOTSOCK; // closed: as EBADF on Linux
        return -1;
    }
    HANDLE wake = descriptor.wakeEvent();
    if (WaitForSingleObject(wake, 0) == WAIT_OBJECT_0)
    {
        error = WSAESHUTDOWN;
        return -1;
    }
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = callEvent();
    ResetEvent(overlapped.hEvent);
    if (start(&overlapped) != 0 && WSAGetLastError() != WSA_IO_PENDING)
    {
        error = WSAGetLastError();
        return -1;
    }
    HANDLE handles[2] = {overlapped.hEvent, wake};
    bool cancelled = false;
    if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0)
    {
        CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
        cancelled = true;
    }
    DWORD moved = 0;
    DWORD flags = 0;
    if (!WSAGetOverlappedResult(socket, &overlapped, &moved, TRUE, &flags))
    {
        error = cancelled ? WSAESHUTDOWN : WSAGetLastError();
        return -1;
    }
    return static_cast<long long>(moved);
}

// Receives exactly size bytes unless the connection ends first (as recv with MSG_WAITALL):
// the count received, or -1 with the error.
long long receiveAll(const Descriptor& descriptor, SOCKET socket, char* data, std::size_t size, int& error)
{
    std::size_t total = 0;
    while (total < size)
    {
        WSABUF part = makePart(data + total, size - total);
        const long long received = overlappedCall(
            descriptor, socket,
            [&](WSAOVERLAPPED* overlapped)
            {
                DWORD flags = 0;
                return WSARecv(socket, &part, 1, nullptr, &flags, overlapped, nullptr);
            },
            error);
        // Shut down or closed here: the end of the connection, as on Linux; an error after some
        // bytes leaves a short count.
        if (received < 0 && error != WSAESHUTDOWN && total == 0)
            return -1;
        if (received < 0)
            return static_cast<long long>(total);
        if (received == 0)
            break;
        total += static_cast<std::size_t>(received);
    }
    return static_cast<long long>(total);
}

// Sends every part, continuing after partial sends.
void sendAll(const Descriptor& descriptor, SOCKET socket, Part* parts, std::size_t count)
{
    while (count > 0)
    {
        int error = 0;
        const long long sent = overlappedCall(
            descriptor, socket,
            [&](WSAOVERLAPPED* overlapped)
            { return WSASend(socket, parts, static_cast<DWORD>(count), nullptr, 0, overlapped, nullptr); },
            error);
        if (sent < 0)
            throw std::runtime_error("Failed to send data");
        auto rest = static_cast<std::size_t>(sent);
        while (count > 0 && rest >= parts->len)
        {
            rest -= parts->len;
            ++parts;
            --count;
        }
        if (count > 0)
        {
            parts->buf += rest;
            parts->len -= static_cast<ULONG>(rest);
        }
    }
}

#else

using Part = iovec;
Part makePart(char* data, std::size_t size)
{
    return {data, size};
}

long long receiveAll(const Descriptor&, int socket, char* data, std::size_t size, int& error)
{
    const ssize_t received = ::recv(socket, data, size, MSG_WAITALL);
    error = received < 0 ? errno : 0;
    return received;
}

// Sends every part, continuing after partial sends.
void sendAll(const Descriptor&, int descriptor, Part* parts, std::size_t count)
{
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    while (message.msg_iovlen > 0)
    {
        // MSG_NOSIGNAL: a vanished peer yields EPIPE instead of killing the host with SIGPIPE.
        const ssize_t sent = ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
        if (sent < 0)
            throw std::runtime_error("Failed to send data");
        auto rest = static_cast<std::size_t>(sent);
        while (message.msg_iovlen > 0 && rest >= message.msg_iov->iov_len)
        {
            rest -= message.msg_iov->iov_len;
            ++message.msg_iov;
            --message.msg_iovlen;
        }
        if (message.msg_iovlen > 0)
        {
            message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + rest;
            message.msg_iov->iov_len -= rest;
        }
    }
}

#endif

} // namespace

ClientSocket::ClientSocket(Net::Handle descriptor)
    : descriptor_(descriptor, "Failed to close client socket: ")
{
    if (!Net::valid(descriptor))
        throw std::runtime_error("Invalid socket file descriptor");
}

ClientSocket::~ClientSocket()
{
    try
    {
        close();
        log("Closed client socket");
    }
    catch (const std::exception& e)
    {
        log(e.what());
    }
}

std::vector<char> ClientSocket::receive()
{
    const Descriptor::Use use(descriptor_);
    char header[kFrameHeaderSize];
    int error = 0;
    long long received = receiveAll(descriptor_, use.fd(), header, sizeof header, error);
    if (received < 0)
        throwErrno("Failed to receive data: ", error);
    if (received == 0)
        throw std::runtime_error("Socket closed by client");
    if (received != static_cast<long long>(sizeof header))
        throwShortRead(sizeof header, received);

    const uint32_t length = loadUInt32BE(header);
    if (length == 0)
        throw std::runtime_error("Socket closed by client");
    if (length > kMaxFrameLength)
        throw std::runtime_error("Frame length " + std::to_string(length) + " exceeds the limit of " +
                                 std::to_string(kMaxFrameLength) + " bytes");

    // The body grows as its bytes arrive, so an announcement alone commits little memory.
    std::vector<char> body;
    std::size_t total = 0;
    while (total < length)
    {
        const std::size_t chunk = std::min<std::size_t>(length - total, kReceiveChunk);
        body.resize(total + chunk);
        received = receiveAll(descriptor_, use.fd(), body.data() + total, chunk, error);
        if (received < 0 && total == 0)
            throwErrno("Failed to receive body data: ", error);
        if (received == 0 && total == 0)
            throw std::runtime_error("Socket closed by client");
        if (received != static_cast<long long>(chunk))
            throwShortRead(length, static_cast<long long>(total) + std::max<long long>(received, 0));
        total += chunk;
    }
    return body;
}

void ClientSocket::send(std::span<const char> body)
{
    const std::span<const char> bodies[1] = {body};
    sendFrames(bodies);
}

void ClientSocket::sendFrames(std::span<const std::span<const char>> bodies)
{
    std::lock_guard lock(sendLock_);
    const Descriptor::Use use(descriptor_);
    while (!bodies.empty())
    {
        // Headers and bodies leave in one call: separate small writes would let Nagle's
        // algorithm hold a body back until the peer acknowledges its header.
        const std::size_t count = std::min(bodies.size(), kMaxFramesPerCall);
        char headers[kMaxFramesPerCall][kFrameHeaderSize];
        Part parts[2 * kMaxFramesPerCall];
        std::size_t used = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            storeUInt32BE(headers[i], static_cast<uint32_t>(bodies[i].size()));
            parts[used++] = makePart(headers[i], kFrameHeaderSize);
            if (!bodies[i].empty())
                parts[used++] = makePart(const_cast<char*>(bodies[i].data()), bodies[i].size());
        }
        sendAll(descriptor_, use.fd(), parts, used);
        bodies = bodies.subspan(count);
    }
}

void ClientSocket::shutdown()
{
    const Descriptor::Use use(descriptor_);
    if (::shutdown(use.fd(), Net::kShutBoth) != 0)
        throwErrno("Failed to shutdown client socket: ", Net::lastError());
#if defined(_WIN32)
    // Shutting down wakes no blocked call on Windows: the descriptor's event does.
    descriptor_.interrupt();
#endif
}

void ClientSocket::close()
{
    // Linux releases the number even when close reports an error, so it is not kept for a
    // retry that could hit a reused number.
    int error = 0;
    if (descriptor_.close(error) == Descriptor::CloseResult::Failed)
        throwErrno("Failed to close client socket: ", error);
}

ServerSocket::ServerSocket() : descriptor_(createListeningSocket(), "Failed to close server socket: ")
{
#if defined(_WIN32)
    acceptEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!acceptEvent_)
    {
        const int error = static_cast<int>(GetLastError());
        int ignored = 0;
        descriptor_.close(ignored);
        throwErrno("Failed to create Socket: ", error);
    }
#endif
}

ServerSocket::~ServerSocket()
{
    try
    {
        close();
        log("Closed server socket");
    }
    catch (const std::exception& e)
    {
        log(e.what());
    }
}

void ServerSocket::bind(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const Descriptor::Use use(descriptor_);
    if (::bind(use.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1)
        throwErrno("Failed to bind socket: ", Net::lastError());
}

void ServerSocket::listen()
{
    const Descriptor::Use use(descriptor_);
    if (::listen(use.fd(), 5) < 0)
        throwErrno("Failed to listen socket: ", Net::lastError());
#if defined(_WIN32)
    // accept waits on this event (and the descriptor's own): the socket turns non-blocking.
    if (WSAEventSelect(use.fd(), acceptEvent_.get(), FD_ACCEPT) != 0)
        throwErrno("Failed to listen socket: ", Net::lastError());
#endif
}

int ServerSocket::localPort()
{
    sockaddr_in address{};
    Net::AddressLength length = sizeof address;
    const Descriptor::Use use(descriptor_);
    if (::getsockname(use.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::shared_ptr<ClientSocket> ServerSocket::accept()
{
    sockaddr_in peer{};
    Net::AddressLength length = sizeof peer;
    const Descriptor::Use use(descriptor_);
#if defined(_WIN32)
    Net::Handle descriptor = Net::kInvalid;
    for (;;)
    {
        // Armed anew before each try: selecting again records a connection that is already
        // pending, so none that came in before the reset is left waiting (Wine does not always
        // record FD_ACCEPT again after a failed accept).
        ResetEvent(acceptEvent_.get());
        WSAEventSelect(use.fd(), acceptEvent_.get(), FD_ACCEPT);
        descriptor = ::accept(use.fd(), reinterpret_cast<sockaddr*>(&peer), &length);
        if (Net::valid(descriptor) || WSAGetLastError() != WSAEWOULDBLOCK)
            break;
        // The close's wake-up comes first, as a wait reports the lowest signalled handle. Under
        // Wine, selecting FD_ACCEPT again on a listening socket that close() has just shut down
        // signals the event at once while accept still answers WSAEWOULDBLOCK: with the accept
        // event first, this loop retried for ever and a stopping host hung in its join.
        HANDLE handles[2] = {descriptor_.wakeEvent(), acceptEvent_.get()};
        if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0 + 1)
            throwErrno("Failed to accept connection: ", WSAEINTR);
    }
    if (!Net::valid(descriptor))
        throwErrno("Failed to accept connection: ", Net::lastError());
    // The accepted socket inherits the event selection; its calls are overlapped instead.
    WSAEventSelect(descriptor, nullptr, 0);
    u_long blocking = 0;
    ioctlsocket(descriptor, FIONBIO, &blocking);
#else
    const int descriptor = ::accept4(use.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (descriptor < 0)
        throwErrno("Failed to accept connection: ", errno);
#endif
    // Frames are small and latency matters more than packet count.
    Net::setNoDelay(descriptor);
    try
    {
        return std::make_shared<ClientSocket>(descriptor);
    }
    catch (...)
    {
        Net::closeSocket(descriptor);
        throw;
    }
}

#if defined(_WIN32)
void ServerSocket::CloseEvent::operator()(void* event) const
{
    CloseHandle(event);
}
#endif

void ServerSocket::close()
{
    {
        // Closing alone does not wake a thread blocked in accept on Linux; shutting down does.
        // That thread keeps the number in use until it returns, then it is handed back.
        // (On Windows the descriptor's close sets the event that accept waits on.)
        const Descriptor::Use use(descriptor_);
        if (Net::valid(use.fd()))
            ::shutdown(use.fd(), Net::kShutBoth);
    }
    int error = 0;
    if (descriptor_.close(error) == Descriptor::CloseResult::Failed)
        throwErrno("Failed to close server socket: ", error);
}

} // namespace Tandrel

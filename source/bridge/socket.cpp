#include "bridge/socket.h"

#include "bridge/error_text.h"
#include "bridge/log.h"
#include "bridge/protocol.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace Tandrel
{
namespace
{

[[noreturn]] void throwErrno(const char* prefix, int error)
{
    throw std::runtime_error(errnoMessage(prefix, error));
}

int createListeningSocket()
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        throwErrno("Failed to create Socket: ", errno);
    const int on = 1;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == -1)
    {
        const int error = errno;
        ::close(descriptor);
        throwErrno("Failed to setsockopt: ", error);
    }
    return descriptor;
}

constexpr std::size_t kReceiveChunk = 64 * 1024;

[[noreturn]] void throwShortRead(std::size_t wanted, ssize_t received)
{
    throw std::runtime_error("Try to receive " + std::to_string(wanted) + " bytes, but received " +
                             std::to_string(received) + " bytes");
}

// Sends every part, continuing after partial sends.
void sendAll(int descriptor, iovec* parts, std::size_t count)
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

} // namespace

ClientSocket::ClientSocket(int descriptor) : descriptor_(descriptor, "Failed to close client socket: ")
{
    if (descriptor < 0)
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
    ssize_t received = ::recv(use.fd(), header, sizeof header, MSG_WAITALL);
    if (received < 0)
        throwErrno("Failed to receive data: ", errno);
    if (received == 0)
        throw std::runtime_error("Socket closed by client");
    if (received != static_cast<ssize_t>(sizeof header))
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
        received = ::recv(use.fd(), body.data() + total, chunk, MSG_WAITALL);
        if (received < 0 && total == 0)
            throwErrno("Failed to receive body data: ", errno);
        if (received == 0 && total == 0)
            throw std::runtime_error("Socket closed by client");
        if (received != static_cast<ssize_t>(chunk))
            throwShortRead(length, static_cast<ssize_t>(total) + std::max<ssize_t>(received, 0));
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
        iovec parts[2 * kMaxFramesPerCall];
        std::size_t used = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            storeUInt32BE(headers[i], static_cast<uint32_t>(bodies[i].size()));
            parts[used++] = {headers[i], kFrameHeaderSize};
            if (!bodies[i].empty())
                parts[used++] = {const_cast<char*>(bodies[i].data()), bodies[i].size()};
        }
        sendAll(use.fd(), parts, used);
        bodies = bodies.subspan(count);
    }
}

void ClientSocket::shutdown()
{
    const Descriptor::Use use(descriptor_);
    if (::shutdown(use.fd(), SHUT_RDWR) != 0)
        throwErrno("Failed to shutdown client socket: ", errno);
}

void ClientSocket::close()
{
    // Linux releases the number even when close reports an error, so it is not kept for a
    // retry that could hit a reused number.
    int error = 0;
    if (descriptor_.close(error) == Descriptor::CloseResult::Failed)
        throwErrno("Failed to close client socket: ", error);
}

ServerSocket::ServerSocket() : descriptor_(createListeningSocket(), "Failed to close server socket: ") {}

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
        throwErrno("Failed to bind socket: ", errno);
}

void ServerSocket::listen()
{
    const Descriptor::Use use(descriptor_);
    if (::listen(use.fd(), 5) < 0)
        throwErrno("Failed to listen socket: ", errno);
}

int ServerSocket::localPort()
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const Descriptor::Use use(descriptor_);
    if (::getsockname(use.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

std::shared_ptr<ClientSocket> ServerSocket::accept()
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const Descriptor::Use use(descriptor_);
    const int descriptor = ::accept4(use.fd(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (descriptor < 0)
        throwErrno("Failed to accept connection: ", errno);
    // Frames are small and latency matters more than packet count.
    const int on = 1;
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    try
    {
        return std::make_shared<ClientSocket>(descriptor);
    }
    catch (...)
    {
        ::close(descriptor);
        throw;
    }
}

void ServerSocket::close()
{
    {
        // Closing alone does not wake a thread blocked in accept on Linux; shutting down does.
        // That thread keeps the number in use until it returns, then it is handed back.
        const Descriptor::Use use(descriptor_);
        if (use.fd() >= 0)
            ::shutdown(use.fd(), SHUT_RDWR);
    }
    int error = 0;
    if (descriptor_.close(error) == Descriptor::CloseResult::Failed)
        throwErrno("Failed to close server socket: ", error);
}

} // namespace Tandrel

/*
 * Implements the blocking client that plays the companion in tests. connect() retries a loopback
 * TCP connection until a deadline, and send() puts a 4-byte big-endian length in front of each
 * body. receive() rebuilds frames from the member buffer, which fill() tops up with one recv per
 * call. fill() sets closedByPeer on end of stream or reset, and receive() and waitClosed() read
 * it. isPortFree() separately tries to bind and listen on a port.
 */
#include "testhost/companionclient.h"

#include "bridge/net.h"

#include <cerrno>
#include <thread>

namespace Tandrel::TestHost
{

namespace
{

using Clock = std::chrono::steady_clock;

// This is the largest body receive() accepts: 64 << 20 = 67,108,864 bytes. A header that announces
// more makes receive() return nothing.
constexpr uint32_t maxFrameLength = 64u << 20;

// The result is clamped at 0 because a negative poll timeout would wait without limit, so a
// deadline that has passed makes the poll return at once.
int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

CompanionClient::~CompanionClient()
{
    close();
}

bool CompanionClient::connect(uint16_t port, std::chrono::milliseconds timeout)
{
    close();
    const auto deadline = Clock::now() + timeout;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (true)
    {
        const Net::Handle s = Net::tcpSocket();
        if (!Net::valid(s))
            return false;
        if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        {
            Net::setNoDelay(s);
            fd = s;
            closedByPeer = false;
            buffer.clear();
            return true;
        }
        Net::closeSocket(s);
        // It gives up when another 10 ms sleep would pass the deadline, so a timeout under 10 ms
        // makes only one attempt.
        if (Clock::now() + std::chrono::milliseconds(10) > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool CompanionClient::sendRaw(std::span<const uint8_t> bytes)
{
    if (!Net::valid(fd))
        return false;
    size_t sent = 0;
    while (sent < bytes.size())
    {
        const auto n = ::send(fd, reinterpret_cast<const char*>(bytes.data()) + sent,
                              static_cast<int>(bytes.size() - sent), Net::kNoSignal);
        // A send interrupted by a signal is retried. Any other failure, or a send of zero bytes,
        // returns false, possibly after part of the frame went out.
        if (n < 0 && Net::interrupted(Net::lastError()))
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool CompanionClient::send(std::span<const uint8_t> body)
{
    // For example, a 300-byte body gets the header 00 00 01 2C, and the body follows it.
    const auto length = static_cast<uint32_t>(body.size());
    std::vector<uint8_t> frame{static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    frame.insert(frame.end(), body.begin(), body.end());
    return sendRaw(frame);
}

bool CompanionClient::fill(Clock::time_point deadline)
{
    if (!Net::valid(fd) || closedByPeer)
        return false;
    pollfd p{fd, POLLIN, 0};
    int ready = 0;
    do
        ready = Net::pollSockets(&p, 1, millisecondsUntil(deadline));
    while (ready < 0 && Net::interrupted(Net::lastError()));
    // Zero means timeout and a negative value means poll error. Both leave closedByPeer unchanged,
    // so callers can tell them from a close.
    if (ready <= 0)
        return false;
    char chunk[4096];
    long long n = 0;
    do
        n = ::recv(fd, chunk, sizeof(chunk), 0);
    while (n < 0 && Net::interrupted(Net::lastError()));
    // An orderly close and a reset both end the connection.
    if (n <= 0)
    {
        closedByPeer = true;
        return false;
    }
    buffer.insert(buffer.end(), chunk, chunk + n);
    return true;
}

std::optional<std::vector<uint8_t>> CompanionClient::receive(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (true)
    {
        if (buffer.size() >= 4)
        {
            // The header is decoded whenever all 4 bytes are present, but it stays buffered until
            // the whole body has arrived, so a partly received frame survives a timeout.
            const uint32_t length = (uint32_t(buffer[0]) << 24) | (uint32_t(buffer[1]) << 16) |
                                    (uint32_t(buffer[2]) << 8) | uint32_t(buffer[3]);
            if (length > maxFrameLength)
                return std::nullopt;
            if (buffer.size() >= 4 + size_t(length))
            {
                std::vector<uint8_t> body(buffer.begin() + 4, buffer.begin() + 4 + length);
                buffer.erase(buffer.begin(), buffer.begin() + 4 + length);
                return body;
            }
        }
        if (!fill(deadline))
            return std::nullopt;
    }
}

bool CompanionClient::waitClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (Net::valid(fd) && !closedByPeer)
    {
        buffer.clear();
        // A timeout or error that is not a close ends the wait with false.
        if (!fill(deadline) && !closedByPeer)
            return false;
    }
    return closedByPeer;
}

void CompanionClient::close()
{
    if (Net::valid(fd))
        Net::closeSocket(fd);
    fd = Net::kInvalid;
    buffer.clear();
}

bool isPortFree(uint16_t port)
{
    const Net::Handle s = Net::tcpSocket();
    if (!Net::valid(s))
        return false;
#if defined(_WIN32)
    // As the plug-in binds: exclusive use fails while another socket has the port.
    const BOOL one = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof(one));
#else
    // On POSIX, SO_REUSEADDR keeps connections lingering in TIME_WAIT on the port from making it
    // count as taken.
    const int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // The port counts as free only when bind and listen both succeed. The probe socket is closed
    // either way.
    const bool free =
        ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 && ::listen(s, 1) == 0;
    Net::closeSocket(s);
    return free;
}

} // namespace Tandrel::TestHost

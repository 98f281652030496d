/*
 * Connects to the bridge over loopback TCP, retrying until a deadline or a cancel flag, then
 * exchanges length-prefixed frames. connect() repeats tryConnect() with sliced sleeps, and a
 * successful descriptor is wrapped in a Connection that owns it until the destructor. Sends funnel
 * through sendBytes under sendLock_ so concurrent frames stay whole. receive() gathers bytes in
 * buffer_ and peels off one decoded frame per call. close() only shuts the socket down and flips
 * open_ once, so a blocked reader wakes and later calls see the end; the descriptor itself is
 * closed only in the destructor.
 */
#include "companion/connection.h"

#include "bridge/error_text.h"

#include <cerrno>
#include <cstring>
#include <thread>

namespace Tandrel::Companion
{

namespace
{

using Clock = std::chrono::steady_clock;

// On Windows the text comes from errnoMessage with the prefix; elsewhere strerror's text follows
// it. For example, systemError("connect", e) gives "connect: " and then the system's wording for
// e.
std::string systemError(const char* what, int error)
{
#if defined(_WIN32)
    return errnoMessage((std::string(what) + ": ").c_str(), error);
#else
    return std::string(what) + ": " + std::strerror(error);
#endif
}

// One connect attempt; the descriptor, or Net::kInvalid with the reason in error.
Net::Handle tryConnect(int port, std::string& error)
{
    const Net::Handle fd = Net::tcpSocket();
    // Failing here means no descriptor exists yet, so nothing needs closing and error reads
    // "socket: ...".
    if (!Net::valid(fd))
    {
        error = systemError("socket", Net::lastError());
        return Net::kInvalid;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect is repeated only when a signal interrupted it; any other failure, such as nothing
    // listening, ends this attempt.
    int result = 0;
    do
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (result < 0 && Net::interrupted(Net::lastError()));
    if (result < 0)
    {
        error = systemError("connect", Net::lastError());
        // Closed on failure so that each retry does not leak one descriptor.
        Net::closeSocket(fd);
        return Net::kInvalid;
    }
    // Small frames go out at once: timing matters more than packet count here.
    Net::setNoDelay(fd);
    return fd;
}

bool cancelled(const ConnectOptions& options)
{
    // A null cancel pointer means the attempts are never cancelled.
    return options.cancel && options.cancel->load();
}

} // namespace

std::unique_ptr<Connection> Connection::connect(const ConnectOptions& options, std::string* error)
{
    // Winsock stays started until the connection holds its own start.
    [[maybe_unused]] const Net::Startup net;
    // Holds the last attempt's error, or "cancelled"; this is what the caller receives in *error.
    std::string reason;
    const auto start = Clock::now();
    for (int attempt = 1;; ++attempt)
    {
        if (cancelled(options))
        {
            reason = "cancelled";
            break;
        }
        if (options.onAttempt)
            options.onAttempt(attempt);
        const Net::Handle fd = tryConnect(options.port, reason);
        if (Net::valid(fd))
            return std::unique_ptr<Connection>(new Connection(fd, options.port));
        // Sleep in short steps so that a cancel takes effect promptly.
        const auto next = Clock::now() + options.retryInterval;
        // With a wait of 0, the first next already exceeds it, so exactly one attempt is made.
        // With wait 1000 ms, retry 250 ms and instant failures, attempts start near 0, 250, 500,
        // 750 and 1000 ms, and the fifth stops the loop. Without wait this never breaks.
        if (options.wait && next - start > *options.wait)
            break;
        // Slices of at most 20 ms re-check cancel; a cancel ends the wait early, and the top of
        // the loop then records "cancelled".
        while (Clock::now() < next && !cancelled(options))
            std::this_thread::sleep_for(
                std::min<Clock::duration>(next - Clock::now(), std::chrono::milliseconds(20)));
    }
    if (error)
        *error = reason;
    return nullptr;
}

Connection::~Connection()
{
    // Runs even after close(): shutdown alone does not release the descriptor.
    Net::closeSocket(fd_);
}

void Connection::close()
{
    // Shutting down, not closing, wakes a receive under way without freeing the descriptor
    // number while it is still in use; the destructor closes it.
    if (open_.exchange(false, std::memory_order_acq_rel))
        ::shutdown(fd_, Net::kShutBoth);
}

bool Connection::sendBytes(std::span<const char> bytes)
{
    // Held across every partial send, so the remaining bytes of one frame are never split by
    // another sender's frame.
    std::lock_guard lock(sendLock_);
    std::size_t sent = 0;
    while (sent < bytes.size())
    {
        // Re-checked on each pass so a close() from another thread stops a send stuck between
        // partial writes.
        if (!isOpen())
            return false;
        const auto n =
            ::send(fd_, bytes.data() + sent, static_cast<int>(bytes.size() - sent), Net::kNoSignal);
        if (n < 0 && Net::interrupted(Net::lastError()))
            continue;
        // Zero or a non-interrupt error means the link is broken; closing it makes isOpen() false
        // for the reader as well.
        if (n <= 0)
        {
            close();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool Connection::send(std::span<const char> body)
{
    return sendBytes(frame(body));
}

bool Connection::send(const std::vector<Body>& bodies)
{
    // All frames are concatenated so that a single sendBytes call, under one lock, carries the
    // whole batch contiguously.
    std::vector<char> bytes;
    for (const Body& body : bodies)
    {
        const Body framed = frame(body);
        bytes.insert(bytes.end(), framed.begin(), framed.end());
    }
    return sendBytes(bytes);
}

Received Connection::receive(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;)
    {
        // Whole frames already buffered are returned before polling, so several frames from one
        // recv come out on successive calls without waiting.
        if (buffer_.size() >= kFrameHeaderSize)
        {
            const uint32_t length = loadUInt32BE(buffer_.data());
            // A bad length leaves no way to find the next frame boundary, so the connection ends.
            if (length == 0 || length > kMaxFrameLength)
            {
                close();
                return {Received::Closed, {}};
            }
            // For example, a header announcing 12 bytes with 4+10 buffered is not yet whole, so
            // control falls through to read more.
            if (buffer_.size() >= kFrameHeaderSize + length)
            {
                const auto begin = buffer_.begin() + kFrameHeaderSize;
                Received received{Received::Message, decode(std::span<const char>(&*begin, length))};
                // Only this frame's header and body are erased; bytes of the next frame stay at
                // the front.
                buffer_.erase(buffer_.begin(), begin + length);
                return received;
            }
        }
        // Checked after the buffer, so frames received before a close are still delivered.
        if (!isOpen())
            return {Received::Closed, {}};
        // The remaining time is rounded down to whole milliseconds; a passed deadline becomes 0,
        // so a zero timeout polls once without waiting.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        const int ready = Net::pollSockets(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        // After an interrupted poll, the remaining time is recomputed from the same deadline.
        if (ready < 0 && Net::interrupted(Net::lastError()))
            continue;
        if (ready == 0)
            return {Received::Timeout, {}};
        char chunk[4096];
        long long n = 0;
        do
            n = ::recv(fd_, chunk, sizeof chunk, 0);
        while (n < 0 && Net::interrupted(Net::lastError()));
        // Zero is an orderly close by the peer, including after our own shutdown; negative is an
        // error. Both end the connection.
        if (n <= 0)
        {
            close();
            return {Received::Closed, {}};
        }
        buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
}

} // namespace Tandrel::Companion

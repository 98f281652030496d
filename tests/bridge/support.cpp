/*
 * Supplies the bridge tests with a captured log, an event timeline, loopback TCP endpoints that
 * stand in for the companion, and error and status text. Every log line passes through recordLine
 * into one shared vector guarded by logMutex; each LogRecorder clears that vector when it is
 * built, so a second recorder wipes what the first one held. Peer, loopbackPair and HeldPort all
 * build on loopback and listenOnFreePort, and any failing socket call ends in fail, which throws
 * std::runtime_error. Bounded reads go through waitReadable with one absolute deadline, so
 * repeated polls share a single timeout.
 */
#include "support.h"

#include "bridge/log.h"

#include "bridge/error_text.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Tandrel::Test
{
namespace
{

// Keeps the writing thread with each line so linesOf can filter by thread.
struct RecordedLine
{
    std::thread::id thread;
    std::string text;
};

std::mutex logMutex;
std::condition_variable logChanged;
std::vector<RecordedLine> logLines;

void recordLine(std::string_view line)
{
    {
        std::lock_guard lock(logMutex);
        logLines.push_back({std::this_thread::get_id(), std::string(line)});
    }
    // Notifies after the lock is released; notify_all is needed because several waiters may be
    // waiting for different lines.
    logChanged.notify_all();
}

// Winsock stays started for the whole test program (the peers' sockets need it).
[[maybe_unused]] const Net::Startup netStartup;

[[noreturn]] void fail(const char* what)
{
    // The message is "<what>: " followed by the bridge's wording of the last socket error, for
    // example "bind: " plus the code and its text.
    throw std::runtime_error(errnoText((std::string(what) + ": ").c_str(), Net::lastError()));
}

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Port 0 asks the system to choose a free port when binding.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Net::Handle listenOnFreePort(int& port)
{
    const Net::Handle descriptor = Net::tcpSocket();
    if (!Net::valid(descriptor))
        fail("socket");
    sockaddr_in address = loopback(0);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("bind");
    if (::listen(descriptor, 5) != 0)
        fail("listen");
    // Reads back the port the system picked for the bind to port 0.
    Net::AddressLength length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return descriptor;
}

// Waits until the descriptor is readable; false on timeout.
bool waitReadable(Net::Handle descriptor, std::chrono::steady_clock::time_point deadline)
{
    // Recomputes the time left on every pass, so a poll that was interrupted waits only for the
    // remainder: with 100 ms left and an interruption at 30 ms, the next poll waits 70 ms.
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A remainder below one millisecond truncates to 0 and counts as a timeout.
        if (left.count() <= 0)
            return false;
        pollfd entry{descriptor, POLLIN, 0};
        const int ready = Net::pollSockets(&entry, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        // Any poll error other than an interruption ends the wait, just as a timeout does.
        if (ready < 0 && !Net::interrupted(Net::lastError()))
            return false;
    }
}

} // namespace

// Narrows each value through uint8_t, so 0xF0 and -16 give the same byte; a value above 255 keeps
// only its low 8 bits.
std::vector<char> bytes(std::initializer_list<int> values)
{
    std::vector<char> out;
    for (int value : values)
        out.push_back(static_cast<char>(static_cast<uint8_t>(value)));
    return out;
}

// Uppercase byte pairs separated by single spaces, for example {0x0A, 0xFF} gives "0A FF"; empty
// input gives an empty string.
std::string hex(const std::vector<char>& data)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : data)
    {
        if (!out.empty())
            out += ' ';
        // The unsigned cast keeps negative chars from indexing outside 0..15.
        out += digits[static_cast<uint8_t>(c) >> 4];
        out += digits[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

LogRecorder::LogRecorder()
{
    {
        std::lock_guard lock(logMutex);
        // Clears the shared lines before the sink is installed, so only lines logged while this
        // recorder exists are seen.
        logLines.clear();
    }
    setLogSink(recordLine);
}

LogRecorder::~LogRecorder()
{
    // Only removes the sink; the recorded lines stay until the next recorder clears them.
    setLogSink(nullptr);
}

std::vector<std::string> LogRecorder::lines() const
{
    std::lock_guard lock(logMutex);
    std::vector<std::string> out;
    for (const auto& line : logLines)
        out.push_back(line.text);
    return out;
}

std::vector<std::string> LogRecorder::linesOf(std::thread::id thread) const
{
    std::lock_guard lock(logMutex);
    std::vector<std::string> out;
    for (const auto& line : logLines)
        if (line.thread == thread)
            out.push_back(line.text);
    return out;
}

int LogRecorder::count(std::string_view text) const
{
    std::lock_guard lock(logMutex);
    int n = 0;
    for (const auto& line : logLines)
        n += line.text == text;
    return n;
}

bool LogRecorder::waitFor(std::string_view text, int times, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(logMutex);
    // The predicate runs before the first wait and after every notification, so lines logged
    // before the call count too. The result is the predicate's final value.
    return logChanged.wait_for(lock, timeout,
                               [&]
                               {
                                   int n = 0;
                                   for (const auto& line : logLines)
                                       n += line.text == text;
                                   return n >= times;
                               });
}

// matches runs while logMutex is held, so it must not log through the sink, because recordLine
// takes the same non-recursive mutex.
bool LogRecorder::waitUntil(const std::function<bool(const std::string&)>& matches,
                            std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(logMutex);
    return logChanged.wait_for(lock, timeout,
                               [&]
                               {
                                   for (const auto& line : logLines)
                                       if (matches(line.text))
                                           return true;
                                   return false;
                               });
}

void Timeline::add(std::string entry)
{
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
}

std::vector<std::string> Timeline::entries() const
{
    std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock.
    return entries_;
}

int Timeline::count(const std::string& entry) const
{
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& e : entries_)
        n += e == entry;
    return n;
}

bool Timeline::waitFor(const std::function<bool(const std::vector<std::string>&)>& done,
                       std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // done sees entries_ with mutex_ held, so calling add from inside it would block on the same
    // mutex.
    return changed_.wait_for(lock, timeout, [&] { return done(entries_); });
}

bool Timeline::waitForCount(const std::string& entry, int times, std::chrono::milliseconds timeout) const
{
    return waitFor(
        [&](const std::vector<std::string>& entries)
        {
            int n = 0;
            for (const auto& e : entries)
                n += e == entry;
            return n >= times;
        },
        timeout);
}

Peer::Peer(int port, int receiveBuffer)
{
    descriptor_ = Net::tcpSocket();
    if (!Net::valid(descriptor_))
        fail("socket");
    // The buffer is set before connect, while the connection's window is still to be negotiated.
    if (receiveBuffer > 0)
        ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                     sizeof receiveBuffer);
    sockaddr_in address = loopback(port);
    if (::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("connect");
}

Peer::~Peer()
{
    close();
}

void Peer::write(const std::vector<char>& data)
{
    std::size_t done = 0;
    // send can accept only part of the data, so the loop continues from the first unsent byte.
    while (done < data.size())
    {
        const auto sent =
            ::send(descriptor_, data.data() + done, static_cast<int>(data.size() - done), Net::kNoSignal);
        if (sent < 0)
            fail("send");
        done += static_cast<std::size_t>(sent);
    }
}

void Peer::writeFrame(const std::vector<char>& body)
{
    const auto n = static_cast<uint32_t>(body.size());
    // Prefixes a 4-byte big-endian length: a 300-byte body gets 00 00 01 2C.
    std::vector<char> frame = bytes({int(n >> 24), int(n >> 16) & 255, int(n >> 8) & 255, int(n) & 255});
    frame.insert(frame.end(), body.begin(), body.end());
    write(frame);
}

std::vector<char> Peer::read(std::size_t n, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<char> out(n);
    std::size_t done = 0;
    // Stops at the deadline, at end of stream (recv returns 0) or on an error; the result is then
    // shortened to the bytes that arrived.
    while (done < n && waitReadable(descriptor_, deadline))
    {
        const auto got = ::recv(descriptor_, out.data() + done, static_cast<int>(n - done), 0);
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    out.resize(done);
    return out;
}

std::optional<std::vector<char>> Peer::readFrame(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto header = read(4, timeout);
    if (header.size() != 4)
        return std::nullopt;
    uint32_t n = 0;
    // Decodes the header as big-endian, most significant byte first.
    for (char c : header)
        n = (n << 8) | static_cast<uint8_t>(c);
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The body gets whatever time the header left, but at least 1 ms, so a header that arrives at
    // the deadline still gets one poll for its body.
    auto body = read(n, std::max(left, std::chrono::milliseconds(1)));
    if (body.size() != n)
        return std::nullopt;
    return body;
}

bool Peer::waitClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (waitReadable(descriptor_, deadline))
    {
        const auto got = ::recv(descriptor_, buffer, sizeof buffer, 0);
        // Unread data is discarded; end of stream or an error counts as closed, while a timeout
        // returns false.
        if (got <= 0)
            return true;
    }
    return false;
}

void Peer::close()
{
    if (Net::valid(descriptor_))
        Net::closeSocket(descriptor_);
    // Marking the handle invalid makes a second close, or the destructor after close, a no-op.
    descriptor_ = Net::kInvalid;
}

LoopbackPair loopbackPair()
{
    int port = 0;
    const Net::Handle listener = listenOnFreePort(port);
    LoopbackPair pair;
    pair.theirs = Net::tcpSocket();
    sockaddr_in address = loopback(port);
    // connect succeeds before accept because the listener's backlog holds the pending connection.
    if (::connect(pair.theirs, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fail("connect");
#if defined(_WIN32)
    pair.ours = ::accept(listener, nullptr, nullptr);
#else
    // SOCK_CLOEXEC keeps this descriptor from being inherited across exec.
    pair.ours = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#endif
    if (!Net::valid(pair.ours))
        fail("accept");
    // Only the accepted end is kept, so the listener is closed once the pair exists.
    Net::closeSocket(listener);
    return pair;
}

HeldPort::HeldPort()
{
    // listenOnFreePort writes the chosen port into port_ through its reference parameter.
    descriptor_ = listenOnFreePort(port_);
}

HeldPort::~HeldPort()
{
    Net::closeSocket(descriptor_);
}

std::string errnoText(const char* prefix, int error)
{
#if defined(_WIN32)
    // The system's message table is the only source of Windows' texts.
    return errnoMessage(prefix, error);
#else
    // On Linux, prefix "connect: " with ECONNREFUSED gives "connect: 111 - Connection refused".
    return std::string(prefix) + std::to_string(error) + " - " + std::strerror(error);
#endif
}

std::string statusName(ServerStatus status)
{
    switch (status)
    {
    case Error:
        return "Error";
    case Waiting:
        return "Waiting";
    case Connected:
        return "Connected";
    case Disconnected:
        return "Disconnected";
    }
    // Any value not listed above falls through here; 7, for example, gives "status 7".
    return "status " + std::to_string(int(status));
}

} // namespace Tandrel::Test

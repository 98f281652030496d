#pragma once
// Helpers for the bridge tests: a recording log sink, a loopback peer that plays the companion,
// and bounded waits on events.

#include "bridge/net.h"
#include "bridge/types.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Tandrel::Test
{

using namespace std::chrono_literals;

// Upper bound for any wait on an event; generous for sanitizer builds, never reached when the
// code works.
inline constexpr std::chrono::milliseconds kWait = 10s;

std::vector<char> bytes(std::initializer_list<int> values);
std::string hex(const std::vector<char>& data);

// "Error", "Waiting", "Connected", "Disconnected", or "status N" for any other value.
std::string statusName(ServerStatus status);

// Records every log line (and the thread that wrote it) while it exists.
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();

    std::vector<std::string> lines() const;
    std::vector<std::string> linesOf(std::thread::id thread) const;
    int count(std::string_view line) const;
    bool contains(std::string_view line) const { return count(line) > 0; }
    // Waits until some line satisfies the predicate.
    bool waitUntil(const std::function<bool(const std::string&)>& matches,
                   std::chrono::milliseconds timeout = kWait) const;
    // Waits until the line has been logged at least times times.
    bool waitFor(std::string_view line, int times = 1, std::chrono::milliseconds timeout = kWait) const;
};

// A thread-safe record of what callbacks saw, with bounded waits.
class Timeline
{
public:
    void add(std::string entry);
    std::vector<std::string> entries() const;
    int count(const std::string& entry) const;
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done,
                 std::chrono::milliseconds timeout = kWait) const;
    // Waits until entry has been recorded at least times times.
    bool waitForCount(const std::string& entry, int times = 1,
                      std::chrono::milliseconds timeout = kWait) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// The companion's side of a connection to 127.0.0.1.
class Peer
{
public:
    // Connects at once; receiveBuffer > 0 shrinks the socket's receive buffer first.
    explicit Peer(int port, int receiveBuffer = 0);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void write(const std::vector<char>& data);
    void writeFrame(const std::vector<char>& body);
    // Reads exactly n bytes, or fewer if the connection ends or the timeout passes.
    std::vector<char> read(std::size_t n, std::chrono::milliseconds timeout = kWait);
    // One frame's body, or nothing if none arrives whole in time.
    std::optional<std::vector<char>> readFrame(std::chrono::milliseconds timeout = kWait);
    // True once the other side has closed (end of stream or reset); unread data is skipped.
    bool waitClosed(std::chrono::milliseconds timeout = kWait);
    void close();
    Net::Handle descriptor() const { return descriptor_; }

private:
    Net::Handle descriptor_ = Net::kInvalid;
};

// A connected pair on loopback: our end as a descriptor for a ClientSocket, the peer's end.
struct LoopbackPair
{
    Net::Handle ours = Net::kInvalid;
    Net::Handle theirs = Net::kInvalid;
};
LoopbackPair loopbackPair();

// A port on 127.0.0.1 that is held by a listening socket while the object exists.
class HeldPort
{
public:
    HeldPort();
    ~HeldPort();
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    int port() const { return port_; }

private:
    Net::Handle descriptor_ = Net::kInvalid;
    int port_ = 0;
};

// "<prefix><error> - <text>" as the bridge words a failed system call (errno, or on Windows a
// Winsock error).
std::string errnoText(const char* prefix, int error);

} // namespace Tandrel::Test

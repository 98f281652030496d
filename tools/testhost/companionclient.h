#pragma once
// A tiny blocking TCP client that plays the companion application in tests: it connects to the
// plug-in's port on 127.0.0.1 and exchanges frames (a 4-byte big-endian length, then the body).
// Every wait is bounded by a timeout. Not thread-safe: one thread uses a client at a time.

#include "bridge/net.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Tandrel::TestHost
{

class CompanionClient
{
public:
    CompanionClient() = default;
    ~CompanionClient();
    CompanionClient(const CompanionClient&) = delete;
    CompanionClient& operator=(const CompanionClient&) = delete;

    // Connects to 127.0.0.1:port, retrying every 10 ms until `timeout` has passed (the server
    // may still be starting). True once connected. Realtime-safe: no (blocks).
    bool connect(uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    bool isConnected() const { return Net::valid(fd); }

    // Sends one frame: the body's length as 4 bytes big-endian, then the body.
    // False when not connected or the socket fails.
    bool send(std::span<const uint8_t> body);
    bool send(std::initializer_list<uint8_t> body) { return send(std::span(body.begin(), body.size())); }
    // Sends bytes as they are (for split or malformed frames).
    bool sendRaw(std::span<const uint8_t> bytes);

    // The body of the next whole frame; nothing on timeout, on a socket error or when the peer
    // closed the connection (see peerClosed()). Bytes of a frame received in part stay buffered.
    std::optional<std::vector<uint8_t>> receive(std::chrono::milliseconds timeout);

    // Reads (and discards) until the peer closes the connection; true when it did within `timeout`.
    bool waitClosed(std::chrono::milliseconds timeout);
    bool peerClosed() const { return closedByPeer; }

    void close();

private:
    // Reads what is available within the deadline into `buffer`; false on timeout, error or close.
    bool fill(std::chrono::steady_clock::time_point deadline);

    Net::Startup net;
    Net::Handle fd = Net::kInvalid;
    bool closedByPeer = false;
    std::vector<uint8_t> buffer;
};

// True when a listening TCP socket could bind to `port` on every local IPv4 interface now
// (the way the plug-in's server binds), i.e. the port is not taken.
bool isPortFree(uint16_t port);

} // namespace Tandrel::TestHost

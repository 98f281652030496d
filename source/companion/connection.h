#pragma once
// One companion connection to the plug-in's bridge on 127.0.0.1: connect with a timeout and
// retries, send message bodies as frames, and poll for the plug-in's messages. There is no
// thread inside; the owner reads with receive() from one thread of its choice (a reader thread
// or its main loop) and may send from any thread meanwhile.

#include "bridge/net.h"
#include "companion/messages.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Tandrel::Companion
{

inline constexpr int kDefaultPort = 12345;

struct ConnectOptions
{
    int port = kDefaultPort;
    // How long to keep trying; zero tries exactly once, nullopt keeps trying until cancelled.
    std::optional<std::chrono::milliseconds> wait;
    // Pause between two attempts.
    std::chrono::milliseconds retryInterval{250};
    // Called on the connecting thread before each attempt, with its number counted from 1.
    std::function<void(int attempt)> onAttempt;
    // Polled between attempts; once true, connecting gives up.
    const std::atomic<bool>* cancel = nullptr;
};

// What receive() saw.
struct Received
{
    enum Status
    {
        Message, // `message` holds the next message
        Timeout, // nothing whole arrived in time; the connection is still open
        Closed,  // the plug-in closed the connection, it broke, or close() was called
    };
    Status status = Timeout;
    Companion::Message message;
};

class Connection
{
public:
    // Connects to 127.0.0.1:port, trying again every retryInterval while nothing listens, until
    // options.wait has passed or options.cancel is set. nullptr on failure, with the reason of
    // the last attempt in *error. Thread: any. Blocks (up to options.wait).
    static std::unique_ptr<Connection> connect(const ConnectOptions& options, std::string* error = nullptr);

    // Closes the socket. No other call may be under way. Thread: the owner's. Does not block.
    ~Connection();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends one body as a frame. False once the connection is closed or broken. Frames of
    // concurrent senders never interleave. Thread: any. Blocks until the system has taken every
    // byte (only while the plug-in does not read); allocates the frame.
    bool send(std::span<const char> body);

    // Sends the bodies as consecutive frames with as few system calls as possible (a loop
    // upload of hundreds of events). Otherwise as send.
    bool send(const std::vector<Body>& bodies);

    // Waits up to timeout for the next whole message. A frame announcing more than the bridge's
    // frame bound or a zero length ends the connection (Closed), as the plug-in does. Thread: one
    // reader at a time. Blocks up to timeout; allocates the message.
    Received receive(std::chrono::milliseconds timeout);

    // Shuts the connection down: a receive() under way returns Closed, later sends fail.
    // Thread: any. Does not block.
    void close();

    // False once close() was called or receive() or send() found the connection ended.
    // Thread: any. Does not block.
    bool isOpen() const { return open_.load(std::memory_order_acquire); }

    int port() const { return port_; }

private:
    Connection(Net::Handle fd, int port) : fd_(fd), port_(port) {}
    bool sendBytes(std::span<const char> bytes);

    Net::Startup net_; // Winsock stays started while the connection lives
    const Net::Handle fd_;
    const int port_;
    std::atomic<bool> open_{true};
    std::mutex sendLock_;
    std::vector<char> buffer_; // received bytes of frames not yet whole; reader only
};

} // namespace Tandrel::Companion

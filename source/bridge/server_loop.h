#pragma once
// The bridge's engine. Constructing a ServerLoop starts its network thread, which listens on
// 127.0.0.1, accepts one companion at a time, hands every received body to the message
// callback and reports each change of connection state to the status callback. A second thread,
// the writer, sends the frames that send() queues, so that no sender ever waits for the peer.
// The writer sleeps until a sender wakes it: it makes no timed wake-ups of its own.
// Destroying the loop stops both threads and waits for them.

#include "bridge/frame_queue.h"
#include "bridge/socket.h"
#include "bridge/types.h"
#include "bridge/wakeup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace Tandrel
{

class ServerLoop
{
public:
    using StatusCallback = std::function<void(ServerStatus)>;
    using MessageCallback = std::function<void(std::vector<char>)>;

    // Stores the arguments and starts the network and writer threads. Port 0 binds a free port
    // (see boundPort). Both callbacks must be set; they run on the network thread, one at a time.
    // Throws std::system_error when a thread cannot be started (then no thread runs).
    // Thread-safe: n/a. Realtime-safe: no.
    ServerLoop(int port, StatusCallback statusCallback, MessageCallback messageCallback);

    // Runs the stop sequence: closes the sockets, wakes both threads and waits for them to end.
    // Returns promptly even while a peer does not read. No callback runs afterwards.
    // Must not be called on the network thread. Realtime-safe: no (blocks).
    ~ServerLoop();

    ServerLoop(const ServerLoop&) = delete;
    ServerLoop& operator=(const ServerLoop&) = delete;

    // Hands body (type byte first, at most FrameQueue::kMaxBodySize bytes) to the writer, which
    // sends it as one frame to the current connection, in the order of hand-over; a later
    // connection never receives it. Returns at once: false when nobody is connected (the body
    // is lost), when the body is empty or too long, or when the queue is full (the body is
    // dropped; the writer logs how many were as soon as it is free to).
    // The writer is not woken: call wakeWriter once after a burst of sends (the audio thread
    // does so at the end of a block that queued anything), or use sendNow.
    // Thread-safe: yes, from any thread, including the callbacks.
    // Realtime-safe: yes (no allocation, no lock, no system call).
    bool send(std::span<const char> body) noexcept;

    // As send, then wakeWriter.
    // Thread-safe: yes, from any thread, including the callbacks. Realtime-safe: as wakeWriter.
    bool sendNow(std::span<const char> body) noexcept;

    // Makes the writer look at its queue. At most one system call (a wake of the sleeping
    // writer), and none while the writer is awake or a wake is already on its way, so a burst
    // of wakes costs one call. Thread-safe: yes, from any thread.
    // Realtime-safe: yes (an atomic exchange and at most one non-blocking system call; no
    // allocation, no lock).
    void wakeWriter() noexcept
    {
        if (!writerAwake_.exchange(true, std::memory_order_acq_rel))
            writerWakeup_.signal();
    }

    // The port the loop listens on (the chosen one with port 0): 0 until it listens, and for
    // good once it ended before listening (bind or listen failed). Waits at most timeout for
    // listening to begin; a callback should pass no timeout, as the loop cannot go on meanwhile.
    // Thread-safe: yes. Realtime-safe: no (takes a lock, may wait).
    int boundPort(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) const;

    // How long the loop pauses after a failed accept before it accepts again.
    static constexpr std::chrono::milliseconds kAcceptRetryPause{50};

    // How long the end of a connection, and a stop with a peer connected, wait for the frames
    // already queued for it to go out (a peer that half-closes after its request still gets the
    // reply; a host that stops playing and then unloads at once still reports the stop), before
    // closing anyway.
    static constexpr std::chrono::milliseconds kFlushTimeout{100};

private:
    void loop();
    void stop();
    void writerLoop();
    bool writeQueued(uint64_t& failedConnection);
    void sleepUntilWoken();
    bool writerHasWork();
    void flushConnection();
    void endConnection();
    void reportError() noexcept;
    void reportDisconnected() noexcept;
    void reportDrops();
    void publishPort(int port);

    const int port_;
    StatusCallback statusCallback_;
    MessageCallback messageCallback_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::shared_ptr<ServerSocket> serverSocket_;
    std::shared_ptr<ClientSocket> clientSocket_; // guarded by lock_
    std::mutex lock_;

    // Writer side. connection_ names the current connection (0: none) and tags queued frames,
    // so that frames for an earlier connection are never sent to a later one.
    FrameQueue queue_;
    std::atomic<uint64_t> connection_{0};
    uint64_t connectionCount_ = 0;               // network thread only
    const ClientSocket* writerSocket_ = nullptr; // guarded by lock_: the socket the writer uses
    std::condition_variable wake_;               // with lock_: stop (ends the accept pause)
    std::condition_variable writerReleased_;     // with lock_: writerSocket_ was cleared
    std::atomic<uint64_t> dropped_{0};

    // Waking the writer. writerAwake_ is true while the writer runs or a wake is on its way: a
    // waker that exchanges it from false makes the one system call. The writer clears it before
    // it looks at its work one last time and sleeps, so no wake is lost (both sides exchange
    // the one flag, and the flag's order decides who sees whose work).
    alignas(64) std::atomic<bool> writerAwake_{true};
    Wakeup writerWakeup_;
    std::thread writer_;

    mutable std::mutex portLock_;
    mutable std::condition_variable portChanged_;
    int boundPort_ = 0;      // guarded by portLock_
    bool portFinal_ = false; // guarded by portLock_
};

} // namespace Tandrel

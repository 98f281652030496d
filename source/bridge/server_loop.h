#pragma once
// The bridge's engine. Constructing a ServerLoop starts its network thread, which listens on
// 127.0.0.1, accepts one companion at a time, hands every received body to the message
// callback and reports each change of connection state to the status callback. A second thread,
// the writer, sends the frames that send() queues, so that no sender ever waits for the peer.
// Destroying the loop stops both threads and waits for them.

#include "bridge/frame_queue.h"
#include "bridge/socket.h"
#include "bridge/types.h"
#include "bridge/writer_pace.h"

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
    // The writer is not woken (that would be a system call): while the audio thread runs blocks
    // (see blockProcessed) it looks at the queue just after them, at least once every
    // kReportLatencyBound; otherwise every kWriterIdlePollInterval.
    // Thread-safe: yes, from any thread, including the callbacks.
    // Realtime-safe: yes (no allocation, no lock, no system call).
    bool send(std::span<const char> body) noexcept;

    // As send, and wakes the writer at once, so the body goes out without waiting for a poll.
    // Thread-safe: yes, from any thread but the audio thread, including the callbacks.
    // Realtime-safe: no (takes a lock held only to set a flag; may wake the writer with a
    // system call). Never throws.
    bool sendNow(std::span<const char> body) noexcept;

    // Tells the writer that the audio thread ran a block. readingMicros is the wall-clock time
    // the block read (microseconds since the Unix epoch), or 0 when it read none. From the count
    // of blocks and these readings the writer learns the host's pace and wakes just after the
    // blocks, so that a report an audio thread queues is on its way within kReportLatencyBound
    // (plus the send), yet the writer wakes no more often than the blocks come: with 512-sample
    // blocks at 48 kHz about 94 times a second.
    // Thread: audio (one thread at a time). Realtime-safe: yes (relaxed atomic stores only).
    void blockProcessed(int64_t readingMicros) noexcept
    {
        const uint64_t block = blocks_.load(std::memory_order_relaxed) + 1;
        if (readingMicros > 0)
        {
            // A sequence lock. The writer loads the pair with acquire, so a value of a newer
            // reading implies it also sees the odd sequence number stored before it.
            const uint64_t s = pulseSequence_.load(std::memory_order_relaxed);
            pulseSequence_.store(s + 1, std::memory_order_relaxed);
            pulseBlock_.store(block, std::memory_order_release);
            pulseMicros_.store(readingMicros, std::memory_order_release);
            pulseSequence_.store(s + 2, std::memory_order_release);
        }
        blocks_.store(block, std::memory_order_release);
    }

    // The port the loop listens on (the chosen one with port 0): 0 until it listens, and for
    // good once it ended before listening (bind or listen failed). Waits at most timeout for
    // listening to begin; a callback should pass no timeout, as the loop cannot go on meanwhile.
    // Thread-safe: yes. Realtime-safe: no (takes a lock, may wait).
    int boundPort(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) const;

    // How long the loop pauses after a failed accept before it accepts again.
    static constexpr std::chrono::milliseconds kAcceptRetryPause{50};

    // While a peer is connected the writer polls as WriterPace says (the audio thread's senders
    // do not wake it); with nobody connected it sleeps until a connection comes.
    static constexpr std::chrono::microseconds kReportLatencyBound = WriterPace::kReportLatencyBound;
    static constexpr std::chrono::milliseconds kWriterIdlePollInterval = WriterPace::kIdlePollInterval;
    // While the end of a connection waits for its frames to go out.
    static constexpr std::chrono::milliseconds kFlushPollInterval{1};

    // How long the end of a connection waits for the frames already queued for it to go out (a
    // peer that half-closes after its request still gets the reply), before it closes anyway.
    static constexpr std::chrono::milliseconds kFlushTimeout{100};

private:
    void loop();
    void stop();
    void writerLoop();
    bool writeQueued(uint64_t& failedConnection);
    void waitForWork();
    std::chrono::microseconds pollInterval();
    void wakeWriter() noexcept;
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

    // Waking the writer. wakeLock_ is a leaf: nothing else is locked while it is held, so any
    // thread but the audio thread may take it, whatever locks it holds.
    std::mutex wakeLock_;
    std::condition_variable writerWake_;
    bool wakePending_ = false;          // guarded by wakeLock_
    std::atomic<bool> flushing_{false}; // the network thread waits for the queue to drain

    // The audio thread's blocks (see blockProcessed): how many ran, and the last one that read
    // the wall clock, with its reading.
    alignas(64) std::atomic<uint64_t> blocks_{0};
    std::atomic<uint64_t> pulseSequence_{0};
    std::atomic<uint64_t> pulseBlock_{0};
    std::atomic<int64_t> pulseMicros_{0};

    WriterPace pace_; // writer thread only
    std::thread writer_;

    mutable std::mutex portLock_;
    mutable std::condition_variable portChanged_;
    int boundPort_ = 0;      // guarded by portLock_
    bool portFinal_ = false; // guarded by portLock_
};

} // namespace Tandrel

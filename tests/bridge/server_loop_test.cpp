/*
 * Tests the network loop through a fixture whose status and message callbacks all append to one
 * timeline. The first status callback also records the network thread's id and pthread handle.
 * Tests connect real peers to the bound port, write raw or framed bytes, and then compare timeline
 * entries and per-thread log lines. The cases cover the order of connections, a port already in
 * use, serving one client at a time, throwing callbacks, broken frames, prompt destruction in each
 * state, refused or lost bodies, stale frames, ordering with many senders, wake-ups that race the
 * writer falling asleep, and the pause after a failed accept.
 */
#include "bridge/server_loop.h"

#include "support.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <gtest/gtest.h>

#include "bridge/net.h"

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace Tandrel::Test
{
namespace
{

using Entries = std::vector<std::string>;

// A loop whose callbacks write one timeline: statuses by name, bodies as "message <hex>".
struct LoopFixture
{
    // Collects log lines so that tests can select those written by one thread with linesOf.
    LogRecorder log;
    Timeline timeline;
    std::function<void(const std::vector<char>&)> onMessage;
    // The exchange makes check-and-set one step, so only the first status callback, which runs on
    // the network thread, stores its id and handle.
    std::atomic<bool> sawNetworkThread{false};
    std::thread::id networkThread;
#if !defined(_WIN32)
    // PausesAfterAFailedAccept sends signals to this handle. It is only meaningful after the first
    // status callback has run.
    pthread_t networkHandle{};
#endif
    // Guards disconnectTimes, which the network thread appends to and the test thread reads.
    std::mutex timesMutex;
    std::vector<std::chrono::steady_clock::time_point> disconnectTimes;
    // Declared after every member the callbacks touch, so reverse destruction destroys the loop
    // before the timeline, log and times it writes to.
    std::unique_ptr<ServerLoop> loop;

    // Both callbacks capture this, so the fixture must outlive the loop. Port 0 lets the system
    // choose a free port.
    void start(int port = 0)
    {
        loop = std::make_unique<ServerLoop>(
            port,
            [this](ServerStatus status)
            {
                if (!sawNetworkThread.exchange(true))
                {
                    networkThread = std::this_thread::get_id();
#if !defined(_WIN32)
                    networkHandle = ::pthread_self();
#endif
                }
                // Disconnect timestamps let PausesAfterAFailedAccept measure the gap between
                // failed accepts.
                if (status == Disconnected)
                {
                    std::lock_guard lock(timesMutex);
                    disconnectTimes.push_back(std::chrono::steady_clock::now());
                }
                timeline.add(statusName(status));
            },
            [this](std::vector<char> body)
            {
                // The entry is added before onMessage runs, so a body whose handler throws still
                // shows up in the timeline.
                timeline.add("message " + hex(body));
                if (onMessage)
                    onMessage(body);
            });
    }

    // Waits up to kWait for the bound port. A result of 0 is only a non-fatal expectation failure
    // here, so the caller continues.
    int port() const
    {
        const int bound = loop->boundPort(kWait);
        EXPECT_NE(bound, 0);
        return bound;
    }

    // Destroys the loop on another thread; false if that does not finish in time.
    std::thread::id stopThread;
    // Records the destroying thread so stop-sequence log lines can be picked out by thread. A
    // future from std::async blocks in its destructor, so even a false result returns only after
    // the reset has finished.
    bool destroyPromptly()
    {
        auto done = std::async(std::launch::async,
                               [this]
                               {
                                   stopThread = std::this_thread::get_id();
                                   loop.reset();
                               });
        return done.wait_for(kWait) == std::future_status::ready;
    }
};

// Serves two peers one after the other. It then destroys the loop while the second is connected
// and checks the log order on the network thread and on the destroying thread.
TEST(ServerLoop, ReportsAConnectionsLifeAndAcceptsTheNext)
{
    LoopFixture f;
    f.start();
    {
        Peer first(f.port());
        first.writeFrame(bytes({2, 'h', 'i'}));
        first.writeFrame(bytes({3}));
        // Waiting for the last body ensures both frames were read before the peer's destructor
        // closes the socket.
        ASSERT_TRUE(f.timeline.waitForCount("message 03"));
    }
    ASSERT_TRUE(f.timeline.waitForCount("Disconnected"));
    EXPECT_EQ(f.timeline.entries(),
              (Entries{"Waiting", "Connected", "message 02 68 69", "message 03", "Disconnected"}));

    Peer second(f.port());
    second.writeFrame(bytes({12}));
    ASSERT_TRUE(f.timeline.waitForCount("message 0C"));
    ASSERT_TRUE(f.destroyPromptly());
    EXPECT_TRUE(second.waitClosed());
    EXPECT_EQ(f.timeline.entries().back(), "Disconnected");

    // Only the first eight and last four network-thread lines are fixed. Lines between them are
    // not checked.
    const Entries network = f.log.linesOf(f.networkThread);
    ASSERT_GE(network.size(), 11u);
    EXPECT_EQ(Entries(network.begin(), network.begin() + 8),
              (Entries{"ServerLoop::loop", "Wait for connection", "Connected", "Socket closed by client",
                       "Closed client socket", "Connection closed", "Wait for connection", "Connected"}));
    EXPECT_EQ(Entries(network.end() - 4, network.end()), (Entries{"Closed client socket", "Connection closed",
                                                                  "Closed server socket", "Socket closed"}));

    EXPECT_EQ(f.log.linesOf(f.stopThread),
              (Entries{"ServerLoop::stop", "Successfully closed server socket",
                       "Successfully shutdown client socket", "Successfully closed client socket",
                       "Waiting for finish server thread", "ServerLoop::stop finished"}));
}

TEST(ServerLoop, PortInUseReportsErrorWithoutAccepting)
{
    // Keeps a port bound so the loop's bind fails with address-in-use.
    HeldPort held;
    LoopFixture f;
    f.start(held.port());
    ASSERT_TRUE(f.timeline.waitForCount("Error"));
    // After a failed bind the bound port stays 0.
    EXPECT_EQ(f.loop->boundPort(kWait), 0);
    ASSERT_TRUE(f.destroyPromptly());
    EXPECT_EQ(f.timeline.entries(), (Entries{"Waiting", "Error"}));
#if defined(_WIN32)
    EXPECT_TRUE(f.log.contains(errnoText("Failed to bind socket: ", WSAEADDRINUSE)));
#else
    EXPECT_TRUE(f.log.contains(errnoText("Failed to bind socket: ", EADDRINUSE)));
#endif
    EXPECT_TRUE(f.log.contains("Socket closed"));
    // Without a listening socket, the loop never reaches the wait for a connection.
    EXPECT_FALSE(f.log.contains("Wait for connection"));
    // The socket stays stored after the error, so the stop sequence closes it.
    EXPECT_TRUE(f.log.contains("Successfully closed server socket"));
}

// The second peer's frame is written before the first peer's, yet it must arrive only after the
// first peer leaves. This shows that one client is served at a time.
TEST(ServerLoop, SecondClientIsAcceptedOnlyAfterTheFirstLeaves)
{
    LoopFixture f;
    f.start();
    auto first = std::make_unique<Peer>(f.port());
    ASSERT_TRUE(f.timeline.waitForCount("Connected"));
    Peer second(f.port());
    second.writeFrame(bytes({12}));
    first->writeFrame(bytes({3}));
    ASSERT_TRUE(f.timeline.waitForCount("message 03"));
    // Checked once message 03 has arrived. Body 0C was sent earlier, so it would already be
    // visible if the second connection were being served.
    EXPECT_EQ(f.timeline.count("message 0C"), 0);
    first.reset();
    ASSERT_TRUE(f.timeline.waitForCount("message 0C"));
    EXPECT_EQ(f.timeline.entries(),
              (Entries{"Waiting", "Connected", "message 03", "Disconnected", "Connected", "message 0C"}));
}

// One way to throw from the message callback, paired with the text that must then appear in the
// log.
struct Throw
{
    const char* name;
    std::function<void()> raise;
    const char* logged;
};

TEST(ServerLoop, ThrowingCallbackEndsOnlyThatConnection)
{
    const Throw cases[] = {
        {"standard exception", [] { throw std::runtime_error("slot failed"); }, "slot failed"},
        {"other exception", [] { throw 42; }, "Unknown exception"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopFixture f;
        // Only body 99 throws. Body 1 is delivered and body 2 never is, because the connection
        // ends at the throw. The loop then serves the next peer.
        f.onMessage = [&](const std::vector<char>& body)
        {
            if (body == bytes({99}))
                c.raise();
        };
        f.start();
        Peer first(f.port());
        first.writeFrame(bytes({1}));
        first.writeFrame(bytes({99}));
        first.writeFrame(bytes({2}));
        EXPECT_TRUE(first.waitClosed());
        ASSERT_TRUE(f.timeline.waitForCount("Disconnected"));
        EXPECT_TRUE(f.log.contains(c.logged));

        Peer second(f.port());
        second.writeFrame(bytes({4}));
        ASSERT_TRUE(f.timeline.waitForCount("message 04"));
        EXPECT_EQ(f.timeline.entries(), (Entries{"Waiting", "Connected", "message 01", "message 63",
                                                 "Disconnected", "Connected", "message 04"}));
    }
}

// Raw bytes to write, and whether the test closes the peer itself or expects the server to close
// it.
struct BrokenFrame
{
    const char* name;
    std::vector<char> sent;
    bool peerCloses;
};

// Whatever breaks a frame ends only that connection; the loop serves the next companion.
TEST(ServerLoop, BrokenFrameEndsTheConnection)
{
    // Incomplete frames leave the server waiting for more, so the test closes the peer. A zero or
    // oversize length is rejected by the server, which closes first.
    const BrokenFrame cases[] = {
        {"close in the middle of a body", bytes({0, 0, 0, 10, 1, 2, 3}), true},
        {"close in the middle of a length", bytes({0, 0}), true},
        {"length 0", bytes({0, 0, 0, 0}), false},
        {"oversize length", bytes({'P', 'O', 'S', 'T', ' ', '/', ' ', 'H'}), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopFixture f;
        f.start();
        Peer first(f.port());
        first.write(c.sent);
        if (c.peerCloses)
            first.close();
        else
            EXPECT_TRUE(first.waitClosed());
        ASSERT_TRUE(f.timeline.waitForCount("Disconnected"));

        Peer second(f.port());
        second.writeFrame(bytes({11}));
        ASSERT_TRUE(f.timeline.waitForCount("message 0B"));
        // None of the broken frames produces a message entry.
        EXPECT_EQ(f.timeline.entries(),
                  (Entries{"Waiting", "Connected", "Disconnected", "Connected", "message 0B"}));
    }
}

// Destruction must finish within kWait whether the loop is still starting, listening or connected.
// The timeline must end with Disconnected even when no peer ever connected.
TEST(ServerLoop, DestroyingReturnsPromptlyInEveryState)
{
    struct Case
    {
        const char* name;
        bool waitForListening;
        bool connect;
    };
    const Case cases[] = {
        {"right after construction", false, false},
        {"while waiting", true, false},
        {"while connected", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopFixture f;
        f.start();
        std::unique_ptr<Peer> peer;
        // f.port() blocks until the port is bound, which puts the loop in the listening state
        // before destruction.
        if (c.waitForListening)
            f.port();
        if (c.connect)
        {
            peer = std::make_unique<Peer>(f.port());
            ASSERT_TRUE(f.timeline.waitForCount("Connected"));
        }
        ASSERT_TRUE(f.destroyPromptly());
        const Entries entries = f.timeline.entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.front(), "Waiting");
        EXPECT_EQ(entries.back(), "Disconnected");
        if (peer)
        {
            EXPECT_TRUE(peer->waitClosed());
        }
    }
}

// A send with no connection returns false, and the body is not kept for the next peer, whose first
// frame is body 6.
TEST(ServerLoop, BodiesHandedOverWithoutAConnectionAreLost)
{
    LoopFixture f;
    f.start();
    const int port = f.port();
    EXPECT_FALSE(f.loop->send(bytes({5})));
    Peer peer(port);
    ASSERT_TRUE(f.timeline.waitForCount("Connected"));
    EXPECT_TRUE(f.loop->sendNow(bytes({6})));
    EXPECT_EQ(peer.readFrame(), bytes({6}));
}

// Empty bodies and bodies longer than kMaxBodySize are refused. A body of exactly kMaxBodySize is
// accepted and arrives whole.
TEST(ServerLoop, RefusesBodiesThatDoNotFitAFrameSlot)
{
    LoopFixture f;
    f.start();
    Peer peer(f.port());
    ASSERT_TRUE(f.timeline.waitForCount("Connected"));
    EXPECT_FALSE(f.loop->send({}));
    EXPECT_FALSE(f.loop->send(std::vector<char>(FrameQueue::kMaxBodySize + 1, 1)));
    EXPECT_TRUE(f.loop->sendNow(std::vector<char>(FrameQueue::kMaxBodySize, 1)));
    EXPECT_EQ(peer.readFrame(), std::vector<char>(FrameQueue::kMaxBodySize, 1));
}

// The prefix is 25 characters and the suffix 7, which makes 32. Requiring more than 32 therefore
// demands at least one character for the count between them.
bool isDropLine(const std::string& line)
{
    return line.rfind("Send queue full: dropped ", 0) == 0 && line.size() > 32 &&
           line.compare(line.size() - 7, 7, " frames") == 0;
}

// Frames queued for a first connection are still waiting when a second companion connects:
// either the writer never got to them, or it is stuck on a peer that stopped reading.
TEST(ServerLoop, LaterConnectionNeverReceivesFramesQueuedForAnEarlierOne)
{
    // In the idle case the queue is filled with send and no wake follows, so the writer never
    // touches the frames. In the stuck case sendNow fills the peer's socket until the writer
    // blocks.
    for (const bool writerStuck : {false, true})
    {
        SCOPED_TRACE(writerStuck ? "writer stuck on the first peer" : "writer idle");
        LoopFixture f;
        f.start();
        auto first = std::make_unique<Peer>(f.port(), 2048);
        ASSERT_TRUE(f.timeline.waitForCount("Connected"));
        const std::vector<char> stale(FrameQueue::kMaxBodySize, 1);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        if (writerStuck)
        {
            // Stuck once the queue stays full for far longer than a send takes.
            auto fullSince = std::chrono::steady_clock::now();
            bool stuck = false;
            while (!stuck && std::chrono::steady_clock::now() < deadline)
            {
                const auto now = std::chrono::steady_clock::now();
                if (f.loop->sendNow(stale))
                    fullSince = now;
                stuck = now - fullSince > std::chrono::seconds(2);
            }
            ASSERT_TRUE(stuck);
        }
        else
        {
            while (f.loop->send(stale))
                ;
        }
        // Closing the first peer ends its connection. The stale frames still queued must be
        // dropped, not carried over to the next connection.
        first.reset();
        ASSERT_TRUE(f.timeline.waitForCount("Disconnected"));

        Peer second(f.port());
        ASSERT_TRUE(f.timeline.waitForCount("Connected", 2));
        ASSERT_TRUE(f.loop->sendNow(bytes({7})));
        EXPECT_EQ(second.readFrame(), bytes({7}));
        // Nothing follows body 7 within 50 ms, so no stale body reached the second peer.
        EXPECT_TRUE(second.read(1, 50ms).empty());
        // The drop must also be reported in the log, with a frame count.
        EXPECT_TRUE(f.log.waitUntil(isDropLine));
    }
}

// Senders retry while the queue is full, so every frame must arrive whole and in each sender's
// order.
TEST(ServerLoop, ConcurrentSendersNeverInterleave)
{
    // Each body holds the sender's index in byte 1 and a 16-bit sequence number in bytes 2 and 3,
    // and is padded to 4 + 8t bytes. For example, thread 3 sends 28-byte bodies. A torn or
    // interleaved frame would break the size or sequence check.
    LoopFixture f;
    f.start();
    Peer peer(f.port());
    ASSERT_TRUE(f.timeline.waitForCount("Connected"));
    constexpr int kThreads = 4;
    constexpr int kFrames = 1000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kFrames; ++i)
                {
                    std::vector<char> body = bytes({4, t, i >> 8, i & 255});
                    body.resize(4 + 8 * t, static_cast<char>(t)); // frames of different sizes
                    // A full queue refuses the body, so the sender yields and retries rather than
                    // losing it.
                    while (!f.loop->sendNow(body))
                        std::this_thread::yield();
                }
            });
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kFrames; ++n)
    {
        const auto body = peer.readFrame();
        ASSERT_TRUE(body) << "frame " << n;
        ASSERT_GE(body->size(), 4u);
        const int t = (*body)[1];
        ASSERT_TRUE(t >= 0 && t < kThreads);
        ASSERT_EQ(body->size(), 4u + 8 * t);
        // Frames from different senders may interleave, but each sender's sequence must rise by
        // exactly one.
        EXPECT_EQ((static_cast<uint8_t>((*body)[2]) << 8) | static_cast<uint8_t>((*body)[3]), next[t]++);
    }
    for (auto& sender : senders)
        sender.join();
}

// An audio thread that queues reports and wakes the writer once at the end of each block that
// queued any gets every report to the peer, in order, whatever pace the blocks come at: faster
// than real time, in real time, and after a pause. The writer sleeps between them.
TEST(ServerLoop, ReportsOfTheAudioThreadsBlocksAllArriveInOrder)
{
    // The audio thread runs 1200 blocks and queues a report every fourth block, giving reports 0
    // to 299. Blocks 0 to 300 run without sleeping, later blocks sleep 1333 µs each, and block 600
    // instead pauses 150 ms.
    LoopFixture f;
    f.start();
    Peer peer(f.port());
    ASSERT_TRUE(f.timeline.waitForCount("Connected"));
    constexpr int kReports = 300;
    std::thread audio(
        [&]
        {
            using namespace std::chrono;
            for (int block = 0; block < kReports * 4; ++block)
            {
                if (block % 4 == 0)
                {
                    const int n = block / 4;
                    // The report number is split into two bytes. The wake follows only once the
                    // report is actually queued.
                    while (!f.loop->send(bytes({12, n >> 8, n & 255})))
                        std::this_thread::yield();
                    f.loop->wakeWriter();
                }
                if (block == kReports * 2)
                    std::this_thread::sleep_for(150ms); // the host stops processing for a while
                else if (block > kReports)
                    std::this_thread::sleep_for(microseconds(1333)); // 64 samples at 48 kHz
            }
        });
    // The peer must receive reports 0 to 299 in order, each three bytes long.
    for (int n = 0; n < kReports; ++n)
    {
        const auto body = peer.readFrame();
        ASSERT_TRUE(body) << "report " << n;
        ASSERT_EQ(body->size(), 3u);
        EXPECT_EQ((static_cast<uint8_t>((*body)[1]) << 8) | static_cast<uint8_t>((*body)[2]), n);
    }
    audio.join();
}

// Sends that race the writer going to sleep are never left in the queue: many threads send and
// wake at random moments while the writer keeps falling asleep, and every frame arrives.
TEST(ServerLoop, NoWakeIsLostWhileTheWriterFallsAsleep)
{
    // Three threads each queue 2000 frames and wake the writer after every one. Each thread sleeps
    // when n % 64 equals its index, for 200, 300 or 400 µs, so the writer keeps falling idle
    // between bursts.
    LoopFixture f;
    f.start();
    Peer peer(f.port());
    ASSERT_TRUE(f.timeline.waitForCount("Connected"));
    constexpr int kThreads = 3;
    constexpr int kPerThread = 2000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back(
            [&, t]
            {
                for (int n = 0; n < kPerThread; ++n)
                {
                    while (!f.loop->send(bytes({12, t, n >> 8, n & 255})))
                        std::this_thread::yield();
                    f.loop->wakeWriter();
                    if (n % 64 == t)
                        std::this_thread::sleep_for(std::chrono::microseconds(200 + 100 * t));
                }
            });
    // Expected next sequence number for each sender.
    int next[kThreads] = {};
    for (int i = 0; i < kThreads * kPerThread; ++i)
    {
        const auto body = peer.readFrame();
        ASSERT_TRUE(body) << "frame " << i << " of " << kThreads * kPerThread << " never came";
        ASSERT_EQ(body->size(), 4u);
        const int t = (*body)[1];
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ((static_cast<uint8_t>((*body)[2]) << 8) | static_cast<uint8_t>((*body)[3]), next[t]++);
    }
    for (auto& sender : senders)
        sender.join();
}

#if !defined(_WIN32)
// An interrupted accept counts as a failed one. The network thread is interrupted again and
// again; each interruption that hits accept is one failure, and the pause must separate them.
TEST(ServerLoop, PausesAfterAFailedAccept)
{
    // Every failed accept shows up as a Disconnected status. The empty signal handler only
    // interrupts accept, which then fails with EINTR.
    LoopFixture f;
    f.start();
    const int port = f.port();
    struct sigaction quiet
    {
    };
    // A lambda with no captures converts to the plain function pointer that sa_handler needs.
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0; // no SA_RESTART: the blocked accept returns EINTR
    struct sigaction saved
    {
    };
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &saved), 0);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // For each of three failures, the test keeps signalling the network thread every 5 ms until
    // the count of Disconnected entries reaches that failure's number or the deadline passes.
    for (int failures = 1; failures <= 3 && std::chrono::steady_clock::now() < deadline; ++failures)
        while (!f.timeline.waitForCount("Disconnected", failures, 5ms) &&
               std::chrono::steady_clock::now() < deadline)
            ::pthread_kill(f.networkHandle, SIGUSR1);
    ::sigaction(SIGUSR1, &saved, nullptr);

    ASSERT_GE(f.timeline.count("Disconnected"), 3);
    EXPECT_EQ(f.timeline.count("Connected"), 0);
    EXPECT_TRUE(f.log.contains(errnoText("Failed to accept connection: ", EINTR)));
    {
        std::lock_guard lock(f.timesMutex);
        // Consecutive failures at least 45 ms apart show that the loop pauses after each failed
        // accept rather than retrying at once.
        for (std::size_t i = 1; i < f.disconnectTimes.size(); ++i)
            EXPECT_GE(f.disconnectTimes[i] - f.disconnectTimes[i - 1], 45ms);
    }
    // After the failures the loop still accepts a connection.
    Peer peer(port);
    EXPECT_TRUE(f.timeline.waitForCount("Connected"));
}
#endif

} // namespace
} // namespace Tandrel::Test

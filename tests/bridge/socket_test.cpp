/*
 * Checks the framing layer used by Server. Each frame is a four-byte big-endian length followed by
 * the body, and lengths above 1048576 bytes end the connection before any body is read. Failures
 * surface as std::runtime_error text. Tests run ClientSocket against the other end of a loopback
 * pair, writing raw bytes with send and shutdown to produce each failure. They cover concurrent
 * senders, batched sends, SIGPIPE, and how shutdown and close interact with a receive blocked on
 * another thread. ServerSocket tests cover loopback binding, a port in use, accepting, and waking
 * a blocked accept.
 */
#include "bridge/socket.h"

#include "support.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <gtest/gtest.h>

#include "bridge/net.h"

#if !defined(_WIN32)
#include <fcntl.h>
#endif

namespace Tandrel::Test
{
namespace
{

// Turns the outcome of one receive into text: the exception message, or "(no error)" when a frame
// arrived.
std::string receiveError(ClientSocket& socket)
{
    try
    {
        socket.receive();
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "(no error)";
}

TEST(ClientSocket, RejectsNegativeDescriptor)
{
    try
    {
        ClientSocket socket(-1);
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "Invalid socket file descriptor");
    }
}

// Appends size filler bytes after the given header, to build a frame whose body is cut short.
std::vector<char> withBody(std::vector<char> header, std::size_t size)
{
    header.resize(header.size() + size, 'x');
    return header;
}

struct FramingFailure
{
    const char* name;
    std::vector<char> sent;
    bool peerCloses;
    std::string error;
};

// Every way a frame can fail, with the text that ends the connection. The oversize cases leave
// the peer connected: the length alone must end the connection, before a body is allocated.
TEST(ClientSocket, FramingFailuresEndTheConnectionWithTheirText)
{
    // The length bytes are big-endian, so 00 01 86 A0 gives 100000, of which only 70000 body bytes
    // follow. For the request line, the ASCII of "POST" is read as a length. A zero length is
    // reported as a closed connection even though the peer stays open.
    const FramingFailure cases[] = {
        {"close between frames", {}, true, "Socket closed by client"},
        {"2 of 4 length bytes", bytes({0, 0}), true, "Try to receive 4 bytes, but received 2 bytes"},
        {"6 of 10 body bytes", bytes({0, 0, 0, 10, 1, 2, 3, 4, 5, 6}), true,
         "Try to receive 10 bytes, but received 6 bytes"},
        {"70000 of 100000 body bytes", withBody(bytes({0, 1, 0x86, 0xA0}), 70000), true,
         "Try to receive 100000 bytes, but received 70000 bytes"},
        {"length 0", bytes({0, 0, 0, 0}), false, "Socket closed by client"},
        {"one byte over 1 MiB", bytes({0x00, 0x10, 0x00, 0x01}), false,
         "Frame length 1048577 exceeds the limit of 1048576 bytes"},
        {"an HTTP request", bytes({'P', 'O', 'S', 'T', ' ', '/'}), false,
         "Frame length 1347375956 exceeds the limit of 1048576 bytes"},
        {"largest length", bytes({0xFF, 0xFF, 0xFF, 0xFF}), false,
         "Frame length 4294967295 exceeds the limit of 1048576 bytes"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const LoopbackPair pair = loopbackPair();
        ClientSocket socket(pair.ours);
        if (!c.sent.empty())
        {
            ASSERT_EQ(::send(pair.theirs, c.sent.data(), c.sent.size(), 0), ssize_t(c.sent.size()));
        }
        // Closing the write side is what makes a short read end; without it, receive would wait
        // for the missing bytes.
        if (c.peerCloses)
            ::shutdown(pair.theirs, Net::kShutWrite);
        EXPECT_EQ(receiveError(socket), c.error);
        Net::closeSocket(pair.theirs);
    }
}

TEST(ClientSocket, ReceivesFramesUpToOneMebibyte)
{
    const LoopbackPair pair = loopbackPair();
    ClientSocket socket(pair.ours);
    // A length of exactly 1 << 20 sits at the limit and must be accepted. A one-byte frame follows
    // to check where the large body ends.
    std::vector<char> frame = bytes({0x00, 0x10, 0x00, 0x00});
    frame.resize(4 + (1u << 20), 'x');
    frame[4] = 2;
    frame.insert(frame.end(), {0, 0, 0, 1, 3});
    // Writes from another thread, because a body this large can fill the socket buffers before the
    // receiver starts draining them.
    auto writer = std::async(std::launch::async,
                             [&]
                             {
                                 std::size_t done = 0;
                                 while (done < frame.size())
                                 {
                                     const ssize_t sent =
                                         ::send(pair.theirs, frame.data() + done, frame.size() - done, 0);
                                     if (sent <= 0)
                                         return false;
                                     done += std::size_t(sent);
                                 }
                                 return true;
                             });
    const auto big = socket.receive();
    EXPECT_EQ(big.size(), 1u << 20);
    EXPECT_EQ(big.front(), 2);
    EXPECT_EQ(big.back(), 'x');
    EXPECT_EQ(socket.receive(), bytes({3}));
    EXPECT_TRUE(writer.get());
    Net::closeSocket(pair.theirs);
}

TEST(ClientSocket, SendsLengthThenBody)
{
    const LoopbackPair pair = loopbackPair();
    ClientSocket socket(pair.ours);
    // Body {5} goes out as 00 00 00 01 05. The nine-byte tempo body goes out with length 00 00 00
    // 09, giving 5 + 13 bytes on the wire.
    socket.send(bytes({5}));
    socket.send(bytes({2, 0, 0, 0, 0, 0, 0, 0x5E, 0x40}));
    std::vector<char> wire(5 + 13);
    ASSERT_EQ(::recv(pair.theirs, wire.data(), wire.size(), MSG_WAITALL), ssize_t(wire.size()));
    EXPECT_EQ(hex(wire), "00 00 00 01 05 00 00 00 09 02 00 00 00 00 00 00 5E 40");
    Net::closeSocket(pair.theirs);
}

// Large bodies need several system calls each, so unlocked senders would interleave.
TEST(ClientSocket, ConcurrentSendersNeverInterleave)
{
    const LoopbackPair pair = loopbackPair();
    ClientSocket socket(pair.ours);
    constexpr int kThreads = 4;
    constexpr int kFrames = 50;
    constexpr std::size_t kBody = 64 * 1024;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back(
            [&, t]
            {
                for (int i = 0; i < kFrames; ++i)
                    socket.send(std::vector<char>(kBody, static_cast<char>(t * kFrames + i)));
            });

    // Reads on this thread while the senders run, so the socket buffers drain and no sender
    // stalls.
    ClientSocket reader(pair.theirs);
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kFrames; ++n)
    {
        const auto body = reader.receive();
        ASSERT_EQ(body.size(), kBody);
        const char tag = body.front();
        // A body made of a single tag value proves no other sender's bytes were mixed into it.
        ASSERT_EQ(std::count(body.begin(), body.end(), tag), static_cast<long>(kBody)) << "frame " << n;
        // For example, tag 137 decodes to thread 2, frame 37. Each thread's frames must arrive in
        // the order it sent them.
        const int t = static_cast<uint8_t>(tag) / kFrames;
        EXPECT_EQ(static_cast<uint8_t>(tag) % kFrames, next[t]++) << "order of thread " << t;
    }
    for (auto& sender : senders)
        sender.join();
}

// More frames than one system call takes, some large enough to need partial sends.
TEST(ClientSocket, SendFramesKeepsOrderAcrossBatches)
{
    const LoopbackPair pair = loopbackPair();
    ClientSocket socket(pair.ours);
    std::vector<std::vector<char>> bodies;
    // Three full batches plus five. Every seventh body, starting at index 3, is 200,000 bytes; the
    // rest are 1 to 40 bytes. Each body is filled with its own index.
    for (int i = 0; i < 3 * int(ClientSocket::kMaxFramesPerCall) + 5; ++i)
        bodies.emplace_back(i % 7 == 3 ? 200'000 : 1 + i % 40, static_cast<char>(i));
    std::vector<std::span<const char>> spans(bodies.begin(), bodies.end());
    // Sent on another thread, since the large bodies cannot go out until the reader drains them.
    auto sender = std::async(std::launch::async, [&] { socket.sendFrames(spans); });
    ClientSocket reader(pair.theirs);
    for (const auto& expected : bodies)
        ASSERT_EQ(reader.receive(), expected);
    sender.get();
}

// Once the peer has reset the connection, a send raises SIGPIPE unless told not to, and the
// default action of SIGPIPE ends the host.
TEST(ClientSocket, SendToVanishedPeerFailsWithoutSignal)
{
#if !defined(_WIN32)
    // Restores the default action, so a SIGPIPE raised by a send would end the test process.
    const auto savedAction = std::signal(SIGPIPE, SIG_DFL);
#endif
    const LoopbackPair pair = loopbackPair();
    ClientSocket socket(pair.ours);
    // A linger time of zero makes the close below reset the connection instead of closing it
    // normally.
    linger reset{1, 0};
    ::setsockopt(pair.theirs, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
    Net::closeSocket(pair.theirs);
    int failures = 0;
    for (int i = 0; i < 20; ++i)
    {
        try
        {
            socket.send(bytes({5}));
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Failed to send data");
            ++failures;
        }
    }
#if !defined(_WIN32)
    std::signal(SIGPIPE, savedAction);
#endif
    // Allows one send to succeed, but all others must fail with the exception rather than a
    // signal.
    EXPECT_GE(failures, 19);
}

TEST(ClientSocket, ShutdownWakesBlockedReceive)
{
    const LoopbackPair pair = loopbackPair();
    auto socket = std::make_shared<ClientSocket>(pair.ours);
    auto error = std::async(std::launch::async, [&] { return receiveError(*socket); });
    // The 50ms timeout confirms the receive is really blocked before shutdown is called.
    EXPECT_EQ(error.wait_for(50ms), std::future_status::timeout);
    socket->shutdown();
    ASSERT_EQ(error.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(error.get(), "Socket closed by client");
    Net::closeSocket(pair.theirs);
}

#if defined(_WIN32)
// The error a call reports when given a socket that was already closed, per platform.
constexpr int kClosedSocketError = WSAENOTSOCK;
#else
constexpr int kClosedSocketError = EBADF;
#endif

#if defined(_WIN32)
// Windows: closing wakes a blocked call (closing the handle itself would not), and the handle
// goes back to the system only once that call has returned.
TEST(ClientSocket, CloseWakesABlockedReceiveThenReleasesTheHandle)
{
    const LoopbackPair pair = loopbackPair();
    auto socket = std::make_shared<ClientSocket>(pair.ours);
    auto error = std::async(std::launch::async, [&] { return receiveError(*socket); });
    EXPECT_EQ(error.wait_for(50ms), std::future_status::timeout);
    socket->close();
    // The descriptor reads as invalid at once, while the blocked receive is still being woken.
    EXPECT_EQ(socket->descriptor(), Net::kInvalid);
    ASSERT_EQ(error.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(error.get(), "Socket closed by client");
    // The peer sees the end of the connection: the handle was closed after the call returned.
    char byte = 0;
    EXPECT_EQ(::recv(pair.theirs, &byte, 1, 0), 0);
    // A later receive fails with the closed-socket error rather than the closed-by-client text.
    EXPECT_EQ(receiveError(*socket), errnoText("Failed to receive data: ", kClosedSocketError));
    Net::closeSocket(pair.theirs);
}
#else
// A number closed under a blocked call must not be handed back before that call returns: the
// system could give it to another file, and the call would continue on that file.
TEST(ClientSocket, CloseKeepsTheNumberUntilCallsUnderWayReturn)
{
    const LoopbackPair pair = loopbackPair();
    auto socket = std::make_shared<ClientSocket>(pair.ours);
    auto received = std::async(std::launch::async, [&] { return socket->receive(); });
    EXPECT_EQ(received.wait_for(50ms), std::future_status::timeout);
    socket->close();
    // The object forgets the number at once, while fcntl shows the number is still open under the
    // blocked receive.
    EXPECT_EQ(socket->descriptor(), -1);
    EXPECT_NE(::fcntl(pair.ours, F_GETFD), -1) << "closed under a blocked receive";
    const auto frame = bytes({0, 0, 0, 1, 12});
    // The peer's frame lets the blocked receive finish normally, with body {12}.
    ASSERT_EQ(::send(pair.theirs, frame.data(), frame.size(), 0), 5);
    ASSERT_EQ(received.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(received.get(), bytes({12}));
    // After that call has returned, the number is released.
    EXPECT_EQ(::fcntl(pair.ours, F_GETFD), -1);
    EXPECT_EQ(receiveError(*socket), errnoText("Failed to receive data: ", EBADF));
    Net::closeSocket(pair.theirs);
}
#endif

TEST(ClientSocket, CloseTwiceIsHarmlessAndDestructorLogs)
{
    LogRecorder log;
    {
        const LoopbackPair pair = loopbackPair();
        ClientSocket socket(pair.ours);
        socket.close();
        EXPECT_EQ(socket.descriptor(), Net::kInvalid);
        socket.close();
        Net::closeSocket(pair.theirs);
    }
    // Closing twice and then destroying the socket leaves exactly one log line.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Closed client socket"});
}

TEST(ClientSocket, ShutdownOfClosedSocketReportsTheError)
{
    const LoopbackPair pair = loopbackPair();
    ClientSocket socket(pair.ours);
    socket.close();
    try
    {
        socket.shutdown();
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        // Shutdown on a closed socket throws, with text ending in the platform's closed-socket
        // error.
        EXPECT_EQ(std::string(e.what()), errnoText("Failed to shutdown client socket: ", kClosedSocketError));
    }
    Net::closeSocket(pair.theirs);
}

TEST(ServerSocket, ListensOnLoopbackOnly)
{
    ServerSocket server;
    // Port 0 lets the system pick a free port; localPort reports the one chosen.
    server.bind(0);
    server.listen();
    sockaddr_in address{};
    Net::AddressLength length = sizeof address;
    ASSERT_EQ(::getsockname(server.descriptor(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The socket must be bound to the loopback address, not to all interfaces.
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(address.sin_port), server.localPort());
    EXPECT_NE(server.localPort(), 0);
}

TEST(ServerSocket, BindToPortInUseFails)
{
    HeldPort held;
    ServerSocket server;
    try
    {
        server.bind(held.port());
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
#if defined(_WIN32)
        EXPECT_EQ(std::string(e.what()), errnoText("Failed to bind socket: ", WSAEADDRINUSE));
#else
        EXPECT_EQ(std::string(e.what()), errnoText("Failed to bind socket: ", EADDRINUSE));
#endif
    }
}

TEST(ServerSocket, AcceptsAConnection)
{
    ServerSocket server;
    server.bind(0);
    server.listen();
    // The peer connects before accept is called, so the connection waits in the listen queue and
    // accept returns it.
    Peer peer(server.localPort());
    auto client = server.accept();
    peer.writeFrame(bytes({3}));
    EXPECT_EQ(client->receive(), bytes({3}));
}

TEST(ServerSocket, CloseWakesBlockedAcceptAndDestructorLogs)
{
    LogRecorder log;
    {
        auto server = std::make_shared<ServerSocket>();
        server->bind(0);
        server->listen();
        auto error = std::async(std::launch::async,
                                [&]() -> std::string
                                {
                                    try
                                    {
                                        server->accept();
                                    }
                                    catch (const std::runtime_error& e)
                                    {
                                        return e.what();
                                    }
                                    return "(no error)";
                                });
        EXPECT_EQ(error.wait_for(50ms), std::future_status::timeout);
        server->close();
        ASSERT_EQ(error.wait_for(kWait), std::future_status::ready);
        // Only the prefix is checked, since the reason after it depends on the platform.
        EXPECT_EQ(error.get().rfind("Failed to accept connection: ", 0), 0u);
        // A second close adds no further log line.
        server->close();
    }
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Closed server socket"});
}

} // namespace
} // namespace Tandrel::Test

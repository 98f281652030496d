// The companion test client against a plain loopback listener.

#include "testhost/companionclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace Tandrel::TestHost;
using namespace std::chrono_literals;

namespace
{

// A listening socket on 127.0.0.1 with a kernel-chosen port.
struct Listener
{
    // -1 until the socket is created; the destructor closes whatever is held here.
    int fd = -1;
    // Stays 0 when any setup step fails; tests assert it is non-zero before using the listener.
    uint16_t port = 0;

    Listener()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(a);
        // The zeroed address has port 0, so the kernel picks a free port; getsockname then reads
        // back the port it chose.
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }

    // Blocks until a connection is queued. Tests call it only after the client has connected, so
    // the backlog of 4 already holds that connection.
    int accept() const { return ::accept(fd, nullptr, nullptr); }
};

void write(int fd, const std::vector<uint8_t>& bytes)
{
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    // The ASSERT only ends this helper, not the calling test.
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Loops because recv may return fewer bytes than asked. It stops early at end of stream or on an
// error and returns what arrived, so the caller's size check shows the shortfall.
std::vector<uint8_t> read(int fd, size_t count)
{
    std::vector<uint8_t> out(count);
    size_t got = 0;
    while (got < count)
    {
        const ssize_t n = ::recv(fd, out.data() + got, count - got, 0);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

TEST(CompanionClient, ExchangesFramesWithBigEndianLengths)
{
    Listener server;
    ASSERT_NE(server.port, 0);
    CompanionClient client;
    ASSERT_TRUE(client.connect(server.port, 1s));
    const int peer = server.accept();
    ASSERT_GE(peer, 0);

    // Each frame is written as a 4-byte big-endian length followed by the payload: 3 bytes become
    // 0,0,0,3 plus the payload, 7 bytes in all.
    ASSERT_TRUE(client.send({0x01, 0x05, 0x00}));
    ASSERT_TRUE(client.send(std::vector<uint8_t>(300, 0xAB)));
    const auto first = read(peer, 7);
    EXPECT_EQ(first, (std::vector<uint8_t>{0, 0, 0, 3, 0x01, 0x05, 0x00}));
    // 300 is 0x012C, so the prefix is 0,0,1,0x2C and the whole frame is 304 bytes.
    const auto second = read(peer, 304);
    ASSERT_EQ(second.size(), 304u);
    EXPECT_EQ((std::vector<uint8_t>(second.begin(), second.begin() + 4)),
              (std::vector<uint8_t>{0, 0, 1, 0x2C}));

    // Two whole frames (one of them empty) and the start of a third arrive in one write.
    write(peer, {0, 0, 0, 2, 0x0A, 0x0B, 0, 0, 0, 0, 0, 0, 0, 3, 0x0C});
    EXPECT_EQ(client.receive(1s), (std::vector<uint8_t>{0x0A, 0x0B}));
    EXPECT_EQ(client.receive(1s), (std::vector<uint8_t>{}));
    // The third frame declares 3 bytes but only 0x0C has arrived, so receive must wait out its 20
    // ms and return nothing.
    EXPECT_EQ(client.receive(20ms), std::nullopt) << "the third frame is incomplete";
    write(peer, {0x0D, 0x0E});
    EXPECT_EQ(client.receive(1s), (std::vector<uint8_t>{0x0C, 0x0D, 0x0E}));
    EXPECT_FALSE(client.peerClosed());

    ::close(peer);
    // Closing the accepted socket is what the client sees as the peer going away.
    EXPECT_TRUE(client.waitClosed(1s));
    EXPECT_TRUE(client.peerClosed());
    EXPECT_EQ(client.receive(1s), std::nullopt);
}

TEST(CompanionClient, ConnectGivesUpAfterItsTimeout)
{
    uint16_t port = 0;
    {
        Listener gone; // its port is free again once it closes
        port = gone.port;
    }
    ASSERT_NE(port, 0);
    CompanionClient client;
    const auto start = std::chrono::steady_clock::now();
    // Nothing listens on the port any more, so the loopback connection is refused. The time bound
    // shows connect honours its timeout instead of retrying indefinitely.
    EXPECT_FALSE(client.connect(port, 50ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(client.isConnected());
    // A client that never connected refuses to send and returns nothing from receive.
    EXPECT_FALSE(client.send({1}));
    EXPECT_EQ(client.receive(10ms), std::nullopt);
}

TEST(CompanionClient, TellsWhetherAPortIsTaken)
{
    Listener server;
    ASSERT_NE(server.port, 0);
    // The listener holds the port, so it must be reported as taken.
    EXPECT_FALSE(isPortFree(server.port));
}

} // namespace

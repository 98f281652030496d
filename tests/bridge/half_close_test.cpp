// Peers that shut down their sending side after a request, as simple clients do: the replies
// already queued for them still go out before the connection is closed, and a peer that then
// reads nothing delays the end of its connection only briefly.

#include "bridge/server.h"

#include "support.h"

#include <gtest/gtest.h>

#include "bridge/net.h"

namespace Tandrel::Test
{
namespace
{

const TransportInfo kInfo{120.0, 4, 4, 1.0, 0.0, 1};

// Each peer connects, sends one request, half-closes and reads until the end of the stream.
// The query's reply is queued on the network thread (and wakes the writer); the transport
// request's reply is queued like an audio-thread report (no wake), here already inside the slot.
TEST(HalfClose, EveryHalfClosingPeerGetsItsReply)
{
    Timeline calls;
    Server server(0);
    server.setOnStatusChange([&](ServerStatus s) { calls.add(statusName(s)); });
    server.setOnTransportQuery([&] { server.sendTransportSnapshot(kInfo); });
    server.setOnTransportRequest([&] { server.sendTransportReply(kInfo); });
    server.start();
    const int port = server.boundPort(kWait);
    ASSERT_NE(port, 0);

    constexpr int kPeers = 60;
    int answered = 0;
    for (int i = 0; i < kPeers; ++i)
    {
        const bool query = i % 2 == 0;
        Peer peer(port);
        peer.writeFrame(bytes({query ? 11 : 3}));
        ASSERT_EQ(::shutdown(peer.descriptor(), Net::kShutWrite), 0);
        const auto reply = peer.readFrame();
        if (reply && !reply->empty() && (*reply)[0] == (query ? 10 : 7))
            ++answered;
        EXPECT_TRUE(peer.waitClosed()) << "peer " << i;
        ASSERT_TRUE(calls.waitForCount("Disconnected", i + 1)) << "peer " << i;
    }
    EXPECT_EQ(answered, kPeers);
}

// A peer that half-closes and never reads, with more queued for it than the socket takes: the
// connection still ends (Disconnected), the rest is dropped, and the next peer is served.
TEST(HalfClose, PeerThatStopsReadingCannotHoldTheConnectionOpen)
{
    Timeline calls;
    ServerLoop loop(
        0, [&](ServerStatus s) { calls.add(statusName(s)); }, [](std::vector<char>) {});
    const int port = loop.boundPort(kWait);
    ASSERT_NE(port, 0);
    {
        Peer stalled(port, 2048);
        ASSERT_TRUE(calls.waitForCount("Connected"));
        const std::vector<char> big(FrameQueue::kMaxBodySize, 1);
        while (loop.sendNow(big))
        {
        }
        ASSERT_EQ(::shutdown(stalled.descriptor(), Net::kShutWrite), 0);
        ASSERT_TRUE(calls.waitForCount("Disconnected"));
    }
    Peer next(port);
    ASSERT_TRUE(calls.waitForCount("Connected", 2));
    ASSERT_TRUE(loop.sendNow(bytes({5})));
    EXPECT_EQ(next.readFrame(), bytes({5}));
}

} // namespace
} // namespace Tandrel::Test

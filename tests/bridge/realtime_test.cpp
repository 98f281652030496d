// The send methods run on the audio thread: they must not allocate. Every allocation of this
// test program is counted while the flag of the calling thread is set.

#include "bridge/server.h"

#include "support.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

namespace
{
thread_local bool countAllocations = false;
thread_local long allocations = 0;
} // namespace

void* operator new(std::size_t size)
{
    if (countAllocations)
        ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace Tandrel::Test
{
namespace
{

TEST(Realtime, SendMethodsDoNotAllocate)
{
    Timeline calls;
    Server server(0);
    server.setOnStatusChange([&](ServerStatus s) { calls.add(std::to_string(s)); });
    server.start();
    Peer peer(server.boundPort(kWait));
    ASSERT_TRUE(calls.waitForCount(std::to_string(Connected)));

    const TransportInfo info{120.0, 4, 4, 1.0, 0.0, 1};
    countAllocations = true;
    for (int i = 0; i < 10; ++i)
    {
        server.sendGenerate(1, 0);
        server.sendTempo(120.0);
        server.sendPlayState(1, info);
        server.sendChord(0, 0, 0x891);
        server.sendSkipNext();
        server.sendSkipPrevious();
        server.sendTransportReply(info);
        server.sendKeyOption(2);
        server.sendScaleOption(1);
        server.sendTransportSnapshot(info);
        server.sendEnableDAWMode();
        server.sendPositionJump(info);
        server.wakeWriter();
    }
    countAllocations = false;
    EXPECT_EQ(allocations, 0);
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(peer.readFrame()) << "frame " << i;
}

} // namespace
} // namespace Tandrel::Test

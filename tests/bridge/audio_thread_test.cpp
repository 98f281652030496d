// The send methods the audio thread calls never enter the kernel: no write to wake the writer,
// no futex, nothing. A child process forked while a companion is connected calls them under a
// seccomp filter that kills it at its first system call other than its own exit.

#include "bridge/server.h"

#include "../support/seccomp_child.h"
#include "support.h"

#include <gtest/gtest.h>

#include <csignal>

namespace Tandrel::Test
{
namespace
{

TEST(AudioThread, ReportsAreHandedOverWithoutASystemCall)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's runtime makes system calls of its own";
#else
    Timeline calls;
    Server server(0);
    server.setOnStatusChange([&](ServerStatus s) { calls.add(statusName(s)); });
    server.start();
    Peer peer(server.boundPort(kWait));
    ASSERT_TRUE(calls.waitForCount("Connected"));

    const TransportInfo info{120.0, 4, 4, 1.0, 0.0, 1};
    const int status = runWithoutSystemCalls(
        [&]
        {
            // Both play states, and the block notices with and without a clock reading.
            for (int i = 0; i < 100; ++i)
            {
                server.sendTempo(120.0 + i);
                server.sendPlayState(i % 2, info);
                server.sendChord(0, 0, 0x891);
                server.sendTransportReply(info);
                server.sendPositionJump(info);
                server.blockProcessed(i % 8 == 0 ? 1'700'000'000'000'000 + i : 0);
            }
        });
    ASSERT_NE(status, -1) << "fork failed";
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSeccomp)
        GTEST_SKIP() << "seccomp filters are not available here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS ? "a send method made a system call"
                                                              : "the child ended abnormally");
#endif
}

} // namespace
} // namespace Tandrel::Test

// The send methods the audio thread calls never enter the kernel: no write to wake the writer,
// no futex, nothing; the one wake at the end of a block is one write on the writer's wake-up
// descriptor, and none while a wake is on its way. A child process forked while a companion is
// connected calls them under a seccomp filter that kills it at any other system call.

#include "bridge/server.h"

#include "../support/proc_threads.h"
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
    const std::vector<int> wakeups = eventDescriptors();
    ASSERT_EQ(wakeups.size(), 1u) << "the writer's wake-up is the one eventfd";
    const int writer = threadNamed("tandrel-writer");
    ASSERT_NE(writer, -1);
    ASSERT_TRUE(waitUntilAsleep(writer));
    const int status = runCountingWrites(wakeups[0],
                                         [&]
                                         {
                                             // Both play states; then a wake per block.
                                             for (int i = 0; i < 100; ++i)
                                             {
                                                 server.sendTempo(120.0 + i);
                                                 server.sendPlayState(i % 2, info);
                                                 server.sendChord(0, 0, 0x891);
                                                 server.sendTransportReply(info);
                                                 server.sendPositionJump(info);
                                                 if (i >= 50)
                                                     server.wakeWriter();
                                             }
                                         });
    ASSERT_NE(status, -1) << "fork failed";
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSeccomp + 100)
        GTEST_SKIP() << "seccomp filters are not available here";
    ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS
                                           ? "a send method made a system call"
                                           : "the child ended abnormally");
    // Nobody runs the writer in the child: the first wake is on its way for the other 49.
    EXPECT_EQ(WEXITSTATUS(status), 1) << "writes on the wake-up descriptor";
#endif
}

} // namespace
} // namespace Tandrel::Test

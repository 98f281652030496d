// The send methods the audio thread calls never enter the kernel: no write to wake the writer,
// no futex, nothing. A child process forked while a companion is connected calls them under a
// seccomp filter that kills it at its first system call other than its own exit.

#include "bridge/server.h"

#include "support.h"

#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>

namespace Tandrel::Test
{
namespace
{

constexpr int kNoSeccomp = 3;

// From here on the calling process may only end itself (exit_group); any other system call
// kills it with SIGSYS.
[[maybe_unused]] bool allowOnlyExit()
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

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
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (!allowOnlyExit())
            ::_exit(kNoSeccomp);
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
        ::syscall(SYS_exit_group, 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoSeccomp)
        GTEST_SKIP() << "seccomp filters are not available here";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS ? "a send method made a system call"
                                                              : "the child ended abnormally");
#endif
}

} // namespace
} // namespace Tandrel::Test

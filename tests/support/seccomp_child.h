#pragma once
// Runs code in a child process that may make no system call: a seccomp filter kills it with
// SIGSYS at its first system call other than its own exit. For showing that realtime code
// (process(), the audio thread's sends) never enters the kernel. Linux on x86-64 only.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <iterator>

namespace Tandrel::Test
{

// The exit status of a child that could not install the filter (the machine does not allow it).
inline constexpr int kNoSeccomp = 3;

// From here on the calling process may only end itself (exit_group); any other system call
// kills it with SIGSYS. False when the filter could not be installed.
inline bool allowOnlyExit()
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

// Runs body in a forked child under allowOnlyExit and returns the child's wait status (-1
// when fork failed): exited with 0 when body made no system call, exited with kNoSeccomp when
// the filter is not available, killed by SIGSYS otherwise.
template <typename Body> int runWithoutSystemCalls(Body&& body)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (!allowOnlyExit())
            ::_exit(kNoSeccomp);
        body();
        ::syscall(SYS_exit_group, 0);
    }
    int status = -1;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return status;
}

} // namespace Tandrel::Test

#pragma once
// Runs code in a child process that may make no system call: a seccomp filter kills it with
// SIGSYS at its first system call other than its own exit. For showing that realtime code
// (process(), the audio thread's sends) never enters the kernel, or enters it only to wake
// another thread (runCountingWrites). Linux on x86-64 only.

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <string>
#include <ucontext.h>
#include <vector>

#include <cstddef>
#include <cstdlib>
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

// Counts the writes trapped by the filter of runCountingWrites (the child's only thread).
inline volatile std::sig_atomic_t trappedWrites = 0;

inline void countTrappedWrite(int, siginfo_t*, void* context)
{
    // The write is not made: it reports all of its bytes written.
    auto* uc = static_cast<ucontext_t*>(context);
    uc->uc_mcontext.gregs[REG_RAX] = static_cast<greg_t>(uc->uc_mcontext.gregs[REG_RDX]);
    trappedWrites = trappedWrites + 1;
}

// As runWithoutSystemCalls, but write() on `fd` is allowed: each one is counted instead of made,
// and the child exits with the count (at most 100). Any other system call kills the child.
template <typename Body> int runCountingWrites(int fd, Body&& body)
{
    const pid_t child = ::fork();
    if (child == 0)
    {
        struct sigaction trap
        {
        };
        trap.sa_sigaction = countTrappedWrite;
        trap.sa_flags = SA_SIGINFO;
        sigemptyset(&trap.sa_mask);
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(fd), 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
        if (::sigaction(SIGSYS, &trap, nullptr) != 0 || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
            ::_exit(kNoSeccomp + 100);
        body();
        ::syscall(SYS_exit_group, trappedWrites > 100 ? 100 : static_cast<int>(trappedWrites));
    }
    int status = -1;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return status;
}

// The calling process's eventfd descriptors (the threads' wake-ups).
inline std::vector<int> eventDescriptors()
{
    std::vector<int> found;
    if (DIR* dir = ::opendir("/proc/self/fd"))
    {
        while (const dirent* entry = ::readdir(dir))
        {
            char target[64] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                std::strcmp(target, "anon_inode:[eventfd]") == 0)
                found.push_back(std::atoi(entry->d_name));
        }
        ::closedir(dir);
    }
    return found;
}

} // namespace Tandrel::Test

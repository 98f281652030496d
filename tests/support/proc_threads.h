#pragma once
// The calling process's threads as /proc shows them: found by name, with their state and the
// number of times each went to sleep (voluntary context switches). For counting wake-ups of
// the plug-in's own threads from outside, without hooks in the code. Linux only.

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Tandrel::Test
{

// The ids of the threads whose name (comm) is `name`.
inline std::vector<int> threadsNamed(const std::string& name)
{
    std::vector<int> ids;
    if (DIR* dir = ::opendir("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir(dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string line;
            if (std::getline(comm, line) && line == name)
                ids.push_back(std::stoi(entry->d_name));
        }
        ::closedir(dir);
    }
    return ids;
}

// The one thread named `name`, waiting (at most `limit`) for a thread just started to take its
// name; -1 when there is no such thread or more than one.
inline int threadNamed(const std::string& name,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;)
    {
        const std::vector<int> ids = threadsNamed(name);
        if (ids.size() == 1)
            return ids[0];
        if (ids.size() > 1 || std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A field of /proc/self/task/<tid>/status ("voluntary_ctxt_switches", "State"), or nothing.
inline std::optional<std::string> threadStatus(int tid, const std::string& field)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0)
        {
            const auto start = line.find_first_not_of(" \t", field.size() + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    return std::nullopt;
}

// How many times the thread went to sleep so far.
inline long sleepsOf(int tid)
{
    const auto value = threadStatus(tid, "voluntary_ctxt_switches");
    return value ? std::stol(*value) : -1;
}

// Waits (at most `limit`) until the thread sleeps and has not woken for a few looks in a row.
inline bool waitUntilAsleep(int tid, std::chrono::milliseconds limit = std::chrono::milliseconds(3000))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    long last = -2;
    int quiet = 0;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto state = threadStatus(tid, "State");
        const long sleeps = sleepsOf(tid);
        if (state && state->rfind("S", 0) == 0 && sleeps == last)
        {
            if (++quiet == 3)
                return true;
        }
        else
            quiet = 0;
        last = sleeps;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace Tandrel::Test

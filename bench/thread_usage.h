#pragma once
// What a set of threads costs while a benchmark waits: CPU time from the scheduler's own
// accounting and context switches (wake-ups), read from /proc. Also what the bridge's
// benchmarks share besides: reading the companion's frames and the latency counters. Linux only.

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Tandrel::Bench
{

// The ids of this process's threads.
inline std::set<long> threadIds()
{
    std::set<long> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stol(entry.path().filename().string()));
    return ids;
}

struct Usage
{
    double cpuSeconds = 0;
    long switches = 0;
};

// CPU time and context switches of the given threads so far.
inline Usage usageOf(const std::set<long>& threads)
{
    Usage total;
    for (long id : threads)
    {
        const std::string task = "/proc/self/task/" + std::to_string(id);
        std::ifstream schedstat(task + "/schedstat");
        long long ns = 0;
        schedstat >> ns;
        total.cpuSeconds += static_cast<double>(ns) * 1e-9;
        std::ifstream status(task + "/status");
        std::string line;
        while (std::getline(status, line))
        {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
                line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                total.switches += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// Runs the benchmark's iterations as 10 s waits and sets the threads' cpu_percent and
// wakeups_per_s over the last one.
inline void measureIdleThreads(benchmark::State& state, const std::set<long>& threads)
{
    using Clock = std::chrono::steady_clock;
    Usage before, after;
    double seconds = 0;
    for (auto _ : state)
    {
        before = usageOf(threads);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        after = usageOf(threads);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    state.counters["cpu_percent"] = (after.cpuSeconds - before.cpuSeconds) / seconds * 100.0;
    state.counters["wakeups_per_s"] = static_cast<double>(after.switches - before.switches) / seconds;
}

// Reads one whole frame's body from a socket (blocking); empty on end of input or an error.
inline std::vector<char> readFrame(int fd)
{
    const auto readAll = [fd](char* p, size_t n)
    {
        while (n > 0)
        {
            const ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    };
    unsigned char header[4];
    if (!readAll(reinterpret_cast<char*>(header), 4))
        return {};
    const uint32_t length = (uint32_t(header[0]) << 24) | (uint32_t(header[1]) << 16) |
                            (uint32_t(header[2]) << 8) | uint32_t(header[3]);
    std::vector<char> body(length);
    if (!readAll(body.data(), length))
        return {};
    return body;
}

// Sets p50_us, p99_us, max_us and reports from latencies in microseconds; an error without any.
inline void setPercentiles(benchmark::State& state, std::vector<double> latencies)
{
    if (latencies.empty())
    {
        state.SkipWithError("no report arrived");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q)
    { return latencies[std::min(latencies.size() - 1, size_t(q * latencies.size()))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies.back();
    state.counters["reports"] = static_cast<double>(latencies.size());
}

} // namespace Tandrel::Bench

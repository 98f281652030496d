// What the bridge's writer costs while nothing happens, and how late the audio thread's reports
// reach the companion. A ServerLoop on a free port of 127.0.0.1 with a companion socket in this
// process; an "audio thread" that runs a 64-sample block every 1333 µs (48 kHz) and hands its
// reports to the loop without waking the writer, as process() does.
//
// - writerIdle/<case>: CPU time and context switches (wake-ups) of the loop's two threads (network
//   and writer) over 5 s: 0 nobody connected, 1 a connected companion that sends nothing and a
//   host that does not play, 2 the same while the host plays (the loop was told reports flow).
// - reportLatency/<case>: time from the block that produced a report to the companion reading it:
//   0 isolated reports 1.1 to 1.6 s apart while the host does not play (each the first after a
//   quiet spell longer than the writer's fast-polling window), 1 reports 2 to 20 ms apart while
//   the host plays, 2 a reply produced by the first
//   block after a companion request, 3 a reply the network thread sends from the request's slot.
//   Counters p50_us, p99_us and max_us.

#include "bridge/server_loop.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kBlock = std::chrono::nanoseconds(1'333'333); // 64 samples at 48 kHz

std::set<long> threadIds()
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

Usage usageOf(const std::set<long>& threads)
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

// A loop and the threads it started.
struct Bridge
{
    explicit Bridge(Tandrel::ServerLoop::MessageCallback onMessage = [](std::vector<char>) {})
    {
        const auto before = threadIds();
        loop = std::make_unique<Tandrel::ServerLoop>(
            0, [this](ServerStatus s) { connected.store(s == Connected); }, std::move(onMessage));
        for (long id : threadIds())
            if (!before.count(id))
                threads.insert(id);
        port = loop->boundPort(5s);
    }

    std::unique_ptr<Tandrel::ServerLoop> loop;
    std::set<long> threads;
    std::atomic<bool> connected{false};
    int port = 0;
};

// The companion's socket: connects and reads whole frames.
class Companion
{
public:
    explicit Companion(Bridge& bridge)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(bridge.port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("cannot connect");
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        for (int i = 0; i < 500 && !bridge.connected.load(); ++i)
            std::this_thread::sleep_for(1ms);
    }
    ~Companion() { ::close(fd); }

    bool readAll(void* out, size_t n)
    {
        auto* p = static_cast<char*>(out);
        while (n > 0)
        {
            const ssize_t got = ::recv(fd, p, n, 0);
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
        }
        return true;
    }

    std::vector<char> readFrame()
    {
        unsigned char header[4];
        if (!readAll(header, 4))
            return {};
        const uint32_t length =
            (uint32_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
        std::vector<char> body(length);
        if (!readAll(body.data(), length))
            return {};
        return body;
    }

    void writeFrame(std::initializer_list<char> body)
    {
        std::vector<char> frame{0, 0, 0, static_cast<char>(body.size())};
        frame.insert(frame.end(), body);
        ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

private:
    int fd = -1;
};

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A report body: a type byte and the time of the block that produced it.
std::array<char, 9> stampedBody(char type)
{
    std::array<char, 9> body{};
    body[0] = type;
    const int64_t stamp = nowNs();
    std::memcpy(&body[1], &stamp, sizeof(stamp));
    return body;
}

void setPercentiles(benchmark::State& state, std::vector<double> latencies)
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

void writerIdle(benchmark::State& state)
{
    const auto mode = state.range(0);
    Bridge bridge;
    std::unique_ptr<Companion> companion;
    if (mode > 0)
        companion = std::make_unique<Companion>(bridge);
    if (mode == 2)
        bridge.loop->setReportsFlowing(true);
    std::this_thread::sleep_for(1500ms); // past the fast-polling window that connecting opened
    Usage before, after;
    double seconds = 0;
    for (auto _ : state)
    {
        before = usageOf(bridge.threads);
        const auto start = Clock::now();
        std::this_thread::sleep_for(5s);
        after = usageOf(bridge.threads);
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
    }
    state.counters["cpu_percent"] = (after.cpuSeconds - before.cpuSeconds) / seconds * 100.0;
    state.counters["wakeups_per_s"] = static_cast<double>(after.switches - before.switches) / seconds;
}
BENCHMARK(writerIdle)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void reportLatency(benchmark::State& state)
{
    const auto mode = state.range(0);
    std::atomic<bool> armed{false};
    Bridge* self = nullptr;
    Bridge bridge(
        [&](std::vector<char> body)
        {
            if (body.empty())
                return;
            if (mode == 2)
                armed.store(true); // the audio thread answers in its next block
            else if (mode == 3 && self)
                self->loop->sendNow(stampedBody(10)); // the network thread answers at once
        });
    self = &bridge;
    Companion companion(bridge);
    if (mode == 1)
        bridge.loop->setReportsFlowing(true);
    std::this_thread::sleep_for(1500ms);

    const int reports = mode == 0 ? 20 : 400;
    std::vector<double> latencies;
    for (auto _ : state)
    {
        std::atomic<bool> done{false};
        // The audio thread: one block every 1333 µs; in modes 0 and 1 a report at random blocks.
        std::thread audio(
            [&]
            {
                std::mt19937 rng(7);
                std::uniform_int_distribution<int> gap(mode == 0 ? 825 : 2,
                                                       mode == 0 ? 1200 : 15); // in blocks
                int untilReport = gap(rng);
                int sent = 0;
                auto next = Clock::now();
                while (!done.load())
                {
                    next += kBlock;
                    std::this_thread::sleep_until(next);
                    if (mode <= 1 && sent < reports && --untilReport == 0)
                    {
                        bridge.loop->send(stampedBody(12));
                        ++sent;
                        untilReport = gap(rng);
                    }
                    if (mode == 2 && armed.exchange(false))
                        bridge.loop->send(stampedBody(7));
                }
            });
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> pause(2, 20);
        for (int i = 0; i < reports; ++i)
        {
            if (mode >= 2)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
                companion.writeFrame({3});
            }
            const auto frame = companion.readFrame();
            const int64_t received = nowNs();
            if (frame.size() != 9)
                break;
            int64_t stamp = 0;
            std::memcpy(&stamp, &frame[1], sizeof(stamp));
            latencies.push_back(static_cast<double>(received - stamp) / 1000.0);
        }
        done.store(true);
        audio.join();
        state.SetIterationTime(1.0);
    }
    setPercentiles(state, latencies);
}
BENCHMARK(reportLatency)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// What the bridge's writer costs while nothing happens, and how late the audio thread's reports
// reach the companion. A ServerLoop on a free port of 127.0.0.1 with a companion socket in this
// process; an "audio thread" that runs blocks in real time (48 kHz) and hands its reports to the
// loop as process() does: it queues the block's reports, and a block that queued any ends with
// one wake of the writer.
//
// - writerIdle/<case>/<block>: CPU time and context switches (wake-ups) of the loop's two threads
//   (network and writer) over 10 s with a companion that sends nothing: case 0 nobody connected,
//   1 connected while the host does not process (no blocks), 2 connected while the host runs
//   blocks of <block> samples (stopped or playing is the same to the writer).
// - reportLatency/<case>/<block>: time from the end of the block that produced a report to the
//   companion reading it, blocks of <block> samples: 0 isolated reports 0.3 to 0.8 s apart (each
//   the first after a quiet spell), 1 reports 2 to 6 blocks apart (1,000 of them), 2 a reply produced by the
//   first block after a companion request, 3 a reply the network thread sends from the request's slot, 4 a
//   report in the first block after the host did not process for 0.3 s.
//   Counters p50_us, p99_us and max_us.

#include "bridge/server_loop.h"
#include "thread_usage.h"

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

constexpr double kSampleRate = 48000.0;
std::chrono::nanoseconds blockLength(int64_t samples)
{
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(samples) * 1e9 / kSampleRate));
}

// A loop and the threads it started.
struct Bridge
{
    explicit Bridge(Tandrel::ServerLoop::MessageCallback onMessage = [](std::vector<char>) {})
    {
        const auto before = Tandrel::Bench::threadIds();
        loop = std::make_unique<Tandrel::ServerLoop>(
            0, [this](ServerStatus s) { connected.store(s == Connected); }, std::move(onMessage));
        for (long id : Tandrel::Bench::threadIds())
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

    std::vector<char> readFrame() { return Tandrel::Bench::readFrame(fd); }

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

// A report body: a type byte and the end of the block that produced it (the report is queued
// as the block's last work, and the wake follows at once).
std::array<char, 9> stampedBody(char type)
{
    std::array<char, 9> body{};
    body[0] = type;
    const int64_t stamp = nowNs();
    std::memcpy(&body[1], &stamp, sizeof(stamp));
    return body;
}

// The audio thread's end of a block: one wake when the block queued anything.
void endBlock(Tandrel::ServerLoop& loop, bool queued)
{
    if (queued)
        loop.wakeWriter();
}

void writerIdle(benchmark::State& state)
{
    const auto mode = state.range(0);
    const int blockSamples = static_cast<int>(state.range(1));
    Bridge bridge;
    std::unique_ptr<Companion> companion;
    if (mode > 0)
        companion = std::make_unique<Companion>(bridge);
    std::atomic<bool> done{false};
    std::thread audio;
    if (mode == 2)
    {
        audio = std::thread(
            [&]
            {
                auto next = Clock::now();
                while (!done.load())
                {
                    next += blockLength(blockSamples);
                    std::this_thread::sleep_until(next);
                    endBlock(*bridge.loop, false);
                }
            });
    }
    std::this_thread::sleep_for(500ms); // the connection settles
    Tandrel::Bench::measureIdleThreads(state, bridge.threads);
    done.store(true);
    if (audio.joinable())
        audio.join();
}
BENCHMARK(writerIdle)
    ->ArgNames({"case", "block"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 64})
    ->Args({2, 128})
    ->Args({2, 256})
    ->Args({2, 512})
    ->Args({2, 1024})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void reportLatency(benchmark::State& state)
{
    const auto mode = state.range(0);
    const int blockSamples = static_cast<int>(state.range(1));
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

    const auto block = blockLength(blockSamples);
    const int blocksPerSecond = static_cast<int>(kSampleRate / blockSamples);
    const int reports = mode == 0 ? 40 : mode == 4 ? 20 : mode == 1 ? 1000 : 400;
    std::vector<double> latencies;
    for (auto _ : state)
    {
        std::atomic<bool> done{false};
        // The audio thread; in modes 0, 1 and 4 a report at random blocks.
        std::thread audio(
            [&]
            {
                std::mt19937 rng(7);
                std::uniform_int_distribution<int> gap(mode == 0 ? blocksPerSecond * 3 / 10 : 2,
                                                       mode == 0 ? blocksPerSecond * 8 / 10 : 6);
                int untilReport = mode == 4 ? 1 : gap(rng) + blocksPerSecond;
                int sent = 0;
                auto next = Clock::now();
                while (!done.load())
                {
                    if (mode == 4)
                    {
                        // The host does not process for 0.3 s, then a block reports.
                        next += 300ms;
                        std::this_thread::sleep_until(next);
                        const bool queued = sent < reports && bridge.loop->send(stampedBody(12));
                        sent += queued ? 1 : 0;
                        endBlock(*bridge.loop, queued);
                        continue;
                    }
                    next += block;
                    std::this_thread::sleep_until(next);
                    bool queued = false;
                    if (mode <= 1 && sent < reports && --untilReport == 0)
                    {
                        queued = bridge.loop->send(stampedBody(12));
                        ++sent;
                        untilReport = gap(rng);
                    }
                    if (mode == 2 && armed.exchange(false))
                        queued = bridge.loop->send(stampedBody(7));
                    endBlock(*bridge.loop, queued);
                }
            });
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> pause(2, 20);
        for (int i = 0; i < reports; ++i)
        {
            if (mode == 2 || mode == 3)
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
    Tandrel::Bench::setPercentiles(state, latencies);
}
BENCHMARK(reportLatency)
    ->ArgNames({"case", "block"})
    ->ArgsProduct({{0, 1, 2}, {64, 256, 512, 1024}})
    ->Args({3, 512})
    ->Args({4, 512})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

// The whole plug-in in real time: the processor (linked directly) activated with its bridge on a
// free port, a companion that connects and sends nothing, and an "audio thread" that calls
// process() in real time at 48 kHz. Per block size:
//
// - pluginIdle/<playing>/<block>: CPU time and context switches (wake-ups) of the threads the
//   plug-in started (the bridge's network and writer threads) over 10 s, the host stopped
//   (playing 0) or playing (1).
// - pluginBlockWake/<report>: one 64-sample process() call of steady playback (report 0) or
//   of a block that changes the tempo (report 1: it queues a report and wakes the sleeping
//   writer with one write to its eventfd), the writer asleep before each timed block.
// - pluginPlayStartLatency/<block>: the host starts playing at a random block 40 times (and stops
//   again a while later); the time from the start of that process() call to the companion
//   reading the play-state report. Counters p50_us, p99_us and max_us.

#include "processor/processor.h"
#include "testhost/processdata.h"
#include "thread_usage.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace TestHost = Tandrel::TestHost;

constexpr double kSampleRate = 48000.0;

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

int connectTo(int port)
{
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
        {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// The plug-in, activated, with a connected companion socket; and the threads it started.
struct Running
{
    explicit Running(int blockSamples)
    {
        processor = new TandrelBridgeProcessor();
        const int port = freePort();
        processor->setBridgePort(port);
        processor->initialize(hostContext.get());
        ProcessSetup setup{kRealtime, kSample32, blockSamples, kSampleRate};
        processor->setupProcessing(setup);
        const auto before = Tandrel::Bench::threadIds();
        processor->setActive(true);
        processor->setProcessing(true);
        for (long id : Tandrel::Bench::threadIds())
            if (!before.count(id))
                threads.insert(id);
        companion = connectTo(port);
    }
    ~Running()
    {
        if (companion >= 0)
            ::close(companion);
        processor->setProcessing(false);
        processor->setActive(false);
        processor->terminate();
        processor->release();
    }

    IPtr<HostApplication> hostContext = owned(new HostApplication());
    TandrelBridgeProcessor* processor = nullptr;
    std::set<long> threads;
    int companion = -1;
};

// What a host hands process(): buffers, event and parameter lists, and a context taken from
// `transport` by each block().
struct HostBlock
{
    explicit HostBlock(int blockSamples)
        : left(static_cast<size_t>(blockSamples)),
          right(static_cast<size_t>(blockSamples)), channels{left.data(), right.data()}
    {
        transport.sampleRate = kSampleRate;
        bus.numChannels = 2;
        bus.channelBuffers32 = channels.data();
        data.processMode = kRealtime;
        data.symbolicSampleSize = kSample32;
        data.numSamples = blockSamples;
        data.numOutputs = 1;
        data.outputs = &bus;
        data.inputParameterChanges = &parametersIn;
        data.outputParameterChanges = &parametersOut;
        data.inputEvents = &input;
        data.outputEvents = &output;
        data.processContext = &context;
    }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;

    // One process() call; the transport moves on while it plays.
    void process(TandrelBridgeProcessor& processor)
    {
        output.clear();
        context = transport.context();
        processor.process(data);
        if (transport.playing)
            transport.advance(data.numSamples);
    }

    TestHost::Transport transport;
    TestHost::EventList input, output;
    TestHost::ParameterChanges parametersIn, parametersOut;
    std::vector<float> left, right;
    std::array<float*, 2> channels;
    AudioBusBuffers bus{};
    ProcessContext context{};
    ProcessData data;
};

// Calls process() in real time until `done`; `playing(block)` gives the transport's play state.
template <typename Playing>
void runBlocks(TandrelBridgeProcessor& processor, int blockSamples, std::atomic<bool>& done, Playing playing,
               std::atomic<int64_t>* blockStartNs = nullptr)
{
    HostBlock host(blockSamples);
    const auto block = std::chrono::nanoseconds(static_cast<int64_t>(blockSamples * 1e9 / kSampleRate));
    auto next = Clock::now();
    for (uint64_t n = 0; !done.load(); ++n)
    {
        next += block;
        std::this_thread::sleep_until(next);
        const bool play = playing(n);
        if (play != host.transport.playing && blockStartNs)
            blockStartNs->store(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
                    .count());
        host.transport.playing = play;
        host.process(processor);
    }
}

void pluginIdle(benchmark::State& state)
{
    const bool playing = state.range(0) != 0;
    const int blockSamples = static_cast<int>(state.range(1));
    Running plugin(blockSamples);
    if (plugin.companion < 0)
    {
        state.SkipWithError("cannot connect to the plug-in");
        return;
    }
    std::atomic<bool> done{false};
    std::thread audio(
        [&] { runBlocks(*plugin.processor, blockSamples, done, [&](uint64_t) { return playing; }); });
    // The companion reads what comes (the first block's replies) and nothing else arrives.
    std::thread reader(
        [&]
        {
            while (!Tandrel::Bench::readFrame(plugin.companion).empty())
            {
            }
        });
    std::this_thread::sleep_for(1500ms);
    Tandrel::Bench::measureIdleThreads(state, plugin.threads);
    done.store(true);
    audio.join();
    ::shutdown(plugin.companion, SHUT_RDWR);
    reader.join();
}
BENCHMARK(pluginIdle)
    ->ArgNames({"playing", "block"})
    ->ArgsProduct({{0, 1}, {64, 256, 512, 1024}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void pluginBlockWake(benchmark::State& state)
{
    const bool report = state.range(0) != 0;
    constexpr int kBlock = 64;
    Running plugin(kBlock);
    if (plugin.companion < 0)
    {
        state.SkipWithError("cannot connect to the plug-in");
        return;
    }
    std::thread reader(
        [&]
        {
            while (!Tandrel::Bench::readFrame(plugin.companion).empty())
            {
            }
        });
    HostBlock host(kBlock);
    host.transport.playing = true;
    auto block = [&] { host.process(*plugin.processor); };
    for (int i = 0; i < 100; ++i)
        block();
    for (auto _ : state)
    {
        state.PauseTiming();
        if (report)
            host.transport.tempo = host.transport.tempo == 120.0 ? 121.0 : 120.0;
        // The writer sends what the last block queued and goes back to sleep.
        std::this_thread::sleep_for(300us);
        state.ResumeTiming();
        block();
    }
    ::shutdown(plugin.companion, SHUT_RDWR);
    reader.join();
}
BENCHMARK(pluginBlockWake)->ArgName("report")->Arg(0)->Arg(1)->Iterations(3000);

void pluginPlayStartLatency(benchmark::State& state)
{
    const int blockSamples = static_cast<int>(state.range(0));
    Running plugin(blockSamples);
    if (plugin.companion < 0)
    {
        state.SkipWithError("cannot connect to the plug-in");
        return;
    }
    // Play spells and stops of random lengths (0.3 to 0.8 s), starting after 1 s.
    const double blocksPerSecond = kSampleRate / blockSamples;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> spell(static_cast<int>(0.3 * blocksPerSecond),
                                             static_cast<int>(0.8 * blocksPerSecond));
    std::vector<uint64_t> toggles;
    uint64_t at = static_cast<uint64_t>(blocksPerSecond);
    for (int i = 0; i < 80; ++i)
    {
        toggles.push_back(at);
        at += static_cast<uint64_t>(spell(rng));
    }
    std::atomic<bool> done{false};
    std::atomic<int64_t> toggledAt{0};
    std::thread audio(
        [&]
        {
            runBlocks(
                *plugin.processor, blockSamples, done,
                [&](uint64_t n)
                { return (std::upper_bound(toggles.begin(), toggles.end(), n) - toggles.begin()) % 2 == 1; },
                &toggledAt);
        });
    std::vector<double> latencies;
    for (auto _ : state)
    {
        while (latencies.size() < 40)
        {
            const auto body = Tandrel::Bench::readFrame(plugin.companion);
            const int64_t received =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
            if (body.empty())
                break;
            if (body[0] == 3 && body.size() > 1 && body[1] != 0) // play state: playing
                latencies.push_back(static_cast<double>(received - toggledAt.load()) / 1000.0);
        }
        state.SetIterationTime(1.0);
    }
    done.store(true);
    audio.join();
    Tandrel::Bench::setPercentiles(state, latencies);
}
BENCHMARK(pluginPlayStartLatency)
    ->ArgName("block")
    ->Arg(64)
    ->Arg(256)
    ->Arg(512)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

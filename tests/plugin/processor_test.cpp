// The processor component as a host and the companion application meet it: buses, state,
// messages in both directions, and its life cycle.

#include "plugin_fixture.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include "../support/proc_threads.h"
#include "../support/seccomp_child.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <functional>
#include <thread>

using namespace PluginTest;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Bytes = Tandrel::TestHost::Bytes;

class Processor : public PluginFixture
{
};

namespace
{

using Tandrel::Test::kNoSeccomp;

std::string ascii(const TChar* text)
{
    std::string out;
    for (; text && *text; ++text)
        out.push_back(static_cast<char>(*text));
    return out;
}
} // namespace

TEST_F(Processor, BusesAndProcessingRequirements)
{
    ASSERT_EQ(plugin->initialize(), kResultOk);
    IComponent* c = plugin->component();
    struct BusCase
    {
        MediaType type;
        BusDirection dir;
        int32 index;
        const char* name;
        int32 channels;
    } cases[] = {
        {kAudio, kOutput, 0, "Stereo Out", 2},
        {kEvent, kInput, 0, "MIDI In", 16},
        {kEvent, kInput, 1, "Event In", 1},
        {kEvent, kOutput, 0, "MIDI Out", 16},
    };
    EXPECT_EQ(c->getBusCount(kAudio, kInput), 0);
    EXPECT_EQ(c->getBusCount(kAudio, kOutput), 1);
    EXPECT_EQ(c->getBusCount(kEvent, kInput), 2);
    EXPECT_EQ(c->getBusCount(kEvent, kOutput), 1);
    for (const auto& bus : cases)
    {
        SCOPED_TRACE(bus.name);
        BusInfo info{};
        ASSERT_EQ(c->getBusInfo(bus.type, bus.dir, bus.index, info), kResultOk);
        EXPECT_EQ(ascii(info.name), bus.name);
        EXPECT_EQ(info.channelCount, bus.channels);
        EXPECT_EQ(info.busType, kMain);
        EXPECT_EQ(info.flags, static_cast<uint32>(BusInfo::kDefaultActive));
    }
    auto requirements = plugin->componentAs<IProcessContextRequirements>();
    ASSERT_TRUE(requirements);
    EXPECT_EQ(requirements->getProcessContextRequirements(), 0x5CCu);
    EXPECT_EQ(plugin->processor()->canProcessSampleSize(kSample64), kResultTrue);
    EXPECT_EQ(plugin->processor()->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(plugin->processor()->getLatencySamples(), 0u);
    EXPECT_EQ(plugin->processor()->getTailSamples(), 0u);
}

// The component state carries the bypass flag; the controller state is 257 bytes.
TEST_F(Processor, StateStreams)
{
    ASSERT_EQ(plugin->start(), kResultOk);
    Bytes state;
    ASSERT_EQ(plugin->getState(state), kResultOk);
    EXPECT_EQ(state, (Bytes{0, 0, 0, 0}));

    Tandrel::TestHost::Block block;
    block.numSamples = 64;
    block.inputParameterChanges.add(2, 0, 1.0);
    ASSERT_EQ(plugin->process(block), kResultOk);
    ASSERT_EQ(plugin->getState(state), kResultOk);
    EXPECT_EQ(state, (Bytes{1, 0, 0, 0}));
    // A project saved bypassed reopens bypassed in the controller too.
    ASSERT_EQ(plugin->setControllerComponentState(state), kResultOk);
    EXPECT_EQ(plugin->controller()->getParamNormalized(2), 1.0);

    // Short streams leave the flag; setState accepts any stream.
    EXPECT_EQ(plugin->setState(Bytes{0, 0}), kResultOk);
    ASSERT_EQ(plugin->getState(state), kResultOk);
    EXPECT_EQ(state, (Bytes{1, 0, 0, 0}));
    EXPECT_EQ(plugin->setState(Bytes{0, 0, 0, 0}), kResultOk);
    ASSERT_EQ(plugin->getState(state), kResultOk);
    EXPECT_EQ(state, (Bytes{0, 0, 0, 0}));

    // Controller: setComponentState with 5, 0 and a 3-byte stream.
    EXPECT_EQ(plugin->setControllerComponentState(Bytes{5, 0, 0, 0}), kResultOk);
    EXPECT_EQ(plugin->controller()->getParamNormalized(2), 1.0);
    EXPECT_EQ(plugin->setControllerComponentState(Bytes{0, 0, 0, 0}), kResultOk);
    EXPECT_EQ(plugin->controller()->getParamNormalized(2), 0.0);
    EXPECT_EQ(plugin->setControllerComponentState(Bytes{1, 0, 0}), kResultFalse);
    EXPECT_EQ(plugin->controller()->getParamNormalized(2), 0.0);

    Bytes controllerState;
    ASSERT_EQ(plugin->getControllerState(controllerState), kResultOk);
    EXPECT_EQ(controllerState, Bytes(257, 0));
    EXPECT_EQ(plugin->setControllerState(Bytes{0}), kResultFalse);
    // Marker 1: code units stored big-endian come back little-endian.
    Bytes bigEndian(257, 0);
    bigEndian[0] = 1;
    bigEndian[1] = 0x00;
    bigEndian[2] = 'A';
    bigEndian[3] = 0x30;
    bigEndian[4] = 0x42; // U+3042
    ASSERT_EQ(plugin->setControllerState(bigEndian), kResultOk);
    ASSERT_EQ(plugin->getControllerState(controllerState), kResultOk);
    ASSERT_EQ(controllerState.size(), 257u);
    EXPECT_EQ(controllerState[0], 0);
    EXPECT_EQ(controllerState[1], 'A');
    EXPECT_EQ(controllerState[2], 0);
    EXPECT_EQ(controllerState[3], 0x42);
    EXPECT_EQ(controllerState[4], 0x30);
}

// Everything the companion reports reaches the controller as the right message.
TEST_F(Processor, CompanionReportsReachTheController)
{
    startPlugin();
    connectCompanion();
    struct Case
    {
        std::vector<uint8_t> body;
        const char* id;
        int64 value;
    } cases[] = {
        {{4, 2}, "GenerationStatusChanged", 2}, {{4, 0xFF}, "GenerationStatusChanged", -1},
        {{5, 0xFF}, "TrackIndexChanged", -1},   {{5, 9}, "TrackIndexChanged", 9},
        {{6, 0x80}, "KeyChanged", -128},        {{7, 1}, "ScaleChanged", 1},
        {{8, 1}, "DAWModeChanged", 1},          {{8, 2}, "DAWModeChanged", 0},
        {{9, 1}, "KeyEnabledChanged", 1},       {{10, 0}, "ScaleEnabledChanged", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const size_t from = plugin->messages().size();
        ASSERT_TRUE(companion->send(std::span<const uint8_t>(c.body)));
        auto m = waitMessage(c.id, from);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->message.getInt("Value"), c.value);
    }

    // A title goes to the controller cut to 255 UTF-16 units, and to standard output as cut.
    std::string title(300, 'x');
    std::vector<uint8_t> body{2};
    body.insert(body.end(), title.begin(), title.end());
    const size_t from = plugin->messages().size();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(companion->send(std::span<const uint8_t>(body)));
    auto text = waitMessage("TextMessage", from);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(text);
    auto received = text->message.getString("Text");
    ASSERT_TRUE(received);
    EXPECT_EQ(received->size(), 255u);
    EXPECT_EQ(out, "onReceiveTitle " + std::string(255, 'x') + "\u2026\n");
    EXPECT_EQ(err, "[AGainController] received: " + std::string(255, 'x') + "\n");
}

// Every controller request becomes the right frame for the companion.
TEST_F(Processor, ControllerRequestsBecomeFrames)
{
    startPlugin();
    connectCompanion();
    struct Case
    {
        Message message;
        std::vector<uint8_t> frame;
    } cases[] = {
        {Message{"Generate", {}}.setInt("Key", 260).setInt("Scale", 1), {1, 4, 1}},
        {Message{"SkipNext", {}}, {5}},
        {Message{"SkipPrevious", {}}, {6}},
        {Message{"KeyOption", {}}.setInt("Value", 300), {8, 44}},
        {Message{"ScaleOption", {}}.setInt("Value", 1), {9, 1}},
        {Message{"EnableDAWMode", {}}, {11}},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.message.id);
        EXPECT_EQ(plugin->sendToComponent(c.message), kResultOk);
        auto frame = companion->receive(2s);
        ASSERT_TRUE(frame);
        EXPECT_EQ(*frame, c.frame);
    }
    // Missing attributes send nothing but are still accepted; unknown IDs are not.
    EXPECT_EQ(plugin->sendToComponent(Message{"Generate", {}}.setInt("Key", 1)), kResultOk);
    EXPECT_EQ(plugin->sendToComponent(Message{"KeyOption", {}}), kResultOk);
    EXPECT_EQ(plugin->sendToComponent(Message{"generate", {}}), kResultFalse);
    EXPECT_EQ(plugin->sendToComponent(Message{"TextMessage", {}}.setString("Text", "hi")), kResultOk);
    EXPECT_EQ(plugin->componentConnection()->notify(nullptr), kInvalidArgument);
    EXPECT_EQ(plugin->sendToComponent(Message{"SkipNext", {}}), kResultOk);
    auto frame = companion->receive(2s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, (std::vector<uint8_t>{5})) << "the incomplete requests must have sent nothing";
}

// The server starts once; deactivation keeps it; terminate ends the connection promptly.
TEST_F(Processor, ServerLifecycle)
{
    startPlugin();
    EXPECT_EQ(plugin->setActive(false), kResultOk);
    EXPECT_EQ(plugin->setActive(true), kResultOk);
    connectCompanion();
    EXPECT_EQ(plugin->messages().withId("ServerStatusChanged").size(), 2u) << "Waiting once, then Connected";

    const auto before = std::chrono::steady_clock::now();
    plugin->shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // The companion sees the connection closed.
    EXPECT_TRUE(companion->waitClosed(2s));
}

// A taken port reports Waiting then Error, and a later activation does not try again.
TEST_F(Processor, PortInUseReportsErrorOnce)
{
    int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(blocker, 0);
    int one = 1;
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)); // earlier tests leave TIME_WAIT
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);

    ASSERT_EQ(plugin->start(), kResultOk);
    EXPECT_TRUE(waitStatus(2));
    EXPECT_TRUE(waitStatus(1));
    EXPECT_EQ(plugin->setActive(false), kResultOk);
    EXPECT_EQ(plugin->setActive(true), kResultOk);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(plugin->messages().withId("ServerStatusChanged").size(), 2u);
    plugin->shutdown();
    ::close(blocker);
}

// Many plug-in lives in a row, each with a companion that talks while blocks are processed.
TEST_F(Processor, RepeatedLifecycleStaysClean)
{
    plugin->shutdown();
    plugin.reset();
    for (int round = 0; round < 15; ++round)
    {
        SCOPED_TRACE(round);
        std::string error;
        plugin = Tandrel::TestHost::Plugin::create(bundle, &error);
        ASSERT_TRUE(plugin) << error;
        startPlugin();
        connectCompanion();
        ASSERT_TRUE(companion->send({13, 0, 0, 0, 0, 0, 0, 0x10, 0x40})); // loop length 4.0
        ASSERT_TRUE(companion->send({1, 0, 0, 0, 0, 0, 0, 0, 0, 0x90, 60, 100}));
        ASSERT_TRUE(companion->send({11}));
        Tandrel::TestHost::Transport transport;
        transport.playing = true;
        Tandrel::TestHost::Block block;
        block.numSamples = 256;
        for (int i = 0; i < 20; ++i)
        {
            block.clear();
            ASSERT_EQ(plugin->process(block, transport), kResultOk);
        }
        EXPECT_TRUE(companion->receive(2s)); // the snapshot or a transport report
        plugin->shutdown();
        companion.reset();
        plugin.reset();
    }
}

namespace
{

// The plug-in's writer thread, once it sleeps; -1 when it cannot be found asleep.
[[maybe_unused]] int sleepingWriter()
{
    const int writer = Tandrel::Test::threadNamed("tandrel-writer");
    return writer != -1 && Tandrel::Test::waitUntilAsleep(writer) ? writer : -1;
}

} // namespace

// process() enters the kernel only to wake the writer, once, at the end of a block that queued
// something for the companion: steady playback, a stopped host and blocks without a context
// make no system call at all, over enough time for the block clock to renew its calibration
// from the wall clock (read in user space); a block that queues reports makes exactly one
// write, on the writer's wake-up descriptor, and nothing else. Child processes run the blocks
// under a seccomp filter that kills them at any other system call (and counts those writes
// instead of making them).
TEST_F(Processor, OnlyABlockThatQueuesAReportEntersTheKernelToWakeTheWriter)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's runtime makes system calls of its own";
#else
    const int clockStatus = Tandrel::Test::runWithoutSystemCalls(
        []
        {
            timespec ts{};
            ::clock_gettime(CLOCK_REALTIME, &ts);
        });
    if (WIFEXITED(clockStatus) && WEXITSTATUS(clockStatus) == kNoSeccomp)
        GTEST_SKIP() << "seccomp filters are not available here";
    if (!WIFEXITED(clockStatus))
        GTEST_SKIP() << "this system reads the wall clock with a system call";

    startPlugin();
    connectCompanion();
    const std::vector<int> wakeups = Tandrel::Test::eventDescriptors();
    ASSERT_EQ(wakeups.size(), 1u) << "the writer's wake-up is the one eventfd";

    Tandrel::TestHost::Transport transport;
    Tandrel::TestHost::Block block;
    block.numSamples = 64;
    auto run = [&](int blocks, auto&& change)
    {
        for (int i = 0; i < blocks; ++i)
        {
            change(i);
            const auto next = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            block.clear();
            if (plugin->process(block, transport) != kResultOk)
                ::syscall(SYS_exit_group, 101);
            while (std::chrono::steady_clock::now() < next)
            {
            }
        }
    };
    auto nothing = [](int) {};
    struct Case
    {
        const char* name;
        bool playing;
        bool context;
        int expectedWrites;
        std::function<void(int)> change; // before each block in the child
    };
    const Case cases[] = {
        // 600 blocks, 50 us apart: 30 ms, three renewals of the clock's calibration.
        {"steady playback", true, true, 0, nothing},
        {"stopped host", false, true, 0, nothing},
        {"no context", true, false, 0, nothing},
        // Tempo reports in every block: the first block wakes the sleeping writer; nobody runs
        // the writer in the child, so the later ones find the wake on its way and make no call.
        {"a tempo report in every block", true, true, 1,
         [&](int i) { transport.tempo = i % 2 == 0 ? 121.0 : 120.0; }},
        {"the host stops", false, true, 1, [&](int i) { transport.playing = i == 0; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        transport.playing = c.playing;
        block.hasContext = c.context;
        // Whatever a change of the case brings happens before the filter, and the writer sends
        // it and goes back to sleep.
        run(100, nothing);
        ASSERT_NE(sleepingWriter(), -1) << "the writer does not go to sleep";
        const int status = Tandrel::Test::runCountingWrites(wakeups[0], [&] { run(600, c.change); });
        ASSERT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS
                                               ? "process() made a system call other than the wake"
                                               : "the child ended abnormally");
        if (WEXITSTATUS(status) == kNoSeccomp + 100)
            GTEST_SKIP() << "seccomp filters are not available here";
        EXPECT_EQ(WEXITSTATUS(status), c.expectedWrites) << "writes on the wake-up descriptor";
    }
#endif
}

// With a quiet companion connected and the host playing steadily, the plug-in's own threads
// sleep: the writer and the network thread are not woken once in a few seconds of blocks at
// the host's pace, nor while the host is stopped. Counted from /proc, not timed.
TEST_F(Processor, ThreadsSleepWhileNothingIsToBeSent)
{
    startPlugin();
    connectCompanion();
    const std::vector<int> writers{Tandrel::Test::threadNamed("tandrel-writer")};
    const std::vector<int> networks{Tandrel::Test::threadNamed("tandrel-network")};
    ASSERT_NE(writers[0], -1);
    ASSERT_NE(networks[0], -1);

    Tandrel::TestHost::Transport transport;
    Tandrel::TestHost::Block block;
    for (const bool playing : {true, false})
    {
        SCOPED_TRACE(playing ? "playing" : "stopped");
        transport.playing = playing;
        block.numSamples = 256;
        for (int i = 0; i < 20; ++i)
        {
            block.clear();
            ASSERT_EQ(plugin->process(block, transport), kResultOk);
        }
        ASSERT_TRUE(Tandrel::Test::waitUntilAsleep(writers[0]));
        ASSERT_TRUE(Tandrel::Test::waitUntilAsleep(networks[0]));
        const long writerBefore = Tandrel::Test::sleepsOf(writers[0]);
        const long networkBefore = Tandrel::Test::sleepsOf(networks[0]);
        // Two seconds of 256-sample blocks at 48 kHz, at the host's pace.
        auto next = std::chrono::steady_clock::now();
        for (int i = 0; i < 375; ++i)
        {
            block.clear();
            ASSERT_EQ(plugin->process(block, transport), kResultOk);
            next += std::chrono::microseconds(5333);
            std::this_thread::sleep_until(next);
        }
        EXPECT_EQ(Tandrel::Test::sleepsOf(writers[0]) - writerBefore, 0) << "writer wake-ups";
        EXPECT_EQ(Tandrel::Test::sleepsOf(networks[0]) - networkBefore, 0) << "network thread wake-ups";
    }
}

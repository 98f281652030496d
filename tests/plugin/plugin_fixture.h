#pragma once
// Loads the built plug-in bundle through its exported entry points and talks to it as a host
// and as the companion application (on the plug-in's fixed port, 127.0.0.1:12345).

#include "testhost/companionclient.h"
#include "testhost/testhost.h"

#include "pluginterfaces/vst/ivstevents.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace PluginTest
{

using namespace std::chrono_literals;
using Tandrel::TestHost::Direction;
using Tandrel::TestHost::Message;

constexpr uint16_t kPort = 12345;

// True when 127.0.0.1:port can be bound right now (nobody else serves it).
inline bool portIsFree(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// Opens the built bundle as a host does; closing the last bundle unloads the module, so the
// leak checker sees whatever the plug-in failed to free by then.
inline std::shared_ptr<Tandrel::TestHost::Bundle> openBundle(std::string* error)
{
    return Tandrel::TestHost::Bundle::open(TANDREL_BUNDLE_PATH, error);
}

class PluginFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(portIsFree(kPort))
            << "127.0.0.1:" << kPort << " is taken by another program; the plug-in tests need this port";
        std::string error;
        bundle = openBundle(&error);
        ASSERT_TRUE(bundle) << error;
        plugin = Tandrel::TestHost::Plugin::create(bundle, &error);
        ASSERT_TRUE(plugin) << error;
    }

    void TearDown() override
    {
        companion.reset();
        if (plugin)
            plugin->shutdown();
        plugin.reset();
        if (bundle)
            bundle->close();
    }

    // Starts the plug-in (48 kHz, blocks up to maxBlock samples) and waits until its server listens.
    void startPlugin(Steinberg::int32 maxBlock = 512)
    {
        ASSERT_EQ(plugin->start(48000.0, maxBlock), Steinberg::kResultOk);
        ASSERT_TRUE(waitStatus(2)) << "no Waiting report";
    }

    // Connects a companion and waits for the controller to hear of it (in the messages from
    // index `from` on).
    void connectCompanion(size_t from = 0)
    {
        companion = std::make_unique<Tandrel::TestHost::CompanionClient>();
        ASSERT_TRUE(companion->connect(kPort, 3s));
        ASSERT_TRUE(waitStatus(3, from)) << "no Connected report";
    }

    // Waits for "ServerStatusChanged" with the given status among the messages from `from` on.
    bool waitStatus(int status, size_t from = 0, std::chrono::milliseconds timeout = 3s)
    {
        return plugin->messages()
            .waitFor(
                [status](const Tandrel::TestHost::RecordedMessage& m)
                {
                    return m.direction == Direction::ComponentToController &&
                           m.message.id == "ServerStatusChanged" && m.message.getInt("Status") == status;
                },
                timeout, from)
            .has_value();
    }

    std::optional<Tandrel::TestHost::RecordedMessage> waitMessage(const std::string& id, size_t from = 0,
                                                                  std::chrono::milliseconds timeout = 3s)
    {
        return plugin->messages().waitFor(Direction::ComponentToController, id, timeout, from);
    }

    std::shared_ptr<Tandrel::TestHost::Bundle> bundle;
    std::unique_ptr<Tandrel::TestHost::Plugin> plugin;
    std::unique_ptr<Tandrel::TestHost::CompanionClient> companion;
};

// Frame bodies the companion sends: a timed (time >= 0) or immediate event, and the loop length.
inline std::vector<uint8_t> eventBody(double time, uint8_t status, uint8_t a, uint8_t b)
{
    std::vector<uint8_t> body(12);
    body[0] = 1;
    std::memcpy(&body[1], &time, 8);
    body[9] = status;
    body[10] = a;
    body[11] = b;
    return body;
}

inline std::vector<uint8_t> loopLengthBody(double length)
{
    std::vector<uint8_t> body(9);
    body[0] = 13;
    std::memcpy(&body[1], &length, 8);
    return body;
}

// The 34-byte transport block that play state (at body offset 2), transport reply, snapshot
// and position jump frames (at offset 1) carry.
struct TransportBlock
{
    double tempo = 0.0;
    int numerator = 0;
    int denominator = 0;
    double projectTimeMusic = 0.0;
    double barPositionMusic = 0.0;
    int64_t nanoseconds = 0;
};

inline TransportBlock transportBlock(const std::vector<uint8_t>& body, size_t at)
{
    TransportBlock t;
    if (body.size() < at + 34)
    {
        ADD_FAILURE() << "a body of " << body.size() << " bytes has no transport block at " << at;
        return t;
    }
    std::memcpy(&t.tempo, &body[at], 8);
    t.numerator = body[at + 8];
    t.denominator = body[at + 9];
    std::memcpy(&t.projectTimeMusic, &body[at + 10], 8);
    std::memcpy(&t.barPositionMusic, &body[at + 18], 8);
    std::memcpy(&t.nanoseconds, &body[at + 26], 8);
    return t;
}

// The bodies of one type among received frames.
inline std::vector<std::vector<uint8_t>> ofType(const std::vector<std::vector<uint8_t>>& frames, uint8_t type)
{
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : frames)
        if (!f.empty() && f[0] == type)
            out.push_back(f);
    return out;
}

// A compact, comparable form of an output event.
struct Out
{
    Steinberg::uint16 type;
    Steinberg::int32 offset;
    Steinberg::int16 pitch; // or the controller number
    Steinberg::int32 bus;
    bool operator==(const Out&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Out& o)
{
    return os << "{type " << o.type << ", offset " << o.offset << ", pitch " << o.pitch << ", bus " << o.bus
              << "}";
}

inline std::vector<Out> outputs(const Tandrel::TestHost::Block& block)
{
    using Steinberg::Vst::Event;
    std::vector<Out> list;
    for (const auto& e : block.outputEvents.events())
    {
        Steinberg::int16 pitch = e.type == Event::kNoteOnEvent ? e.noteOn.pitch
                                 : e.type == Event::kNoteOffEvent
                                     ? e.noteOff.pitch
                                     : static_cast<Steinberg::int16>(e.midiCCOut.controlNumber);
        list.push_back({e.type, e.sampleOffset, pitch, e.busIndex});
    }
    return list;
}

constexpr Steinberg::uint16 ON = Steinberg::Vst::Event::kNoteOnEvent;
constexpr Steinberg::uint16 OFF = Steinberg::Vst::Event::kNoteOffEvent;
constexpr Steinberg::uint16 CC = Steinberg::Vst::Event::kLegacyMIDICCOutEvent;

// A started plug-in with a connected companion; blocks are scripted with a Transport.
class CompanionFixture : public PluginFixture
{
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        if (HasFatalFailure())
            return;
        startPlugin(maxBlock);
        if (HasFatalFailure())
            return;
        connectCompanion();
        if (HasFatalFailure())
            return;
        // The server's Waiting report asked for the notes to stop (the Connected report came
        // after it, so the request is in): serve it with a block whose context carries no
        // transport, which reports nothing and leaves the transport at its initial values.
        Tandrel::TestHost::Block block;
        block.numSamples = 32;
        block.context.state = 0;
        ASSERT_EQ(plugin->process(block), Steinberg::kResultOk);
        ASSERT_TRUE(block.outputEvents.events().empty());
    }

    void send(const std::vector<uint8_t>& body)
    {
        ASSERT_TRUE(companion->send(std::span<const uint8_t>(body)));
    }

    // The network thread handles frames in order: once the snapshot answer to a transport
    // query arrives, everything sent before it has been taken in. Returns the frames that came
    // before the snapshot (process() sends its reports before it returns, so these are all the
    // reports of the blocks run so far); the snapshot itself is kept in `snapshot`.
    std::vector<std::vector<uint8_t>> drain()
    {
        std::vector<std::vector<uint8_t>> frames;
        if (!companion->send({11}))
        {
            ADD_FAILURE() << "transport query not sent";
            return frames;
        }
        for (;;)
        {
            auto frame = companion->receive(std::chrono::seconds(3));
            if (!frame)
            {
                ADD_FAILURE() << "no transport snapshot";
                return frames;
            }
            if (!frame->empty() && (*frame)[0] == 10)
            {
                snapshot = *frame;
                return frames;
            }
            frames.push_back(std::move(*frame));
        }
    }
    void sync() { drain(); }

    // Collects frames until one of `type` arrives.
    std::optional<std::vector<uint8_t>> frameOfType(uint8_t type)
    {
        for (;;)
        {
            auto frame = companion->receive(std::chrono::seconds(3));
            if (!frame)
                return std::nullopt;
            if (!frame->empty() && (*frame)[0] == type)
                return frame;
        }
    }

    // One block at the transport's position (its context without the `withoutState` flags),
    // then the transport moves on. Returns what the plug-in emitted.
    std::vector<Out> run(Tandrel::TestHost::Block& block, Tandrel::TestHost::Transport& transport,
                         Steinberg::uint32 withoutState = 0)
    {
        block.clear();
        block.context = transport.context();
        block.context.state &= ~withoutState;
        EXPECT_EQ(plugin->process(block), Steinberg::kResultOk);
        transport.advance(block.numSamples > 0 ? block.numSamples
                                               : plugin->processSetup().maxSamplesPerBlock);
        return outputs(block);
    }

    // Blocks up to this size; a derived fixture may change it in its constructor.
    Steinberg::int32 maxBlock = 4096;
    std::vector<uint8_t> snapshot;
};

} // namespace PluginTest

// Every state reader of both components against streams that end early, fail in the middle of a
// read or carry random bytes: a rejected stream changes nothing, an accepted one sets exactly what
// its bytes say.

#include "plugin_fixture.h"

#include "pluginterfaces/base/ibstream.h"

#include <algorithm>
#include <array>
#include <random>

using namespace PluginTest;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Bytes = Tandrel::TestHost::Bytes;

namespace
{

// The SDK's interfaces have no virtual destructors by design: objects die through release().
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A stream that delivers the first `limit` bytes of `data` and then fails. A failing read still
// scribbles over the caller's whole buffer and claims nothing was read, the worst a stream may do.
class FailingStream : public IBStream
{
public:
    FailingStream(Bytes bytes, size_t failAt) : data(std::move(bytes)), limit(std::min(failAt, data.size()))
    {
    }

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytes < 0 || !buffer)
            return kInvalidArgument;
        const size_t wanted = static_cast<size_t>(numBytes);
        if (position + wanted > limit)
        {
            std::fill_n(static_cast<uint8*>(buffer), wanted, uint8{0xA5});
            position = limit;
            if (numBytesRead)
                *numBytesRead = 0;
            return kResultFalse;
        }
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), wanted,
                    static_cast<uint8*>(buffer));
        position += wanted;
        if (numBytesRead)
            *numBytesRead = numBytes;
        return kResultOk;
    }
    tresult PLUGIN_API write(void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek(int64, int32, int64*) override { return kResultFalse; }
    tresult PLUGIN_API tell(int64* pos) override
    {
        if (pos)
            *pos = static_cast<int64>(position);
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    Bytes data;
    size_t limit;
    size_t position = 0;
};
#pragma GCC diagnostic pop

// The controller state a stream of at least 257 bytes yields, written the way getState writes
// it: marker 0, then the 128 code units little-endian (swapped from big-endian when the marker
// is not 0).
Bytes controllerStateOf(const Bytes& stream)
{
    Bytes out(257, 0);
    for (size_t unit = 0; unit < 128; ++unit)
    {
        const uint8 first = stream[1 + 2 * unit];
        const uint8 second = stream[2 + 2 * unit];
        const bool bigEndian = stream[0] != 0;
        out[1 + 2 * unit] = bigEndian ? second : first;
        out[2 + 2 * unit] = bigEndian ? first : second;
    }
    return out;
}

Bytes randomBytes(std::mt19937& rng, size_t size)
{
    Bytes out(size);
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : out)
        b = static_cast<uint8>(byte(rng));
    return out;
}

class StateStreams : public PluginFixture
{
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_EQ(plugin->initialize(), kResultOk);
        ASSERT_EQ(plugin->connect(), kResultOk);
        // Known, non-zero contents in every piece of state.
        stored = Bytes(257, 0);
        for (size_t i = 1; i < stored.size(); i += 2)
            stored[i] = 'A';
        ASSERT_EQ(plugin->setControllerState(stored), kResultOk);
        ASSERT_EQ(plugin->setState(Bytes{1, 0, 0, 0}), kResultOk);
        ASSERT_EQ(plugin->setControllerComponentState(Bytes{1, 0, 0, 0}), kResultOk);
    }

    // The state of all three readers as the host would save it.
    struct Snapshot
    {
        Bytes component;
        Bytes controller;
        double bypass = 0;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot()
    {
        Snapshot s;
        EXPECT_EQ(plugin->getState(s.component), kResultOk);
        EXPECT_EQ(plugin->getControllerState(s.controller), kResultOk);
        s.bypass = plugin->controller()->getParamNormalized(2);
        return s;
    }

    Bytes stored;
};

} // namespace

// Streams cut short at every length, and streams whose read fails part-way after scribbling
// over the buffer: each is rejected (or, for the component's flag, ignored) and changes nothing.
TEST_F(StateStreams, TruncatedAndFailingStreamsChangeNothing)
{
    Bytes controllerStream(257, 0);
    for (size_t i = 1; i < controllerStream.size(); ++i)
        controllerStream[i] = 'B';
    const Bytes componentStream{0, 0, 0, 0};
    const Snapshot before = snapshot();

    for (size_t length = 0; length < controllerStream.size(); ++length)
    {
        SCOPED_TRACE("controller state cut to " + std::to_string(length) + " bytes");
        const Bytes cut(controllerStream.begin(),
                        controllerStream.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(plugin->setControllerState(cut), kResultFalse);
        FailingStream failing(controllerStream, length);
        EXPECT_EQ(plugin->controller()->setState(&failing), kResultFalse);
        EXPECT_TRUE(snapshot() == before);
    }
    for (size_t length = 0; length < componentStream.size(); ++length)
    {
        SCOPED_TRACE("component state cut to " + std::to_string(length) + " bytes");
        const Bytes cut(componentStream.begin(),
                        componentStream.begin() + static_cast<std::ptrdiff_t>(length));
        // The processor accepts any stream; one too short for the flag leaves the flag.
        EXPECT_EQ(plugin->setState(cut), kResultOk);
        FailingStream failing(componentStream, length);
        EXPECT_EQ(plugin->component()->setState(&failing), kResultOk);
        EXPECT_EQ(plugin->setControllerComponentState(cut), kResultFalse);
        FailingStream failingForController(componentStream, length);
        EXPECT_EQ(plugin->controller()->setComponentState(&failingForController), kResultFalse);
        EXPECT_TRUE(snapshot() == before);
    }
    EXPECT_EQ(plugin->controller()->setState(nullptr), kResultFalse);
    EXPECT_EQ(plugin->controller()->setComponentState(nullptr), kResultFalse);
    EXPECT_EQ(plugin->component()->setState(nullptr), kResultOk);
    EXPECT_TRUE(snapshot() == before);
}

// Random streams of random length: each either is rejected and changes nothing, or is accepted
// and sets exactly the state its bytes describe.
TEST_F(StateStreams, RandomStreamsChangeNothingUnlessAccepted)
{
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<size_t> shortLength(0, 300);
    int accepted = 0, rejected = 0;
    for (int round = 0; round < 3000; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        const Snapshot before = snapshot();
        const Bytes stream = randomBytes(rng, shortLength(rng));
        Snapshot expected = before;
        tresult result = kResultFalse;
        switch (round % 3)
        {
        case 0:
            result = plugin->setControllerState(stream);
            if (stream.size() >= 257)
                expected.controller = controllerStateOf(stream);
            break;
        case 1:
            result = plugin->setState(stream);
            if (stream.size() >= 4)
            {
                const bool flag = stream[0] || stream[1] || stream[2] || stream[3];
                expected.component = Bytes{flag ? uint8{1} : uint8{0}, 0, 0, 0};
            }
            break;
        default:
            result = plugin->setControllerComponentState(stream);
            if (stream.size() >= 4)
                expected.bypass = (stream[0] || stream[1] || stream[2] || stream[3]) ? 1.0 : 0.0;
            break;
        }
        const bool acceptedExpected = round % 3 == 1 || stream.size() >= (round % 3 == 0 ? 257u : 4u);
        EXPECT_EQ(result, acceptedExpected ? kResultOk : kResultFalse);
        (result == kResultOk ? accepted : rejected) += 1;
        const Snapshot after = snapshot();
        EXPECT_TRUE(after == expected);
        if (HasFailure())
            break;
    }
    // Both outcomes occurred often enough to mean something.
    EXPECT_GT(accepted, 500);
    EXPECT_GT(rejected, 500);
}

// The edges of a session as the companion meets them through the built plug-in: a host that
// stops and unloads at once still tells the companion it stopped, and a host that plays from
// the very first block after activation hears that block's notes in it.

#include "plugin_fixture.h"

#include <chrono>

using namespace PluginTest;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Tandrel::TestHost::Block;
using Tandrel::TestHost::Transport;

class Edges : public PluginFixture
{
protected:
    // Reads until the plug-in closes the connection; every frame on the way.
    std::vector<std::vector<uint8_t>> readUntilClosed()
    {
        std::vector<std::vector<uint8_t>> frames;
        while (auto frame = companion->receive(std::chrono::seconds(3)))
            frames.push_back(std::move(*frame));
        EXPECT_TRUE(companion->peerClosed()) << "the connection stayed open";
        return frames;
    }
};

// Stop, then deactivate and terminate at once (or terminate without deactivating): the stop
// report queued by the last block reaches the reading companion before the connection closes.
TEST_F(Edges, StopThenUnloadAtOnceStillReportsTheStop)
{
    for (const bool deactivateFirst : {true, false})
    {
        SCOPED_TRACE(deactivateFirst ? "deactivate, then terminate" : "terminate only");
        startPlugin();
        connectCompanion();
        Transport transport;
        transport.playing = true;
        Block block;
        block.numSamples = 256;
        for (int i = 0; i < 8; ++i)
        {
            block.clear();
            ASSERT_EQ(plugin->process(block, transport), kResultOk);
        }
        transport.playing = false;
        block.clear();
        ASSERT_EQ(plugin->process(block, transport), kResultOk);
        if (deactivateFirst)
        {
            plugin->setProcessing(false);
            plugin->setActive(false);
        }
        plugin->terminate();

        int starts = 0, stops = 0;
        for (const auto& frame : readUntilClosed())
            if (frame.size() > 1 && frame[0] == 3)
                ++(frame[1] != 0 ? starts : stops);
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(stops, 1) << "the stop report was lost";

        plugin.reset();
        companion.reset();
        std::string error;
        plugin = Tandrel::TestHost::Plugin::create(bundle, &error);
        ASSERT_TRUE(plugin) << error;
    }
}

// The server's start asks for every note to stop (nothing may hang from an earlier session);
// a host that plays from its first block still gets that block's notes at their samples.
TEST_F(Edges, PlayingFromTheFirstBlockPlaysItsNotes)
{
    startPlugin();
    connectCompanion();
    // A one-beat loop: a note at 1/64 beat (375 samples at 120 BPM and 48 kHz) and its end at
    // 1/8 beat (3000 samples, in the sixth block of 512).
    ASSERT_TRUE(companion->send(loopLengthBody(1.0)));
    ASSERT_TRUE(companion->send(eventBody(0.015625, 0x90, 60, 100)));
    ASSERT_TRUE(companion->send(eventBody(0.125, 0x80, 60, 0)));
    // The network thread takes frames in order: once the title is through, so are the notes.
    const size_t from = plugin->messages().size();
    const std::vector<uint8_t> title{2, 'g', 'o'};
    ASSERT_TRUE(companion->send(title));
    ASSERT_TRUE(waitMessage("TextMessage", from));

    Transport transport;
    transport.playing = true;
    Block block;
    block.numSamples = 512;
    std::vector<std::pair<int, Out>> emitted; // block index and event
    for (int b = 0; b < 8; ++b)
    {
        block.clear();
        ASSERT_EQ(plugin->process(block, transport), kResultOk);
        for (const Out& o : outputs(block))
            emitted.push_back({b, o});
    }
    const std::vector<std::pair<int, Out>> expected{{0, {ON, 375, 60, 0}}, {5, {OFF, 3000 - 5 * 512, 60, 0}}};
    EXPECT_EQ(emitted, expected);
}

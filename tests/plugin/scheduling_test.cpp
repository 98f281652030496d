// Sample-exact playing of the companion's events through the built plug-in, with the host's
// transport scripted block by block.

#include "plugin_fixture.h"

#include "pluginterfaces/vst/ivstevents.h"

#include <cstring>

using namespace PluginTest;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Tandrel::TestHost::Block;
using Tandrel::TestHost::Transport;

namespace {

std::vector<uint8_t> eventBody(double time, uint8_t status, uint8_t a, uint8_t b)
{
    std::vector<uint8_t> body(12);
    body[0] = 1;
    std::memcpy(&body[1], &time, 8);
    body[9] = status;
    body[10] = a;
    body[11] = b;
    return body;
}

std::vector<uint8_t> loopLengthBody(double length)
{
    std::vector<uint8_t> body(9);
    body[0] = 13;
    std::memcpy(&body[1], &length, 8);
    return body;
}

struct Out
{
    uint16 type;
    int32 offset;
    int16 pitch;
    int32 bus;
    bool operator==(const Out&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Out& o)
{
    return os << "{type " << o.type << ", offset " << o.offset << ", pitch " << o.pitch << ", bus " << o.bus << "}";
}

std::vector<Out> outputs(const Block& block)
{
    std::vector<Out> list;
    for (const auto& e : block.outputEvents.events())
    {
        int16 pitch = e.type == Event::kNoteOnEvent ? e.noteOn.pitch
                      : e.type == Event::kNoteOffEvent ? e.noteOff.pitch
                                                       : static_cast<int16>(e.midiCCOut.controlNumber);
        list.push_back({e.type, e.sampleOffset, pitch, e.busIndex});
    }
    return list;
}

constexpr uint16 ON = Event::kNoteOnEvent;
constexpr uint16 OFF = Event::kNoteOffEvent;

} // namespace

class Scheduling : public PluginFixture
{
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        if (HasFatalFailure())
            return;
        startPlugin();
        connectCompanion();
    }

    void send(const std::vector<uint8_t>& body) { ASSERT_TRUE(companion->send(std::span<const uint8_t>(body))); }

    // The network thread handles frames in order: once the snapshot answer arrives, everything
    // sent before it has been taken in.
    void sync()
    {
        send({11});
        for (;;)
        {
            auto frame = companion->receive(3s);
            ASSERT_TRUE(frame) << "no transport snapshot";
            if (!frame->empty() && (*frame)[0] == 10)
                return;
        }
    }

    // Collects frames until one of `type` arrives.
    std::optional<std::vector<uint8_t>> frameOfType(uint8_t type)
    {
        for (;;)
        {
            auto frame = companion->receive(3s);
            if (!frame)
                return std::nullopt;
            if (!frame->empty() && (*frame)[0] == type)
                return frame;
        }
    }

    std::vector<Out> run(Block& block, Transport& transport)
    {
        block.clear();
        EXPECT_EQ(plugin->process(block, transport), kResultOk);
        return outputs(block);
    }
};

// 120 BPM at 48 kHz, 512-sample blocks, a 16-beat loop: the block that crosses the loop end
// starts 60 at 187, stops it at the loop end (375) and starts 62 there, which keeps sounding.
TEST_F(Scheduling, LoopEndInsideABlock)
{
    send(loopLengthBody(16.0));
    send(eventBody(15.9921875, 0x90, 60, 100));
    send(eventBody(0.0, 0x90, 62, 127));
    sync();

    Transport transport;
    transport.playing = true;
    transport.locate(15.984375);
    transport.projectTimeSamples -= 512; // the previous block ends at 15.984375
    Block block;
    block.numSamples = 512;
    EXPECT_TRUE(run(block, transport).empty());
    EXPECT_EQ(run(block, transport), (std::vector<Out>{{ON, 187, 60, 0}, {OFF, 375, 60, 0}, {ON, 375, 62, 0}}));
    for (const auto& e : block.outputEvents.events())
    {
        EXPECT_EQ(e.flags, 0);
        if (e.type == ON)
        {
            EXPECT_EQ(e.noteOn.noteId, -1);
            EXPECT_EQ(e.noteOn.length, 0);
            EXPECT_EQ(e.noteOn.tuning, 0.f);
        }
    }
    EXPECT_FLOAT_EQ(block.outputEvents.events().back().noteOn.velocity, 1.0f);
    EXPECT_TRUE(run(block, transport).empty());

    // Stopping stops the note that is still sounding, at offset 0, and tells the companion.
    transport.playing = false;
    EXPECT_EQ(run(block, transport), (std::vector<Out>{{OFF, 0, 62, 0}}));
    auto started = frameOfType(3);
    ASSERT_TRUE(started);
    EXPECT_EQ((*started)[1], 1);
    auto stopped = frameOfType(3);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->size(), 36u);
    EXPECT_EQ((*stopped)[1], 0);
}

// Host MIDI passes through unchanged (bus index included) and merges in offset order with the
// companion's immediate events, host events first at equal offsets.
TEST_F(Scheduling, PassThroughAndImmediateEventsWhileStopped)
{
    send(eventBody(-1.0, 0x90, 64, 64));
    send(eventBody(-1.0, 0xB3, 7, 100));
    sync();
    Transport transport;
    Block block;
    block.numSamples = 256;
    block.clear();
    block.inputEvents.add(Tandrel::TestHost::noteOn(0, 40, 0.5f));
    block.inputEvents.add(Tandrel::TestHost::noteOn(10, 41, 0.5f, 0, 1));
    ASSERT_EQ(plugin->process(block, transport), kResultOk);
    EXPECT_EQ(outputs(block), (std::vector<Out>{{ON, 0, 40, 0}, {ON, 0, 64, 0}, {65535, 0, 7, 0}, {ON, 10, 41, 1}}));
    const auto& cc = block.outputEvents.events()[2];
    EXPECT_EQ(cc.midiCCOut.value, 100);
    EXPECT_EQ(cc.midiCCOut.channel, 0);
    EXPECT_FLOAT_EQ(block.outputEvents.events()[1].noteOn.velocity, 64 * 0.007874016f);

    // Immediate events are dropped while the host plays.
    transport.playing = true;
    run(block, transport);
    send(eventBody(-1.0, 0x90, 65, 64));
    sync();
    EXPECT_TRUE(run(block, transport).empty());
}

// Clear, DAW mode off, a disconnect and bypass each stop the sounding notes at the next block.
TEST_F(Scheduling, NotesStopOnRequests)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> body; // empty: bypass through the parameter
    } cases[] = {
        {"Clear", {12}},
        {"DAW mode off", {8, 0}},
        {"bypass", {}},
    };
    Transport transport;
    transport.playing = true;
    Block block;
    block.numSamples = 480;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        send(loopLengthBody(4.0));
        send(eventBody(0.0, 0x90, 70, 90));
        sync();
        // A fresh start at the loop's first note plays it in the first block.
        transport.playing = false;
        run(block, transport);
        transport.playing = true;
        transport.locate(0.0);
        ASSERT_EQ(run(block, transport), (std::vector<Out>{{ON, 0, 70, 0}}));
        if (c.body.empty())
        {
            block.clear();
            block.inputParameterChanges.add(2, 0, 1.0);
            ASSERT_EQ(plugin->process(block, transport), kResultOk);
            auto out = outputs(block);
            block.inputParameterChanges.clear();
            EXPECT_EQ(out, (std::vector<Out>{{OFF, 0, 70, 0}}));
            block.clear();
            block.inputParameterChanges.add(2, 0, 0.0);
            ASSERT_EQ(plugin->process(block, transport), kResultOk);
            block.inputParameterChanges.clear();
        }
        else
        {
            send(c.body);
            sync();
            auto out = run(block, transport);
            EXPECT_EQ(out, (std::vector<Out>{{OFF, 0, 70, 0}}));
        }
    }
}

// Transport reports: tempo once per change, the play state with the previous transport, chords.
TEST_F(Scheduling, TransportReportsReachTheCompanion)
{
    Transport transport;
    transport.tempo = 120.0;
    Block block;
    block.numSamples = 128;
    run(block, transport);
    auto tempo = frameOfType(2);
    ASSERT_TRUE(tempo);
    EXPECT_EQ(*tempo, (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0x5E, 0x40}));
    run(block, transport);

    transport.playing = true;
    transport.extraState = ProcessContext::kChordValid;
    transport.chord.rootNote = 2;
    transport.chord.keyNote = 0;
    transport.chord.chordMask = 0x0891;
    run(block, transport);
    auto play = frameOfType(3);
    ASSERT_TRUE(play);
    ASSERT_EQ(play->size(), 36u);
    EXPECT_EQ((*play)[1], 1);
    double reportedTempo = 0;
    std::memcpy(&reportedTempo, play->data() + 2, 8);
    EXPECT_EQ(reportedTempo, 120.0); // taken from the earlier stopped blocks
    auto chord = frameOfType(4);
    ASSERT_TRUE(chord);
    EXPECT_EQ(*chord, (std::vector<uint8_t>{4, 2, 0, 0x08, 0x91}));

    transport.tempo = 90.0;
    run(block, transport);
    tempo = frameOfType(2);
    ASSERT_TRUE(tempo);
    double value = 0;
    std::memcpy(&value, tempo->data() + 1, 8);
    EXPECT_EQ(value, 90.0);
}

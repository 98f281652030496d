// The companion's timed and immediate events through the built plug-in: where a block's window
// starts and ends, the default loop, note offs against the notes that sound, immediate events
// beside the host's own MIDI, and the stop of every note when the companion goes away.
// At 120 BPM and 48 kHz a quarter note lasts 24000 samples; 750 samples are 1/32 quarter note.

#include "plugin_fixture.h"

#include <algorithm>

using namespace PluginTest;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Tandrel::TestHost::Block;
using Tandrel::TestHost::Transport;

namespace
{

// An emitted event at its project sample (the block's projectTimeSamples plus its offset).
struct Timed
{
    uint16 type;
    int64 sample;
    int16 pitch;
    bool operator==(const Timed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Timed& t)
{
    return os << "{type " << t.type << " at " << t.sample << ", pitch " << t.pitch << "}";
}

} // namespace

class Playback : public CompanionFixture
{
protected:
    // Plays `count` blocks of `size` samples; everything emitted, at project samples.
    std::vector<Timed> play(Transport& transport, int32 size, int count)
    {
        std::vector<Timed> all;
        Block block;
        block.numSamples = size;
        for (int i = 0; i < count; ++i)
        {
            const int64 start = transport.projectTimeSamples;
            for (const Out& o : run(block, transport))
            {
                EXPECT_EQ(o.bus, 0);
                all.push_back({o.type, start + o.offset, o.pitch});
            }
        }
        return all;
    }
};

// The window of a block runs from the end of the previous one up to its own end: an event
// exactly at the start is taken, one exactly at the end goes to the next block.
TEST_F(Playback, WindowTakesItsStartButNotItsEnd)
{
    struct Case
    {
        double time;
        int16 pitch;
        int block;
        int32 offset;
    } cases[] = {
        {0.96875, 59, 0, 0},    // the start block's own start
        {1.0, 60, 1, 0},        // block 0's end is block 1's start
        {1.015625, 61, 1, 375}, // mid-block
        {1.03125, 62, 2, 0},    // block 1's end
        // Events play at their nearest sample (a sample lasts 1/24000 quarter note): more than
        // half a sample before block 2's end is its last sample, less is block 3's first.
        {1.0625 - 0.6 / 24000, 63, 2, 749},
        {1.0625 - 1e-9, 64, 3, 0},
    };
    send(loopLengthBody(16.0));
    for (const auto& c : cases)
        send(eventBody(c.time, 0x90, static_cast<uint8_t>(c.pitch), 100));
    sync();

    std::vector<std::vector<Out>> expected(4);
    for (const auto& c : cases)
        expected[static_cast<size_t>(c.block)].push_back({ON, c.offset, c.pitch, 0});

    Transport transport;
    transport.playing = true;
    transport.locate(0.96875);
    Block block;
    block.numSamples = 750;
    for (size_t b = 0; b < expected.size(); ++b)
        EXPECT_EQ(run(block, transport), expected[b]) << "block " << b;
}

// Without a loop length from the companion positions are never wrapped: each stored event
// plays once, at its absolute project position.
TEST_F(Playback, DefaultLoopLengthPlaysEachEventOnce)
{
    send(eventBody(0.0, 0x90, 62, 100));
    send(eventBody(2.015625, 0x90, 60, 100));
    send(eventBody(20.0, 0x90, 61, 100));
    sync();
    Transport transport;
    transport.playing = true;
    // 320 blocks of 3000 samples (1/8 quarter note): 40 quarter notes.
    EXPECT_EQ(play(transport, 3000, 320),
              (std::vector<Timed>{{ON, 0, 62}, {ON, 48375, 60}, {ON, 480000, 61}}));
}

// Note offs against the sounding notes: a pitch started twice needs two stops (one scheduled,
// one from the stop of playback); a note off for a pitch that is not sounding still goes out.
TEST_F(Playback, NoteOffsFollowTheSoundingNotes)
{
    send(eventBody(0.25, 0x90, 60, 100));
    send(eventBody(0.5, 0x90, 60, 90));
    send(eventBody(0.75, 0x80, 60, 0));
    send(eventBody(0.875, 0x80, 61, 0));
    sync();
    Transport transport;
    transport.playing = true;
    transport.locate(0.015625); // offsets fall mid-block
    EXPECT_EQ(play(transport, 750, 32),
              (std::vector<Timed>{{ON, 6000, 60}, {ON, 12000, 60}, {OFF, 18000, 60}, {OFF, 21000, 61}}));

    // The stop ends the second 60, once; 61 was never sounding.
    transport.playing = false;
    Block block;
    block.numSamples = 750;
    EXPECT_EQ(run(block, transport), (std::vector<Out>{{OFF, 0, 60, 0}}));
    EXPECT_TRUE(run(block, transport).empty());
}

// Immediate (negative-time) events: while stopped they go out once, in the next block at
// offset 0, after that block's own events at 0 and in arrival order; while playing they are
// dropped. They are not the scheduler's notes, so no stop ends them.
TEST_F(Playback, ImmediateEventsWhileStoppedAndPlaying)
{
    send(eventBody(-1.0, 0x90, 64, 64));
    send(eventBody(-0.5, 0xB0, 7, 100));
    send(eventBody(-1.0, 0x92, 65, 64)); // the channel is not carried
    sync();
    Transport transport;
    Block block;
    block.numSamples = 256;
    block.clear();
    block.inputEvents.add(Tandrel::TestHost::noteOn(0, 40, 0.5f));
    block.inputEvents.add(Tandrel::TestHost::noteOn(0, 41, 0.5f, 0, 1));
    block.inputEvents.add(Tandrel::TestHost::noteOff(5, 40));
    block.context = transport.context();
    ASSERT_EQ(plugin->process(block), kResultOk);
    EXPECT_EQ(
        outputs(block),
        (std::vector<Out>{
            {ON, 0, 40, 0}, {ON, 0, 41, 1}, {ON, 0, 64, 0}, {CC, 0, 7, 0}, {ON, 0, 65, 0}, {OFF, 5, 40, 0}}));
    EXPECT_TRUE(run(block, transport).empty()) << "played twice";

    // Taken in while stopped: it goes out even though the next block starts playing.
    send(eventBody(-1.0, 0x90, 66, 64));
    sync();
    transport.playing = true;
    EXPECT_EQ(run(block, transport), (std::vector<Out>{{ON, 0, 66, 0}}));

    // Taken in while playing: dropped, also after the stop.
    send(eventBody(-1.0, 0x90, 67, 64));
    sync();
    EXPECT_TRUE(run(block, transport).empty());
    transport.playing = false;
    EXPECT_TRUE(run(block, transport).empty()) << "the stop must not end immediate notes";
    EXPECT_TRUE(run(block, transport).empty());

    // Stopped again: accepted again.
    send(eventBody(-1.0, 0x80, 64, 0));
    sync();
    EXPECT_EQ(run(block, transport), (std::vector<Out>{{OFF, 0, 64, 0}}));
}

// When the companion goes away the sounding notes stop in the next block and its stored
// events are gone: the loop plays nothing more.
TEST_F(Playback, CompanionDisconnectStopsTheNotes)
{
    send(loopLengthBody(1.0));
    send(eventBody(0.0, 0x90, 70, 90));
    send(eventBody(0.5, 0xB0, 1, 10));
    sync();
    Transport transport;
    transport.playing = true;
    Block block;
    block.numSamples = 750;
    ASSERT_EQ(run(block, transport), (std::vector<Out>{{ON, 0, 70, 0}}));

    const size_t mark = plugin->messages().size();
    companion->close();
    ASSERT_TRUE(waitStatus(4, mark)) << "no Disconnected report";
    // The server reports the next connection only after it has handled the end of this one.
    connectCompanion(mark);

    EXPECT_EQ(run(block, transport), (std::vector<Out>{{OFF, 0, 70, 0}}));
    EXPECT_TRUE(play(transport, 750, 64).empty());
}

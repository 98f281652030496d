// The host's transport as the companion hears of it through the built plug-in: play state,
// tempo, position jumps, chords and the transport request, frame by frame. The frames of a
// block are read with drain(), which also yields the transport snapshot taken after it.

#include "plugin_fixture.h"

#include <chrono>
#include <cstring>
#include <optional>

using namespace PluginTest;
using namespace Steinberg;
using namespace Steinberg::Vst;
using Tandrel::TestHost::Block;
using Tandrel::TestHost::Transport;

namespace
{

using Frames = std::vector<std::vector<uint8_t>>;

constexpr uint32 kTransportFlags = ProcessContext::kTempoValid | ProcessContext::kTimeSigValid |
                                   ProcessContext::kProjectTimeMusicValid | ProcessContext::kBarPositionValid;

int64_t nowNanoseconds()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// The transport block of a frame body (after the type byte, and after the play flag of a play
// state frame), as bytes.
std::vector<uint8_t> blockBytes(const std::vector<uint8_t>& body)
{
    const size_t at = !body.empty() && body[0] == 3 ? 2 : 1;
    if (body.size() < at + 34)
        return {};
    return {body.begin() + static_cast<std::ptrdiff_t>(at),
            body.begin() + static_cast<std::ptrdiff_t>(at + 34)};
}

} // namespace

class TransportReports : public CompanionFixture
{
};

// A play state report carries the transport of an earlier block, never that of the block that
// changes the state: at the very first start the initial values, at the stop the last block's.
TEST_F(TransportReports, PlayStateCarriesThePreviousTransport)
{
    Transport transport;
    transport.tempo = 100.0;
    transport.timeSigNumerator = 3;
    transport.playing = true;
    transport.locate(3.0);
    Block block;
    block.numSamples = 256;
    run(block, transport);
    // Tempo, play state, and a jump: the host started at 3.0 while it stood at sample 0.
    Frames frames = drain();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0x59, 0x40})); // tempo 100
    EXPECT_EQ(frames[2][0], 12);
    // 36 body bytes (40 on the wire with the length): playing, then tempo 0.0, 4/4, song and
    // bar position 0.0, timestamp 0.
    std::vector<uint8_t> initial(36, 0);
    initial[0] = 3;
    initial[1] = 1;
    initial[10] = 4;
    initial[11] = 4;
    EXPECT_EQ(frames[1], initial);

    // Steady playback reports nothing.
    run(block, transport);
    EXPECT_TRUE(drain().empty());
    const std::vector<uint8_t> last = blockBytes(snapshot);
    const TransportBlock lastValues = transportBlock(snapshot, 1);
    EXPECT_EQ(lastValues.tempo, 100.0);
    EXPECT_EQ(lastValues.numerator, 3);
    EXPECT_EQ(lastValues.denominator, 4);
    EXPECT_DOUBLE_EQ(lastValues.projectTimeMusic, 3.0 + 256.0 / 48000.0 * 100.0 / 60.0);
    EXPECT_EQ(lastValues.barPositionMusic, 3.0);
    EXPECT_GT(lastValues.nanoseconds, 0);
    EXPECT_LE(lastValues.nanoseconds, nowNanoseconds());

    // The stop block brings a new tempo, time signature and position: the tempo report comes
    // first and the play state still carries the previous block's transport, byte for byte.
    transport.playing = false;
    transport.tempo = 90.0;
    transport.timeSigNumerator = 6;
    transport.timeSigDenominator = 8;
    transport.locate(10.0);
    run(block, transport);
    frames = drain();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0][0], 2);
    ASSERT_EQ(frames[1].size(), 36u);
    EXPECT_EQ(frames[1][0], 3);
    EXPECT_EQ(frames[1][1], 0);
    EXPECT_EQ(blockBytes(frames[1]), last);
    const TransportBlock now = transportBlock(snapshot, 1);
    EXPECT_EQ(now.tempo, 90.0);
    EXPECT_EQ(now.numerator, 6);
    EXPECT_EQ(now.denominator, 8);
}

// One tempo report per change, whether the host plays or not; a block without a valid tempo
// shows no change.
TEST_F(TransportReports, OneTempoReportPerChange)
{
    struct Step
    {
        double tempo;
        bool playing;
        uint32 withoutState;
        std::optional<double> reported;
    } steps[] = {
        {120.0, false, 0, 120.0},
        {120.0, false, 0, std::nullopt},
        {130.0, true, 0, 130.0},
        {130.0, true, 0, std::nullopt},
        {150.0, true, ProcessContext::kTempoValid, std::nullopt},
        {130.0, true, 0, std::nullopt},
        {90.0, false, 0, 90.0},
        {90.0, true, ProcessContext::kTimeSigValid, std::nullopt}, // the tempo alone is valid
        {95.0, true, ProcessContext::kTimeSigValid, 95.0},
    };
    Transport transport;
    Block block;
    block.numSamples = 128;
    int index = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE("step " + std::to_string(index++));
        transport.tempo = s.tempo;
        transport.playing = s.playing;
        run(block, transport, s.withoutState);
        const Frames tempos = ofType(drain(), 2);
        if (!s.reported)
        {
            EXPECT_TRUE(tempos.empty());
            continue;
        }
        ASSERT_EQ(tempos.size(), 1u);
        ASSERT_EQ(tempos[0].size(), 9u);
        double value = 0;
        std::memcpy(&value, tempos[0].data() + 1, 8);
        EXPECT_EQ(value, *s.reported);
    }
}

// Forward and backward jumps: one position jump frame with the new transport; the block after
// the jump stops the notes still sounding and plays its own window, from the new position to
// its end (the events the jump skipped are not caught up); the next block plays on from there.
struct JumpCase
{
    const char* name;
    double start;
    double target;
    std::vector<Out> before[2];
    std::vector<Out> jumpBlock;
    std::vector<Out> nextBlock;
};

void PrintTo(const JumpCase& c, std::ostream* os)
{
    *os << c.name << " jump from " << c.start << " to " << c.target;
}

class Jumps : public CompanionFixture, public ::testing::WithParamInterface<JumpCase>
{
};

TEST_P(Jumps, ReportAndPlayFromTheNewPosition)
{
    const JumpCase& c = GetParam();
    send(loopLengthBody(16.0));
    send(eventBody(2.0, 0x90, 60, 100));
    send(eventBody(3.0, 0x90, 61, 100));
    send(eventBody(3.015625, 0x90, 62, 100));
    send(eventBody(1.046875, 0x90, 63, 100));
    sync();

    Transport transport;
    transport.playing = true;
    transport.locate(c.start);
    Block block;
    block.numSamples = 750;
    EXPECT_EQ(run(block, transport), c.before[0]);
    drain(); // the start may count as a jump from where the host stood before
    EXPECT_EQ(run(block, transport), c.before[1]);
    EXPECT_TRUE(ofType(drain(), 12).empty());

    transport.locate(c.target);
    EXPECT_EQ(run(block, transport), c.jumpBlock);
    const Frames jumps = ofType(drain(), 12);
    ASSERT_EQ(jumps.size(), 1u);
    ASSERT_EQ(jumps[0].size(), 35u);
    EXPECT_EQ(blockBytes(jumps[0]), blockBytes(snapshot)); // the new block's transport
    const TransportBlock values = transportBlock(jumps[0], 1);
    EXPECT_EQ(values.tempo, 120.0);
    EXPECT_EQ(values.projectTimeMusic, c.target);
    EXPECT_EQ(values.barPositionMusic, 4.0 * static_cast<int>(c.target / 4.0));

    EXPECT_EQ(run(block, transport), c.nextBlock);
    EXPECT_TRUE(ofType(drain(), 12).empty());
}

INSTANTIATE_TEST_SUITE_P(Plugin, Jumps,
                         ::testing::Values(JumpCase{"Forward",
                                                    1.0,
                                                    3.0,
                                                    {{}, {{ON, 375, 63, 0}}},
                                                    {{OFF, 0, 63, 0}, {ON, 0, 61, 0}, {ON, 375, 62, 0}},
                                                    {}},
                                           JumpCase{"Backward",
                                                    3.0,
                                                    1.0,
                                                    {{{ON, 0, 61, 0}, {ON, 375, 62, 0}}, {}},
                                                    {{OFF, 0, 61, 0}, {OFF, 0, 62, 0}},
                                                    {{ON, 375, 63, 0}}}),
                         [](const auto& test) { return std::string(test.param.name); });

// A jump is a block that does not start where the previous one ended (its start plus its
// size): in continuous playback neither a shorter nor a longer block is reported.
TEST_F(TransportReports, OnlyRealJumpsAreReported)
{
    struct Step
    {
        int32 size;
        bool jump;
    } steps[] = {{512, false}, {512, false}, {1024, false}, {256, false},
                 {256, false}, {512, false}, {128, false},  {128, true}};
    Transport transport;
    transport.playing = true;
    Block block;
    int index = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (s.jump)
            transport.locate(transport.projectTimeMusic() + 2.0);
        block.numSamples = s.size;
        run(block, transport);
        EXPECT_EQ(ofType(drain(), 12).size(), s.jump ? 1u : 0u);
    }
}

// Chords go out when one of root, key or mask changed against the last one seen, starting from
// all zeros; a block without a valid chord shows no change.
TEST_F(TransportReports, ChordRules)
{
    struct Step
    {
        bool valid;
        uint8 root;
        uint8 key;
        int16 mask;
        std::vector<uint8_t> sent; // empty: nothing
    } steps[] = {
        {true, 0, 0, 0, {}},                         // the first chord, all zeros
        {true, 0, 0, 0x0891, {4, 0, 0, 0x08, 0x91}}, // the mask alone
        {true, 0, 0, 0x0891, {}},                    // unchanged
        {false, 5, 0, 0x0891, {}},                   // not valid
        {true, 5, 0, 0x0891, {4, 5, 0, 0x08, 0x91}}, // the root alone
        {true, 5, 7, 0x0891, {4, 5, 7, 0x08, 0x91}}, // the key alone
        {true, 5, 7, static_cast<int16>(0xFFFF), {4, 5, 7, 0xFF, 0xFF}},
        {true, 0, 0, 0, {4, 0, 0, 0, 0}}, // back to zeros is a change
    };
    Transport transport;
    transport.playing = true;
    Block block;
    block.numSamples = 128;
    int index = 0;
    for (const auto& s : steps)
    {
        SCOPED_TRACE("step " + std::to_string(index++));
        transport.extraState = s.valid ? uint32{ProcessContext::kChordValid} : 0u;
        transport.chord.rootNote = s.root;
        transport.chord.keyNote = s.key;
        transport.chord.chordMask = s.mask;
        run(block, transport);
        const Frames chords = ofType(drain(), 4);
        if (s.sent.empty())
            EXPECT_TRUE(chords.empty());
        else
            EXPECT_EQ(chords, Frames{s.sent});
    }
}

// A transport request waits for the first block that brings a complete transport (a tempo
// alone is not enough); the reply carries that block's values. Once a tempo is known, the next
// block answers whatever it carries.
TEST_F(TransportReports, TransportRequestWaitsForATempo)
{
    send({3});
    sync();
    Transport transport;
    transport.tempo = 90.0;
    transport.timeSigNumerator = 7;
    transport.timeSigDenominator = 8;
    transport.locate(7.0);
    Block block;
    block.numSamples = 64;

    run(block, transport, kTransportFlags);
    EXPECT_TRUE(ofType(drain(), 7).empty());
    run(block, transport, ProcessContext::kTimeSigValid); // tempo, positions
    Frames frames = drain();
    EXPECT_EQ(ofType(frames, 2).size(), 1u);
    EXPECT_TRUE(ofType(frames, 7).empty());

    run(block, transport);
    Frames replies = ofType(drain(), 7);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].size(), 35u);
    EXPECT_EQ(blockBytes(replies[0]), blockBytes(snapshot));
    const TransportBlock values = transportBlock(replies[0], 1);
    EXPECT_EQ(values.tempo, 90.0);
    EXPECT_EQ(values.numerator, 7);
    EXPECT_EQ(values.denominator, 8);
    EXPECT_DOUBLE_EQ(values.projectTimeMusic, 7.0);
    EXPECT_NE(values.nanoseconds, 0);
    run(block, transport);
    EXPECT_TRUE(ofType(drain(), 7).empty()) << "answered twice";

    const std::vector<uint8_t> known = blockBytes(snapshot);
    send({3});
    sync();
    run(block, transport, kTransportFlags);
    replies = ofType(drain(), 7);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(blockBytes(replies[0]), known);
}

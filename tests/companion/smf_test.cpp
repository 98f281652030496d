// The companion's MIDI file reader on small fixtures, and the uploads built from what it reads.

#include "companion/commands.h"
#include "companion/composer.h"
#include "companion/smf.h"

#include "midi_bytes.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace Tandrel::Companion
{
namespace
{

using namespace MidiBytes;

// An event as "position status data1 data2", position in quarter notes.
std::string show(const MidiEvent& e)
{
    // Positions use default formatting, status is in hex without a prefix, and data bytes are
    // decimal. For example, a note on at half a quarter with status 0x90, pitch 62 and velocity 90
    // prints "0.5 90 62 90".
    std::ostringstream out;
    out << e.position << ' ' << std::hex << int(e.status) << std::dec << ' ' << int(e.data1) << ' '
        << int(e.data2);
    return out.str();
}

// Events are listed in the order the file holds them after the reader has merged its tracks.
std::vector<std::string> shown(const MidiFile& file)
{
    std::vector<std::string> list;
    for (const MidiEvent& e : file.events)
        list.push_back(show(e));
    return list;
}

TEST(SmfReader, ReadsTheFixtures)
{
    // bytes is the whole file, events is the expected merged list, and loop is the expected
    // defaultLoopLength in quarter notes.
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::vector<std::string> events;
        double loop;
    };
    // Trace of the first case: at 480 ticks per quarter, delta 240 lands at 0.5. The event {62,
    // 90} reuses status 0x90, and a velocity-0 note on is reported as 0x80. Its last event is at
    // quarter 1, which rounds up to one 4-beat bar. In the 3/4 case, division 2 puts tick 7 at
    // 3.5, and two 3-beat bars give 6.
    const std::vector<Case> cases = {
        {"format 0, running status, velocity-0 note on is a note off",
         header(0, 1, 480) +
             track(at(0, {0x90, 60, 100}) + at(240, {62, 90}) + at(240, {60, 0}) + at(0, {62, 0})),
         {"0 90 60 100", "0.5 90 62 90", "1 80 60 0", "1 80 62 0"},
         4.0},
        {"format 1, tracks merged by tick, note offs first at one tick",
         header(1, 2, 96) + track(at(96, {0x90, 64, 80}) + at(96, {0x80, 64, 0})) +
             track(at(0, {0x91, 36, 70}) + at(192, {0x81, 36, 0}) + at(0, {0x91, 38, 70})),
         {"0 91 36 70", "1 90 64 80", "2 80 64 0", "2 81 36 0", "2 91 38 70"},
         4.0},
        {"control changes kept; program change, pitch bend, aftertouch, sysex and meta skipped",
         header(0, 1, 4) + track(at(0, {0xC0, 5}) + at(0, {0xB0, 7, 100}) + at(1, {0xE0, 0, 64}) +
                                 at(1, {0xD0, 30}) + at(0, {0xA0, 60, 10}) + at(0, {0xF0, 2, 0x7E, 0xF7}) +
                                 at(0, {0xFF, 0x01, 3, 'a', 'b', 'c'}) + at(2, {0xB0, 7, 0})),
         {"0 b0 7 100", "1 b0 7 0"},
         4.0},
        {"running status of a control change",
         header(0, 1, 1) + track(at(0, {0xB3, 1, 2}) + at(1, {1, 3}) + at(1, {1, 4})),
         {"0 b3 1 2", "1 b3 1 3", "2 b3 1 4"},
         4.0},
        {"3/4 time signature: the loop rounds up to whole bars of three beats",
         header(0, 1, 2) +
             track(at(0, {0xFF, 0x58, 4, 3, 2, 24, 8}) + at(0, {0x90, 60, 1}) + at(7, {0x80, 60, 0})),
         {"0 90 60 1", "3.5 80 60 0"},
         6.0},
        {"a note on exactly on the bar line gets one bar more",
         header(0, 1, 1) + track(at(4, {0x90, 60, 1})),
         {"4 90 60 1"},
         8.0},
        {"events after the end of track are not part of it",
         header(0, 1, 1) + track(at(0, {0x90, 60, 1}) + at(0, {0xFF, 0x2F, 0}) + at(1, {0x90, 61, 1}), false),
         {"0 90 60 1"},
         4.0},
        {"unknown chunks are skipped",
         header(0, 1, 1) + Bytes{'X', 'Y', 'Z', 'W', 0, 0, 0, 2, 1, 2} + track(at(1, {0x90, 60, 1})),
         {"1 90 60 1"},
         4.0},
        {"an empty track gives a one-bar loop", header(0, 1, 96) + track({}), {}, 4.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MidiFile file;
        // The assignment sits inside ASSERT_NO_THROW, so an SmfError fails the test with the
        // case's name, and the loop stops at the first throw.
        ASSERT_NO_THROW(file = parseMidiFile(c.bytes));
        EXPECT_EQ(shown(file), c.events);
        // Exact comparison is fine here because each expected length is a whole number of beats.
        EXPECT_EQ(file.defaultLoopLength(), c.loop);
    }
}

TEST(SmfReader, RefusesWhatItCannotReadSayingWhereAndWhy)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::string message;
        std::size_t offset;
    };
    // A valid one-event track, appended after headers whose own fields are the fault. The error
    // must point into the header, not into this track.
    const Bytes good = track(at(0, {0x90, 60, 1}));
    // Offsets count from the start of the file. The header takes bytes 0 to 13 (format at 8,
    // division at 12), the track chunk starts at 14, and its first event at 22. For example, in
    // the meta-event case, the note fills 22 to 25, the meta fills 26 to 29, and the stray data
    // byte 60 sits at 31.
    const std::vector<Case> cases = {
        {"not a MIDI file", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, "not a Standard MIDI File", 0},
        {"empty file", Bytes{}, "not a Standard MIDI File", 0},
        {"header cut short", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "ends inside its header", 10},
        {"SMPTE division", header(0, 1, 0xE728) + good, "SMPTE time division is not supported", 12},
        {"division 0", header(0, 1, 0) + good, "time division of 0", 12},
        {"format 2", header(2, 1, 96) + good, "format 2 is not supported", 8},
        {"truncated track chunk", header(0, 1, 96) + Bytes{'M', 'T', 'r', 'k', 0, 0, 0, 20, 0, 0x90},
         "chunk \"MTrk\" announces 20 bytes but only 2 remain", 14},
        {"missing track", header(1, 2, 96) + good, "file ends after 1 of 2 tracks", 14 + good.size()},
        {"event cut by its track's end", header(0, 1, 96) + track(at(0, {0x90, 60}), false),
         "event runs past the end of its track", 25},
        {"data byte without running status", header(0, 1, 96) + track(at(0, {0x3C, 0x40})),
         "data byte 0x3C without a running status", 23},
        {"running status cancelled by a meta event",
         header(0, 1, 96) + track(at(0, {0x90, 60, 1}) + at(0, {0xFF, 0x01, 0}) + at(0, {60, 0})),
         "without a running status", 31},
        {"unknown event", header(0, 1, 96) + track(at(0, {0xF4})), "unknown event 0xF4", 23},
        {"status byte where a data byte belongs", header(0, 1, 96) + track(at(0, {0x90, 60, 0x90})),
         "data byte expected, found 0x90", 25},
        {"variable-length number of five bytes",
         header(0, 1, 96) + track(Bytes{0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}),
         "variable-length number longer than four bytes", 22},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        try
        {
            parseMidiFile(c.bytes);
            ADD_FAILURE() << "accepted";
        }
        catch (const SmfError& e)
        {
            // Each error is checked three ways: its text contains the reason, offset() returns the
            // byte, and the text also says "at byte N".
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(e.offset(), c.offset) << e.what();
            EXPECT_NE(std::string(e.what()).find("at byte " + std::to_string(c.offset)), std::string::npos);
        }
    }
}

// The tempo event sits in the first track at tick 96, yet it governs the note in the second track,
// so one tempo map serves all tracks.
TEST(SmfReader, FollowsTheTempoMap)
{
    // 96 ticks per quarter: 120 BPM for one quarter, then 60 BPM.
    const MidiFile file = parseMidiFile(header(1, 2, 96) + track(at(96, {0xFF, 0x51, 3, 0x0F, 0x42, 0x40})) +
                                        track(at(0, {0x90, 60, 1}) + at(192, {0x80, 60, 0})));
    EXPECT_DOUBLE_EQ(file.secondsAt(0), 0.0);
    // Before any tempo event, 120 BPM applies: 96 ticks is one quarter, or 0.5 s. The next quarter
    // at 60 BPM adds one second, giving 1.5 at tick 192, and tick 48 is half a quarter at 120,
    // giving 0.25.
    EXPECT_DOUBLE_EQ(file.secondsAt(96), 0.5);
    EXPECT_DOUBLE_EQ(file.secondsAt(192), 1.5);
    EXPECT_DOUBLE_EQ(file.secondsAt(48), 0.25);
}

TEST(LoopUpload, SendsTheLoopLengthTheEventsInsideItAndTheTitleLast)
{
    // At 2 ticks per quarter, note 60 runs from quarter 0 to 2, and note 62 from 2 to 3.
    const MidiFile file =
        parseMidiFile(header(0, 1, 2) + track(at(0, {0x90, 60, 100}) + at(4, {0x80, 60, 0}) +
                                              at(0, {0x90, 62, 100}) + at(2, {0x80, 62, 0})));
    int sent = 0;
    int skipped = 0;
    std::string title;
    // The three counters are outputs: loopUpload fills sent, skipped and title while returning the
    // bodies.
    const auto bodies = loopUpload(file, 2.0, "x.mid", sent, skipped, title);
    // The note off of 60 sits exactly at the loop end (dropped silently); 62 lies after it.
    EXPECT_EQ(sent, 1);
    // Skipped counts both events of note 62, while the note off of 60 at the loop end is not
    // counted.
    EXPECT_EQ(skipped, 2);
    EXPECT_EQ(title, "x.mid: 1 events, loop 2 beats");
    // The order is loop length first, then the events inside the loop, then the title.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0], encodeLoopLength(2.0));
    EXPECT_EQ(bodies[1], encodeEvent(0.0, 0x90, 60, 100));
    EXPECT_EQ(bodies[2], encodeTitle(title));
}

TEST(Composer, IsDeterministicStaysInItsScaleAndItsTwoBars)
{
    std::set<std::string> different;
    // The loops cover 12 keys times 2 scales times 6 numbers, 144 patterns, each composed twice
    // with the same arguments to check that the results repeat.
    for (int key = 0; key < 12; ++key)
        for (int scale = 0; scale < 2; ++scale)
            for (int number = 1; number <= 6; ++number)
            {
                const Pattern p = compose(42, number, key, scale);
                const Pattern again = compose(42, number, key, scale);
                ASSERT_EQ(p.notes.size(), again.notes.size());
                std::ostringstream fingerprint;
                for (std::size_t i = 0; i < p.notes.size(); ++i)
                {
                    const PatternNote& n = p.notes[i];
                    EXPECT_EQ(n.pitch, again.notes[i].pitch);
                    EXPECT_EQ(n.start, again.notes[i].start);
                    EXPECT_GE(n.start, 0.0);
                    EXPECT_GT(n.length, 0.0);
                    EXPECT_LE(n.start + n.length, p.length);
                    EXPECT_GE(n.velocity, 1);
                    EXPECT_LE(n.velocity, 127);
                    const auto& steps = scaleSteps(scale);
                    // This gives the pitch class relative to the key, kept non-negative. For pitch
                    // 1 and key 2, (1 - 2) % 12 is -1, adding 12 gives 11, and % 12 leaves 11.
                    const int step = ((n.pitch - key) % 12 + 12) % 12;
                    EXPECT_NE(std::find(steps.begin(), steps.end(), step), steps.end()) << n.pitch;
                    fingerprint << n.pitch << '@' << n.start << ' ';
                }
                // A bass note on the first beat and a melody above it.
                EXPECT_EQ(p.notes.front().start, 0.0);
                EXPECT_LT(p.notes.front().pitch, 60);
                EXPECT_TRUE(std::any_of(p.notes.begin(), p.notes.end(),
                                        [](const PatternNote& n) { return n.pitch >= 57; }));
                EXPECT_EQ(p.length, 8.0);
                different.insert(fingerprint.str());
            }
    // Different numbers and keys give different patterns (most of the time).
    EXPECT_GT(different.size(), 100u);
    // Only the number, key and scale appear in the title: key 2 with scale 1 gives "D minor", and
    // key 11 with scale 0 gives "B major".
    EXPECT_EQ(compose(1, 3, 2, 1).title, "Pattern 3 in D minor");
    EXPECT_EQ(compose(1, 1, 11, 0).title, "Pattern 1 in B major");
}

TEST(Composer, UploadEndsEachNoteBeforeAStartOfTheSamePitchAtOnePosition)
{
    Pattern p;
    p.length = 2.0;
    p.title = "t";
    p.notes = {{0.0, 1.0, 60, 100}, {1.0, 1.0, 60, 90}};
    const auto bodies = patternUpload(p);
    // At position 1.0 the note off of the first note comes before the note on of the second. Sent
    // the other way round, the note off would end the second note as it started. The upload is
    // framed by a clear and the loop length at the start and by the title at the end.
    const std::vector<Body> expected = {
        encodeClear(),          encodeLoopLength(2.0),     encodeNoteOn(0.0, 60, 100),
        encodeNoteOff(1.0, 60), encodeNoteOn(1.0, 60, 90), encodeNoteOff(2.0, 60),
        encodeTitle("t")};
    EXPECT_EQ(bodies, expected);
}

TEST(SendArguments, BuildTheirMessageOrRefuseWithAUsageError)
{
    struct Case
    {
        std::vector<std::string> words;
        Body body;
        SendReply reply = SendReply::Confirmation;
    };
    // The default reply is Confirmation. A missing time or the word "now" gives kPlayNow, title
    // words are joined with single spaces, and keys are accepted as names or numbers, so "F#"
    // gives 6.
    const std::vector<Case> valid = {
        {{"note", "60", "100"}, encodeNoteOn(kPlayNow, 60, 100)},
        {{"note", "60", "100", "3.5"}, encodeNoteOn(3.5, 60, 100)},
        {{"note-off", "60", "now"}, encodeNoteOff(kPlayNow, 60)},
        {{"cc", "7", "127", "0"}, encodeControlChange(0.0, 7, 127)},
        {{"title", "Hello,", "world"}, encodeTitle("Hello, world")},
        {{"title"}, encodeTitle("")},
        {{"status", "generated"}, encodeGenerationStatus(2)},
        {{"track", "-1"}, encodeTrackIndex(-1)},
        {{"key", "F#"}, encodeKey(6)},
        {{"key", "11"}, encodeKey(11)},
        {{"scale", "minor"}, encodeScale(1)},
        {{"daw-mode", "off"}, encodeDAWMode(false)},
        {{"key-enabled", "on"}, encodeKeyEnabled(true)},
        {{"scale-enabled", "0"}, encodeScaleEnabled(false)},
        {{"loop-length", "7.5"}, encodeLoopLength(7.5)},
        {{"clear"}, encodeClear()},
        {{"query"}, encodeTransportQuery(), SendReply::Snapshot},
        {{"request"}, encodeTransportRequest(), SendReply::Reply},
    };
    for (const Case& c : valid)
    {
        // reply is preset to Reply so that a parser which never sets it fails every Confirmation
        // case.
        SendReply reply = SendReply::Reply;
        EXPECT_EQ(parseSendArguments(c.words, reply), c.body) << c.words[0];
        EXPECT_EQ(reply, c.reply) << c.words[0];
    }
    // The refused inputs are: no words, an unknown command, too few arguments, values out of range
    // (128, 200 and a track of 300), a negative or non-numeric time, an unknown key name, an
    // unclear on/off word, a non-finite length, and an extra word after clear.
    const std::vector<std::vector<std::string>> invalid = {
        {},
        {"bogus"},
        {"note", "60"},
        {"note", "128", "1"},
        {"note", "60", "100", "-2"},
        {"note", "60", "100", "x"},
        {"cc", "7", "200"},
        {"key", "H"},
        {"daw-mode", "maybe"},
        {"loop-length", "inf"},
        {"clear", "now"},
        {"track", "300"},
    };
    for (const auto& words : invalid)
    {
        SendReply reply;
        EXPECT_THROW(parseSendArguments(words, reply), UsageError) << (words.empty() ? "" : words[0]);
    }
}

} // namespace
} // namespace Tandrel::Companion

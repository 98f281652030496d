// The hex examples of docs/protocol.md, read from the document itself and checked both ways:
// a companion's message must be what the library's encoder builds and what the plug-in's
// bridge decodes into the value the guide names; a plug-in's message must be what the bridge's
// send method puts on the wire and what the library decodes. So the guide cannot drift.

#include "bridge/server.h"
#include "companion/messages.h"

#include "../bridge/support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace Tandrel::Companion
{
namespace
{

using Test::kWait;

// Every block "```hex NAME" ... "```": the bytes (pairs of hex digits) before each "#".
std::map<std::string, Body> readExamples(const std::string& path)
{
    // The guide is opened with EXPECT_TRUE rather than ASSERT, so a missing file records one
    // failure and returns an empty map; the coverage test then also reports every table entry as
    // lacking from the guide.
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::map<std::string, Body> examples;
    std::string line;
    std::string name;
    bool inside = false;
    while (std::getline(in, line))
    {
        // rfind with position 0 is a starts-with test. It is only tried outside a block, so a
        // second opening fence inside a block is taken as that block's closing fence by the next
        // branch.
        if (!inside && line.rfind("```hex ", 0) == 0)
        {
            // The name is everything after the seven characters of the fence prefix, so "```hex
            // tempo" gives "tempo".
            name = line.substr(7);
            EXPECT_FALSE(examples.count(name)) << "example " << name << " appears twice";
            // Creating the entry here means a block with no byte lines still counts as present.
            // The duplicate check above can then see it.
            examples[name];
            inside = true;
            continue;
        }
        // Any line that starts with three backticks ends the block, whatever follows them on that
        // line.
        if (inside && line.rfind("```", 0) == 0)
        {
            inside = false;
            continue;
        }
        if (!inside)
            continue;
        // Only the text before the first "#" is split into words. For example, "0A 0B # note"
        // gives the bytes 0x0A and 0x0B. A line with no "#" is taken whole, because find returns
        // npos and substr then keeps everything.
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word)
        {
            // "|" only groups bytes visually in the guide and adds nothing to the example.
            if (word == "|")
                continue;
            // A word of the wrong width still gets parsed and appended after the failure is
            // recorded. A word that is not hex makes std::stoi throw, which fails the test.
            EXPECT_EQ(word.size(), 2u) << "in example " << name << ": " << word;
            examples[name].push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
        }
    }
    return examples;
}

// Comparing hex strings instead of raw bodies makes a mismatch print as readable digits in the
// failure message.
std::string hex(const Body& bytes)
{
    return Test::hex(bytes);
}

// The body of a whole frame, after checking its length field.
Body bodyOf(const std::string& name, const Body& frameBytes)
{
    // At least one body byte, the message type, is expected. The early return below only guards
    // the length read, so a frame of exactly the header size still reaches the length check.
    EXPECT_GE(frameBytes.size(), kFrameHeaderSize + 1) << name;
    if (frameBytes.size() < kFrameHeaderSize)
        return {};
    // The big-endian 32-bit value at the start of the frame must equal the number of bytes after
    // the header. A frame of kFrameHeaderSize + 5 bytes must announce 5.
    EXPECT_EQ(loadUInt32BE(frameBytes.data()), frameBytes.size() - kFrameHeaderSize)
        << name << ": the length field does not match the bytes that follow";
    return Body(frameBytes.begin() + kFrameHeaderSize, frameBytes.end());
}

// Default stream formatting prints 3.5 as "3.5", 8.0 as "8" and -1 as "-1". This is why the
// expected lines read "loop 8" and "event 1 -1 60 0".
std::string text(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// The slot a body reaches in the plug-in's bridge, and its value, as one line.
std::string bridgeDecodes(const Body& body)
{
    // "nothing" remains when handleMessage rejects the body or reaches no callback. A malformed
    // example therefore shows up as a plain mismatch.
    std::string seen = "nothing";
    // The server is never started: handleMessage is called directly on this thread, so no
    // connection is involved.
    Server server(0);
    // Every callback overwrites the same string, so the result names whichever slot fired last,
    // together with its values.
    server.setOnEvent(
        [&](Event e)
        {
            // A control change reports controller and value in place of pitch and velocity. For
            // example, encodeEvent(0.5, 0xB1, 7, 80) must yield "event 2 0.5 7 80", where 2 is the
            // numeric kind printed by std::to_string.
            const bool cc = e.kind == Event::ControlChange;
            seen = "event " + std::to_string(e.kind) + " " + text(e.time) + " " +
                   std::to_string(cc ? e.controller : e.pitch) + " " +
                   std::to_string(cc ? e.value : e.velocity);
        });
    server.setOnTitle([&](std::string t) { seen = "title " + t; });
    server.setOnTransportRequest([&] { seen = "transport request"; });
    server.setOnGenerationStatusChange([&](GenerationStatus s) { seen = "generation " + std::to_string(s); });
    server.setOnTrackIndexChange([&](int v) { seen = "track " + std::to_string(v); });
    server.setOnKeyChange([&](int v) { seen = "key " + std::to_string(v); });
    server.setOnScaleChange([&](int v) { seen = "scale " + std::to_string(v); });
    server.setOnDAWModeChange([&](bool v) { seen = "daw " + std::to_string(v); });
    server.setOnKeyEnabledChange([&](bool v) { seen = "key enabled " + std::to_string(v); });
    server.setOnScaleEnabledChange([&](bool v) { seen = "scale enabled " + std::to_string(v); });
    server.setOnTransportQuery([&] { seen = "transport query"; });
    server.setOnClear([&] { seen = "clear"; });
    server.setOnLoopLengthChange([&](double v) { seen = "loop " + text(v); });
    // handleMessage runs synchronously, so seen is final when it returns.
    server.handleMessage(body);
    return seen;
}

// encoded is the body the library's encoder builds for the example, and decoded is the one line
// bridgeDecodes must produce from the guide's bytes.
struct Incoming
{
    Body encoded;
    std::string decoded;
};

const std::map<std::string, Incoming>& incomingExamples()
{
    // The map is built once, on first use. Its keys must equal the guide's block names. kPlayNow
    // comes back from the bridge as time -1, and a note off reports velocity 0.
    static const std::map<std::string, Incoming> examples = {
        {"event-note-on", {encodeNoteOn(3.5, 60, 100), "event 0 3.5 60 100"}},
        {"event-note-off-now", {encodeNoteOff(kPlayNow, 60), "event 1 -1 60 0"}},
        {"event-control-change", {encodeEvent(0.5, 0xB1, 7, 80), "event 2 0.5 7 80"}},
        {"title", {encodeTitle("Pattern 1 in D minor"), "title Pattern 1 in D minor"}},
        {"transport-request", {encodeTransportRequest(), "transport request"}},
        {"generation-status", {encodeGenerationStatus(GenerationStatus::Generated), "generation 2"}},
        {"track-index", {encodeTrackIndex(3), "track 3"}},
        {"key", {encodeKey(2), "key 2"}},
        {"scale", {encodeScale(1), "scale 1"}},
        {"daw-mode", {encodeDAWMode(true), "daw 1"}},
        {"key-enabled", {encodeKeyEnabled(true), "key enabled 1"}},
        {"scale-enabled", {encodeScaleEnabled(false), "scale enabled 0"}},
        {"transport-query", {encodeTransportQuery(), "transport query"}},
        {"clear", {encodeClear(), "clear"}},
        {"loop-length", {encodeLoopLength(8.0), "loop 8"}},
    };
    return examples;
}

TransportInfo transport(double tempo, int numerator, int denominator, double song, double bar, int64_t micros)
{
    TransportInfo t;
    t.tempo = tempo;
    t.timeSigNumerator = numerator;
    t.timeSigDenominator = denominator;
    t.projectTimeMusic = song;
    t.barPositionMusic = bar;
    t.timestamp = micros;
    return t;
}

// Doubles are compared with ==, so every field has to survive encoding and decoding unchanged, not
// just approximately.
bool same(const TransportInfo& a, const TransportInfo& b)
{
    return a.tempo == b.tempo && a.timeSigNumerator == b.timeSigNumerator &&
           a.timeSigDenominator == b.timeSigDenominator && a.projectTimeMusic == b.projectTimeMusic &&
           a.barPositionMusic == b.barPositionMusic && a.timestamp == b.timestamp;
}

struct Outgoing
{
    // send drives a Server send method; decoded tells whether the library's decoded Message holds
    // the matching alternative with the values that were sent.
    std::function<void(Server&)> send;
    std::function<bool(const Message&)> decoded;
};

const std::map<std::string, Outgoing>& outgoingExamples()
{
    // These function-local statics feed both the send lambdas and the checks. Lambdas without
    // captures can refer to them because they have static storage.
    static const TransportInfo playing = transport(120.0, 4, 4, 8.0, 8.0, 1'700'000'000'000'000);
    static const TransportInfo reply = transport(90.0, 3, 4, 1.5, 0.0, 1'765'800'000'250'000);
    static const TransportInfo initial = transport(0.0, 4, 4, 0.0, 0.0, 0);
    static const TransportInfo jump = transport(120.0, 4, 4, 0.0, 0.0, 1'765'800'000'500'000);
    static const std::map<std::string, Outgoing> examples = {
        {"generate",
         {[](Server& s) { s.sendGenerate(2, 1); },
          [](const Message& m)
          {
              // get_if yields null when the Message holds another alternative, so a wrong type
              // byte makes the check false instead of reading wrong fields.
              const auto* g = std::get_if<GenerateRequest>(&m);
              return g && g->key == 2 && g->scale == 1;
          }}},
        {"tempo",
         {[](Server& s) { s.sendTempo(120.0); },
          [](const Message& m)
          {
              const auto* t = std::get_if<Tempo>(&m);
              return t && t->bpm == 120.0;
          }}},
        {"play-state",
         {[](Server& s) { s.sendPlayState(1, playing); },
          [](const Message& m)
          {
              const auto* p = std::get_if<PlayState>(&m);
              return p && p->playing && same(p->transport, playing);
          }}},
        {"chord",
         {[](Server& s) { s.sendChord(6, 2, 0x0048); },
          [](const Message& m)
          {
              const auto* c = std::get_if<Chord>(&m);
              return c && c->rootNote == 6 && c->keyNote == 2 && c->mask == 0x0048;
          }}},
        {"skip-next",
         {[](Server& s) { s.sendSkipNext(); },
          [](const Message& m) { return std::holds_alternative<SkipNext>(m); }}},
        {"skip-previous",
         {[](Server& s) { s.sendSkipPrevious(); },
          [](const Message& m) { return std::holds_alternative<SkipPrevious>(m); }}},
        {"enable-daw-mode",
         {[](Server& s) { s.sendEnableDAWMode(); },
          [](const Message& m) { return std::holds_alternative<EnableDAWMode>(m); }}},
        {"transport-reply",
         {[](Server& s) { s.sendTransportReply(reply); },
          [](const Message& m)
          {
              const auto* r = std::get_if<TransportReply>(&m);
              return r && same(r->transport, reply);
          }}},
        {"key-option",
         {[](Server& s) { s.sendKeyOption(11); },
          [](const Message& m)
          {
              const auto* k = std::get_if<KeyOption>(&m);
              return k && k->value == 11;
          }}},
        {"scale-option",
         {[](Server& s) { s.sendScaleOption(0); },
          [](const Message& m)
          {
              const auto* k = std::get_if<ScaleOption>(&m);
              return k && k->value == 0;
          }}},
        {"transport-snapshot",
         {[](Server& s) { s.sendTransportSnapshot(initial); },
          [](const Message& m)
          {
              const auto* t = std::get_if<TransportSnapshot>(&m);
              return t && same(t->transport, initial);
          }}},
        {"position-jump",
         {[](Server& s) { s.sendPositionJump(jump); },
          [](const Message& m)
          {
              const auto* j = std::get_if<PositionJump>(&m);
              return j && same(j->transport, jump);
          }}},
    };
    return examples;
}

std::map<std::string, Body> documentExamples()
{
    // The guide is read from the source tree on every test, so each test sees its current text.
    return readExamples(std::string(TANDREL_SOURCE_DIR) + "/docs/protocol.md");
}

TEST(ProtocolGuide, EveryExampleIsChecked)
{
    // A sum of exactly 1 rejects a name found in neither table and also a name found in both. The
    // two loops below check the reverse direction.
    const auto examples = documentExamples();
    for (const auto& [name, bytes] : examples)
        EXPECT_TRUE(incomingExamples().count(name) + outgoingExamples().count(name) == 1)
            << "the guide's example \"" << name << "\" is not checked by this test";
    for (const auto& [name, expected] : incomingExamples())
        EXPECT_TRUE(examples.count(name)) << "the guide lacks the example \"" << name << "\"";
    for (const auto& [name, expected] : outgoingExamples())
        EXPECT_TRUE(examples.count(name)) << "the guide lacks the example \"" << name << "\"";
    // One example at least for each of the 13 + 12 message types.
    std::set<int> incomingTypes;
    std::set<int> outgoingTypes;
    // The byte right after the frame header is the type. A name that is not incoming is counted as
    // outgoing, and frames without a body byte add no type.
    for (const auto& [name, bytes] : examples)
        if (bytes.size() > kFrameHeaderSize)
            (incomingExamples().count(name) ? incomingTypes : outgoingTypes).insert(bytes[kFrameHeaderSize]);
    // The incoming table has 15 entries. Reaching 13 types means the three event examples share
    // one type byte, while each of the other 12 has its own. The 12 outgoing entries must reach 12
    // distinct types.
    EXPECT_EQ(incomingTypes.size(), 13u);
    EXPECT_EQ(outgoingTypes.size(), 12u);
}

TEST(ProtocolGuide, CompanionMessagesMatchTheEncodersAndTheBridgesDecoding)
{
    const auto examples = documentExamples();
    for (const auto& [name, expected] : incomingExamples())
    {
        SCOPED_TRACE(name);
        const auto found = examples.find(name);
        // A missing example is already reported by the coverage test, so it is skipped here rather
        // than failed twice.
        if (found == examples.end())
            continue;
        EXPECT_EQ(hex(found->second), hex(frame(expected.encoded)));
        // The bridge decodes the guide's bytes, not the encoder's, so the guide's text itself is
        // what gets checked.
        EXPECT_EQ(bridgeDecodes(bodyOf(name, found->second)), expected.decoded);
    }
}

TEST(ProtocolGuide, PluginMessagesMatchTheBridgesEncodingAndTheDecoder)
{
    const auto examples = documentExamples();
    Tandrel::Test::Timeline calls;
    Server server(0);
    server.setOnStatusChange([&](ServerStatus s) { calls.add(std::to_string(s)); });
    server.start();
    // boundPort waits up to kWait for the listening port; the peer then connects to it.
    Tandrel::Test::Peer peer(server.boundPort(kWait));
    // Sending starts only after the status callback has reported Connected.
    ASSERT_TRUE(calls.waitForCount(std::to_string(Connected)));
    for (const auto& [name, expected] : outgoingExamples())
    {
        SCOPED_TRACE(name);
        const auto found = examples.find(name);
        if (found == examples.end())
            continue;
        expected.send(server);
        server.wakeWriter(); // as the audio thread does at the end of a block
        const auto sent = peer.readFrame();
        // ASSERT ends the test, because a missing frame would leave every later read out of step
        // with its example.
        ASSERT_TRUE(sent);
        // The guide's frame must equal the frame around the body the peer actually received from
        // the bridge.
        EXPECT_EQ(hex(found->second), hex(frame(*sent)));
        EXPECT_TRUE(expected.decoded(decode(bodyOf(name, found->second))));
    }
}

} // namespace
} // namespace Tandrel::Companion

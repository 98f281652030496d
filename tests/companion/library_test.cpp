// The companion library against the plug-in's own bridge server over loopback: every encoder
// must reach the server's slot with the value it stands for, every send method of the server
// must decode to the values it was given, and connecting must honour its timeout and retries.

#include "bridge/server.h"
#include "companion/connection.h"
#include "companion/messages.h"

#include "../bridge/support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace Tandrel::Companion
{
namespace
{

using namespace std::chrono_literals;
using Test::kWait;
using Test::Timeline;

// Formats with the stream's default six significant digits, so 4.0 prints as "4", 16.0 as "16" and
// 3.5 as "3.5"; the expected timeline lines below are written in this form.
std::string text(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Writes one line per slot call, in the words of the expectations below.
void recordSlots(Server& server, Timeline& calls)
{
    // Every slot captures calls by reference, so the Timeline must stay alive for as long as the
    // server can call these slots.
    server.setOnStatusChange([&](ServerStatus s) { calls.add("status " + std::to_string(s)); });
    server.setOnEvent(
        [&](Event e)
        {
            // Control changes log controller and value; every other kind logs pitch and velocity.
            // That is why the note-off case expects "60 0": its velocity arrives as zero.
            const bool cc = e.kind == Event::ControlChange;
            calls.add("event " + std::to_string(e.kind) + " " + text(e.time) + " " +
                      std::to_string(cc ? e.controller : e.pitch) + " " +
                      std::to_string(cc ? e.value : e.velocity));
        });
    server.setOnTitle([&](std::string t) { calls.add("title " + t); });
    server.setOnTransportRequest([&] { calls.add("transport request"); });
    server.setOnGenerationStatusChange([&](GenerationStatus s)
                                       { calls.add("generation " + std::to_string(s)); });
    server.setOnTrackIndexChange([&](int v) { calls.add("track " + std::to_string(v)); });
    server.setOnKeyChange([&](int v) { calls.add("key " + std::to_string(v)); });
    server.setOnScaleChange([&](int v) { calls.add("scale " + std::to_string(v)); });
    server.setOnDAWModeChange([&](bool v) { calls.add("daw " + std::to_string(v)); });
    server.setOnKeyEnabledChange([&](bool v) { calls.add("key enabled " + std::to_string(v)); });
    server.setOnScaleEnabledChange([&](bool v) { calls.add("scale enabled " + std::to_string(v)); });
    server.setOnTransportQuery([&] { calls.add("transport query"); });
    server.setOnClear([&] { calls.add("clear"); });
    server.setOnLoopLengthChange([&](double v) { calls.add("loop " + text(v)); });
}

struct Linked
{
    // Members are built in declaration order and destroyed in reverse, so calls exists before the
    // server's slots are set and outlives the server.
    Timeline calls;
    // Port 0 leaves the choice to the server; the port actually used is read back through
    // boundPort once it has started.
    Server server{0};
    std::unique_ptr<Connection> connection;

    // Slots are set before start so no early status change goes unrecorded, and boundPort is read
    // only after start. EXPECT is used rather than ASSERT because a constructor cannot end the
    // test, so each test asserts connection itself.
    Linked()
    {
        recordSlots(server, calls);
        server.start();
        ConnectOptions options;
        options.port = server.boundPort(kWait);
        options.wait = kWait;
        std::string error;
        connection = Connection::connect(options, &error);
        EXPECT_TRUE(connection) << error;
        // Returns only once the server has logged status 3, so a test's own calls start after the
        // connection's status entries.
        EXPECT_TRUE(calls.waitForCount("status 3"));
    }
};

TEST(CompanionLibrary, EveryEncoderReachesItsSlotWithItsValue)
{
    Linked link;
    ASSERT_TRUE(link.connection);
    // Each body pairs with the one timeline line its slot must produce, and the list order is the
    // order the lines must appear in.
    const std::vector<std::pair<Body, std::string>> cases = {
        {encodeNoteOn(3.5, 60, 100), "event 0 3.5 60 100"},
        {encodeNoteOff(4.0, 60), "event 1 4 60 0"},
        {encodeControlChange(0.25, 74, 127), "event 2 0.25 74 127"},
        {encodeNoteOn(kPlayNow, 127, 1), "event 0 -1 127 1"},
        {encodeEvent(2.0, 0x9F, 36, 90), "event 0 2 36 90"},
        {encodeTitle("Pattern 3 in D minor \xE2\x99\xAD"), "title Pattern 3 in D minor \xE2\x99\xAD"},
        {encodeTitle(""), "title "},
        {encodeTransportRequest(), "transport request"},
        {encodeGenerationStatus(2), "generation 2"},
        {encodeTrackIndex(-1), "track -1"},
        {encodeTrackIndex(7), "track 7"},
        {encodeKey(11), "key 11"},
        {encodeScale(1), "scale 1"},
        {encodeDAWMode(true), "daw 1"},
        {encodeDAWMode(false), "daw 0"},
        {encodeKeyEnabled(true), "key enabled 1"},
        {encodeScaleEnabled(false), "scale enabled 0"},
        {encodeClear(), "clear"},
        {encodeLoopLength(16.0), "loop 16"},
        {encodeLoopLength(7.75), "loop 7.75"},
        {encodeTransportQuery(), "transport query"},
    };
    std::vector<Body> bodies;
    // entries() returns the whole log, so the two status lines already recorded by Linked's
    // constructor lead the expected list.
    std::vector<std::string> expected = {"status 2", "status 3"};
    for (const auto& [body, call] : cases)
    {
        bodies.push_back(body);
        expected.push_back(call);
    }
    // Half one at a time, half as one batch: both must keep the frames whole and in order.
    const std::size_t half = bodies.size() / 2;
    for (std::size_t i = 0; i < half; ++i)
        ASSERT_TRUE(link.connection->send(bodies[i]));
    // 21 cases give half = 10, so ten bodies go one send at a time and the remaining eleven go in
    // one batched send. The cast to long is for the iterator arithmetic.
    ASSERT_TRUE(link.connection->send(std::vector<Body>(bodies.begin() + long(half), bodies.end())));
    // Waits for at least as many entries as expected, then compares the whole log, so a missing,
    // extra or reordered entry fails.
    ASSERT_TRUE(link.calls.waitFor([&](const auto& entries) { return entries.size() >= expected.size(); }));
    EXPECT_EQ(link.calls.entries(), expected);
}

bool sameTransport(const TransportInfo& a, const TransportInfo& b)
{
    // Exact equality, doubles included: each field must come back unchanged, with no rounding in
    // transit.
    return a.tempo == b.tempo && a.timeSigNumerator == b.timeSigNumerator &&
           a.timeSigDenominator == b.timeSigDenominator && a.projectTimeMusic == b.projectTimeMusic &&
           a.barPositionMusic == b.barPositionMusic && a.timestamp == b.timestamp;
}

TEST(CompanionLibrary, DecodesEverySendMethodOfTheServer)
{
    Linked link;
    ASSERT_TRUE(link.connection);
    TransportInfo info;
    info.tempo = 93.5;
    info.timeSigNumerator = 7;
    info.timeSigDenominator = 8;
    info.projectTimeMusic = -2.25;
    info.barPositionMusic = -3.5;
    // The timestamp is far above 2^32 (about 4.3e9), so only a full 64-bit field survives the
    // round trip.
    info.timestamp = 1'700'000'000'123'456;
    // other differs from info in tempo and timestamp, so decoding the snapshot and the last play
    // state cannot pass by repeating info.
    TransportInfo other = info;
    other.tempo = 200.0;
    other.timestamp = 0;

    Server& s = link.server;
    s.sendGenerate(260, 1); // low 8 bits: key 4
    s.sendTempo(120.0);
    s.sendPlayState(1, info);
    s.sendChord(2, 0, 0x0891);
    s.sendSkipNext();
    s.sendSkipPrevious();
    s.sendTransportReply(info);
    s.sendKeyOption(11);
    s.sendScaleOption(-1);
    s.sendTransportSnapshot(other);
    s.sendEnableDAWMode();
    s.sendPositionJump(info);
    s.sendPlayState(0, other);
    s.wakeWriter(); // as the audio thread does at the end of a block

    std::vector<Message> got;
    // Thirteen sends are queued above. ASSERT_EQ stops at the first receive that is not a message,
    // so a timeout fails the test instead of looping forever.
    while (got.size() < 13)
    {
        Received r = link.connection->receive(kWait);
        ASSERT_EQ(r.status, Received::Message);
        got.push_back(r.message);
    }
    auto as = [&](std::size_t i) { return got[i]; };
    EXPECT_EQ(std::get<GenerateRequest>(as(0)).key, 4);
    EXPECT_EQ(std::get<GenerateRequest>(as(0)).scale, 1);
    EXPECT_EQ(std::get<Tempo>(as(1)).bpm, 120.0);
    EXPECT_TRUE(std::get<PlayState>(as(2)).playing);
    EXPECT_TRUE(sameTransport(std::get<PlayState>(as(2)).transport, info));
    EXPECT_EQ(std::get<Chord>(as(3)).rootNote, 2);
    EXPECT_EQ(std::get<Chord>(as(3)).keyNote, 0);
    EXPECT_EQ(std::get<Chord>(as(3)).mask, 0x0891);
    EXPECT_TRUE(std::holds_alternative<SkipNext>(as(4)));
    EXPECT_TRUE(std::holds_alternative<SkipPrevious>(as(5)));
    EXPECT_TRUE(sameTransport(std::get<TransportReply>(as(6)).transport, info));
    EXPECT_EQ(std::get<KeyOption>(as(7)).value, 11);
    EXPECT_EQ(std::get<ScaleOption>(as(8)).value, -1);
    EXPECT_TRUE(sameTransport(std::get<TransportSnapshot>(as(9)).transport, other));
    EXPECT_TRUE(std::holds_alternative<EnableDAWMode>(as(10)));
    EXPECT_TRUE(sameTransport(std::get<PositionJump>(as(11)).transport, info));
    EXPECT_FALSE(std::get<PlayState>(as(12)).playing);

    // Names follow the send order, so play-state appears twice, at the third and last positions.
    const char* kinds[] = {
        "generate",        "tempo",           "play-state", "chord",        "skip-next",
        "skip-previous",   "transport-reply", "key-option", "scale-option", "transport-snapshot",
        "enable-daw-mode", "position-jump",   "play-state"};
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(kindName(got[i]), kinds[i]) << i;
    // transportOf yields a transport for a play state and nullptr for a tempo message.
    EXPECT_NE(transportOf(got[2]), nullptr);
    EXPECT_EQ(transportOf(got[1]), nullptr);
}

TEST(CompanionLibrary, ShortAndUnknownBodiesDecodeAsUnknown)
{
    // Each body either has a kind byte that is not decoded or is shorter than its kind needs.
    // Body(35, 3) is 35 bytes, all of value 3.
    const std::vector<Body> bodies = {
        {},
        {0},
        {13},
        {static_cast<char>(200), 1, 2},
        {1, 4},                // generate without its scale
        {2, 0, 0, 0, 0, 0, 0}, // tempo cut short
        Body(35, 3),           // play state one byte short
        {4, 1, 2, 3},          // chord without the mask's low byte
    };
    for (const Body& body : bodies)
    {
        const Message m = decode(body);
        // On failure the body is printed in hex so the failing case can be identified.
        ASSERT_TRUE(std::holds_alternative<Unknown>(m)) << Tandrel::Test::hex(body);
        // Unknown keeps the whole original body, byte for byte.
        EXPECT_EQ(std::get<Unknown>(m).body, body);
        EXPECT_EQ(kindName(m), "unknown");
    }
    // Longer bodies are read at their fixed offsets; the rest is ignored.
    EXPECT_EQ(std::get<KeyOption>(decode(Body{8, 3, 9, 9})).value, 3);
}

// A port on 127.0.0.1 with nobody listening (bound once, then released).
int freePort()
{
    // The probe server picks a port and stop releases it, leaving a port number with no listener
    // for the connect tests.
    Server probe(0);
    probe.start();
    const int port = probe.boundPort(kWait);
    probe.stop();
    return port;
}

TEST(CompanionLibrary, ConnectTriesOnceWithoutWaitAndRetriesUntilItsTimeout)
{
    const int port = freePort();
    ASSERT_GT(port, 0);
    int attempts = 0;
    ConnectOptions options;
    options.port = port;
    options.wait = 0ms;
    // onAttempt is given the running attempt number, so the last value stored is the number of
    // attempts made.
    options.onAttempt = [&](int attempt) { attempts = attempt; };
    std::string error;
    // With wait at zero, connect makes exactly one attempt and reports an error containing
    // "refused".
    EXPECT_FALSE(Connection::connect(options, &error));
    EXPECT_EQ(attempts, 1);
    EXPECT_NE(error.find("refused"), std::string::npos) << error;

    // 300 ms at 50 ms per retry comes to about six attempts. Bounds of 4 to 8 leave room for
    // scheduling, and the elapsed time must reach at least 250 ms.
    options.wait = 300ms;
    options.retryInterval = 50ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Connection::connect(options, &error));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(attempts, 4);
    EXPECT_LE(attempts, 8);
    EXPECT_GE(took, 250ms);
}

TEST(CompanionLibrary, ConnectKeepsTryingUntilTheServerListensOrItIsCancelled)
{
    // The server comes up (on a port known in advance) while the companion is already trying.
    Timeline calls;
    std::atomic<int> attempts{0};
    std::unique_ptr<Connection> connection;
    // The first server only learns a port. Once it stops, a second server is made on that same
    // port but not started yet.
    Server late(0);
    recordSlots(late, calls);
    late.start();
    const int port = late.boundPort(kWait);
    late.stop();
    Server again(port);
    recordSlots(again, calls);
    ConnectOptions forever;
    forever.port = port;
    forever.retryInterval = 20ms;
    // On the third attempt the second server starts, so connect must keep retrying after refusals
    // with wait left unset; attempts is atomic because the test reads it afterwards through load.
    forever.onAttempt = [&](int attempt)
    {
        attempts = attempt;
        if (attempt == 3)
            again.start();
    };
    std::string error;
    connection = Connection::connect(forever, &error);
    ASSERT_TRUE(connection) << error;
    EXPECT_GE(attempts.load(), 3);
    EXPECT_TRUE(calls.waitForCount("status 3"));

    // Cancelling ends an endless wait.
    std::atomic<bool> cancel{false};
    ConnectOptions cancelled;
    cancelled.port = freePort();
    cancelled.retryInterval = 20ms;
    // connect reads the flag through this pointer. Setting it on the fifth attempt must end the
    // retries with a null result and the error text "cancelled".
    cancelled.cancel = &cancel;
    cancelled.onAttempt = [&](int attempt)
    {
        if (attempt == 5)
            cancel = true;
    };
    EXPECT_FALSE(Connection::connect(cancelled, &error));
    EXPECT_EQ(error, "cancelled");
}

TEST(CompanionLibrary, ReceiveReportsTheEndOfTheConnection)
{
    // The plug-in goes away: the companion sees Closed, and sending then fails.
    {
        Linked link;
        ASSERT_TRUE(link.connection);
        // With nothing sent, a 20 ms receive reports Timeout, not Closed.
        EXPECT_EQ(link.connection->receive(20ms).status, Received::Timeout);
        // Stopping the server ends the connection. receive then reports Closed, and afterwards the
        // connection is no longer open and refuses to send.
        link.server.stop();
        EXPECT_EQ(link.connection->receive(kWait).status, Received::Closed);
        EXPECT_FALSE(link.connection->isOpen());
        EXPECT_FALSE(link.connection->send(encodeClear()));
    }
    // close() from another thread wakes a reader that waits.
    {
        Linked link;
        ASSERT_TRUE(link.connection);
        // The closer thread sleeps 50 ms, then calls close while the main thread is blocked in
        // receive.
        std::thread closer(
            [&]
            {
                std::this_thread::sleep_for(50ms);
                link.connection->close();
            });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(link.connection->receive(kWait).status, Received::Closed);
        // receive must return Closed well before its own kWait timeout, which shows that close
        // woke the waiting reader.
        EXPECT_LT(std::chrono::steady_clock::now() - start, kWait / 2);
        closer.join();
        // The server side also notices the close and logs status 4.
        EXPECT_TRUE(link.calls.waitForCount("status 4"));
    }
}

} // namespace
} // namespace Tandrel::Companion

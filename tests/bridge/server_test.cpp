/*
 * Drives a Server over a real loopback connection and checks every slot call it makes.
 * ServerFixture starts the server, connects a Peer and records each slot call as one line in a
 * Timeline, so tests compare ordered entries against expected text. Incoming tests write framed
 * bodies whose first byte picks the message type, then check which slot fires and with which
 * decoded values. Outgoing tests call the send methods and compare the raw bytes the peer reads,
 * length prefix included. Other tests cover start and stop, a failed bind, reassigning a slot from
 * inside a slot, teardown order, and a peer that never reads.
 */
#include "bridge/server.h"

#include "support.h"

#include <future>
#include <gtest/gtest.h>
#include <sstream>

namespace Tandrel::Test
{
namespace
{

using Entries = std::vector<std::string>;

std::string describe(ServerStatus status)
{
    return statusName(status);
}

// Indexes kinds by the enum value, so the array order must follow Event's kinds. Control changes
// print controller and value; notes print pitch and velocity.
std::string describe(const Event& event)
{
    static const char* const kinds[] = {"NoteOn", "NoteOff", "ControlChange"};
    std::ostringstream out;
    out << "event " << kinds[event.kind] << ' ' << event.time << ' ';
    if (event.kind == Event::ControlChange)
        out << event.controller << ' ' << event.value;
    else
        out << event.pitch << ' ' << event.velocity;
    return out.str();
}

std::string describe(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Returns fixed text rather than streaming the bool, which would print 1 or 0.
std::string describe(bool value)
{
    return value ? "true" : "false";
}

// Fills every slot with a recorder that writes one line per call to the timeline.
void recordAllSlots(Server& server, Timeline& calls)
{
    server.setOnStatusChange([&](ServerStatus s) { calls.add(describe(s)); });
    server.setOnEvent([&](Event e) { calls.add(describe(e)); });
    server.setOnTitle([&](std::string t) { calls.add("title " + t); });
    server.setOnTransportRequest([&] { calls.add("transportRequest"); });
    server.setOnGenerationStatusChange([&](GenerationStatus s)
                                       { calls.add("generationStatus " + std::to_string(s)); });
    server.setOnTrackIndexChange([&](int v) { calls.add("trackIndex " + std::to_string(v)); });
    server.setOnKeyChange([&](int v) { calls.add("key " + std::to_string(v)); });
    server.setOnScaleChange([&](int v) { calls.add("scale " + std::to_string(v)); });
    server.setOnDAWModeChange([&](bool v) { calls.add("dawMode " + describe(v)); });
    server.setOnKeyEnabledChange([&](bool v) { calls.add("keyEnabled " + describe(v)); });
    server.setOnScaleEnabledChange([&](bool v) { calls.add("scaleEnabled " + describe(v)); });
    server.setOnTransportQuery([&] { calls.add("transportQuery"); });
    server.setOnClear([&] { calls.add("clear"); });
    server.setOnLoopLengthChange([&](double v) { calls.add("loopLength " + describe(v)); });
}

// Each test gets a fresh log capture, timeline and server on port 0. The recorders are installed
// at construction, so even the Waiting report sent by start() is recorded.
struct ServerFixture
{
    LogRecorder log;
    Timeline calls;
    std::unique_ptr<Server> server = std::make_unique<Server>(0);
    std::unique_ptr<Peer> peer;

    ServerFixture() { recordAllSlots(*server, calls); }

    // The receive buffer size is passed to Peer; a small one lets a test fill the connection
    // quickly. Returns only after the server has reported Connected, so later frames go to a live
    // connection.
    void connect(int receiveBuffer = 0)
    {
        server->start();
        peer = std::make_unique<Peer>(server->boundPort(kWait), receiveBuffer);
        ASSERT_TRUE(calls.waitForCount("Connected"));
    }

    // Destroys the server on another thread so a hang in teardown fails the test after kWait
    // instead of blocking it forever.
    bool destroyPromptly()
    {
        auto done = std::async(std::launch::async, [this] { server.reset(); });
        return done.wait_for(kWait) == std::future_status::ready;
    }
};

std::vector<char> concat(std::vector<char> a, const std::vector<char>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The eight time bytes shared by the event cases; every case that uses them expects the time 3.5.
const std::vector<char> kTime35 = bytes({0, 0, 0, 0, 0, 0, 0x0C, 0x40});

struct Incoming
{
    const char* name;
    std::vector<char> body;
    Entries calls;
};

// One connection carries every case in turn; an ignored body must leave the connection open,
// so the cases after it still arrive.
TEST(Server, DecodesEveryIncomingType)
{
    // Each body is type byte, then payload: for events a type 1, the eight time bytes, then a
    // status byte and two data bytes. An empty calls list means the body must be dropped without
    // any slot call.
    const Incoming cases[] = {
        {"note on", concat(concat({1}, kTime35), bytes({0x90, 60, 100})), {"event NoteOn 3.5 60 100"}},
        {"note on, channel 15 dropped",
         concat(concat({1}, kTime35), bytes({0x9F, 60, 0})),
         {"event NoteOn 3.5 60 0"}},
        {"note off", concat(concat({1}, kTime35), bytes({0x80, 61, 64})), {"event NoteOff 3.5 61 64"}},
        {"control change",
         concat(concat({1}, kTime35), bytes({0xB3, 7, 127})),
         {"event ControlChange 3.5 7 127"}},
        {"pitch sign-extended",
         concat(concat({1}, kTime35), bytes({0x90, 0x80, 0xFF})),
         {"event NoteOn 3.5 -128 -1"}},
        {"no position", bytes({1, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF, 0x90, 1, 2}), {"event NoteOn -1 1 2"}},
        {"event with trailing bytes",
         concat(concat({1}, kTime35), bytes({0x80, 1, 2, 3, 4})),
         {"event NoteOff 3.5 1 2"}},
        {"pitch bend ignored", concat(concat({1}, kTime35), bytes({0xE0, 0, 64})), {}},
        {"system message ignored", concat(concat({1}, kTime35), bytes({0xF8, 0, 0})), {}},
        {"short event ignored", concat(concat({1}, kTime35), bytes({0x90, 60})), {}},
        {"empty title", bytes({2}), {"title "}},
        {"title", bytes({2, 'L', 'o', 'o', 'p'}), {"title Loop"}},
        {"transport request", bytes({3}), {"transportRequest"}},
        {"transport request, trailing bytes", bytes({3, 1, 2}), {"transportRequest"}},
        {"generated", bytes({4, 2}), {"generationStatus 2"}},
        {"unknown generation status", bytes({4, 0xFF}), {"generationStatus -1"}},
        {"short generation status", bytes({4}), {}},
        {"track index -1", bytes({5, 0xFF}), {"trackIndex -1"}},
        {"key -128", bytes({6, 0x80}), {"key -128"}},
        {"short key", bytes({6}), {}},
        {"scale", bytes({7, 1}), {"scale 1"}},
        {"DAW mode on", bytes({8, 1}), {"dawMode true"}},
        {"DAW mode 2 is off", bytes({8, 2}), {"dawMode false"}},
        {"DAW mode 0 is off", bytes({8, 0}), {"dawMode false"}},
        {"key enabled", bytes({9, 1}), {"keyEnabled true"}},
        {"scale enabled 5 is off", bytes({10, 5}), {"scaleEnabled false"}},
        {"short scale enabled", bytes({10}), {}},
        {"transport query", bytes({11}), {"transportQuery"}},
        {"clear", bytes({12, 9}), {"clear"}},
        {"loop length", bytes({13, 0, 0, 0, 0, 0, 0, 0x30, 0x40}), {"loopLength 16"}},
        {"short loop length", bytes({13, 0, 0, 0, 0, 0, 0, 0x30}), {}},
        {"type 0", bytes({0, 1, 2}), {}},
        {"type 14", bytes({14}), {}},
        {"type 200", bytes({200, 1}), {}},
        {"type 255", bytes({255}), {}},
    };
    ServerFixture f;
    f.connect();
    Entries expected{"Connected"};
    for (const auto& c : cases)
    {
        f.peer->writeFrame(c.body);
        expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    }
    // A trailing transport query marks the end of the sequence. Because one case already produced
    // transportQuery, the test waits for the second one and knows every earlier frame was handled.
    f.peer->writeFrame(bytes({11}));
    expected.push_back("transportQuery");
    ASSERT_TRUE(f.calls.waitForCount("transportQuery", 2));
    Entries got = f.calls.entries();
    got.erase(got.begin()); // Waiting
    // Sizes are checked first so the per-index loop never reads past either list.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << "call " << i;
    // Ignored and malformed bodies must not close the connection.
    EXPECT_EQ(f.calls.count("Disconnected"), 0);
}

TEST(Server, LogsEventKindsEvenWithoutAnEventSlot)
{
    struct Case
    {
        // A status byte placed after the type and time fields.
        int status;
        // The log line expected for that status, or null when none should appear.
        const char* line;
    };
    const Case cases[] = {
        {0x90, "Receive note on"}, {0x8F, "Receive note off"}, {0xB0, "Receive cc"}, {0xE0, nullptr}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.status);
        LogRecorder log;
        Server server(0);
        // Calls handleMessage directly on a server that was never started and has no event slot,
        // so only the log can show the message was decoded.
        server.handleMessage(concat(concat({1}, kTime35), bytes({c.status, 1, 2})));
        EXPECT_EQ(log.lines(), c.line ? Entries{c.line} : Entries{});
    }
}

TEST(Server, StatusReportsAreDroppedSilentlyWithoutAStatusSlot)
{
    LogRecorder log;
    Server server(0);
    // With no status slot installed this call must leave the log empty.
    server.notifyChangeStatus(Connected);
    EXPECT_TRUE(log.lines().empty());
    Timeline calls;
    server.setOnStatusChange([&](ServerStatus s) { calls.add(describe(s)); });
    server.notifyChangeStatus(Disconnected);
    // Once a slot exists, the report is logged with the status as a number, and the slot receives
    // it.
    EXPECT_EQ(log.lines(), Entries{"Server::notifyChangeStatus: 4"});
    EXPECT_EQ(calls.entries(), Entries{"Disconnected"});
}

const TransportInfo kInfo{120.0, 260, 8, 2.5, 2.0, 1'700'000'000'000'000};
// The encoded form of kInfo that every transport-carrying message repeats. It starts with the same
// eight bytes as the tempo-120 frame.
const std::string kBlock = "00 00 00 00 00 00 5E 40 04 08 00 00 00 00 00 00 04 40 "
                           "00 00 00 00 00 00 00 40 00 00 2A 36 FE 9C 97 17";

struct Outgoing
{
    const char* name;
    std::function<void(Server&)> send;
    std::string frame;
};

TEST(Server, SendsEveryOutgoingMessageExactly)
{
    // Each frame is four length bytes then the body. For example, playing has length 0x24 = 36:
    // one type byte, one state byte and the 34-byte block. The transport messages carry 0x23 = 35:
    // type plus block. Generate keeps only the low byte of 260, which is 0x04. The low-bits chord
    // writes -1 as FF, 300 as 0x2C (300 - 256 = 44), and the low 16 bits of 0x12345 as 23 45.
    const Outgoing cases[] = {
        {"generate, key 260 keeps its low byte", [](Server& s) { s.sendGenerate(260, 1); },
         "00 00 00 03 01 04 01"},
        {"tempo 120", [](Server& s) { s.sendTempo(120.0); }, "00 00 00 09 02 00 00 00 00 00 00 5E 40"},
        {"playing", [](Server& s) { s.sendPlayState(1, kInfo); }, "00 00 00 24 03 01 " + kBlock},
        {"stopped", [](Server& s) { s.sendPlayState(0, kInfo); }, "00 00 00 24 03 00 " + kBlock},
        {"chord", [](Server& s) { s.sendChord(2, 0, 0x0891); }, "00 00 00 05 04 02 00 08 91"},
        {"chord, low bits", [](Server& s) { s.sendChord(-1, 300, 0x12345); }, "00 00 00 05 04 FF 2C 23 45"},
        {"skip next", [](Server& s) { s.sendSkipNext(); }, "00 00 00 01 05"},
        {"skip previous", [](Server& s) { s.sendSkipPrevious(); }, "00 00 00 01 06"},
        {"transport reply", [](Server& s) { s.sendTransportReply(kInfo); }, "00 00 00 23 07 " + kBlock},
        {"key option", [](Server& s) { s.sendKeyOption(11); }, "00 00 00 02 08 0B"},
        {"scale option", [](Server& s) { s.sendScaleOption(-1); }, "00 00 00 02 09 FF"},
        {"transport snapshot", [](Server& s) { s.sendTransportSnapshot(kInfo); }, "00 00 00 23 0A " + kBlock},
        {"enable DAW mode", [](Server& s) { s.sendEnableDAWMode(); }, "00 00 00 01 0B"},
        {"position jump", [](Server& s) { s.sendPositionJump(kInfo); }, "00 00 00 23 0C " + kBlock},
    };
    ServerFixture f;
    f.connect();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.send(*f.server);
        f.server->wakeWriter(); // as the audio thread does at the end of a block
        // Converts hex text back to a byte count. Two digits and a space per byte, with no
        // trailing space, so "00 00 00 01 05" has 14 characters: (14 + 1) / 3 = 5.
        const std::size_t size = (c.frame.size() + 1) / 3;
        EXPECT_EQ(hex(f.peer->read(size)), c.frame);
    }
    // Nothing beyond the expected bytes may follow the last frame.
    EXPECT_TRUE(f.peer->read(1, 50ms).empty());
}

TEST(Server, StartsAndStops)
{
    ServerFixture f;
    EXPECT_FALSE(f.server->isRunning());
    // Without a wait argument boundPort reports 0 before the server has started.
    EXPECT_EQ(f.server->boundPort(), 0);
    f.server->sendTempo(120.0); // stopped: nothing to send through
    f.server->start();
    EXPECT_TRUE(f.server->isRunning());
    EXPECT_NE(f.server->boundPort(kWait), 0);
    f.server->stop();
    EXPECT_FALSE(f.server->isRunning());
    // Stopping a running server reports Disconnected even though no peer ever connected.
    EXPECT_EQ(f.calls.entries(), (Entries{"Waiting", "Disconnected"}));
    const auto before = f.log.lines().size();
    f.server->stop();
    const auto after = f.log.lines();
    // A second stop only logs its entry line; it reports no status and does not start or stop
    // anything again.
    EXPECT_EQ(Entries(after.begin() + long(before), after.end()), Entries{"Server::stop"});
    EXPECT_EQ(f.log.count("Server::start"), 1);
}

TEST(Server, StaysRunningAfterTheLoopFailed)
{
    // Keeps the port occupied so the server's bind fails inside its loop.
    HeldPort held;
    Timeline calls;
    Server server(held.port());
    server.setOnStatusChange([&](ServerStatus s) { calls.add(describe(s)); });
    server.start();
    ASSERT_TRUE(calls.waitForCount("Error"));
    // The failure is reported as Error, yet isRunning stays true and no port is ever bound.
    EXPECT_TRUE(server.isRunning());
    EXPECT_EQ(server.boundPort(kWait), 0);
}

TEST(Server, FramesSentBeforeTheConnectionAreLost)
{
    ServerFixture f;
    f.server->start();
    ASSERT_NE(f.server->boundPort(kWait), 0);
    // Sent while listening with no peer, so this tempo frame has nowhere to go and must not reach
    // the later peer.
    f.server->sendTempo(1.0);
    f.peer = std::make_unique<Peer>(f.server->boundPort());
    ASSERT_TRUE(f.calls.waitForCount("Connected"));
    f.server->sendSkipNext();
    // The first frame the peer reads is the skip-next body, proving the earlier tempo was dropped
    // rather than queued.
    EXPECT_EQ(f.peer->readFrame(), bytes({5}));
}

TEST(Server, AnswersATransportQueryFromItsSlot)
{
    ServerFixture f;
    // Replaces the recording slot, so the query is answered from within the server's own handling
    // of the frame.
    f.server->setOnTransportQuery([&] { f.server->sendTransportSnapshot(kInfo); });
    f.connect();
    f.peer->writeFrame(bytes({11}));
    const auto reply = f.peer->readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(hex(*reply), "0A " + kBlock);
}

TEST(Server, SlotMayReassignSlots)
{
    ServerFixture f;
    f.server->setOnClear(
        [&]
        {
            f.calls.add("clear once");
            // Clearing the slot from inside itself must be allowed. The second clear frame then
            // has no slot and records nothing.
            f.server->setOnClear(nullptr);
        });
    f.connect();
    f.peer->writeFrame(bytes({12}));
    f.peer->writeFrame(bytes({12}));
    // A transport request marks the end, so the wait proves both clear frames were already
    // handled.
    f.peer->writeFrame(bytes({3}));
    ASSERT_TRUE(f.calls.waitForCount("transportRequest"));
    EXPECT_EQ(f.calls.entries(), (Entries{"Waiting", "Connected", "clear once", "transportRequest"}));
}

TEST(Server, DestroyingAConnectedServerReportsDisconnectedBeforeTheSlotsGo)
{
    ServerFixture f;
    struct Marker
    {
        explicit Marker(Timeline& timeline) : calls(timeline) {}
        ~Marker() { calls.add("status slot destroyed"); }
        Timeline& calls;
    };
    // The marker's destructor writes to the timeline. Once this test's reference is reset, the
    // status slot's lambda is its only owner, so the marker dies exactly when the slot is
    // destroyed.
    auto marker = std::make_shared<Marker>(f.calls);
    f.server->setOnStatusChange([&f, marker](ServerStatus s) { f.calls.add(describe(s)); });
    marker.reset();
    f.connect();
    ASSERT_TRUE(f.destroyPromptly());
    EXPECT_TRUE(f.peer->waitClosed());
    // Disconnected must be delivered through the status slot before the slots are torn down during
    // destruction.
    EXPECT_EQ(f.calls.entries(), (Entries{"Waiting", "Connected", "Disconnected", "status slot destroyed"}));
}

// The sender must never wait for a companion that stopped reading; surplus frames are dropped.
TEST(Server, PeerThatNeverReadsNeverBlocksASender)
{
    ServerFixture f;
    // A 2048-byte receive buffer on a peer that never reads fills the connection after a few
    // frames.
    f.connect(2048);
    auto sender = std::async(std::launch::async,
                             [&]
                             {
                                 // Each play-state frame is 40 bytes on the wire, so 200,000 of
                                 // them far exceed what the connection can hold. The loop must
                                 // still finish within kWait.
                                 for (int i = 0; i < 200'000; ++i)
                                     f.server->sendPlayState(i & 1, kInfo);
                             });
    ASSERT_EQ(sender.wait_for(kWait), std::future_status::ready) << "a send blocked";
    ASSERT_TRUE(f.destroyPromptly());
    // Finds a log line that begins with the prefix; rfind starting at 0 is a starts-with test.
    EXPECT_TRUE(f.log.waitUntil(
        [](const std::string& line) { return line.rfind("Send queue full: dropped ", 0) == 0; }, 0ms));
}

} // namespace
} // namespace Tandrel::Test

// tandrel-companion as a user runs it, against the built plug-in loaded in the test host: the
// program is started as a child process and talks to the plug-in's real server on its fixed
// port; the test plays the host and checks what the plug-in emits and tells its controller.

#include "../plugin/plugin_fixture.h"
#include "factory/version.h"
#include "midi_bytes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

namespace
{

using namespace PluginTest;
using namespace MidiBytes;
using Steinberg::int64;

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program as a child process; standard output and error go to files.
class Child
{
public:
    // With pipeInput, the program's standard input is a pipe that write() feeds.
    Child(const std::vector<std::string>& args, const std::string& directory, bool pipeInput = false)
        : out_(directory + "/out.txt"), err_(directory + "/err.txt")
    {
        int input[2] = {-1, -1};
        if (pipeInput && ::pipe2(input, O_CLOEXEC) != 0)
            input[0] = input[1] = -1;
        std::vector<char*> argv;
        std::vector<std::string> all = {TANDREL_COMPANION_PATH};
        all.insert(all.end(), args.begin(), args.end());
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0)
        {
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (input[0] >= 0)
            {
                ::dup2(input[0], 0);
                ::close(input[0]);
                ::close(input[1]);
            }
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (input[0] >= 0)
        {
            ::close(input[0]);
            input_ = input[1];
        }
    }

    ~Child()
    {
        closeInput();
        if (pid_ > 0 && !status_)
        {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // The exit status, or nothing if the program still runs after timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_)
        {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else if (std::chrono::steady_clock::now() > deadline)
                break;
            else
                std::this_thread::sleep_for(10ms);
        }
        return status_;
    }

    void interrupt() { ::kill(pid_, SIGINT); }
    bool write(const std::string& text)
    {
        return ::write(input_, text.data(), text.size()) == ssize_t(text.size());
    }
    void closeInput()
    {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }
    std::string out() const { return readText(out_); }
    std::string err() const { return readText(err_); }

private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
    int input_ = -1;
    std::optional<int> status_;
};

// An event the plug-in emitted, at its absolute sample position.
struct Emitted
{
    Steinberg::uint16 type;
    int64 sample;
    int pitch; // or the controller number
    bool operator==(const Emitted&) const = default;
    bool operator<(const Emitted& o) const
    {
        return std::tie(sample, type, pitch) < std::tie(o.sample, o.type, o.pitch);
    }
};

std::ostream& operator<<(std::ostream& os, const Emitted& e)
{
    return os << "{"
              << (e.type == ON    ? "on"
                  : e.type == OFF ? "off"
                                  : "cc")
              << " " << e.pitch << " @" << e.sample << "}";
}

// Two tracks after a conductor track (format 1, 96 ticks per quarter note), with running
// status, a note on of velocity 0, a control change, a program change and a system-exclusive
// event that must be skipped. Positions in quarter notes are noted per event.
Bytes demoFile()
{
    const Bytes conductor = track(at(0, {0xFF, 0x58, 0x04, 4, 2, 24, 8}) +      // 4/4
                                  at(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}) + // 120 BPM
                                  at(0, {0xFF, 0x03, 0x04, 'T', 'e', 's', 't'}));
    const Bytes melody = track(at(0, {0xC0, 0x05}) +     // program change: skipped
                               at(0, {0x90, 60, 100}) +  // 0.0 on 60
                               at(48, {60, 0}) +         // 0.5 off 60 (running status, velocity 0)
                               at(0, {0xB0, 7, 80}) +    // 0.5 cc 7
                               at(48, {0x90, 64, 112}) + // 1.0 on 64
                               at(96, {0x80, 64, 0}) +   // 2.0 off 64
                               at(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}) + // sysex: skipped
                               at(24, {0x90, 67, 96}) +                // 2.25 on 67
                               at(120, {0x90, 67, 0}));                // 3.5 off 67
    const Bytes bass = track(at(72, {0x91, 36, 80}) +                  // 0.75 on 36 (channel 2)
                             at(240, {0x81, 36, 64}));                 // 3.25 off 36
    return header(1, 3, 96) + conductor + melody + bass;
}

// What the plug-in must emit for demoFile's loop (4 quarter notes) in pass `pass` at 120 BPM
// and 48 kHz: a quarter note is 24000 samples.
std::vector<Emitted> expectedPass(int pass)
{
    const int64 start = int64(pass) * 4 * 24000;
    auto at = [&](double quarters) { return start + int64(quarters * 24000); };
    return {{ON, at(0.0), 60},  {OFF, at(0.5), 60},  {CC, at(0.5), 7},
            {ON, at(0.75), 36}, {ON, at(1.0), 64},   {OFF, at(2.0), 64},
            {ON, at(2.25), 67}, {OFF, at(3.25), 36}, {OFF, at(3.5), 67}};
}

class CompanionCli : public PluginFixture
{
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        directory =
            std::filesystem::temp_directory_path() / ("tandrel-companion-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
    }

    void TearDown() override
    {
        child.reset();
        PluginFixture::TearDown();
        std::filesystem::remove_all(directory);
    }

    void startChild(const std::vector<std::string>& args)
    {
        child = std::make_unique<Child>(args, directory);
    }

    // Waits for the title that ends a loop upload (the controller hears of it after every
    // event before it was stored); returns its text.
    std::string waitTitle(size_t from = 0, std::chrono::milliseconds timeout = 10s)
    {
        auto text = waitMessage("TextMessage", from, timeout);
        if (!text)
            return {};
        return text->message.getStringUtf8("Text").value_or("");
    }

    // Serves the notes-off request of the server's Waiting report with a stopped block, so
    // that playback starts cleanly at 0.
    void settle()
    {
        Tandrel::TestHost::Block block;
        block.numSamples = 32;
        block.context.state = 0;
        ASSERT_EQ(plugin->process(block), Steinberg::kResultOk);
    }

    // Plays from 0 for `samples` in blocks of 441 (not a divisor of the loop), at 120 BPM.
    std::vector<Emitted> play(int64 samples)
    {
        Tandrel::TestHost::Transport transport;
        transport.playing = true;
        std::vector<Emitted> emitted;
        Tandrel::TestHost::Block block;
        while (transport.projectTimeSamples < samples)
        {
            block.clear();
            block.numSamples = int(std::min<int64>(441, samples - transport.projectTimeSamples));
            block.context = transport.context();
            EXPECT_EQ(plugin->process(block), Steinberg::kResultOk);
            for (const Out& o : outputs(block))
                emitted.push_back({o.type, transport.projectTimeSamples + o.offset, o.pitch});
            transport.advance(block.numSamples);
        }
        std::sort(emitted.begin(), emitted.end());
        return emitted;
    }

    std::filesystem::path directory;
    std::unique_ptr<Child> child;
};

std::vector<Emitted> sorted(std::vector<Emitted> list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// The plug-in truncates sample offsets computed in floating point, so an event whose exact
// offset is a whole number may come one sample early, depending on where the block starts.
// Every expected event must match one emitted event of the same kind and pitch at its exact
// sample or the one before, and nothing else may be emitted.
::testing::AssertionResult sameEvents(const std::vector<Emitted>& emitted,
                                      const std::vector<Emitted>& expected)
{
    std::vector<bool> used(emitted.size(), false);
    for (const Emitted& e : expected)
    {
        bool found = false;
        for (std::size_t i = 0; i < emitted.size() && !found; ++i)
            if (!used[i] && emitted[i].type == e.type && emitted[i].pitch == e.pitch &&
                (emitted[i].sample == e.sample || emitted[i].sample == e.sample - 1))
                used[i] = found = true;
        if (!found)
            return ::testing::AssertionFailure() << "missing " << ::testing::PrintToString(e) << " in "
                                                 << ::testing::PrintToString(emitted);
    }
    if (emitted.size() != expected.size())
        return ::testing::AssertionFailure() << "emitted " << ::testing::PrintToString(emitted)
                                             << ", expected " << ::testing::PrintToString(sorted(expected));
    return ::testing::AssertionSuccess();
}

TEST_F(CompanionCli, PlayUploadsTheLoopReconnectsAndClearsOnInterrupt)
{
    const std::string file = directory / "demo.mid";
    write(file, demoFile());
    startPlugin();
    startChild({"play", file, "--quiet"});
    ASSERT_EQ(waitTitle(), "demo.mid: 9 events, loop 4 beats") << child->err();
    settle();
    std::vector<Emitted> expected = expectedPass(0);
    const auto second = expectedPass(1);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(sameEvents(play(8 * 24000), expected));

    // The plug-in goes away and comes back (a new instance on the same port): the companion
    // reconnects and sends the whole loop again.
    plugin->shutdown();
    std::string error;
    plugin = Tandrel::TestHost::Plugin::create(bundle, &error);
    ASSERT_TRUE(plugin) << error;
    startPlugin();
    ASSERT_EQ(waitTitle(), "demo.mid: 9 events, loop 4 beats") << child->err();
    settle();
    EXPECT_TRUE(sameEvents(play(4 * 24000), expectedPass(0)));
    EXPECT_NE(child->err().find("reconnecting"), std::string::npos) << child->err();

    child->interrupt();
    EXPECT_EQ(child->wait(), 0);
    EXPECT_NE(child->err().find("sent Clear"), std::string::npos) << child->err();
}

TEST_F(CompanionCli, PlayWithAShorterLoopLeavesOutTheEventsAfterIt)
{
    const std::string file = directory / "demo.mid";
    write(file, demoFile());
    startPlugin();
    startChild({"play", file, "--loop", "2", "--quiet"});
    // The note off of 64 at 2.0 is the loop end itself; 67 and the note off of 36 lie after it.
    ASSERT_EQ(waitTitle(), "demo.mid: 5 events, loop 2 beats") << child->err();
    settle();
    // Notes still sounding at the loop end (36, 64) are stopped there, and the loop starts again.
    const std::vector<Emitted> expected = {{ON, 0, 60},      {OFF, 12000, 60}, {CC, 12000, 7},
                                           {ON, 18000, 36},  {ON, 24000, 64},  {OFF, 48000, 36},
                                           {OFF, 48000, 64}, {ON, 48000, 60}};
    EXPECT_TRUE(sameEvents(play(2 * 24000 + 1000), expected));
    EXPECT_NE(child->err().find("3 events at or after the loop end"), std::string::npos) << child->err();
}

TEST_F(CompanionCli, PlayNowSendsTheEventsInTimeWhileTheHostIsStopped)
{
    // 600 BPM (100 ms per quarter note): two notes of one quarter each.
    const std::string file = directory / "now.mid";
    write(file,
          header(0, 1, 96) + track(at(0, {0xFF, 0x51, 3, 0x01, 0x86, 0xA0}) + at(0, {0x90, 60, 100}) +
                                   at(96, {0x80, 60, 0}) + at(0, {0x90, 62, 100}) + at(96, {0x80, 62, 0})));
    startPlugin();
    startChild({"play", file, "--now", "--quiet"});
    std::vector<std::pair<Out, std::chrono::steady_clock::time_point>> seen;
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!status && std::chrono::steady_clock::now() < deadline)
    {
        Tandrel::TestHost::Block block;
        block.numSamples = 32;
        block.context.state = 0;
        ASSERT_EQ(plugin->process(block), Steinberg::kResultOk);
        for (const Out& o : outputs(block))
            seen.push_back({o, std::chrono::steady_clock::now()});
        status = child->wait(2ms);
    }
    ASSERT_EQ(status, 0) << child->err();
    // The last note off may still wait in the plug-in's queue.
    Tandrel::TestHost::Block block;
    block.numSamples = 32;
    block.context.state = 0;
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(plugin->process(block), Steinberg::kResultOk);
    for (const Out& o : outputs(block))
        seen.push_back({o, std::chrono::steady_clock::now()});

    const std::vector<Out> expected = {{ON, 0, 60, 0}, {OFF, 0, 60, 0}, {ON, 0, 62, 0}, {OFF, 0, 62, 0}};
    std::vector<Out> got;
    for (const auto& s : seen)
        got.push_back(s.first);
    EXPECT_EQ(got, expected);
    // Never early: the second note is sent one quarter note (100 ms) after the first.
    if (seen.size() == 4)
    {
        EXPECT_GE(seen[2].second - seen[0].second, 50ms);
    }
    EXPECT_NE(child->err().find("played the file"), std::string::npos) << child->err();
}

TEST_F(CompanionCli, SendReachesTheControllerAndQueryPrintsTheSnapshot)
{
    startPlugin();
    struct Case
    {
        std::vector<std::string> args;
        std::string id;
        int value;
    };
    const std::vector<Case> cases = {
        {{"send", "key", "D"}, "KeyChanged", 2},
        {{"send", "scale", "minor"}, "ScaleChanged", 1},
        {{"send", "track", "-1"}, "TrackIndexChanged", -1},
        {{"send", "status", "generating"}, "GenerationStatusChanged", 1},
        {{"send", "daw-mode", "on"}, "DAWModeChanged", 1},
        {{"send", "key-enabled", "off"}, "KeyEnabledChanged", 0},
    };
    for (const Case& c : cases)
    {
        const size_t from = plugin->messages().all().size();
        Child send(c.args, directory);
        EXPECT_EQ(send.wait(), 0) << send.err();
        auto message = waitMessage(c.id, from);
        ASSERT_TRUE(message) << c.id;
        EXPECT_EQ(message->message.getInt("Value"), c.value) << c.id;
    }

    const size_t from = plugin->messages().all().size();
    Child title({"send", "title", "Hello,", "world"}, directory);
    EXPECT_EQ(title.wait(), 0) << title.err();
    EXPECT_EQ(waitTitle(from), "Hello, world");

    Child query({"send", "query", "--json"}, directory);
    EXPECT_EQ(query.wait(), 0) << query.err();
    EXPECT_EQ(query.out().rfind("{\"kind\":\"transport-snapshot\"", 0), 0u) << query.out();
    EXPECT_NE(query.out().find("\"numerator\":4"), std::string::npos) << query.out();

    Child usage({"send", "key", "H"}, directory);
    EXPECT_EQ(usage.wait(), 2);
}

TEST_F(CompanionCli, SendStdinHoldsOneConnectionUntilTheInputEnds)
{
    constexpr int kDisconnected = 4; // the server's status once the companion has gone
    startPlugin();
    size_t from = plugin->messages().all().size();
    Child send({"send", "--stdin", "--json"}, directory, true);
    ASSERT_TRUE(send.write("daw-mode on\n# a comment, then a blank line\n\ntrack 2\n"));
    auto track = waitMessage("TrackIndexChanged", from, 10s);
    ASSERT_TRUE(track) << send.err();
    EXPECT_EQ(track->message.getInt("Value"), 2);
    auto daw = waitMessage("DAWModeChanged", from);
    ASSERT_TRUE(daw);
    EXPECT_EQ(daw->message.getInt("Value"), 1);

    // Quiet input keeps the connection: no Disconnected report, the program still runs.
    from = plugin->messages().all().size();
    EXPECT_FALSE(waitStatus(kDisconnected, from, 500ms));
    EXPECT_FALSE(send.wait(10ms));
    // A last line without its newline counts; query prints its snapshot.
    ASSERT_TRUE(send.write("title  Hello,   world\nquery"));
    EXPECT_EQ(waitTitle(from), "Hello, world");
    send.closeInput();
    EXPECT_EQ(send.wait(), 0) << send.err();
    EXPECT_EQ(send.out().rfind("{\"kind\":\"transport-snapshot\"", 0), 0u) << send.out();
    EXPECT_TRUE(waitStatus(kDisconnected, from)) << "the connection did not end with the input";

    // A bad line ends the program with the usage status and names the line.
    Child bad({"send", "--stdin"}, directory, true);
    ASSERT_TRUE(bad.write("key D\nkey H\n"));
    EXPECT_EQ(bad.wait(), 2);
    EXPECT_NE(bad.err().find("line 2: "), std::string::npos) << bad.err();
    Child both({"send", "--stdin", "clear"}, directory, true);
    EXPECT_EQ(both.wait(), 2);
}

TEST_F(CompanionCli, GenerateAnswersTheEditorsRequests)
{
    startPlugin();
    startChild({"generate", "--seed", "7", "--quiet"});
    // The generation status comes last in the state the companion reports on connecting.
    ASSERT_TRUE(waitMessage("GenerationStatusChanged", 0, 10s)) << child->err();

    size_t from = plugin->messages().all().size();
    ASSERT_EQ(plugin->sendToComponent(Message{"Generate", {}}.setInt("Key", 2).setInt("Scale", 1)),
              Steinberg::kResultOk);
    EXPECT_EQ(waitTitle(from), "Pattern 1 in D minor");
    auto track = waitMessage("TrackIndexChanged", from);
    ASSERT_TRUE(track);
    EXPECT_EQ(track->message.getInt("Value"), 1);
    std::vector<int64> statuses;
    ASSERT_TRUE(plugin->messages().waitFor(
        [&](const Tandrel::TestHost::RecordedMessage& m)
        {
            if (m.message.id == "GenerationStatusChanged")
                statuses.push_back(*m.message.getInt("Value"));
            return m.message.id == "GenerationStatusChanged" && m.message.getInt("Value") == 2;
        },
        10s, from));
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), 1);

    // The pattern plays: two bars of notes of D natural minor.
    settle();
    const auto emitted = play(8 * 24000);
    int notes = 0;
    for (const Emitted& e : emitted)
        if (e.type == ON)
        {
            ++notes;
            const int step = ((e.pitch - 2) % 12 + 12) % 12;
            EXPECT_TRUE(step == 0 || step == 2 || step == 3 || step == 5 || step == 7 || step == 8 ||
                        step == 10)
                << e;
        }
    EXPECT_GE(notes, 8);

    from = plugin->messages().all().size();
    ASSERT_EQ(plugin->sendToComponent(Message{"SkipNext", {}}), Steinberg::kResultOk);
    EXPECT_EQ(waitTitle(from), "Pattern 2 in D minor");
    from = plugin->messages().all().size();
    ASSERT_EQ(plugin->sendToComponent(Message{"SkipPrevious", {}}), Steinberg::kResultOk);
    EXPECT_EQ(waitTitle(from), "Pattern 1 in D minor");
    from = plugin->messages().all().size();
    ASSERT_EQ(plugin->sendToComponent(Message{"KeyOption", {}}.setInt("Value", 9)), Steinberg::kResultOk);
    auto key = waitMessage("KeyChanged", from);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->message.getInt("Value"), 9);
    ASSERT_EQ(plugin->sendToComponent(Message{"EnableDAWMode", {}}), Steinberg::kResultOk);
    auto daw = waitMessage("DAWModeChanged", from);
    ASSERT_TRUE(daw);
    EXPECT_EQ(daw->message.getInt("Value"), 1);

    child->interrupt();
    EXPECT_EQ(child->wait(), 0);
}

TEST_F(CompanionCli, MonitorPrintsOneJsonObjectPerReport)
{
    startPlugin();
    startChild({"monitor", "--json"});
    ASSERT_TRUE(waitStatus(3, 0, 10s)) << child->err();
    settle();
    // The snapshot answered on the network thread; wait for it before the host plays.
    for (int tries = 0; tries < 500 && child->out().empty(); ++tries)
        std::this_thread::sleep_for(10ms);

    // Stopped at 120 BPM, then play, jump to bar 3, stop.
    Tandrel::TestHost::Transport transport;
    Tandrel::TestHost::Block block;
    auto run = [&]
    {
        block.clear();
        block.numSamples = 512;
        block.context = transport.context();
        ASSERT_EQ(plugin->process(block), Steinberg::kResultOk);
        transport.advance(512);
    };
    run();
    transport.playing = true;
    for (int i = 0; i < 4; ++i)
        run();
    transport.locate(8.0);
    run();
    run();
    transport.playing = false;
    run();

    // Four reports at least; wait until the monitor has printed them.
    std::vector<nlohmann::json> lines;
    for (int tries = 0; tries < 500; ++tries)
    {
        lines.clear();
        std::istringstream out(child->out());
        std::string line;
        while (std::getline(out, line))
            lines.push_back(nlohmann::json::parse(line));
        if (!lines.empty() && lines.back()["kind"] == "play-state" && lines.back()["playing"] == false)
            break;
        std::this_thread::sleep_for(20ms);
    }
    std::vector<std::string> kinds;
    for (const auto& j : lines)
    {
        kinds.push_back(j["kind"]);
        EXPECT_TRUE(j["received_us"].is_number_integer()) << j;
    }
    // First the snapshot the monitor asks for on connecting (the host has not processed yet).
    ASSERT_GE(lines.size(), 5u) << child->out();
    EXPECT_EQ(lines[0]["kind"], "transport-snapshot");
    EXPECT_EQ(lines[0]["transport"]["timestamp_us"], 0);
    EXPECT_TRUE(lines[0]["transport"]["age_ms"].is_null());
    EXPECT_EQ(lines[1]["kind"], "tempo");
    EXPECT_EQ(lines[1]["bpm"], 120.0);
    EXPECT_EQ(lines[2]["kind"], "play-state");
    EXPECT_EQ(lines[2]["playing"], true);
    const auto jump =
        std::find_if(lines.begin(), lines.end(),
                     [](const nlohmann::json& j)
                     { return j["kind"] == "position-jump" && j["transport"]["song_position"] == 8.0; });
    ASSERT_NE(jump, lines.end()) << child->out();
    const auto& t = (*jump)["transport"];
    EXPECT_EQ(t["tempo"], 120.0);
    EXPECT_EQ(t["numerator"], 4);
    EXPECT_EQ(t["denominator"], 4);
    EXPECT_EQ(t["bar_position"], 8.0);
    EXPECT_TRUE(t["age_ms"].is_number());
    EXPECT_GE(t["age_ms"].get<double>(), 0.0);
    EXPECT_LT(t["age_ms"].get<double>(), 60000.0);
    EXPECT_EQ(lines.back()["kind"], "play-state");
    EXPECT_EQ(lines.back()["playing"], false);

    child->interrupt();
    EXPECT_EQ(child->wait(), 0);
}

TEST(CompanionCliAlone, WaitZeroWithNothingListeningExitsOneNamingThePort)
{
    // A port that nobody serves: bind a free one, then release it.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(probe);

    const std::string directory =
        std::filesystem::temp_directory_path() / ("tandrel-companion-alone-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--port", std::to_string(port), "--wait", "0", "monitor"},
          std::vector<std::string>{"send", "clear", "--wait", "0", "--port", std::to_string(port)}})
    {
        Child child(args, directory);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(child.wait(), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        EXPECT_NE(child.err().find("127.0.0.1:" + std::to_string(port)), std::string::npos) << child.err();
    }
    // A file that is not a MIDI file fails before any connection is tried.
    write(directory + "/bad.mid", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0xE7, 0x28});
    Child bad({"--port", std::to_string(port), "play", directory + "/bad.mid"}, directory);
    EXPECT_EQ(bad.wait(), 1);
    EXPECT_NE(bad.err().find("bad.mid: SMPTE time division is not supported"), std::string::npos)
        << bad.err();
    EXPECT_NE(bad.err().find("at byte 12"), std::string::npos) << bad.err();
    EXPECT_EQ(bad.err().find("127.0.0.1"), std::string::npos) << bad.err();
    std::filesystem::remove_all(directory);
}

TEST(CompanionCliAlone, VersionAndHelpAnswerWithoutAPlugin)
{
    // The manual page is made from these two answers (help2man), so they must work with no plug-in
    // anywhere, print to standard output and exit 0, whatever else is on the command line.
    const std::string directory =
        std::filesystem::temp_directory_path() / ("tandrel-companion-version-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"}, std::vector<std::string>{"--port", "1", "--version"}})
    {
        Child child(args, directory);
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(child.out(), "tandrel-companion " TANDREL_VERSION_SHORT "\n");
        EXPECT_EQ(child.err(), "");
    }
    Child help({"--help"}, directory);
    EXPECT_EQ(help.wait(), 0);
    EXPECT_EQ(help.out().rfind("The reference companion for Tandrel Bridge", 0), 0u) << help.out();
    EXPECT_NE(help.out().find("Usage: tandrel-companion [OPTIONS] SUBCOMMAND"), std::string::npos)
        << help.out();
    for (const char* command : {"monitor", "play", "generate", "send", "--version"})
        EXPECT_NE(help.out().find(command), std::string::npos) << command;
    std::filesystem::remove_all(directory);
}

} // namespace

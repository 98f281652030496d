// The demo's output.mid: the host plays the scripted session (8 bars at 120 BPM, 48 kHz,
// 256-sample blocks, a jump back to bar 1 at beat 17.96, stop) while the reference companion
// plays examples/demo.mid as its loop. Every note of the loop must be in the file at the tick
// where the song position passes it, on every pass and after the jump, and nothing else.
//
// The expectation is worked out here from the loop file in whole ticks (at 120 BPM and 48 kHz
// one tick of 480 per quarter is 50 samples), not by the demo's own placement code.

#include "companion/smf.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern char** environ;

namespace
{

using Tandrel::Companion::MidiFile;

// Starts a program with its output in `log`; returns its pid (or -1).
pid_t start(const std::vector<std::string>& args, const std::string& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int waitExit(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readText(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), f)) > 0;)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

// (tick, on, pitch): a note event in the output file.
using Note = std::tuple<int64_t, bool, int>;

} // namespace

TEST(DemoOutput, HoldsEveryNoteOfTheLoopAtItsTick)
{
    const std::string dir = ::testing::TempDir() + "tandrel-demo-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    const pid_t companion =
        start({TANDREL_COMPANION, "play", TANDREL_DEMO_MID, "--wait", "60"}, dir + "/companion.log");
    ASSERT_GT(companion, 0);
    const pid_t host = start({TANDREL_VST3HOST, TANDREL_BUNDLE_PATH, "--session", dir, "--loop-file",
                              TANDREL_DEMO_MID, "--wait", "60"},
                             dir + "/host.log");
    ASSERT_GT(host, 0);
    const int hostStatus = waitExit(host);
    ::kill(companion, SIGINT);
    EXPECT_EQ(waitExit(companion), 0) << readText(dir + "/companion.log");
    EXPECT_EQ(hostStatus, 0) << readText(dir + "/host.log");

    const MidiFile loop = Tandrel::Companion::readMidiFile(TANDREL_DEMO_MID);
    const MidiFile out = Tandrel::Companion::readMidiFile(dir + "/output.mid");
    ASSERT_EQ(loop.division, 480);
    ASSERT_EQ(out.division, 480);
    ASSERT_FALSE(out.tempos.empty());
    EXPECT_EQ(out.tempos.front().microsecondsPerQuarter, 500000u);

    // The session in samples: rolls 8 bars; the jump takes effect at the first 256-sample block
    // boundary at or after beat 17.96 (431040 samples), i.e. at 431104, back to song sample 0.
    constexpr int64_t kTick = 50;         // samples per tick
    constexpr int64_t kLoop = 8 * 480;    // ticks: the file's events end inside its second bar
    constexpr int64_t kJump = 1684 * 256; // session sample of the jump
    constexpr int64_t kStop = 32 * 480 * kTick;
    struct Stretch
    {
        int64_t from, to, song; // session samples, song sample at `from`
    } stretches[] = {{0, kJump, 0}, {kJump, kStop, 0}};

    std::vector<Note> expected;
    std::map<int, int> sounding;
    for (const auto& s : stretches)
        for (int64_t pass = 0; pass * kLoop * kTick < s.song + (s.to - s.from); ++pass)
            for (const auto& e : loop.events)
            {
                const int64_t song = (pass * kLoop + e.tick) * kTick;
                if (e.tick >= kLoop || song < s.song || song >= s.song + (s.to - s.from))
                    continue;
                const int64_t sample = s.from + (song - s.song);
                // The file rounds samples to ticks; 431104 lies 0.08 tick past a tick.
                const int64_t tick = (sample + kTick / 2) / kTick;
                const bool on = (e.status & 0xF0) == 0x90;
                expected.emplace_back(tick, on, e.data1);
                sounding[e.data1] += on ? 1 : -1;
            }
    for (const auto& [pitch, count] : sounding)
        for (int i = 0; i < count; ++i)
            expected.emplace_back(kStop / kTick, false, pitch);

    std::vector<Note> actual;
    for (const auto& e : out.events)
        if ((e.status & 0xF0) == 0x90 || (e.status & 0xF0) == 0x80)
            actual.emplace_back(e.tick, (e.status & 0xF0) == 0x90, e.data1);
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());

    std::vector<Note> missing;
    std::vector<Note> extra;
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    const auto show = [](const std::vector<Note>& list)
    {
        std::string text;
        for (const auto& [tick, on, pitch] : list)
            text += "\n  tick " + std::to_string(tick) + (on ? " on " : " off ") + std::to_string(pitch);
        return text;
    };
    EXPECT_TRUE(missing.empty()) << missing.size() << " notes missing from output.mid:" << show(missing);
    EXPECT_TRUE(extra.empty()) << extra.size()
                               << " notes in output.mid that do not belong there:" << show(extra);
    // 37 notes a pass: 2 whole passes, 3.5 beats of the third before the jump, 14 beats after it.
    EXPECT_GT(expected.size(), 250u);

    std::filesystem::remove_all(dir);
}

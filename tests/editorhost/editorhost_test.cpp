// The built plug-in's editor in a real X11 window of tandrel-editorhost's host, on the X server of
// $DISPLAY (Xvfb in the test command): clicks delivered as real X input reach a connected
// companion as frames, the editor opens and closes repeatedly without leaks or X errors, survives
// a parent window destroyed before removed(), and draws sharp text at scale 2.

#include "editorhost/editorhost.h"
#include "testhost/companionclient.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Tandrel::EditorHost::EditorHost;
using Tandrel::TestHost::CompanionClient;

namespace
{

constexpr uint16_t kPort = 12345;

int openDescriptors()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd"))
    {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

class EditorHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        ASSERT_TRUE(Tandrel::TestHost::isPortFree(kPort)) << "port " << kPort << " is taken";
        // The module stays mapped until the process ends: cairo keeps static caches that it frees
        // only on request, which a leak checker would otherwise blame on every unload.
        static void* const resident = ::dlopen(
            Tandrel::TestHost::bundleBinaryPath(TANDREL_BUNDLE_PATH).c_str(), RTLD_NOW | RTLD_NODELETE);
        (void)resident;
        Tandrel::EditorHost::Options options;
        options.bundlePath = TANDREL_BUNDLE_PATH;
        std::string error;
        host = EditorHost::create(options, &error);
        ASSERT_TRUE(host) << error;
    }

    void TearDown() override
    {
        companion.close();
        host.reset();
    }

    // Runs the host's UI loop for a while (paints, X events, queued view updates).
    void run(std::chrono::milliseconds duration = 100ms) { host->run(duration); }

    void connectCompanion()
    {
        ASSERT_TRUE(companion.connect(kPort, 3s));
        run(100ms);
    }

    // A frame from the companion to the plug-in, then time for the editor to show it.
    void tell(std::initializer_list<uint8_t> body)
    {
        ASSERT_TRUE(companion.send(body));
        run(150ms);
    }

    // The next frame the plug-in sends whose type is `type`, skipping its transport reports; the
    // host's UI loop keeps running meanwhile.
    std::optional<std::vector<uint8_t>> expectFrame(uint8_t type, std::chrono::milliseconds timeout = 2s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline)
        {
            run(10ms);
            while (auto body = companion.receive(1ms))
            {
                if (!body->empty() && (*body)[0] == type)
                    return body;
            }
        }
        return std::nullopt;
    }

    void click(int x, int y)
    {
        ASSERT_TRUE(host->click(x, y)) << "no XTest on this X server";
        run(100ms);
    }

    std::unique_ptr<EditorHost> host;
    CompanionClient companion;
};

} // namespace

// Every control of the editor, clicked with real X input, reaches the companion as its frame.
TEST_F(EditorHostTest, ClicksReachTheCompanion)
{
    ASSERT_TRUE(host->openEditor());
    connectCompanion();
    tell({0x08, 0x00}); // DAW mode off: the footer offers its button

    // Window pixels of the controls (the description's layout at scale 1).
    click(444, 340); // "DAW mode" in the footer
    auto frame = expectFrame(11);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, std::vector<uint8_t>({11}));

    tell({0x08, 0x01}); // now ready: the panels take the mouse
    click(244, 84);     // Generate, with the menus at C and Major
    frame = expectFrame(1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, std::vector<uint8_t>({1, 0, 0}));

    click(440, 84); // "Next"
    EXPECT_TRUE(expectFrame(5));
    click(70, 84); // "Previous"
    EXPECT_TRUE(expectFrame(6));

    // The key menu opens as an overlay with its current entry over the menu; "D" is two rows below.
    click(113, 202);
    click(113, 144);
    frame = expectFrame(8);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, std::vector<uint8_t>({8, 2}));

    // The scale menu: "Minor" is one row below "Major", which covers the menu.
    click(289, 202);
    click(289, 224);
    frame = expectFrame(9);
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, std::vector<uint8_t>({9, 1}));
    EXPECT_EQ(host->xErrors(), 0);
}

// Closing and reopening while connected shows the connected look from the first paint on.
TEST_F(EditorHostTest, ReopenedWhileConnectedLooksConnected)
{
    ASSERT_TRUE(host->openEditor());
    connectCompanion();
    tell({0x08, 0x01});
    host->closeEditor();
    ASSERT_TRUE(host->openEditor());
    host->raiseWindow(); // other tests' windows may share the display
    run(100ms);
    // The middle of the Generate button is its blue, not the grey "Not connected" button.
    uint32_t rgb = 0;
    ASSERT_TRUE(host->readPixel(244, 70, rgb));
    const int r = static_cast<int>(rgb >> 16), b = static_cast<int>(rgb & 0xff);
    EXPECT_GT(b - r, 60) << std::hex << rgb;
}

TEST_F(EditorHostTest, FiftyOpenCloseCyclesLeaveNothingBehind)
{
    // A first cycle creates what stays for the process (the toolkit's X connection, font caches).
    ASSERT_TRUE(host->openEditor());
    run(50ms);
    host->closeEditor();
    const int descriptors = openDescriptors();
    for (int i = 0; i < 50; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_TRUE(host->openEditor());
        run(20ms);
        EXPECT_GT(host->runLoop().handlerCount(), 0u);
        host->closeEditor();
        // removed() unregistered every handler and timer before it returned.
        ASSERT_EQ(host->runLoop().handlerCount(), 0u);
        ASSERT_EQ(host->runLoop().timerCount(), 0u);
    }
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(host->xErrors(), 0);
}

TEST_F(EditorHostTest, SurvivesItsParentDestroyedBeforeRemoved)
{
    ASSERT_TRUE(host->openEditor());
    run(50ms);
    host->closeEditor(/*destroyWindowFirst=*/true);
    EXPECT_EQ(host->runLoop().handlerCount(), 0u);
    EXPECT_EQ(host->runLoop().timerCount(), 0u);
    // The editor works again afterwards.
    ASSERT_TRUE(host->openEditor());
    run(100ms);
    uint32_t rgb = 0;
    EXPECT_TRUE(host->readPixel(10, 10, rgb));
    host->closeEditor();
}

namespace
{
double luminance(uint32_t rgb)
{
    return 0.299 * ((rgb >> 16) & 0xff) + 0.587 * ((rgb >> 8) & 0xff) + 0.114 * (rgb & 0xff);
}
} // namespace

// At scale 2 the window doubles and text is drawn at the display's resolution: the left edge of the
// heading's "T" stem goes from background to ink within a pixel, where a doubled 1x image would
// take two.
TEST_F(EditorHostTest, ScaleTwoDoublesTheWindowAndKeepsTextSharp)
{
    ASSERT_TRUE(host->openEditor(2.0));
    EXPECT_EQ(host->windowWidth(), 1040);
    EXPECT_EQ(host->windowHeight(), 720);
    host->raiseWindow(); // other tests' windows may share the display
    run(300ms);
    // Row 48 crosses the heading ("Tandrel Bridge", bold 16 units at 16, 12) through the T's stem.
    // The server may still be drawing the editor's picture (it came on another connection): read
    // again until the row starts on the window's background.
    std::vector<double> row;
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        row.clear();
        for (int x = 34; x < 80; ++x)
        {
            uint32_t rgb = 0;
            ASSERT_TRUE(host->readPixel(x, 48, rgb));
            row.push_back(luminance(rgb));
        }
        if (row.front() > 28 && row.front() < 36 && row.back() > 28)
            break;
        run(50ms);
    }
    const double background = row.front();
    double ink = background;
    for (double l : row)
        ink = std::max(ink, l);
    ASSERT_GT(ink - background, 150) << "no text found on the row";
    // Walk from the left to the first inked pixel; count the pixels between 10 % and 90 % on the way.
    int transitional = 0;
    for (double l : row)
    {
        const double level = (l - background) / (ink - background);
        if (level >= 0.9)
            break;
        if (level > 0.1)
            ++transitional;
    }
    std::string values;
    for (double l : row)
        values += std::to_string(static_cast<int>(l)) + " ";
    EXPECT_LE(transitional, 1) << values;
    EXPECT_EQ(host->xErrors(), 0);
}

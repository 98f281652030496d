// The Windows bundle loaded as a Windows host loads it (LoadLibraryW, InitDll, GetPluginFactory;
// ExitDll and FreeLibrary at the end) by the Windows build of the test host, run under Wine: the
// factory, both components, their state, processing, and the bridge over Winsock on the fixed
// port, with a companion of the test host's own on 127.0.0.1.

#include "companion/messages.h"
#include "testhost/companionclient.h"
#include "testhost/testhost.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Tandrel::TestHost
{
namespace
{

using namespace std::chrono_literals;
using Steinberg::kResultOk;

constexpr uint16_t kPort = 12345;
constexpr auto kWait = 10s;

std::shared_ptr<Bundle> openBundle()
{
    std::string error;
    auto bundle = Bundle::open(TANDREL_BUNDLE_PATH, &error);
    EXPECT_TRUE(bundle) << error;
    return bundle;
}

std::unique_ptr<Plugin> startPlugin(const std::shared_ptr<Bundle>& bundle)
{
    std::string error;
    auto plugin = Plugin::create(bundle, &error);
    EXPECT_TRUE(plugin) << error;
    if (plugin)
    {
        EXPECT_EQ(plugin->start(48000.0, 512), kResultOk);
    }
    return plugin;
}

// Waits for the processor to report the bridge's status to the controller.
bool reportsStatus(Plugin& plugin, int status)
{
    return plugin.messages()
        .waitFor(
            [status](const RecordedMessage& m)
            {
                return m.direction == Direction::ComponentToController &&
                       m.message.id == "ServerStatusChanged" && m.message.getInt("Status") == status;
            },
            kWait)
        .has_value();
}

// Waits until the plug-in listens on the fixed port (it reports Waiting), so that a companion
// reaches this plug-in and no other program on the port.
::testing::AssertionResult listens(Plugin& plugin)
{
    const auto first = plugin.messages().waitFor(
        [](const RecordedMessage& m) {
            return m.direction == Direction::ComponentToController && m.message.id == "ServerStatusChanged" &&
                   (m.message.getInt("Status") == 2 || m.message.getInt("Status") == 1);
        },
        kWait);
    if (!first)
        return ::testing::AssertionFailure() << "the plug-in reported no bridge status";
    if (first->message.getInt("Status") == 1)
        return ::testing::AssertionFailure() << "127.0.0.1:12345 is taken by another program";
    return ::testing::AssertionSuccess();
}

// The companion's next message of the kind T, skipping others.
template <class T> std::optional<T> receive(CompanionClient& companion)
{
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto body = companion.receive(kWait);
        if (!body)
            return std::nullopt;
        const auto message = Companion::decode(
            std::span<const char>(reinterpret_cast<const char*>(body->data()), body->size()));
        if (const T* found = std::get_if<T>(&message))
            return *found;
    }
    return std::nullopt;
}

bool sendBody(CompanionClient& companion, const Companion::Body& body)
{
    return companion.send(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
}

TEST(WindowsBundle, LoadsThroughItsEntryPointsAndDescribesItself)
{
    auto bundle = openBundle();
    ASSERT_TRUE(bundle);
    EXPECT_NE(bundle->symbol("InitDll"), nullptr);
    EXPECT_NE(bundle->symbol("ExitDll"), nullptr);
    EXPECT_EQ(bundle->symbol("ModuleEntry"), nullptr);
    const auto classes = bundle->classes();
    ASSERT_EQ(classes.size(), 2u);
    EXPECT_STREQ(classes[0].info.category, "Audio Module Class");
    EXPECT_STREQ(classes[1].info.category, "Component Controller Class");

    // moduleinfo.json was written from this module's own factory: it names both class IDs in
    // their written form (not the bytes of Windows' GUID layout).
    std::ifstream file(std::filesystem::path(TANDREL_BUNDLE_PATH) / "Contents" / "Resources" /
                       "moduleinfo.json");
    std::stringstream text;
    text << file.rdbuf();
    for (const auto& c : classes)
    {
        char cid[33] = {};
        c.cid().toString(cid);
        EXPECT_NE(text.str().find(cid), std::string::npos) << cid;
    }
}

TEST(WindowsBundle, BothComponentsKeepTheirStateAndTheControllerOffersAWin32Editor)
{
    auto bundle = openBundle();
    ASSERT_TRUE(bundle);
    auto first = startPlugin(bundle);
    ASSERT_TRUE(first);
    // The editor view is made for a Win32 parent window only (it is opened and clicked under Wine
    // by scripts/test-windows-editor.sh).
    Steinberg::IPlugView* view = first->controller()->createView(Steinberg::Vst::ViewType::kEditor);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->isPlatformTypeSupported(Steinberg::kPlatformTypeHWND), Steinberg::kResultTrue);
    EXPECT_NE(view->isPlatformTypeSupported(Steinberg::kPlatformTypeX11EmbedWindowID),
              Steinberg::kResultTrue);
    view->release();
    Bytes state;
    Bytes controllerState;
    ASSERT_EQ(first->getState(state), kResultOk);
    ASSERT_EQ(first->getControllerState(controllerState), kResultOk);
    ASSERT_FALSE(state.empty());
    first.reset();

    std::string error;
    auto second = Plugin::create(bundle, &error);
    ASSERT_TRUE(second) << error;
    ASSERT_EQ(second->initialize(), kResultOk);
    EXPECT_EQ(second->setState(state), kResultOk);
    EXPECT_EQ(second->setControllerState(controllerState), kResultOk);
    Bytes again;
    ASSERT_EQ(second->getState(again), kResultOk);
    EXPECT_EQ(again, state);
}

TEST(WindowsBundle, ServesACompanionOverWinsockWhileProcessing)
{
    auto bundle = openBundle();
    ASSERT_TRUE(bundle);
    auto plugin = startPlugin(bundle);
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(listens(*plugin));
    CompanionClient companion;
    ASSERT_TRUE(companion.connect(kPort, kWait));
    ASSERT_TRUE(reportsStatus(*plugin, 3)); // Connected

    Transport transport;
    transport.playing = true;
    transport.tempo = 96.0;
    Block block;
    for (int i = 0; i < 20; ++i)
    {
        block.clear();
        ASSERT_EQ(plugin->process(block, transport), kResultOk);
    }
    const auto tempo = receive<Companion::Tempo>(companion);
    ASSERT_TRUE(tempo);
    EXPECT_EQ(tempo->bpm, 96.0);

    ASSERT_TRUE(sendBody(companion, Companion::encodeTransportQuery()));
    const auto snapshot = receive<Companion::TransportSnapshot>(companion);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->transport.tempo, 96.0);
}

TEST(WindowsBundle, ASecondInstanceReportsThePortTaken)
{
    auto bundle = openBundle();
    ASSERT_TRUE(bundle);
    auto first = startPlugin(bundle);
    ASSERT_TRUE(first);
    ASSERT_TRUE(listens(*first));
    auto second = startPlugin(bundle);
    ASSERT_TRUE(second);
    EXPECT_TRUE(reportsStatus(*second, 1)); // Error: the port is taken
    // The first still serves.
    CompanionClient companion;
    ASSERT_TRUE(companion.connect(kPort, kWait));
    EXPECT_TRUE(reportsStatus(*first, 3));
}

// A user folder with letters outside ASCII: the host's UTF-8 path goes to LoadLibraryW as UTF-16
// and the module finds its bundle from GetModuleFileNameW.
TEST(WindowsBundle, LoadsFromAFolderWithNonAsciiLetters)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / fs::path(u8"Tandrel Bj\u00f6rk \u97f3\u697d");
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path copy = folder / "TandrelBridge.vst3";
    fs::copy(fs::path(TANDREL_BUNDLE_PATH), copy, fs::copy_options::recursive);
    {
        const auto u8 = copy.u8string();
        std::string error;
        auto bundle = Bundle::open(std::string(u8.begin(), u8.end()), &error);
        ASSERT_TRUE(bundle) << error;
        EXPECT_EQ(bundle->classes().size(), 2u);
        auto plugin = startPlugin(bundle);
        ASSERT_TRUE(plugin);
        Bytes state;
        EXPECT_EQ(plugin->getState(state), kResultOk);
        plugin.reset();
        EXPECT_TRUE(bundle->close());
    }
    fs::remove_all(folder);
}

TEST(WindowsBundle, UnloadsWithACompanionConnected)
{
    CompanionClient companion;
    {
        auto bundle = openBundle();
        ASSERT_TRUE(bundle);
        auto plugin = startPlugin(bundle);
        ASSERT_TRUE(plugin);
        ASSERT_TRUE(listens(*plugin));
        ASSERT_TRUE(companion.connect(kPort, kWait));
        ASSERT_TRUE(reportsStatus(*plugin, 3));
        const auto start = std::chrono::steady_clock::now();
        plugin.reset();
        EXPECT_TRUE(bundle->close()); // ExitDll, then FreeLibrary
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    }
    EXPECT_TRUE(companion.waitClosed(kWait));
    // Loaded again, the module serves the port again.
    auto bundle = openBundle();
    ASSERT_TRUE(bundle);
    auto plugin = startPlugin(bundle);
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(listens(*plugin));
    CompanionClient again;
    ASSERT_TRUE(again.connect(kPort, kWait));
    EXPECT_TRUE(reportsStatus(*plugin, 3));
}

} // namespace
} // namespace Tandrel::TestHost

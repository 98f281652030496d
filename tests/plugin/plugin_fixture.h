#pragma once
// Loads the built plug-in bundle through its exported entry points and talks to it as a host
// and as the companion application (on the plug-in's fixed port, 127.0.0.1:12345).

#include "testhost/companionclient.h"
#include "testhost/testhost.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

namespace PluginTest {

using namespace std::chrono_literals;
using Tandrel::TestHost::Direction;
using Tandrel::TestHost::Message;

constexpr uint16_t kPort = 12345;

// True when 127.0.0.1:port can be bound right now (nobody else serves it).
inline bool portIsFree(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

class PluginFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(portIsFree(kPort)) << "127.0.0.1:" << kPort
                                       << " is taken by another program; the plug-in tests need this port";
        std::string error;
        bundle = Tandrel::TestHost::Bundle::open(TANDREL_BUNDLE_PATH, &error);
        ASSERT_TRUE(bundle) << error;
        plugin = Tandrel::TestHost::Plugin::create(bundle, &error);
        ASSERT_TRUE(plugin) << error;
    }

    void TearDown() override
    {
        companion.reset();
        if (plugin)
            plugin->shutdown();
        plugin.reset();
        if (bundle)
            bundle->close();
    }

    // Starts the plug-in and waits until its server listens.
    void startPlugin()
    {
        ASSERT_EQ(plugin->start(), Steinberg::kResultOk);
        ASSERT_TRUE(waitStatus(2)) << "no Waiting report";
    }

    // Connects a companion and waits for the controller to hear of it.
    void connectCompanion()
    {
        companion = std::make_unique<Tandrel::TestHost::CompanionClient>();
        ASSERT_TRUE(companion->connect(kPort, 3s));
        ASSERT_TRUE(waitStatus(3)) << "no Connected report";
    }

    // Waits for "ServerStatusChanged" with the given status among the messages from `from` on.
    bool waitStatus(int status, size_t from = 0, std::chrono::milliseconds timeout = 3s)
    {
        return plugin->messages()
            .waitFor(
                [status](const Tandrel::TestHost::RecordedMessage& m) {
                    return m.direction == Direction::ComponentToController &&
                           m.message.id == "ServerStatusChanged" && m.message.getInt("Status") == status;
                },
                timeout, from)
            .has_value();
    }

    std::optional<Tandrel::TestHost::RecordedMessage> waitMessage(const std::string& id, size_t from = 0,
                                                                  std::chrono::milliseconds timeout = 3s)
    {
        return plugin->messages().waitFor(Direction::ComponentToController, id, timeout, from);
    }

    std::shared_ptr<Tandrel::TestHost::Bundle> bundle;
    std::unique_ptr<Tandrel::TestHost::Plugin> plugin;
    std::unique_ptr<Tandrel::TestHost::CompanionClient> companion;
};

} // namespace PluginTest

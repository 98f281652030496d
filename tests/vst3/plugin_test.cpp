// The fixture's processor (on our AudioEffect) and controller driven through the test host:
// buses and interfaces, setupProcessing, process pass-through and parameter changes, messages
// between the components, state, and repeated load/run/unload cycles.

#include "fixture/ids.h"
#include "testhost/testhost.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/vstspeaker.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace Tandrel::TestHost;
using namespace std::chrono_literals;

namespace
{

// Comes from a build-time macro, so every test opens the same fixture bundle from disk.
const std::string fixturePath = TANDREL_FIXTURE_BUNDLE;

// Each test gets a freshly opened bundle and a created but uninitialized plugin, and calls
// initialize, connect or start itself.
class PluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp makes gtest skip the test body, so no test runs against a
        // null bundle or plugin.
        bundle = Bundle::open(fixturePath, &error);
        ASSERT_TRUE(bundle) << error;
        plugin = Plugin::create(bundle, &error);
        ASSERT_TRUE(plugin) << error;
    }

    void TearDown() override
    {
        // The plugin is destroyed before the bundle is closed, so close() runs with no instance
        // from it still alive; the EXPECT then checks that close succeeds.
        plugin.reset();
        // The bundle is null when SetUp's open failed, and there is nothing to close then.
        if (bundle)
        {
            EXPECT_TRUE(bundle->close());
        }
    }

    std::string error;
    std::shared_ptr<Bundle> bundle;
    std::unique_ptr<Plugin> plugin;
};

// Narrows a UTF-16 String128 by casting each code unit to char and stops at the first zero or
// after 128 units, so only ASCII names such as "Stereo Out" compare correctly.
std::string name(const String128 text)
{
    std::string out;
    for (int i = 0; i < 128 && text[i]; ++i)
        out += static_cast<char>(text[i]);
    return out;
}

TEST_F(PluginTest, DeclaresItsBusesAndAnswersItsInterfaces)
{
    IComponent* component = plugin->component();
    // Before initialize the component reports no buses at all; here the event output count is 0.
    EXPECT_EQ(component->getBusCount(kEvent, kOutput), 0) << "no bus before initialize";
    ASSERT_EQ(plugin->initialize(), kResultOk);

    struct Bus
    {
        MediaType type;
        BusDirection dir;
        const char* name;
        int32 channels;
    };
    // The expected layout is one stereo audio output and one 16-channel event bus in each
    // direction; the audio input count is checked separately as 0.
    const Bus buses[] = {
        {kAudio, kOutput, "Stereo Out", 2},
        {kEvent, kInput, "Events In", 16},
        {kEvent, kOutput, "Events Out", 16},
    };
    EXPECT_EQ(component->getBusCount(kAudio, kInput), 0);
    for (const Bus& b : buses)
    {
        EXPECT_EQ(component->getBusCount(b.type, b.dir), 1) << b.name;
        BusInfo info{};
        ASSERT_EQ(component->getBusInfo(b.type, b.dir, 0, info), kResultOk) << b.name;
        EXPECT_EQ(name(info.name), b.name);
        EXPECT_EQ(info.channelCount, b.channels) << b.name;
        EXPECT_EQ(info.busType, kMain) << b.name;
        EXPECT_EQ(info.flags, static_cast<uint32>(BusInfo::kDefaultActive)) << b.name;
        // Each direction has a single bus, so index 1 is out of range and must be rejected as an
        // invalid argument, not as kResultFalse.
        EXPECT_EQ(component->getBusInfo(b.type, b.dir, 1, info), kInvalidArgument) << b.name;
    }

    TUID controllerClass;
    ASSERT_EQ(component->getControllerClassId(controllerClass), kResultOk);
    EXPECT_EQ(FUID::fromTUID(controllerClass), Fixture::controllerId);

    IAudioProcessor* processor = plugin->processor();
    SpeakerArrangement arrangement = 0;
    // The only valid arrangement query is output bus 0; an input index or a second output index is
    // an invalid argument.
    EXPECT_EQ(processor->getBusArrangement(kOutput, 0, arrangement), kResultTrue);
    EXPECT_EQ(arrangement, SpeakerArr::kStereo);
    EXPECT_EQ(processor->getBusArrangement(kInput, 0, arrangement), kInvalidArgument);
    EXPECT_EQ(processor->getBusArrangement(kOutput, 1, arrangement), kInvalidArgument);

    SpeakerArrangement mono = SpeakerArr::kMono;
    SpeakerArrangement two[] = {SpeakerArr::kStereo, SpeakerArr::kStereo};
    // A count that does not match the single output bus is refused with kResultFalse, while a null
    // array with a count of 1 is an invalid argument. Only the mono request is accepted.
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, two, 2), kResultFalse) << "one output bus only";
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, nullptr, 1), kInvalidArgument);
    EXPECT_EQ(processor->setBusArrangements(nullptr, 0, &mono, 1), kResultTrue);
    EXPECT_EQ(processor->getBusArrangement(kOutput, 0, arrangement), kResultTrue);
    EXPECT_EQ(arrangement, SpeakerArr::kMono);
    // The accepted mono arrangement also changes the audio output's BusInfo, whose channel count
    // drops from 2 to 1.
    BusInfo info{};
    ASSERT_EQ(component->getBusInfo(kAudio, kOutput, 0, info), kResultOk);
    EXPECT_EQ(info.channelCount, 1);

    // Only 32-bit samples are supported, and the processor adds neither latency nor tail.
    EXPECT_EQ(processor->canProcessSampleSize(kSample32), kResultTrue);
    EXPECT_EQ(processor->canProcessSampleSize(kSample64), kResultFalse);
    EXPECT_EQ(processor->getLatencySamples(), 0u);
    EXPECT_EQ(processor->getTailSamples(), 0u);

    // componentAs queries the component object. It answers the processing and connection
    // interfaces but not IEditController, so the controller is a separate object.
    auto requirements = plugin->componentAs<IProcessContextRequirements>();
    ASSERT_TRUE(requirements);
    EXPECT_EQ(requirements->getProcessContextRequirements(), Fixture::contextRequirements);
    EXPECT_TRUE(plugin->componentAs<IPluginBase>());
    EXPECT_TRUE(plugin->componentAs<IConnectionPoint>());
    EXPECT_FALSE(plugin->componentAs<IEditController>());

    ASSERT_EQ(plugin->terminate(), kResultOk);
    // The component pointer is still valid after terminate, which clears the buses it created on
    // initialize.
    EXPECT_EQ(component->getBusCount(kEvent, kOutput), 0) << "terminate removes the buses";
}

// The processor answers "Ping" with "Pong" carrying its stored setup and processing state.
Message pong(Plugin& plugin)
{
    // The log size is taken before sending, so waitFor only searches newer entries and a Pong left
    // from an earlier call cannot satisfy it. On a one-second timeout a default Message is
    // returned, and the caller's checks then fail.
    const size_t from = plugin.messages().size();
    EXPECT_EQ(plugin.sendToController(Message{"SendPing", {}}.setInt("Value", 1)), kResultOk);
    auto m = plugin.messages().waitFor(Direction::ComponentToController, "Pong", 1s, from);
    return m ? m->message : Message{};
}

TEST_F(PluginTest, SetupProcessingIsStoredOnlyWhenAccepted)
{
    ASSERT_EQ(plugin->initialize(), kResultOk);
    ASSERT_EQ(plugin->connect(), kResultOk);
    ASSERT_EQ(plugin->setupProcessing(44100.0, 256), kResultOk);
    // A 64-bit setup is refused and must not overwrite the stored 44100 Hz and 256-sample block,
    // as the Pong shows.
    EXPECT_EQ(plugin->setupProcessing(96000.0, 64, kSample64), kResultFalse);
    Message m = pong(*plugin);
    EXPECT_EQ(m.getFloat("SampleRate"), 44100.0);
    EXPECT_EQ(m.getInt("MaxBlock"), 256);
    EXPECT_EQ(m.getInt("Processing"), 0);

    // Processing is switched on only after activation; the Pong then reports 1, and 0 again once
    // processing is switched off.
    ASSERT_EQ(plugin->setActive(true), kResultOk);
    ASSERT_EQ(plugin->setProcessing(true), kResultOk);
    EXPECT_EQ(pong(*plugin).getInt("Processing"), 1);
    ASSERT_EQ(plugin->setProcessing(false), kResultOk);
    EXPECT_EQ(pong(*plugin).getInt("Processing"), 0);
}

TEST_F(PluginTest, RecordsEveryMessageBetweenTheComponents)
{
    // start() without arguments sets up 48000 Hz with 512-sample blocks and turns processing on,
    // as the Pong attributes below confirm.
    ASSERT_EQ(plugin->start(), kResultOk);
    ASSERT_EQ(plugin->sendToController(Message{"SendPing", {}}.setInt("Value", 41)), kResultOk);

    // One host message fans out into four log entries: the host's SendPing, the controller's Ping,
    // and the processor's Pong and TextMessage, each delivered with kResultOk.
    const auto log = plugin->messages().all();
    ASSERT_EQ(log.size(), 4u);
    struct Expected
    {
        Direction direction;
        const char* id;
    };
    const Expected expected[] = {
        {Direction::HostToController, "SendPing"},
        {Direction::ControllerToComponent, "Ping"},
        {Direction::ComponentToController, "Pong"},
        {Direction::ComponentToController, "TextMessage"},
    };
    for (size_t i = 0; i < log.size(); ++i)
    {
        EXPECT_EQ(log[i].direction, expected[i].direction) << i;
        EXPECT_EQ(log[i].message.id, expected[i].id) << i;
        EXPECT_EQ(log[i].result, kResultOk) << i;
    }
    // The controller forwards the host's 41 in Ping, and the processor answers 42 in Pong.
    EXPECT_EQ(log[1].message.getInt("Value"), 41);
    const Message& m = log[2].message;
    EXPECT_EQ(m.getInt("Value"), 42);
    EXPECT_EQ(m.getFloat("SampleRate"), 48000.0);
    EXPECT_EQ(m.getInt("MaxBlock"), 512);
    EXPECT_EQ(m.getInt("Processing"), 1);
    EXPECT_EQ(m.getBinary("Bytes"), (Bytes{1, 2, 3}));
    // "Value" holds an integer, so asking for it as a string gives nothing instead of a converted
    // value.
    EXPECT_FALSE(m.getString("Value")) << "typed look-ups do not convert";
    // The same text is read once as UTF-16 and once as UTF-8, where U+266B is the three bytes E2
    // 99 AB.
    EXPECT_EQ(log[3].message.getString("Text"), String16(u"Pong \u266B"));
    EXPECT_EQ(log[3].message.getStringUtf8("Text"), "Pong \xE2\x99\xAB");

    // A message id the processor does not handle is refused with kResultFalse, and the log keeps
    // that result with the entry.
    EXPECT_EQ(plugin->sendToComponent(Message{"Unknown", {}}), kResultFalse);
    EXPECT_EQ(plugin->messages().withId("Unknown").at(0).result, kResultFalse);
}

TEST(PluginConnection, DirectConnectionDeliversWithoutRecording)
{
    std::string error;
    auto bundle = Bundle::open(fixturePath, &error);
    ASSERT_TRUE(bundle) << error;
    Plugin::Options options;
    // With recording off, messages between the components are still delivered but not logged.
    options.recordMessages = false;
    auto plugin = Plugin::create(bundle, options, &error);
    ASSERT_TRUE(plugin) << error;
    ASSERT_EQ(plugin->start(), kResultOk);
    EXPECT_EQ(plugin->sendToController(Message{"SendPing", {}}), kResultOk)
        << "the ping reached the processor";
    // Only the host's own SendPing is logged, while the host application counts the three messages
    // the components created.
    EXPECT_EQ(plugin->messages().size(), 1u) << "only the host's own message";
    EXPECT_EQ(bundle->hostApplication().messagesCreated(), 3) << "ping, pong and the text message";
}

TEST_F(PluginTest, ProcessPassesEventsThroughBlockByBlock)
{
    // 256 is the maximum block size from setup, and every scripted block uses exactly that many
    // samples.
    ASSERT_EQ(plugin->start(48000.0, 256), kResultOk);
    Transport transport;
    transport.playing = true;
    // Block 1 is empty to check that nothing appears from nowhere; the note at offset 255 sits on
    // the last sample of a 256-sample block.
    const std::vector<std::vector<Event>> script = {
        {noteOn(10, 60, 0.5f), noteOff(100, 60)},
        {},
        {controlChange(0, 7, 100), noteOn(255, 72, 1.f, 3, 0)},
    };
    Block block;
    block.numSamples = 256;
    for (size_t b = 0; b < script.size(); ++b)
    {
        block.clear();
        for (const Event& e : script[b])
            block.inputEvents.add(e);
        ASSERT_EQ(plugin->process(block, transport), kResultOk);
        const auto& out = block.outputEvents.events();
        ASSERT_EQ(out.size(), script[b].size()) << "block " << b;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_TRUE(sameEvent(out[i], script[b][i])) << "block " << b << " event " << i;
        // Each block's context starts where the last one ended, so the transport advances by
        // numSamples per process call: 0, 256, 512, and 768 after three blocks.
        EXPECT_EQ(block.context.projectTimeSamples, static_cast<int64>(256 * b));
    }
    EXPECT_EQ(transport.projectTimeSamples, 256 * 3);

    // A host list that is full refuses the rest; without lists nothing is passed.
    block.clear();
    block.inputEvents.add(noteOn(0, 60, 0.5f));
    block.inputEvents.add(noteOn(1, 61, 0.5f));
    // With room for only one output event the second is dropped, yet process still succeeds.
    block.outputEvents.setCapacity(1);
    EXPECT_EQ(plugin->process(block), kResultOk);
    EXPECT_EQ(block.outputEvents.events().size(), 1u);
    block.outputEvents.setCapacity(16);
    block.clear();
    block.inputEvents.add(noteOn(0, 60, 0.5f));
    // Without an output event list and without a process context, processing still succeeds.
    block.hasOutputEvents = false;
    block.hasContext = false;
    EXPECT_EQ(plugin->process(block), kResultOk);
    // 257 samples exceeds the 256-sample maximum from setup, so the block is rejected.
    block.numSamples = 257;
    EXPECT_EQ(plugin->process(block), kInvalidArgument) << "larger than the setup's block";
}

TEST_F(PluginTest, BypassParameterReachesTheStateAndTheController)
{
    ASSERT_EQ(plugin->start(), kResultOk);
    Block block;
    struct Case
    {
        ParamValue value;
        Bytes state;
    };
    // The state is four bytes whose first byte holds the bypass switch; 0.75 counts as on, just
    // like 1.0.
    const Case cases[] = {{1.0, {1, 0, 0, 0}}, {0.0, {0, 0, 0, 0}}, {0.75, {1, 0, 0, 0}}};
    for (const Case& c : cases)
    {
        block.clear();
        // Each block carries two points for the same parameter, first the opposite value and then
        // the target, so the result shows the later point is the one applied.
        block.inputParameterChanges.add(Fixture::bypassId, 0, 1.0 - c.value);
        block.inputParameterChanges.add(Fixture::bypassId, 100, c.value); // the last point wins
        ASSERT_EQ(plugin->process(block), kResultOk);
        Bytes state;
        ASSERT_EQ(plugin->getState(state), kResultOk);
        EXPECT_EQ(state, c.state) << c.value;
        // The controller only learns the bypass through the copied component state, and it reports
        // a plain switch of 0.0 or 1.0.
        ASSERT_EQ(plugin->transferComponentState(), kResultOk);
        EXPECT_EQ(plugin->controller()->getParamNormalized(Fixture::bypassId), c.state[0] ? 1.0 : 0.0);
    }
}

TEST_F(PluginTest, StateRoundTripsIntoAFreshInstance)
{
    ASSERT_EQ(plugin->start(), kResultOk);
    Block block;
    block.inputParameterChanges.add(Fixture::bypassId, 0, 1.0);
    ASSERT_EQ(plugin->process(block), kResultOk);
    Bytes saved;
    ASSERT_EQ(plugin->getState(saved), kResultOk);

    // A second instance is created from the same bundle while the first is still running, so two
    // instances coexist.
    auto second = Plugin::create(bundle, &error);
    ASSERT_TRUE(second) << error;
    ASSERT_EQ(second->initialize(), kResultOk);
    Bytes fresh;
    ASSERT_EQ(second->getState(fresh), kResultOk);
    // A new instance starts with all four state bytes at zero, which shows the saved state differs
    // from the default.
    EXPECT_EQ(fresh, (Bytes{0, 0, 0, 0}));
    ASSERT_EQ(second->setState(saved), kResultOk);
    // Setting an empty stream returns kResultOk and leaves the restored state untouched, which the
    // next read confirms.
    EXPECT_EQ(second->setState({}), kResultOk) << "an empty stream changes nothing";
    Bytes restored;
    ASSERT_EQ(second->getState(restored), kResultOk);
    EXPECT_EQ(restored, saved);
    // Passing the processor's state to the controller makes it report the bypass as 1.0.
    ASSERT_EQ(second->setControllerComponentState(restored), kResultOk);
    EXPECT_EQ(second->controller()->getParamNormalized(Fixture::bypassId), 1.0);
}

TEST(PluginLifecycle, LoadRunAndUnloadRepeatedly)
{
    // Five rounds of opening the bundle, running three instances one after another and closing it;
    // close must succeed every round.
    for (int round = 0; round < 5; ++round)
    {
        std::string error;
        auto bundle = Bundle::open(fixturePath, &error);
        ASSERT_TRUE(bundle) << error;
        for (int instance = 0; instance < 3; ++instance)
        {
            auto plugin = Plugin::create(bundle, &error);
            ASSERT_TRUE(plugin) << error;
            ASSERT_EQ(plugin->start(), kResultOk);
            Block block;
            block.inputEvents.add(noteOn(0, 60, 1.f));
            ASSERT_EQ(plugin->process(block), kResultOk);
            EXPECT_EQ(block.outputEvents.events().size(), 1u);
            ASSERT_EQ(plugin->sendToController(Message{"SendPing", {}}), kResultOk);
            // After shutdown the plugin no longer holds a component, so all instances are released
            // before the bundle is closed.
            plugin->shutdown();
            EXPECT_EQ(plugin->component(), nullptr);
        }
        EXPECT_TRUE(bundle->close()) << "round " << round;
    }
}

} // namespace

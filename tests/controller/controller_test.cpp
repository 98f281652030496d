// The edit controller without a host: its handling of the processor's messages, the view
// updates they post to the user-interface thread, and the commands its controls send.

#include "controller/controller.h"
#include "recording_peer.h"

#include "bridge/log.h"
#include "factory/version.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "vstgui/uiattributes.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace VSTGUI;

namespace {

using TestSupport::RecordingPeer;

// owned takes over the new message's first reference, so the IPtr releases it when the last holder
// lets go.
IPtr<HostMessage> makeMessage(const char* id, std::optional<std::pair<const char*, int64>> attribute = {})
{
    auto message = owned(new HostMessage);
    message->setMessageID(id);
    if (attribute)
        message->getAttributes()->setInt(attribute->first, attribute->second);
    return message;
}

// recordLine is handed to setLogSink as a plain function, so it writes through this global. Null
// means lines are dropped.
std::vector<std::string>* recordedLog = nullptr;
// Log lines come both from the thread that delivers a message and from the test thread that
// drains, so appends are locked.
std::mutex recordedLogLock;
void recordLine(std::string_view line)
{
    std::lock_guard guard(recordedLogLock);
    if (recordedLog)
        recordedLog->emplace_back(line);
}

// A controller with every view of the editor bound, as the editor's sub-controller binds them.
class ControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The controller is initialized against a host object created on the stack and connected
        // to a peer that records what it sends. The views are then bound one by one, as the editor
        // would bind them.
        controller = owned(new TandrelBridgeController);
        ASSERT_EQ(controller->initialize(&host), kResultOk);
        controller->connect(&peer);
        root = new CViewContainer(CRect(0, 0, 600, 400));
        // root owns each added view, and bindView lets the controller find it by its tag or, for
        // containers, by its uidesc label.
        auto add = [this](CView* view, const UIAttributes& attributes = {}) {
            root->addView(view);
            controller->bindView(view, attributes);
            return view;
        };
        auto label = [&](int32_t tag) {
            auto* l = new CTextLabel(CRect(0, 0, 10, 10));
            l->setTag(tag);
            return static_cast<CTextLabel*>(add(l));
        };
        title = label(1003);
        disconnectedLabel = label(1011);
        generatingLabel = label(1013);
        version = label(1015);
        keyMenu = static_cast<COptionMenu*>(add(new COptionMenu(CRect(0, 0, 10, 10), nullptr, 1005)));
        scaleMenu = static_cast<COptionMenu*>(add(new COptionMenu(CRect(0, 0, 10, 10), nullptr, 1006)));
        // The containers have no tags; the controller tells them apart only by their
        // "uidesc-label" attribute, so the names must match exactly.
        for (const char* name : {"Footer Wating", "Footer Warning", "Footer Error", "Footer Connected", "Track Panel",
                                 "Generation Panel", "Key Panel"})
            containers[name] = static_cast<CViewContainer*>(
                add(new CViewContainer(CRect(0, 0, 10, 10)), UIAttributes(UIAttributes::Map{{"uidesc-label", name}})));
        // The eight track buttons use the consecutive tags 1020 to 1027.
        for (int k = 0; k < 8; ++k)
            tracks[k] = static_cast<CKickButton*>(
                add(new CKickButton(CRect(0, 0, 10, 10), nullptr, 1020 + k, 10.0, nullptr)));
        generate = static_cast<CTextButton*>(add(new CTextButton(CRect(0, 0, 10, 10), nullptr, 1000, "Generate")));
        disconnectedButton = static_cast<CTextButton*>(add(new CTextButton(CRect(0, 0, 10, 10), nullptr, 1007)));
        auto animation = [&](int32_t tag) {
            return static_cast<CAutoAnimation*>(add(new CAutoAnimation(CRect(0, 0, 10, 10), nullptr, tag, nullptr)));
        };
        generateAnimation = animation(1008);
        footerAnimation = animation(1009);
        disconnectedAnimation = animation(1012);
        generatingAnimation = animation(1014);
    }

    void TearDown() override
    {
        // The controller lets go of the editor before root->forget frees the views, and only then
        // is it disconnected and terminated. Resetting the queue keeps one test's pending updates
        // out of the next.
        controller->editorDestroyed(nullptr);
        root->forget();
        controller->disconnect(&peer);
        controller->terminate();
        controller = nullptr;
        setCurrentQueue(nullptr);
    }

    // Delivers a message the way the processor does: from its network thread.
    tresult deliver(IMessage* message)
    {
        // notify runs on a separate thread that is joined at once. Any view change must therefore
        // be posted to the queue rather than made inside notify.
        tresult result = kResultFalse;
        std::thread network([&] { result = controller->notify(message); });
        network.join();
        return result;
    }
    // Most messages carry "Value". ServerStatusChanged carries "Status" and must pass that name.
    void deliver(const char* id, int64 value, const char* attribute = "Value")
    {
        EXPECT_EQ(deliver(makeMessage(id, std::make_pair(attribute, value))), kResultOk);
    }
    // Draining runs the queued updates on the test thread, which plays the user-interface thread.
    void drain() { currentQueue()->drain(); }
    size_t pending() { return currentQueue()->pendingCount(); }
    float alpha(const char* name) { return containers[name]->getAlphaValue(); }

    HostApplication host;
    RecordingPeer peer;
    IPtr<TandrelBridgeController> controller;
    CViewContainer* root = nullptr;
    CTextLabel *title = nullptr, *disconnectedLabel = nullptr, *generatingLabel = nullptr, *version = nullptr;
    COptionMenu *keyMenu = nullptr, *scaleMenu = nullptr;
    std::map<std::string, CViewContainer*> containers;
    CKickButton* tracks[8] = {};
    CTextButton *generate = nullptr, *disconnectedButton = nullptr;
    CAutoAnimation *generateAnimation = nullptr, *footerAnimation = nullptr, *disconnectedAnimation = nullptr,
                   *generatingAnimation = nullptr;
};

} // namespace

TEST_F(ControllerTest, BindingFillsMenusAndVersion)
{
    // The key menu holds 12 entries and the scale menu 2.
    EXPECT_EQ(keyMenu->getNbEntries(), 12);
    EXPECT_EQ(scaleMenu->getNbEntries(), 2);
    EXPECT_EQ(version->getText(), TANDREL_VERSION_SHORT);
}

TEST_F(ControllerTest, NotifyResults)
{
    // A null message is refused as invalid, and an unknown id returns kResultFalse. The lower-case
    // id shows that ids are matched case-sensitively.
    EXPECT_EQ(controller->notify(nullptr), kInvalidArgument);
    EXPECT_EQ(deliver(makeMessage("Unknown")), kResultFalse);
    EXPECT_EQ(deliver(makeMessage("serverstatuschanged", std::make_pair("Status", 3))), kResultFalse);
    // Known ids return kResultOk even when their attribute is missing.
    for (const char* id : {"ServerStatusChanged", "TrackIndexChanged", "GenerationStatusChanged", "KeyChanged",
                           "ScaleChanged", "DAWModeChanged", "KeyEnabledChanged", "ScaleEnabledChanged"})
        EXPECT_EQ(deliver(makeMessage(id)), kResultOk) << id << " without its attribute";
    testing::internal::CaptureStderr();
    // A TextMessage without text is refused without writing to stderr, and none of these
    // deliveries posts an update.
    EXPECT_EQ(deliver(makeMessage("TextMessage")), kResultFalse);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(pending(), 0u);
}

// Connected with DAW mode on, then a generation runs and finishes.
TEST_F(ControllerTest, StatusDrivesFootersPanelsAndGenerateControls)
{
    // This drain clears the updates queued while binding in SetUp, so the pending count below
    // covers only the two deliveries.
    drain();
    deliver("ServerStatusChanged", 3, "Status");
    deliver("DAWModeChanged", 1);
    EXPECT_EQ(pending(), 2u) << "views change only on the user-interface thread";
    drain();
    EXPECT_EQ(alpha("Footer Connected"), 1.0f);
    EXPECT_EQ(alpha("Footer Warning"), 0.0f);
    EXPECT_EQ(alpha("Footer Wating"), 0.0f);
    EXPECT_EQ(alpha("Footer Error"), 0.0f);
    EXPECT_FALSE(footerAnimation->isWindowOpened());
    EXPECT_EQ(alpha("Track Panel"), 1.0f);
    EXPECT_TRUE(containers["Track Panel"]->getMouseEnabled());
    EXPECT_TRUE(generate->isVisible());
    EXPECT_FALSE(disconnectedButton->isVisible());
    EXPECT_FALSE(disconnectedLabel->isVisible());
    EXPECT_FALSE(disconnectedAnimation->isWindowOpened());

    // Generation status 1 turns the Generate button into its animation and disables the panels.
    // Status 2 below restores the title and shows the received text.
    deliver("GenerationStatusChanged", 1);
    drain();
    EXPECT_EQ(generate->getTitle(), "");
    EXPECT_TRUE(generateAnimation->isWindowOpened());
    EXPECT_TRUE(generatingAnimation->isWindowOpened());
    EXPECT_TRUE(generatingLabel->isVisible());
    EXPECT_FALSE(containers["Track Panel"]->getMouseEnabled());
    EXPECT_FALSE(containers["Generation Panel"]->getMouseEnabled());
    EXPECT_FALSE(containers["Key Panel"]->getMouseEnabled());
    EXPECT_EQ(alpha("Key Panel"), 0.3f);

    std::thread([&] { controller->receiveText("Night Drive"); }).join();
    deliver("GenerationStatusChanged", 2);
    drain();
    EXPECT_EQ(generate->getTitle(), "Generate");
    EXPECT_FALSE(generateAnimation->isWindowOpened());
    EXPECT_FALSE(generatingAnimation->isWindowOpened());
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(title->getText(), "Night Drive");

    // DAW mode 2 counts as off: the warning footer shows and the panels dim.
    deliver("DAWModeChanged", 2);
    drain();
    EXPECT_EQ(alpha("Footer Warning"), 1.0f);
    EXPECT_EQ(alpha("Track Panel"), 0.3f);

    // Status 1 shows the error footer and the disconnected views and hides Generate.
    deliver("ServerStatusChanged", 1, "Status");
    drain();
    EXPECT_EQ(alpha("Footer Error"), 1.0f);
    EXPECT_TRUE(disconnectedLabel->isVisible());
    EXPECT_TRUE(disconnectedAnimation->isWindowOpened());
    EXPECT_FALSE(generate->isVisible());
}

TEST_F(ControllerTest, TrackButtonsFollowTheTrackIndex)
{
    struct Case
    {
        int64 index;
        int lit; // -1: none
    } cases[] = {{9, 1}, {-1, -1}, {-9, -1}, {3, 3}, {16, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        deliver("TrackIndexChanged", c.index);
        drain();
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(tracks[k]->getAlphaValue(), k == c.lit ? 1.0f : 0.3f) << "button " << k;
    }
    deliver("TrackIndexChanged", 16);
    EXPECT_EQ(pending(), 0u) << "a repeated index posts nothing";

    // A removed button is forgotten; with one missing, the buttons are left alone.
    controller->viewRemoved(tracks[2]);
    // The last lit button was 0, from index 16. Since the buttons are left alone, button 2 keeps
    // the 0.3 it already had.
    deliver("TrackIndexChanged", 2);
    drain();
    EXPECT_EQ(tracks[2]->getAlphaValue(), 0.3f);
}

TEST_F(ControllerTest, MenuMessages)
{
    deliver("KeyChanged", 3);
    deliver("ScaleChanged", 1);
    // An enabled flag of 2 counts as on, giving full alpha and mouse input. A flag of 0 disables
    // the menu and sets alpha 0.5.
    deliver("KeyEnabledChanged", 2);
    deliver("ScaleEnabledChanged", 0);
    drain();
    EXPECT_EQ(keyMenu->getValue(), 3.0f);
    EXPECT_EQ(scaleMenu->getValue(), 1.0f);
    EXPECT_TRUE(keyMenu->getMouseEnabled());
    EXPECT_EQ(keyMenu->getAlphaValue(), 1.0f);
    EXPECT_FALSE(scaleMenu->getMouseEnabled());
    EXPECT_EQ(scaleMenu->getAlphaValue(), 0.5f);
    // Acted on every time, also for the value already shown.
    deliver("KeyChanged", 3);
    EXPECT_EQ(pending(), 1u);
}

TEST_F(ControllerTest, ServerStatusIsLoggedEvenWhenRepeated)
{
    // Lines are collected through the global sink, and the previous sink is put back before the
    // vector goes out of scope.
    std::vector<std::string> lines;
    {
        std::lock_guard guard(recordedLogLock);
        recordedLog = &lines;
    }
    auto previous = Tandrel::setLogSink(&recordLine);
    deliver("ServerStatusChanged", 2, "Status");
    deliver("ServerStatusChanged", 2, "Status");
    // The same status delivered twice is logged twice but posts one update, which logs its own
    // line when drained.
    EXPECT_EQ(pending(), 1u);
    drain();
    Tandrel::setLogSink(previous);
    {
        std::lock_guard guard(recordedLogLock);
        recordedLog = nullptr;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"Server status: 2", "Server status: 2", "Update server status: 2"}));
}

TEST_F(ControllerTest, ControlsSendTheirCommands)
{
    // Generate reads the key and scale from the menus, so they are set first; the expected Key 3
    // and Scale 1 come from here.
    keyMenu->setValue(3.f);
    scaleMenu->setValue(1.f);
    struct Case
    {
        int32_t tag;
        float value;
        std::optional<std::string> id;
        std::map<std::string, int64> ints;
    } cases[] = {
        {1000, 1.f, "Generate", {{"Key", 3}, {"Scale", 1}}},
        {1001, 1.f, "SkipNext", {}},
        {1002, 1.f, "SkipPrevious", {}},
        {1005, 3.f, "KeyOption", {{"Value", 3}}},
        {1006, 1.f, "ScaleOption", {{"Value", 1}}},
        {1010, 1.f, "EnableDAWMode", {}},
        {1003, 1.f, std::nullopt, {}},
        {1007, 1.f, std::nullopt, {}},
        {1020, 1.f, std::nullopt, {}},
        {-1, 1.f, std::nullopt, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.tag);
        peer.sent.clear();
        auto* control = new CControl(CRect(0, 0, 1, 1), nullptr, c.tag);
        // Raising the maximum to 12 lets values such as 3 lie within the control's range.
        control->setMax(12.f);
        control->setValue(c.value);
        controller->handleControlEndEdit(control);
        control->forget();
        if (!c.id)
        {
            EXPECT_TRUE(peer.sent.empty());
            continue;
        }
        ASSERT_EQ(peer.sent.size(), 1u);
        EXPECT_EQ(peer.sent[0].id, *c.id);
        EXPECT_EQ(peer.sent[0].ints, c.ints);
    }
    // Generate needs both menus.
    peer.sent.clear();
    // Once the scale menu is forgotten, Generate has no scale to send and sends nothing.
    controller->viewRemoved(scaleMenu);
    controller->handleControlEndEdit(generate);
    EXPECT_TRUE(peer.sent.empty());
}

TEST_F(ControllerTest, AttachRefreshesFromStoredState)
{
    deliver("ServerStatusChanged", 3, "Status");
    deliver("DAWModeChanged", 1);
    deliver("GenerationStatusChanged", 2);
    std::thread([&] { controller->receiveText("Title"); }).join();
    keyMenu->setValue(5.f);
    setCurrentQueue(nullptr); // nothing drains: the attach alone must refresh
    // editorAttached refreshes the views directly from stored state. No KeyChanged was ever
    // delivered, so the key menu returns to 0 despite the 5 set by hand.
    controller->editorAttached(nullptr);
    EXPECT_EQ(title->getText(), "Title");
    EXPECT_TRUE(title->isVisible());
    EXPECT_EQ(alpha("Footer Connected"), 1.0f);
    EXPECT_EQ(alpha("Footer Wating"), 0.0f);
    EXPECT_EQ(keyMenu->getValue(), 0.0f);
    // A fresh queue is installed so that TearDown and later tests have one to post to.
    setCurrentQueue(std::make_shared<MainThreadTaskQueue>());
}

// A view update waiting in the queue never runs once its controller is gone.
TEST(ControllerLifetime, PendingUpdatesOfADestroyedControllerDoNotRun)
{
    HostApplication host;
    auto first = owned(new TandrelBridgeController);
    ASSERT_EQ(first->initialize(&host), kResultOk);
    auto second = owned(new TandrelBridgeController);
    ASSERT_EQ(second->initialize(&host), kResultOk);
    auto* label = new CTextLabel(CRect(0, 0, 1, 1));
    label->setTag(1003);
    // The label is bound but never added to a container, so the test owns it and forgets it at the
    // end.
    first->bindView(label, {});
    // receiveText on another thread posts one update for the title label.
    std::thread([&] { first->receiveText("late"); }).join();
    EXPECT_EQ(currentQueue()->pendingCount(), 1u);
    first->viewRemoved(label);
    first->terminate();
    first = nullptr; // destroyed with its update still queued
    currentQueue()->drain();
    // The label stays empty, showing that the destroyed controller's queued update was dropped.
    EXPECT_EQ(label->getText(), "");
    label->forget();
    second->terminate();
    second = nullptr;
    setCurrentQueue(nullptr);
}

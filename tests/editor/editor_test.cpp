// The editor built from the plug-in's own UI description, drawn offscreen and driven in virtual
// time: view binding, the idle timer draining the task queue, clicks reaching the controller,
// and the link button.

#include "controller/controller.h"
#include "editor/editor.h"
#include "editor/linktextbutton.h"
#include "../controller/recording_peer.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "vstgui/cframe.h"
#include "vstgui/offscreen.h"
#include "vstgui/resources.h"
#include "vstgui/runloop.h"
#include "vstgui/uidescription.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

using namespace Steinberg;
using namespace Steinberg::Vst;
using namespace VSTGUI;

namespace {

IPtr<HostMessage> makeMessage(const char* id, const char* attribute, int64 value)
{
    auto message = owned(new HostMessage);
    message->setMessageID(id);
    message->getAttributes()->setInt(attribute, value);
    return message;
}

template <class T> T* findByTag(CFrame* frame, int32_t tag)
{
    T* found = nullptr;
    frame->forEachChildOfType<T>([&](T* view) {
        if (!found && view->getTag() == tag)
            found = view;
    });
    return found;
}

class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setBundleResourcesPath(TANDREL_RESOURCE_DIR);
        setPlatformBackend(createOffscreenBackend());
        runLoop = std::make_shared<ManualRunLoop>();
        RunLoop::set(runLoop);
        controller = owned(new TandrelBridgeController);
        ASSERT_EQ(controller->initialize(&host), kResultOk);
        controller->connect(&peer);
    }

    void TearDown() override
    {
        closeEditor();
        controller->disconnect(&peer);
        controller->terminate();
        controller = nullptr;
        setCurrentQueue(nullptr);
        RunLoop::set(nullptr);
        setPlatformBackend(nullptr);
    }

    MyEditor* openEditor()
    {
        view = owned(controller->createView("editor"));
        auto* editor = dynamic_cast<MyEditor*>(view.get());
        EXPECT_NE(editor, nullptr);
        if (!editor)
            return nullptr;
        EXPECT_EQ(view->attached(nullptr, VSTGUI::kPlatformTypeX11EmbedWindowID), kResultOk);
        return editor;
    }

    void closeEditor()
    {
        if (view)
        {
            view->removed();
            view = nullptr;
        }
    }

    // Delivers a processor message from another thread, as the bridge's network thread does.
    void deliver(const char* id, int64 value, const char* attribute = "Value")
    {
        auto message = makeMessage(id, attribute, value);
        std::thread([&] { controller->notify(message); }).join();
    }

    // One idle tick of the editor's 10 ms timer.
    // The host's loop dispatching the queue's wake-up, then 10 ms passing (animations, painting).
    void tick()
    {
        runLoop->dispatchEvents();
        runLoop->advance(10);
    }

    void click(CFrame* frame, const CPoint& at)
    {
        CPoint p = at;
        frame->platformOnMouseDown(p, CButtonState(kLButton));
        p = at;
        frame->platformOnMouseUp(p, CButtonState(kLButton));
    }

    HostApplication host;
    TestSupport::RecordingPeer peer;
    std::shared_ptr<ManualRunLoop> runLoop;
    IPtr<TandrelBridgeController> controller;
    IPtr<IPlugView> view;
};

} // namespace

TEST_F(EditorTest, CreateViewOnlyForTheEditorType)
{
    for (const char* name : {"Editor", "editor2", "edit", ""})
        EXPECT_EQ(controller->createView(name), nullptr) << name;
    EXPECT_EQ(controller->createView(nullptr), nullptr);
    IPtr<IPlugView> editor = owned(controller->createView("editor"));
    ASSERT_TRUE(editor);
    ViewRect size;
    ASSERT_EQ(editor->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 520);
    EXPECT_EQ(size.getHeight(), 360);
}

// Every open builds new views: the menus are filled anew, not twice.
TEST_F(EditorTest, EachOpenBindsFreshViews)
{
    for (int open = 0; open < 2; ++open)
    {
        SCOPED_TRACE(open);
        MyEditor* editor = openEditor();
        ASSERT_TRUE(editor);
        CFrame* frame = editor->getFrame();
        ASSERT_TRUE(frame);
        auto* keyMenu = findByTag<COptionMenu>(frame, 1005);
        auto* scaleMenu = findByTag<COptionMenu>(frame, 1006);
        ASSERT_TRUE(keyMenu && scaleMenu);
        EXPECT_EQ(keyMenu->getNbEntries(), 12);
        EXPECT_EQ(scaleMenu->getNbEntries(), 2);
        auto* version = findByTag<CTextLabel>(frame, 1015);
        ASSERT_TRUE(version);
        EXPECT_EQ(version->getText(), "1.0.2");
        // Nothing reported yet: the waiting footer shows, the panels are dimmed.
        auto* footerAnimation = findByTag<CAutoAnimation>(frame, 1009);
        ASSERT_TRUE(footerAnimation);
        EXPECT_EQ(footerAnimation->getParentView()->getAlphaValue(), 1.0f);
        EXPECT_TRUE(footerAnimation->isWindowOpened());
        closeEditor();
    }
}

// Updates posted while no editor is open run at the first tick after one opens; later ones
// at the next tick.
TEST_F(EditorTest, IdleTimerDrainsTheQueue)
{
    deliver("TrackIndexChanged", 2);
    deliver("ServerStatusChanged", 3, "Status");
    MyEditor* editor = openEditor();
    ASSERT_TRUE(editor);
    CFrame* frame = editor->getFrame();
    auto* track2 = findByTag<CKickButton>(frame, 1022);
    ASSERT_TRUE(track2);
    tick();
    EXPECT_EQ(track2->getAlphaValue(), 1.0f);
    EXPECT_TRUE(findByTag<CTextButton>(frame, 1000)->isVisible());

    deliver("KeyChanged", 3);
    auto* keyMenu = findByTag<COptionMenu>(frame, 1005);
    EXPECT_EQ(keyMenu->getValue(), 0.f);
    // A notify with another pointer to the same text is not the timer.
    static const char otherText[] = "timer fired";
    editor->notify(nullptr, otherText);
    EXPECT_EQ(keyMenu->getValue(), 0.f);
    tick();
    EXPECT_EQ(keyMenu->getValue(), 3.f);
}

// A click on the DAW-mode button reaches the controller once, as the request to the processor.
TEST_F(EditorTest, ClickSendsTheCommand)
{
    deliver("ServerStatusChanged", 3, "Status");
    MyEditor* editor = openEditor();
    ASSERT_TRUE(editor);
    tick();
    CFrame* frame = editor->getFrame();
    auto* daw = findByTag<CTextButton>(frame, 1010);
    ASSERT_TRUE(daw);
    CPoint centre = daw->getViewSize().getCenter();
    daw->localToFrame(centre);
    peer.sent.clear();
    click(frame, centre);
    ASSERT_EQ(peer.sent.size(), 1u);
    EXPECT_EQ(peer.sent[0].id, "EnableDAWMode");

    // Not ready: the key panel ignores the mouse, so a click on the key menu sends nothing.
    peer.sent.clear();
    auto* keyMenu = findByTag<COptionMenu>(frame, 1005);
    CPoint menuCentre = keyMenu->getViewSize().getCenter();
    keyMenu->localToFrame(menuCentre);
    click(frame, menuCentre);
    EXPECT_TRUE(peer.sent.empty());
}

// The whole editor draws; a picture of it goes where TANDREL_EDITOR_PNG says, if set.
TEST_F(EditorTest, RendersOffscreen)
{
    deliver("ServerStatusChanged", 3, "Status");
    deliver("DAWModeChanged", 1);
    deliver("TrackIndexChanged", 1);
    deliver("GenerationStatusChanged", 2);
    std::thread([&] { controller->receiveText("Midnight Arpeggio in A minor"); }).join();
    MyEditor* editor = openEditor();
    ASSERT_TRUE(editor);
    tick();
    OffscreenFrame* image = getOffscreenFrame(editor->getFrame());
    ASSERT_TRUE(image);
    image->renderAll();
    // The background colour of the description fills the corner.
    EXPECT_EQ(image->getPixel(2, 2), CColor(0x1E, 0x21, 0x24, 0xFF));
    if (const char* path = std::getenv("TANDREL_EDITOR_PNG"))
    {
        EXPECT_TRUE(image->savePNG(path));
    }
}

// Building link buttons from description attributes.
TEST(LinkTextButton, AttributesAndHover)
{
    auto description = makeOwned<UIDescription>("inline");
    ASSERT_TRUE(description->parseText(R"(<?xml version="1.0" encoding="UTF-8"?>
<vstgui-ui-description version="1">
  <colors><color name="Normal" rgba="#102030FF"/><color name="Hover" rgba="#A0B0C0FF"/></colors>
  <control-tags><control-tag name="Next" tag="1001"/></control-tags>
</vstgui-ui-description>)"));

    struct Case
    {
        const char* name;
        UIAttributes::Map attributes;
        CColor hover;
        CHoriTxtAlign alignment;
        CTextButton::Style style;
        int32_t tag;
        double frameWidth;
    } cases[] = {
        {"full",
         {{"origin", "10, 20"}, {"size", "100, 24"}, {"title", "Next"}, {"text-color", "Normal"},
          {"text-color-highlighted", "Hover"}, {"text-alignment", "right"}, {"kick-style", "true"},
          {"frame-width", "2"}, {"control-tag", "Next"}, {"wants-focus", "true"}},
         CColor(0xA0, 0xB0, 0xC0, 0xFF), kRightText, CTextButton::kKickStyle, 1001, 2.0},
        {"no highlight colour hovers black", {{"text-color", "Normal"}}, CColor(0, 0, 0, 255), kCenterText,
         CTextButton::kKickStyle, -1, 1.0},
        {"alignment words are exact", {{"text-alignment", "Left"}}, CColor(0, 0, 0, 255), kCenterText,
         CTextButton::kKickStyle, -1, 1.0},
        {"kick-style false is on/off", {{"kick-style", "false"}, {"frame-width", "abc"}}, CColor(0, 0, 0, 255),
         kCenterText, CTextButton::kOnOffStyle, -1, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LinkTextButton* button = LinkTextButton::create(UIAttributes(c.attributes), description, nullptr);
        ASSERT_TRUE(button);
        EXPECT_EQ(button->getTextAlignment(), c.alignment);
        EXPECT_EQ(button->getStyle(), c.style);
        EXPECT_EQ(button->getTag(), c.tag);
        EXPECT_EQ(button->getFrameWidth(), c.frameWidth);
        const CColor normal = button->getTextColor();
        CPoint where;
        EXPECT_EQ(button->onMouseEntered(where, CButtonState()), kMouseEventNotImplemented);
        EXPECT_EQ(button->getTextColor(), c.hover);
        EXPECT_EQ(button->onMouseExited(where, CButtonState()), kMouseEventNotImplemented);
        EXPECT_EQ(button->getTextColor(), normal);
        button->forget();
    }
    auto* full = LinkTextButton::create(UIAttributes(cases[0].attributes), description, nullptr);
    EXPECT_EQ(full->getViewSize(), CRect(10, 20, 110, 44));
    EXPECT_EQ(full->getTitle(), "Next");
    EXPECT_TRUE(full->wantsFocus());
    full->forget();
}

// The editor built from the plug-in's own UI description, drawn offscreen and driven in virtual
// time: view binding, the idle timer draining the task queue, clicks reaching the controller,
// and the link button.

#include "controller/controller.h"
#include "editor/editor.h"
#include "editor/linktextbutton.h"
#include "factory/version.h"
#include "../controller/recording_peer.h"

#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "vstgui/cframe.h"
#include "vstgui/offscreen.h"
#include "vstgui/resources.h"
#include "vstgui/runloop.h"
#include "vstgui/uidescription.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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
        EXPECT_EQ(version->getText(), TANDREL_VERSION_SHORT);
        // Nothing reported yet: the waiting footer shows, the panels are dimmed.
        auto* footerAnimation = findByTag<CAutoAnimation>(frame, 1009);
        ASSERT_TRUE(footerAnimation);
        EXPECT_EQ(footerAnimation->getParentView()->getAlphaValue(), 1.0f);
        EXPECT_TRUE(footerAnimation->isWindowOpened());
        closeEditor();
    }
}

// Updates posted while no editor is open run when one opens; later ones when the host's loop
// dispatches the queue's wake-up.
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
    // Connected, nothing animating: the queue wakes the editor, and no timer is left to poll.
    EXPECT_TRUE(editor->isWokenByQueue());
    EXPECT_EQ(runLoop->timerCount(), 0u);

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

namespace
{
// The four footers share one place at the bottom of the window, in description order.
std::vector<CViewContainer*> footers(CFrame* frame)
{
    std::vector<CViewContainer*> found;
    frame->forEachChildOfType<CViewContainer>(
        [&](CViewContainer* container)
        {
            if (container->getViewSize().top == 320 && container->getWidth() == 520)
                found.push_back(container);
        });
    return found;
}
} // namespace

// What the user sees for every status, on an editor opened afresh (nothing queued, no tick):
// the footer, the connection views, the Generate button and its animation, and the panels.
TEST_F(EditorTest, ViewsFollowTheStatusTable)
{
    enum Footer
    {
        Waiting,
        Warning,
        Error,
        Connected
    };
    struct Case
    {
        const char* name;
        int status;
        int daw;
        int generation;
        Footer footer;
        bool connectionViews;
        bool generateShown;
        const char* generateTitle;
        bool busyAnimation;
        float panels;
        bool panelMouse;
        float keyPanel;
    } cases[] = {
        {"nothing reported", 0, 0, 0, Waiting, true, false, "Generate", false, 0.3f, false, 1.0f},
        {"waiting", 2, 0, 0, Waiting, true, false, "Generate", false, 0.3f, false, 1.0f},
        {"error", 1, 0, 0, Error, true, false, "Generate", false, 0.3f, false, 1.0f},
        {"connected, DAW mode off", 3, 0, 0, Warning, false, true, "Generate", false, 0.3f, false, 1.0f},
        {"connected, DAW mode on", 3, 1, 0, Connected, false, true, "Generate", false, 1.0f, true, 1.0f},
        {"generating", 3, 1, 1, Connected, false, true, "", true, 1.0f, false, 0.3f},
        {"generated", 3, 1, 2, Connected, false, true, "Generate", false, 1.0f, true, 1.0f},
        {"disconnected while generating", 4, 1, 1, Waiting, true, false, "", true, 0.3f, false, 0.3f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        deliver("ServerStatusChanged", c.status, "Status");
        deliver("DAWModeChanged", c.daw);
        deliver("GenerationStatusChanged", c.generation);
        // The first open runs what was queued; the second shows what attaching alone makes of it.
        ASSERT_TRUE(openEditor());
        tick();
        closeEditor();
        MyEditor* editor = openEditor();
        ASSERT_TRUE(editor);
        CFrame* frame = editor->getFrame();

        auto shown = footers(frame);
        ASSERT_EQ(shown.size(), 4u);
        for (int f = 0; f < 4; ++f)
            EXPECT_EQ(shown[static_cast<size_t>(f)]->getAlphaValue(), f == c.footer ? 1.0f : 0.0f) << f;
        EXPECT_EQ(findByTag<CAutoAnimation>(frame, 1009)->isWindowOpened(), c.footer == Waiting);

        EXPECT_EQ(findByTag<CTextLabel>(frame, 1011)->isVisible(), c.connectionViews);
        EXPECT_EQ(findByTag<CTextButton>(frame, 1007)->isVisible(), c.connectionViews);
        auto* waitingAnimation = findByTag<CAutoAnimation>(frame, 1012);
        EXPECT_EQ(waitingAnimation->isVisible(), c.connectionViews);
        EXPECT_EQ(waitingAnimation->isWindowOpened(), c.connectionViews);

        auto* generate = findByTag<CTextButton>(frame, 1000);
        EXPECT_EQ(generate->isVisible(), c.generateShown);
        EXPECT_EQ(generate->getTitle(), c.generateTitle);
        auto* buttonAnimation = findByTag<CAutoAnimation>(frame, 1008);
        EXPECT_EQ(buttonAnimation->isVisible(), c.busyAnimation);
        EXPECT_EQ(buttonAnimation->isWindowOpened(), c.busyAnimation);

        auto* generationPanel = generate->getParentView();
        auto* trackPanel = findByTag<CKickButton>(frame, 1020)->getParentView();
        auto* keyPanel = findByTag<COptionMenu>(frame, 1005)->getParentView();
        EXPECT_EQ(generationPanel->getAlphaValue(), c.panels);
        EXPECT_EQ(trackPanel->getAlphaValue(), c.panels);
        EXPECT_EQ(generationPanel->getMouseEnabled(), c.panelMouse);
        EXPECT_EQ(trackPanel->getMouseEnabled(), c.panelMouse);
        EXPECT_EQ(keyPanel->getAlphaValue(), c.keyPanel);
        EXPECT_EQ(keyPanel->getMouseEnabled(), c.panelMouse);
        const bool readyAndBusy = c.panels == 1.0f && c.generation == 1;
        EXPECT_EQ(findByTag<CAutoAnimation>(frame, 1014)->isWindowOpened(), readyAndBusy);
        EXPECT_EQ(findByTag<CTextLabel>(frame, 1013)->isVisible(), readyAndBusy);
        EXPECT_EQ(findByTag<CTextLabel>(frame, 1003)->isVisible(), c.panels == 1.0f && c.generation == 2);
        closeEditor();
    }
}

// The longest title the companion can send (255 UTF-16 units, accents decomposed into combining
// marks) is cut at a whole character and ends with an ellipsis inside its label.
TEST_F(EditorTest, LongTitleIsElidedToItsLabel)
{
    std::string title;
    size_t units = 0;
    while (units + 3 <= 255)
    {
        title += "Cafe\xCC\x81 "; // "Café " with a combining acute accent: 6 UTF-16 units
        units += 6;
    }
    while (units < 255)
    {
        title += "\xC3\xA9"; // é
        ++units;
    }
    deliver("ServerStatusChanged", 3, "Status");
    deliver("DAWModeChanged", 1);
    deliver("GenerationStatusChanged", 2);
    std::thread([&] { controller->receiveText(title.c_str()); }).join();
    MyEditor* editor = openEditor();
    ASSERT_TRUE(editor);
    tick();
    auto* label = findByTag<CTextLabel>(editor->getFrame(), 1003);
    ASSERT_TRUE(label && label->isVisible());
    EXPECT_EQ(label->getText(), title);
    const std::string shown = label->getTruncatedText().getString();
    const std::string ellipsis = "\xE2\x80\xA6";
    ASSERT_GT(shown.size(), ellipsis.size());
    ASSERT_EQ(shown.substr(shown.size() - ellipsis.size()), ellipsis);
    const std::string kept = shown.substr(0, shown.size() - ellipsis.size());
    EXPECT_GT(kept.size(), 20u);
    ASSERT_EQ(title.compare(0, kept.size(), kept), 0);
    // Never between a letter and its accent, never before a blank.
    EXPECT_NE(title.compare(kept.size(), 2, "\xCC\x81"), 0);
    EXPECT_NE(kept.back(), ' ');
    EXPECT_LE(label->getFont()->getStringWidth(label->getTruncatedText()), label->getWidth());
    // The label clips: rendering it leaves the panel's right margin as it was.
    OffscreenFrame* image = getOffscreenFrame(editor->getFrame());
    image->renderAll();
    CPoint right(label->getViewSize().right + 4, label->getViewSize().getCenter().y);
    label->getParentView()->localToFrame(right);
    EXPECT_EQ(image->getPixel(static_cast<int>(right.x), static_cast<int>(right.y)),
              CColor(0x2A, 0x2E, 0x33, 0xFF));
}

// A running animation invalidates only its own area, so each frame repaints just that.
TEST_F(EditorTest, AnimationRepaintsOnlyItsArea)
{
    MyEditor* editor = openEditor(); // waiting: the footer's and the panel's spinners run
    ASSERT_TRUE(editor);
    tick();
    OffscreenFrame* image = getOffscreenFrame(editor->getFrame());
    ASSERT_TRUE(image);
    image->renderAll();
    EXPECT_TRUE(image->getInvalidRects().empty());
    runLoop->advance(80);
    ASSERT_FALSE(image->getInvalidRects().empty());
    for (const auto& r : image->getInvalidRects())
    {
        EXPECT_LE(r.getWidth(), 24);
        EXPECT_LE(r.getHeight(), 24);
    }
}

// The content scale factor: sizes in host pixels are the description's times the factor, the
// image is drawn at that resolution, and the factor may change while the editor is open.
TEST_F(EditorTest, ContentScaleSizesTheViewAndItsImage)
{
    view = owned(controller->createView("editor"));
    ASSERT_TRUE(view);
    FUnknownPtr<IPlugViewContentScaleSupport> scaling(view);
    ASSERT_TRUE(scaling);
    ViewRect size;
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 520); // a host that never sets a factor gets 1
    EXPECT_EQ(scaling->setContentScaleFactor(0.f), kInvalidArgument);
    EXPECT_EQ(scaling->setContentScaleFactor(2.f), kResultTrue);
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 1040);
    EXPECT_EQ(size.getHeight(), 720);
    ASSERT_EQ(view->attached(nullptr, VSTGUI::kPlatformTypeX11EmbedWindowID), kResultOk);
    auto* editor = dynamic_cast<MyEditor*>(view.get());
    ASSERT_TRUE(editor);
    OffscreenFrame* image = getOffscreenFrame(editor->getFrame());
    ASSERT_TRUE(image);
    EXPECT_EQ(editor->getFrame()->getViewSize(), CRect(0, 0, 520, 360));
    EXPECT_EQ(image->getPixelWidth(), 1040);
    EXPECT_EQ(image->getPixelHeight(), 720);
    image->renderAll();
    EXPECT_EQ(image->getPixel(1035, 4), CColor(0x1E, 0x21, 0x24, 0xFF));

    EXPECT_EQ(scaling->setContentScaleFactor(1.5f), kResultTrue);
    ASSERT_EQ(view->getSize(&size), kResultOk);
    EXPECT_EQ(size.getWidth(), 780);
    EXPECT_EQ(size.getHeight(), 540);
    EXPECT_EQ(editor->getFrame()->getViewSize(), CRect(0, 0, 520, 360));
    EXPECT_EQ(image->getPixelWidth(), 780);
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

/*
 * Tests VSTGUI controls by driving them through an OpenFrame test frame with synthetic mouse
 * presses, moves, releases and keys, then comparing the listener callbacks they produced as one
 * space-joined string. EditorLog, PrefixListener and the helpers' Recorder turn each callback into
 * a short token such as "BE", "VC(1)" or "editor EE(7)", so the order of edit brackets and value
 * changes can be read straight from the expected text. MenuFixture builds one option menu with a
 * separator, a disabled entry and a title. Its entryCenter turns an entry index into a click point
 * from the popup's layout, so it only works while the popup is open. The auto-animation test runs
 * a manual run loop and advances its clock to step the control's timer.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace VSTGUI;
using namespace VSTGUI::test;

namespace
{

// Logs the frame editor's edit brackets into the same list as the listeners.
class EditorLog : public VSTGUIEditorInterface
{
public:
    // Holds a reference to the caller's log, which must outlive it. It has no frame of its own.
    explicit EditorLog(std::vector<std::string>& l) : log(l) {}
    void beginEdit(int32_t index) override { log.push_back("editor BE(" + std::to_string(index) + ")"); }
    void endEdit(int32_t index) override { log.push_back("editor EE(" + std::to_string(index) + ")"); }
    CFrame* getFrame() const override { return nullptr; }
    std::vector<std::string>& log;
};

class PrefixListener : public IControlListener
{
public:
    PrefixListener(std::string p, std::vector<std::string>& l) : prefix(std::move(p)), log(l) {}
    // The value is truncated to int, so only whole values such as 0 and 1 show up in the log.
    void valueChanged(CControl* c) override
    {
        log.push_back(prefix + "VC(" + std::to_string(static_cast<int>(c->getValue())) + ")");
    }
    void controlBeginEdit(CControl*) override { log.push_back(prefix + "BE"); }
    void controlEndEdit(CControl*) override { log.push_back(prefix + "EE"); }
    int32_t controlModifierClicked(CControl*, CButtonState) override
    {
        log.push_back(prefix + "modifier");
        // A nonzero return tells the control the listener handled the modifier click, which then
        // goes no further.
        return consumeModifier;
    }
    std::string prefix;
    std::vector<std::string>& log;
    int32_t consumeModifier{0};
};

// Joins entries with single spaces and no leading space, so an empty log gives "".
std::string join(const std::vector<std::string>& log)
{
    std::string out;
    for (const auto& e : log)
        out += (out.empty() ? "" : " ") + e;
    return out;
}

struct Gesture
{
    const char* what;
    // The factory receives the listener, so each case builds a fresh control wired to that case's
    // Recorder.
    std::function<CControl*(IControlListener*)> make;
    std::vector<CPoint> path; // press, moves..., release
    const char* expected;
};

TEST(Controls, CallbackOrderOfAClickPerControl)
{
    const CRect r(10, 10, 60, 40);
    // Returns a factory that captures the style and starting value, so every case creating a text
    // button builds its own one.
    auto textButton = [r](CTextButton::Style style, float value)
    {
        return [=](IControlListener* l) -> CControl*
        {
            auto* b = new CTextButton(r, l, 5, "B", style);
            b->setValue(value);
            return b;
        };
    };
    auto kick = [r](IControlListener* l) -> CControl* { return new CKickButton(r, l, 5, nullptr); };
    const CPoint in(20, 20), out(100, 80);
    // Releasing outside differs by control: a kick text button gives only BE EE, a CKickButton
    // still resets with VC(0), and an on/off button does not toggle. Dragging out and back then
    // releasing inside counts as a normal click.
    const Gesture cases[] = {
        {"kick text button", textButton(CTextButton::kKickStyle, 0), {in, in}, "BE VC(1) VC(0) EE"},
        {"kick text button released outside", textButton(CTextButton::kKickStyle, 0), {in, out}, "BE EE"},
        {"kick text button dragged out and back",
         textButton(CTextButton::kKickStyle, 0),
         {in, out, in, in},
         "BE VC(1) VC(0) EE"},
        {"on/off text button off", textButton(CTextButton::kOnOffStyle, 0), {in, in}, "BE VC(1) EE"},
        {"on/off text button on", textButton(CTextButton::kOnOffStyle, 1), {in, in}, "BE VC(0) EE"},
        {"on/off text button released outside", textButton(CTextButton::kOnOffStyle, 0), {in, out}, "BE EE"},
        {"kick button", kick, {in, in}, "BE VC(1) VC(0) EE"},
        {"kick button released outside", kick, {in, out}, "BE VC(0) EE"},
        {"kick button dragged out and back", kick, {in, out, in, in}, "BE VC(1) VC(0) EE"},
        {"auto animation",
         [r](IControlListener* l) -> CControl* { return new CAutoAnimation(r, l, 5, nullptr); },
         {in, in},
         "VC(0)"},
        {"text label",
         [r](IControlListener* l) -> CControl*
         {
             auto* label = new CTextLabel(r, "x");
             label->setListener(l);
             return label;
         },
         {in, in},
         ""},
    };
    for (const auto& tc : cases)
    {
        std::vector<std::string> log;
        Recorder recorder;
        // A fresh frame per case keeps one case's focus or edit state from reaching the next.
        OpenFrame frame(200, 100);
        auto* control = tc.make(&recorder);
        frame->addView(control);
        // The first point is the press, the middle points are moves and the last is the release; a
        // two-point path has no moves.
        frame.down(tc.path.front().x, tc.path.front().y);
        for (size_t i = 1; i + 1 < tc.path.size(); ++i)
            frame.move(tc.path[i].x, tc.path[i].y);
        frame.up(tc.path.back().x, tc.path.back().y, 0);
        EXPECT_EQ(recorder.joined(), tc.expected) << tc.what;
        // Whatever the gesture, no control may still be inside an edit bracket after the release.
        EXPECT_FALSE(control->isEditing()) << tc.what;
    }
}

TEST(Controls, EditBracketsNestAndReachListenersSubListenersAndTheEditorInOrder)
{
    std::vector<std::string> log;
    EditorLog editor(log);
    // The frame passes edit brackets to this editor with the control's tag, here 7.
    OpenFrame frame(200, 100, &editor);
    PrefixListener main("", log), sub("sub ", log);
    auto* button = new CTextButton(CRect(0, 0, 50, 20), &main, 7, "B");
    button->registerControlListener(&sub);
    frame->addView(button);

    frame.click(10, 10);
    // On begin the main listener is told first, then the sub-listener, then the editor. Each value
    // change goes to main and then sub. On end the editor is told first.
    EXPECT_EQ(join(log), "BE sub BE editor BE(7) VC(1) sub VC(1) VC(0) sub VC(0) editor EE(7) EE sub EE");

    log.clear();
    // Edits nest: only the outermost begin and the matching last end reach anyone, so two begins
    // and two ends log one pair.
    button->beginEdit();
    button->beginEdit();
    button->endEdit();
    EXPECT_TRUE(button->isEditing());
    button->endEdit();
    button->endEdit(); // unbalanced: ignored
    EXPECT_EQ(join(log), "BE sub BE editor BE(7) editor EE(7) EE sub EE");

    // setValue only clamps; valueChanged always tells, even without a change.
    log.clear();
    // 5 is clamped to the button's maximum of 1 and nobody is told; the explicit valueChanged then
    // reaches both listeners.
    button->setValue(5);
    EXPECT_EQ(button->getValue(), 1);
    button->valueChanged();
    EXPECT_EQ(join(log), "VC(1) sub VC(1)");
    button->unregisterControlListener(&sub);
}

TEST(Controls, ModifierClicksAskTheListenerAndCtrlClickRestoresTheDefault)
{
    std::vector<std::string> log;
    OpenFrame frame;
    PrefixListener listener("", log);
    auto* button = new CTextButton(CRect(0, 0, 50, 20), &listener, 1, "B", CTextButton::kOnOffStyle);
    button->setDefaultValue(0);
    frame->addView(button);

    // With the modifier click consumed, only the listener's callback is logged, with no edit and
    // no toggle.
    listener.consumeModifier = 1;
    frame.click(10, 10, kLButton | kShift);
    EXPECT_EQ(join(log), "modifier");

    log.clear();
    listener.consumeModifier = 0;
    button->setValue(1);
    // A Ctrl-click the listener does not consume resets to the default of 0 inside an edit
    // bracket, and does not toggle.
    frame.click(10, 10, kLButton | kControl);
    EXPECT_EQ(join(log), "modifier BE VC(0) EE");
    EXPECT_EQ(button->getValue(), 0);

    // Already at the default: nothing is told, and the button does not toggle either.
    log.clear();
    frame.click(10, 10, kLButton | kControl);
    EXPECT_EQ(join(log), "modifier");
    EXPECT_EQ(button->getValue(), 0);
}

TEST(Controls, ReturnKeyOnFocusedButtons)
{
    std::vector<std::string> log;
    OpenFrame frame;
    PrefixListener listener("", log);
    // The text button uses its default style, which acts as a kick: one Return press gives the
    // whole press-and-release sequence.
    auto* kickText = new CTextButton(CRect(0, 0, 50, 20), &listener, 1, "K");
    auto* kick = new CKickButton(CRect(60, 0, 80, 20), &listener, 2, nullptr);
    frame->addView(kickText);
    frame->addView(kick);
    frame->setFocusView(kickText);
    EXPECT_TRUE(frame.key(VKEY_RETURN));
    EXPECT_EQ(join(log), "BE VC(1) VC(0) EE");
    log.clear();
    frame->setFocusView(kick);
    // The CKickButton only begins and goes to 1 on key down; the key release, sent with the second
    // argument false, brings VC(0) and the end.
    EXPECT_TRUE(frame.key(VKEY_RETURN));
    EXPECT_EQ(join(log), "BE VC(1)");
    EXPECT_TRUE(frame.key(VKEY_RETURN, false));
    EXPECT_EQ(join(log), "BE VC(1) VC(0) EE");
    EXPECT_FALSE(frame.key(VKEY_SPACE)); // unhandled keys go back to the host
}

class VetoListener : public IOptionMenuListener
{
public:
    // Returning false for the vetoed index rejects that choice; the default of -1 matches no entry
    // and so vetoes nothing.
    bool onOptionMenuSetPopupResult(COptionMenu*, int32_t index) override { return index != vetoed; }
    int32_t vetoed{-1};
};

struct MenuFixture
{
    // The title is inserted at index 0, so the order is Header, C, C#, separator, D, Off: six
    // entries and a maximum value of 5.
    MenuFixture() : frame(300, 200)
    {
        menu = new COptionMenu(CRect(100, 50, 180, 70), &recorder, 9);
        for (const char* title : {"C", "C#", "-", "D"})
            menu->addEntry(title);
        menu->addEntry("Off", -1, CMenuItem::kDisabled);
        menu->addEntry("Header", 0, CMenuItem::kTitle);
        frame->addView(menu);
    }
    // The centre of entry `index` in frame coordinates (the popup must be open).
    CPoint entryCenter(int32_t index) const
    {
        auto* popup = frame->getModalView();
        const auto& r = popup->getViewSize();
        // Rows are laid out top to bottom inside a 1 px border; separators are 9 px, entries font size + 10.
        CCoord y = r.top + 1;
        // For example, a 12 px font gives 22 px rows, so entry 4 (D) starts 22+22+22+9 = 75 px
        // below the first row and its centre is 11 px lower.
        const CCoord rowHeight = std::round(menu->getFont()->getSize() + 10);
        for (int32_t i = 0; i < index; ++i)
            y += menu->getEntry(i)->isSeparator() ? 9 : rowHeight;
        // A separator row is 9 px, so its centre is taken 4 px down.
        return CPoint(r.left + r.getWidth() / 2,
                      y + (menu->getEntry(index)->isSeparator() ? 4 : rowHeight / 2));
    }
    OpenFrame frame;
    Recorder recorder;
    COptionMenu* menu;
};

TEST(Controls, OptionMenuEntriesAndValue)
{
    MenuFixture f;
    auto* menu = f.menu;
    // The value is an index that counts the separator, so "D" is 4, while getCurrentIndex(false)
    // skips the separator and gives 3. Normalized, 4 of 5 is 0.8.
    ASSERT_EQ(menu->getNbEntries(), 6);
    EXPECT_EQ(menu->getEntry(0)->getTitle(), "Header");
    EXPECT_TRUE(menu->getEntry(3)->isSeparator());
    EXPECT_EQ(menu->getMax(), 5);
    menu->setValue(3.6f); // rounds
    EXPECT_EQ(menu->getValue(), 4);
    EXPECT_EQ(menu->getCurrent()->getTitle(), "D");
    EXPECT_EQ(menu->getCurrentIndex(true), 4);
    EXPECT_EQ(menu->getCurrentIndex(false), 3);
    // Values above the maximum or below zero leave the current 4 in place, and no setValue call
    // here notifies the recorder.
    menu->setValue(6); // out of range: ignored
    menu->setValue(-1);
    EXPECT_EQ(menu->getValue(), 4);
    EXPECT_FLOAT_EQ(menu->getValueNormalized(), 0.8f);
    EXPECT_TRUE(f.recorder.log.empty());
    // Index 3 without separators is also "D", so the value stays 4.
    EXPECT_TRUE(menu->setCurrent(3, false));
    EXPECT_EQ(menu->getValue(), 4);
    // Removing every entry resets the value to 0.
    EXPECT_TRUE(menu->removeAllEntry());
    EXPECT_EQ(menu->getNbEntries(), 0);
    EXPECT_EQ(menu->getValue(), 0);
}

TEST(Controls, OptionMenuPopupOpensAfterThePressAndReportsAChoice)
{
    MenuFixture f;
    f.menu->setValue(1);
    // The press only schedules the popup; it opens after the event.
    EXPECT_EQ(f.frame.down(110, 60), kMouseDownEventHandledButDontNeedMovedOrUpEvents);
    EXPECT_TRUE(f.menu->isPopupOpen());
    f.frame.up(110, 60, 0); // the release of the opening click chooses nothing
    EXPECT_TRUE(f.menu->isPopupOpen());
    EXPECT_TRUE(f.recorder.log.empty());

    // Below the control, at least as wide, inside the frame.
    const auto& popup = f.frame->getModalView()->getViewSize();
    // The popup's top-left corner sits at the control's bottom-left corner (100, 70), and it is at
    // least as wide as the 80 px control.
    EXPECT_EQ(popup.top, 70);
    EXPECT_EQ(popup.left, 100);
    EXPECT_GE(popup.getWidth(), 80);

    // Separators, titles and disabled entries cannot be chosen.
    for (int32_t index : {0, 3, 5})
    {
        auto p = f.entryCenter(index);
        f.frame.click(p.x, p.y);
        EXPECT_TRUE(f.menu->isPopupOpen()) << index;
    }
    auto p = f.entryCenter(4);
    f.frame.click(p.x, p.y);
    EXPECT_FALSE(f.menu->isPopupOpen());
    // Choosing "D" reports value 4 inside one edit bracket and closes the popup.
    EXPECT_EQ(f.recorder.joined(), "BE VC(4) EE");
    EXPECT_EQ(f.menu->getCurrent()->getTitle(), "D");
}

TEST(Controls, OptionMenuCancelVetoAndKeys)
{
    MenuFixture f;
    VetoListener veto;
    f.menu->registerOptionMenuListener(&veto);
    f.menu->setValue(1);

    // Escape closes an open popup; the next block closes it with a click outside.
    f.frame.click(110, 60);
    ASSERT_TRUE(f.menu->isPopupOpen());
    EXPECT_TRUE(f.frame.key(VKEY_ESCAPE));
    EXPECT_FALSE(f.menu->isPopupOpen());

    f.frame.click(110, 60);
    f.frame.click(5, 5); // outside the popup
    EXPECT_FALSE(f.menu->isPopupOpen());

    // Vetoing index 2 ("C#") still closes the popup, but the value stays 1 and the recorder hears
    // nothing.
    veto.vetoed = 2;
    f.frame.click(110, 60);
    auto p = f.entryCenter(2);
    f.frame.click(p.x, p.y);
    EXPECT_FALSE(f.menu->isPopupOpen());
    EXPECT_EQ(f.menu->getValue(), 1);
    EXPECT_TRUE(f.recorder.log.empty());

    // Keys in the open popup: Down skips the separator, Return chooses.
    f.frame.click(110, 60);
    // From "C" at value 1, Down goes to "C#", the second Down skips the separator to "D", and
    // Return chooses it as value 4.
    EXPECT_TRUE(f.frame.key(VKEY_DOWN));
    EXPECT_TRUE(f.frame.key(VKEY_DOWN));
    EXPECT_TRUE(f.frame.key(VKEY_RETURN));
    EXPECT_EQ(f.recorder.joined(), "BE VC(4) EE");

    // Keys on the focused closed menu step through selectable entries.
    f.recorder.clear();
    // After a popup choice the menu keeps focus, so the next keys go to the closed menu.
    EXPECT_EQ(f.frame->getFocusView(), f.menu);
    // Up from "D" (4) skips the separator to "C#" (2); from "C" (1) Up finds only the title and
    // does nothing.
    EXPECT_TRUE(f.frame.key(VKEY_UP));
    EXPECT_EQ(f.recorder.joined(), "BE VC(2) EE");
    f.recorder.clear();
    EXPECT_TRUE(f.frame.key(VKEY_UP));
    EXPECT_TRUE(f.frame.key(VKEY_UP)); // no selectable entry above "C"
    EXPECT_EQ(f.recorder.joined(), "BE VC(1) EE");
    f.menu->unregisterOptionMenuListener(&veto);
}

TEST(Controls, OptionMenuPopupStyleCoversTheControlAndStaysInsideTheFrame)
{
    MenuFixture f;
    f.menu->setViewSize(CRect(100, 150, 180, 170));
    // In popup style the popup is placed so that the current entry lies over the control instead
    // of below it.
    f.menu->setStyle(f.menu->getStyle() | kPopupStyle);
    f.menu->setValue(4);
    f.frame.click(110, 160);
    ASSERT_TRUE(f.menu->isPopupOpen());
    auto p = f.entryCenter(4);
    EXPECT_NEAR(p.y, 160, 1); // the current entry lies over the control
    f.menu->cancelPopup();

    // Near the frame's edge the popup is pushed back 6 px inside.
    f.menu->setViewSize(CRect(260, 180, 300, 200));
    f.menu->setStyle(0);
    f.frame.click(270, 190);
    ASSERT_TRUE(f.menu->isPopupOpen());
    const auto& r = f.frame->getModalView()->getViewSize();
    EXPECT_EQ(r.right, 300 - 6);
    EXPECT_EQ(r.bottom, 200 - 6);
    f.menu->cancelPopup();
}

TEST(Controls, AutoAnimationFramesAdvanceOnItsTimer)
{
    RunLoopScope runLoop;
    TempDir dir;
    // Four 10×10 colour bands make a stack whose images lie 10 px apart, so values 0, 10, 20 and
    // 30 would mark the four images.
    writeBandsPNG(dir.file("stack.png"), 10, 10, {kRedCColor, kGreenCColor, kBlueCColor, kWhiteCColor});
    SharedPointer<CBitmap> stack(CBitmap::createFromPNGFile(dir.file("stack.png")), false);
    ASSERT_TRUE(stack);
    OpenFrame frame;
    // No listener and tag -1, since the test reads the value directly.
    auto* anim = new CAutoAnimation(CRect(0, 0, 10, 10), nullptr, -1, stack);
    anim->setAnimationTime(50);
    frame->addView(anim);
    // The animation timer exists only while the window is open; closing it or removing the view
    // from the frame removes the timer again.
    EXPECT_EQ(runLoop.loop().timerCount(), 0u); // closed: no timer
    anim->openWindow();
    EXPECT_EQ(runLoop.loop().timerCount(), 1u);
    std::vector<float> values;
    for (int i = 0; i < 4; ++i)
    {
        // Each 50 ms advance matches the animation time, so each step is one tick; 30 never
        // appears.
        runLoop.loop().advance(50);
        values.push_back(anim->getValue());
    }
    // One image height per tick, wrapping before the last image.
    EXPECT_EQ(values, (std::vector<float>{10, 20, 0, 10}));
    anim->closeWindow();
    EXPECT_EQ(runLoop.loop().timerCount(), 0u);
    anim->openWindow();
    frame->removeView(anim);
    EXPECT_EQ(runLoop.loop().timerCount(), 0u); // leaving the frame stops it

    // A multi-frame bitmap counts frames.
    auto frames = makeOwned<CMultiFrameBitmap>(stack->getPlatformBitmap(),
                                               CMultiFrameBitmapDescription{CPoint(10, 10), 4, 1});
    auto* multi = new CAutoAnimation(CRect(0, 0, 10, 10), nullptr, -1, frames);
    multi->setAnimationTime(10);
    frame->addView(multi);
    multi->openWindow();
    values.clear();
    for (int i = 0; i < 5; ++i)
    {
        runLoop.loop().advance(10);
        values.push_back(multi->getValue());
    }
    // With a multi-frame bitmap all four frames are reached, 1, 2 and 3, before the value wraps to
    // 0.
    EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 0, 1}));
}

} // namespace

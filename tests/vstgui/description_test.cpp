/*
 * Tests that UIDescription parses a UI description document, resolves its named resources and
 * builds view trees, and that UIAttributes reads typed values. Each test makes a fresh
 * description, feeds it XML through parseText or a file through parse, and then checks the lookups
 * and views it produces. Bitmap tests write PNGs into a TempDir and point either the description's
 * base directory or the global bundle resources path at it. Tests that set the bundle path reset
 * it to an empty string at the end, so later tests are not affected. LoggingController records
 * every controller callback so that build order and sub-controller scope can be compared with an
 * expected list.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

using namespace VSTGUI;
using namespace VSTGUI::test;

namespace
{

// Shared fixture that puts every resource section into one document, including entries that are
// meant to fail, such as a one-stop gradient, a tag expression with no right operand and a bitmap
// path that does not exist.
const char* kResources = R"(<?xml version="1.0" encoding="UTF-8"?>
<vstgui-ui-description version="1">
  <bitmaps>
    <bitmap name="two" path="two.png"/>
    <bitmap name="frames" path="frames.png" multiframe-num-frames="3" multiframe-size="4, 2" mulitframe-frames-per-row="1"/>
    <bitmap name="missing" path="nowhere.png"/>
  </bitmaps>
  <fonts>
    <font name="Label" font-name="DejaVu Sans" size="12.7"/>
    <font name="Title" font-name="DejaVu Sans" size="16" bold="true" italic="false" alternative-font-names="A,B"/>
  </fonts>
  <colors>
    <color name="Bg" rgba="#202326FF"/>
    <color name="Text" rgb="#F0f0F0"/>
    <color name="Both" rgba="#01020304" rgb="#FFFFFF"/>
    <color name="Decimal" red="10" green="20" blue="30" alpha="40"/>
  </colors>
  <gradients>
    <gradient name="Btn"><color-stop start="0" rgba="#5A5F66FF"/><color-stop start="1" rgba="#3A3E44FF"/></gradient>
    <gradient name="One"><color-stop start="0" rgba="#5A5F66FF"/></gradient>
    <gradient name="Named"><color-stop start="0" rgba="Bg"/><color-stop start="1" rgba="#3A3E44FF"/></gradient>
  </gradients>
  <variables>
    <var name="w" type="number" value="20"/>
    <var name="label" type="string" value="Hello"/>
    <var name="guess" value="7"/>
  </variables>
  <control-tags>
    <control-tag name="Mode" tag="3"/>
    <control-tag name="Panic" tag="'pnic'"/>
    <control-tag name="Sum" tag="tag.Mode + 10 * (2 + var.w) / 4"/>
    <control-tag name="Broken" tag="3 +"/>
  </control-tags>
  <custom>
    <attributes name="FocusDrawing" enabled="true" color="Bg" width="1"/>
  </custom>
  <template name="view" class="CViewContainer" origin="0, 0" size="400, 200" minSize="300, 150" maxSize="500, 250"/>
  <template name="other" size="10, 10"/>
</vstgui-ui-description>
)";

TEST(UIDescription, ReadsEveryResourceSection)
{
    // The PNGs must exist before parsing, because the bitmap paths are resolved against the
    // directory passed to parseText.
    TempDir dir;
    writeBandsPNG(dir.file("two.png"), 4, 2, {kRedCColor, kGreenCColor});
    writeBandsPNG(dir.file("frames.png"), 4, 2, {kRedCColor, kGreenCColor, kBlueCColor});
    // The constructor's file name is never read here, because parseText takes the XML directly.
    auto desc = makeOwned<UIDescription>("unused");
    // The second argument is the directory that relative bitmap paths are resolved against.
    ASSERT_TRUE(desc->parseText(kResources, dir.path().string())) << desc->getLastError();

    CColor c;
    // Each case names a colour, says whether getColor should find it, and gives the expected
    // value; cases with found false leave expected empty because it is not compared.
    struct ColorCase
    {
        const char* name;
        bool found;
        CColor expected;
    };
    // Covers named entries, the "~ " prefix for built-in colours, six- and eight-digit hex
    // literals, and malformed literals that must be rejected: too short, missing '#', and non-hex
    // digits.
    const ColorCase colors[] = {
        {"Bg", true, CColor(0x20, 0x23, 0x26, 0xFF)},
        {"Text", true, CColor(0xF0, 0xF0, 0xF0, 0xFF)},
        {"Both", true, CColor(1, 2, 3, 4)}, // rgba wins over rgb
        {"Decimal", true, CColor(10, 20, 30, 40)},
        {"~ GreyCColor", true, CColor(127, 127, 127)},
        {"~ TransparentCColor", true, CColor(255, 255, 255, 0)},
        {"#a0B0c0", true, CColor(0xA0, 0xB0, 0xC0, 0xFF)},
        {"#a0B0c080", true, CColor(0xA0, 0xB0, 0xC0, 0x80)},
        {"#a0B0c", false, {}},
        {"a0B0c0", false, {}},
        {"#GG0000", false, {}},
        {"Unknown", false, {}},
    };
    for (const auto& tc : colors)
    {
        // Seeding a sentinel shows that a failed lookup leaves the output colour untouched, rather
        // than zeroing it.
        c = CColor(9, 9, 9, 9);
        EXPECT_EQ(desc->getColor(tc.name, c), tc.found) << tc.name;
        EXPECT_EQ(c, tc.found ? tc.expected : CColor(9, 9, 9, 9)) << tc.name;
    }

    auto* label = desc->getFont("Label");
    ASSERT_NE(label, nullptr);
    // The file gives 12.7, and the expected value is 12.
    EXPECT_EQ(label->getSize(), 12); // sizes are integers
    auto* title = desc->getFont("Title");
    ASSERT_NE(title, nullptr);
    // Only bold is expected, because the file sets italic to false.
    EXPECT_EQ(title->getStyle(), kBoldFace);
    EXPECT_EQ(title->getAlternativeNames(), (std::vector<std::string>{"A", "B"}));
    // A "~ " name returns the built-in font pointer itself and not a copy, so pointer equality
    // holds.
    EXPECT_EQ(desc->getFont("~ NormalFont"), kNormalFont);
    // A colour literal is not a font name, so the lookup fails.
    EXPECT_EQ(desc->getFont("#ffffff"), nullptr);

    ASSERT_NE(desc->getGradient("Btn"), nullptr);
    EXPECT_EQ(desc->getGradient("Btn")->getColorStops().size(), 2u);
    EXPECT_EQ(desc->getGradient("One"), nullptr);   // fewer than two stops
    EXPECT_EQ(desc->getGradient("Named"), nullptr); // stops must be literals

    // Sum traces as tag.Mode 3 plus 10 * (2 + var.w 20) / 4, which is 3 + 220 / 4 = 58 in integer
    // arithmetic. Broken and unknown names give -1, and a bare number is taken as the tag itself.
    const std::pair<const char*, int32_t> tags[] = {
        {"Mode", 3}, {"Panic", 0x706E6963}, {"Sum", 3 + 10 * 22 / 4}, {"Broken", -1},
        {"42", 42},  {"Nope", -1},
    };
    for (const auto& [name, tag] : tags)
        EXPECT_EQ(desc->getTagForName(name), tag) << name;
    // Reverse lookup from a tag value back to the name it was registered under.
    EXPECT_STREQ(desc->lookupControlTagName(3), "Mode");

    double number = 0;
    std::string text;
    EXPECT_TRUE(desc->getVariable("w", number));
    EXPECT_EQ(number, 20);
    EXPECT_TRUE(desc->getVariable("label", text));
    EXPECT_EQ(text, "Hello");
    // The guess variable has no type attribute, yet it is read as a number.
    EXPECT_TRUE(desc->getVariable("guess", number)); // type inferred
    // Asking for a string variable as a number fails, so the typed getters do not convert between
    // types.
    EXPECT_FALSE(desc->getVariable("label", number));

    auto* custom = desc->getCustomAttributes("FocusDrawing");
    ASSERT_NE(custom, nullptr);
    // Custom attributes are kept as raw strings, so "Bg" is not resolved to a colour here.
    EXPECT_EQ(*custom->getAttributeValue("color"), "Bg");

    // Template names come back in document order.
    EXPECT_EQ(desc->getTemplateNames(), (std::vector<std::string>{"view", "other"}));
    CPoint size, minSize;
    ASSERT_NE(desc->getViewAttributes("view"), nullptr);
    EXPECT_TRUE(desc->getViewAttributes("view")->getPointAttribute("size", size));
    EXPECT_TRUE(desc->getViewAttributes("view")->getPointAttribute("minSize", minSize));
    EXPECT_EQ(size, CPoint(400, 200));
    EXPECT_EQ(minSize, CPoint(300, 150));

    auto* two = desc->getBitmap("two");
    ASSERT_NE(two, nullptr);
    // The expected height of 4 means the file holds two bands of height 2.
    EXPECT_EQ(two->getSize(), CPoint(4, 4));
    // A second lookup returns the same pointer, so the bitmap is cached after the first load.
    EXPECT_EQ(desc->getBitmap("two"), two); // loaded once
    auto* frames = dynamic_cast<CMultiFrameBitmap*>(desc->getBitmap("frames"));
    ASSERT_NE(frames, nullptr);
    // The multiframe attributes turn the bitmap into a CMultiFrameBitmap with 3 frames.
    EXPECT_EQ(frames->getNumFrames(), 3);
    // With 4x2 frames stacked one per row, frame 2 starts at y = 2 * 2 = 4 and ends at 6.
    EXPECT_EQ(frames->calcFrameRect(2), CRect(0, 4, 4, 6));
    // A path that exists nowhere yields nullptr instead of an empty bitmap.
    EXPECT_EQ(desc->getBitmap("missing"), nullptr);
}

TEST(UIDescription, BitmapsResolveAgainstTheBundleThenTheFileThenEmbeddedData)
{
    // Image a is in both directories with different widths, b is only next to the file, and c
    // exists only as embedded data, so each width shows which source was used.
    TempDir bundle, fileDir;
    writeBandsPNG(bundle.file("a.png"), 3, 3, {kRedCColor});
    writeBandsPNG(fileDir.file("a.png"), 5, 5, {kGreenCColor});
    writeBandsPNG(fileDir.file("b.png"), 7, 7, {kGreenCColor});
    writeBandsPNG(fileDir.file("c.png"), 2, 2, {kBlueCColor});
    // A base64 PNG taken from a real file, so the decoder sees an ordinary image.
    auto raw = readFile(fileDir.file("c.png"));
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    // Each step packs up to three bytes into a 24-bit group and emits four 6-bit alphabet indices.
    // Missing trailing bytes become '=' padding, so the last group still has four characters.
    for (size_t i = 0; i < raw.size(); i += 3)
    {
        uint32_t n = static_cast<uint8_t>(raw[i]) << 16;
        if (i + 1 < raw.size())
            n |= static_cast<uint8_t>(raw[i + 1]) << 8;
        if (i + 2 < raw.size())
            n |= static_cast<uint8_t>(raw[i + 2]);
        b64 += alphabet[(n >> 18) & 63];
        b64 += alphabet[(n >> 12) & 63];
        b64 += i + 1 < raw.size() ? alphabet[(n >> 6) & 63] : '=';
        b64 += i + 2 < raw.size() ? alphabet[n & 63] : '=';
        // After each 57 input bytes (76 output characters) a newline and indentation are inserted,
        // so the decoder must also skip whitespace inside the data element.
        if (i % 57 == 54)
            b64 += "\n      ";
    }
    // Deleting the file leaves the embedded base64 as the only possible source for c.
    std::filesystem::remove(fileDir.file("c.png"));
    std::string xml = R"(<vstgui-ui-description version="1"><bitmaps>
        <bitmap name="a" path="a.png"/><bitmap name="b" path="b.png"/>
        <bitmap name="c" path="c.png"><data encoding="base64">)" +
                      b64 + R"(</data></bitmap></bitmaps></vstgui-ui-description>)";

    // This sets global state, which is cleared at the end of the test.
    setBundleResourcesPath(bundle.path().string());
    auto desc = makeOwned<UIDescription>("unused");
    ASSERT_TRUE(desc->parseText(xml, fileDir.path().string())) << desc->getLastError();
    ASSERT_NE(desc->getBitmap("a"), nullptr);
    ASSERT_NE(desc->getBitmap("b"), nullptr);
    ASSERT_NE(desc->getBitmap("c"), nullptr);
    EXPECT_EQ(desc->getBitmap("a")->getWidth(), 3); // the bundle's copy wins
    EXPECT_EQ(desc->getBitmap("b")->getWidth(), 7); // only next to the file
    EXPECT_EQ(desc->getBitmap("c")->getWidth(), 2); // embedded data
    // Clears the global bundle path so other tests do not resolve files against a deleted
    // temporary directory.
    setBundleResourcesPath("");
}

TEST(UIDescription, FileNamesResolveAgainstTheBundleResources)
{
    TempDir bundle;
    {
        // The inner scope closes the stream, so the file is flushed before parse reads it.
        std::ofstream out(bundle.file("editor.uidesc"));
        out << kResources;
    }
    setBundleResourcesPath(bundle.path().string());
    // A bare file name is resolved through the bundle resources path set above.
    auto desc = makeOwned<UIDescription>("editor.uidesc");
    EXPECT_TRUE(desc->parse()) << desc->getLastError();
    // getFilePath reports the resolved full path, not the name that was given.
    EXPECT_EQ(desc->getFilePath(), bundle.file("editor.uidesc"));
    setBundleResourcesPath("");

    // The module path sits one directory below Contents, and the expected result is the Resources
    // directory beside that folder.
    EXPECT_EQ(setBundleResourcesPathFromModule("/x/My.vst3/Contents/x86_64-linux/My.so"),
              "/x/My.vst3/Contents/Resources");
    EXPECT_EQ(getBundleResourcesPath(), "/x/My.vst3/Contents/Resources");
    // A module that is not inside a bundle layout gives an empty path.
    EXPECT_EQ(setBundleResourcesPathFromModule("/x/My.so"), "");
    setBundleResourcesPath("");
}

TEST(UIDescription, BrokenFilesFailWithAClearReason)
{
    // Each case pairs broken input with a substring that getLastError must contain. A ":N:" prefix
    // is the line where the fault was found.
    struct Case
    {
        const char* xml;
        const char* reason;
    };
    // Cases cover malformed XML, a wrong root, an unknown top-level element, an element in the
    // wrong section, a nameless template and empty input.
    const Case cases[] = {
        {"<vstgui-ui-description version=\"1\">\n<colors>\n</vstgui-ui-description>", ":3: XML error"},
        {"<ui-description version=\"1\"/>", "root element must be 'vstgui-ui-description'"},
        {"<vstgui-ui-description version=\"1\">\n  <colors/>\n  <styles/>\n</vstgui-ui-description>",
         ":3: unexpected element 'styles'"},
        {"<vstgui-ui-description version=\"1\">\n<colors>\n<font "
         "name=\"x\"/>\n</colors>\n</vstgui-ui-description>",
         ":3: unexpected element 'font' in 'colors'"},
        {"<vstgui-ui-description version=\"1\"><template size=\"1, 1\"/></vstgui-ui-description>",
         "a template needs a 'name'"},
        {"", "XML error"},
    };
    for (const auto& tc : cases)
    {
        auto desc = makeOwned<UIDescription>("unused");
        // A failed parse also drops what was read before the fault.
        std::string xml = tc.xml;
        EXPECT_FALSE(desc->parseText(xml)) << xml;
        EXPECT_NE(desc->getLastError().find(tc.reason), std::string::npos) << desc->getLastError();
        CColor c;
        // A description that failed to parse answers no lookups, even for sections read before the
        // fault.
        EXPECT_FALSE(desc->getColor("x", c));
        EXPECT_TRUE(desc->getTemplateNames().empty());
    }
    // parse on a path that does not exist fails with a "cannot find" reason.
    auto missing = makeOwned<UIDescription>("/nonexistent/editor.uidesc");
    EXPECT_FALSE(missing->parse());
    EXPECT_NE(missing->getLastError().find("cannot find"), std::string::npos);
}

// A controller that logs the build calls and can hand out sub-controllers and views.
class LoggingController : public IController
{
public:
    // The log is held by reference, so it must outlive this controller and every sub-controller it
    // creates, because their destructors write to it.
    LoggingController(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
    ~LoggingController() override { log.push_back(name + " deleted"); }

    void valueChanged(CControl*) override {}
    // Returns a ready CTextLabel only for the node whose uidesc-label equals makeLabelFor; every
    // other node gets nullptr, which leaves the description to create the view.
    CView* createView(const UIAttributes& a, const IUIDescription*) override
    {
        auto* label = a.getAttributeValue("uidesc-label");
        log.push_back(name + " create " + (label ? *label : "?"));
        if (label && *label == makeLabelFor)
            return new CTextLabel(CRect(1, 2, 3, 4), "made");
        return nullptr;
    }
    // Returning nullptr drops the node. The view is forgotten first, because dropping the returned
    // pointer would otherwise leak it.
    CView* verifyView(CView* view, const UIAttributes& a, const IUIDescription*) override
    {
        auto* label = a.getAttributeValue("uidesc-label");
        log.push_back(name + " verify " + (label ? *label : "?"));
        if (label && *label == dropOnVerify)
        {
            view->forget();
            return nullptr;
        }
        return view;
    }
    // The name "none" gives no sub-controller, so the enclosing controller stays in charge. Any
    // other name makes a child that shares the log and copies both trigger labels, so the triggers
    // also apply inside nested scopes.
    IController* createSubController(UTF8StringPtr subName, const IUIDescription*) override
    {
        log.push_back(name + " sub " + subName);
        if (std::string(subName) == "none")
            return nullptr;
        auto* sub = new LoggingController(subName, log);
        sub->makeLabelFor = makeLabelFor;
        sub->dropOnVerify = dropOnVerify;
        return sub;
    }
    // Every control built in this controller's scope listens to the controller itself, which lets
    // the test tell scopes apart by listener.
    IControlListener* getControlListener(UTF8StringPtr) override { return this; }
    // Only "Remapped" is overridden, to 77. Every other name keeps the tag the description
    // resolved, which is registeredTag.
    int32_t getTagForName(UTF8StringPtr tagName, int32_t registeredTag) const override
    {
        return std::string(tagName) == "Remapped" ? 77 : registeredTag;
    }

    std::string name;
    std::vector<std::string>& log;
    // Node label for which createView supplies a view; empty means none.
    std::string makeLabelFor;
    // Node label that verifyView drops; empty means none.
    std::string dropOnVerify;
};

// Container A opens scope S, and A2 nests scope T inside it. B asks for "none", so its children
// stay with the root controller. The three controls check tag resolution by name, by controller
// override and by bare number.
const char* kTree = R"(<vstgui-ui-description version="1">
  <control-tags><control-tag name="Mode" tag="3"/></control-tags>
  <template name="view" size="100, 100" uidesc-label="root">
    <view class="CViewContainer" uidesc-label="A" sub-controller="S">
      <view class="CTextButton" uidesc-label="A1" control-tag="Mode"/>
      <view class="CViewContainer" uidesc-label="A2" sub-controller="T">
        <view class="CKickButton" uidesc-label="A2a" control-tag="Remapped"/>
      </view>
    </view>
    <view class="CViewContainer" uidesc-label="B" sub-controller="none">
      <view class="CTextLabel" uidesc-label="B1" control-tag="12"/>
    </view>
  </template>
</vstgui-ui-description>)";

TEST(UIDescription, BuildOrderAndSubControllerScope)
{
    std::vector<std::string> log;
    LoggingController root("root", log);
    auto desc = makeOwned<UIDescription>("unused");
    ASSERT_TRUE(desc->parseText(kTree));
    auto* view = dynamic_cast<CViewContainer*>(desc->createView("view", &root));
    ASSERT_NE(view, nullptr);
    // createView is called for a node before its children and verifyView after them, so
    // verification runs post-order. A sub-controller is requested before its container is created
    // and is used for that container and its subtree.
    const std::vector<std::string> expected = {
        "root create root", "root sub S",      "S create A",    "S create A1",    "S verify A1",
        "S sub T",          "T create A2",     "T create A2a",  "T verify A2a",   "T verify A2",
        "S verify A",       "root sub none",   "root create B", "root create B1", "root verify B1",
        "root verify B",    "root verify root"};
    EXPECT_EQ(log, expected);

    auto* a = dynamic_cast<CViewContainer*>(view->getView(0));
    ASSERT_NE(a, nullptr);
    auto* s = dynamic_cast<LoggingController*>(a->getSubController());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "S");
    // With "none", no sub-controller is attached to B.
    EXPECT_EQ(view->getView(1)->getSubController(), nullptr);
    // Controls take the listener of the controller current where they are built.
    auto* button = dynamic_cast<CTextButton*>(a->getView(0));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getTag(), 3);
    EXPECT_EQ(button->getListener(), s);
    auto* kick = dynamic_cast<CKickButton*>(dynamic_cast<CViewContainer*>(a->getView(1))->getView(0));
    ASSERT_NE(kick, nullptr);
    EXPECT_EQ(kick->getTag(), 77); // the controller's getTagForName override
    EXPECT_EQ(dynamic_cast<LoggingController*>(kick->getListener())->name, "T");
    auto* label = dynamic_cast<CTextLabel*>(dynamic_cast<CViewContainer*>(view->getView(1))->getView(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getTag(), 12); // a bare number
    // B1 is under B, which did not get a sub-controller, so its listener is the root controller.
    EXPECT_EQ(label->getListener(), &root);

    // Sub-controllers live as long as their views: inner ones go with their subtree.
    log.clear();
    view->forget();
    // T is deleted before S because T's subtree is torn down before S's container.
    EXPECT_EQ(log, (std::vector<std::string>{"T deleted", "S deleted"}));
}

TEST(UIDescription, ControllerViewsGetTheClassAppliersUntilOneRejects)
{
    std::vector<std::string> log;
    LoggingController root("root", log);
    auto desc = makeOwned<UIDescription>("unused");
    // The first node is built by the controller and then receives the attributes of its class. The
    // second gives a view whose type does not match the node's class. The third is removed by
    // verifyView together with its sub-controller.
    ASSERT_TRUE(desc->parseText(R"(<vstgui-ui-description version="1">
      <template name="view" size="100, 100">
        <view class="CTextLabel" uidesc-label="fits" origin="5, 6" size="20, 10" title="T" font-color="#FF0000"/>
        <view class="CTextButton" uidesc-label="misfit" origin="5, 6" size="20, 10" title="T"/>
        <view class="CViewContainer" uidesc-label="dropped" sub-controller="Sub"/>
      </template></vstgui-ui-description>)"));
    root.makeLabelFor = "fits";
    auto* view = dynamic_cast<CViewContainer*>(desc->createView("view", &root));
    ASSERT_NE(view, nullptr);
    auto* fits = dynamic_cast<CTextLabel*>(view->getView(0));
    ASSERT_NE(fits, nullptr);
    // Origin 5, 6 and size 20, 10 give the rectangle 5, 6 to 25, 16, which replaces the 1, 2, 3, 4
    // rectangle the controller made.
    EXPECT_EQ(fits->getViewSize(), CRect(5, 6, 25, 16));
    EXPECT_EQ(fits->getText(), "T");
    EXPECT_EQ(fits->getFontColor(), kRedCColor);
    view->forget();

    // A CTextLabel for a CTextButton node: the first applier rejects it, so not even size is applied.
    root.makeLabelFor = "misfit";
    root.dropOnVerify = "dropped";
    log.clear();
    view = dynamic_cast<CViewContainer*>(desc->createView("view", &root));
    ASSERT_NE(view, nullptr);
    auto* misfit = dynamic_cast<CTextLabel*>(view->getView(1));
    ASSERT_NE(misfit, nullptr);
    // The controller's original rectangle and text survive, because no attribute reached the view.
    EXPECT_EQ(misfit->getViewSize(), CRect(1, 2, 3, 4));
    EXPECT_EQ(misfit->getText(), "made");
    // A view dropped by verifyView takes its sub-controller with it.
    EXPECT_EQ(view->getNbViews(), 2u);
    // The last callback is the template root, which has no uidesc-label and so logs "?".
    EXPECT_EQ(log.back(), "root verify ?");
    EXPECT_NE(std::find(log.begin(), log.end(), "Sub deleted"), log.end());
    view->forget();
}

TEST(UIDescription, ViewAttributesFollowTheFileFormat)
{
    auto desc = makeOwned<UIDescription>("unused");
    // Each node tests one parsing rule: booleans must be exactly "true", unknown classes fall back
    // to a container, a template can be reused through the template attribute, empty values clear
    // the value, and attributes naming missing resources are skipped.
    ASSERT_TRUE(desc->parseText(R"(<vstgui-ui-description version="1">
      <variables><var name="wide" value="50, 10"/></variables>
      <control-tags><control-tag name="Mode" tag="3"/></control-tags>
      <template name="row" class="CViewContainer" size="30, 10" background-color="#00FF00"/>
      <template name="view" size="100, 100">
        <view class="CTextLabel" title="A\nB" size="wide" transparent="True" style-no-frame="true"
              style-round-rect="yes" opacity="0.25" mouse-enabled="false" autosize="left right bottom"
              text-alignment="right" uidesc-label="kept" unknown-attribute="ignored"/>
        <view class="NoSuchClass" size="10, 10"/>
        <view size="10, 10" background-color="not a colour"/>
        <view template="row" origin="7, 8"/>
        <view class="CTextButton" kick-style="false" control-tag="" background-color=""/>
        <view class="CTextButton"/>
        <view class="CKickButton" bitmap="nothing"/>
        <view class="COptionMenu" menu-popup-style="true" menu-check-style="1"/>
        <view class="CAutoAnimation" animation-time="80"/>
        <view class="CViewContainer" background-color="" background-color-draw-style="stroked"/>
      </template></vstgui-ui-description>)"));
    auto* view = dynamic_cast<CViewContainer*>(desc->createView("view", nullptr));
    ASSERT_NE(view, nullptr);
    // Nodes with an unknown or missing class still produce a view, so all ten nodes count.
    ASSERT_EQ(view->getNbViews(), 10u);

    auto* label = dynamic_cast<CTextLabel*>(view->getView(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), "A\nB");
    EXPECT_EQ(label->getViewSize(), CRect(0, 0, 50, 10)); // a variable's value
    EXPECT_FALSE(label->getTransparency());               // only exactly "true"
    EXPECT_EQ(label->getStyle(), kNoFrame);               // style flags: anything but "true" is false
    EXPECT_FLOAT_EQ(label->getAlphaValue(), 0.25f);
    EXPECT_FALSE(label->getMouseEnabled());
    EXPECT_EQ(label->getAutosizeFlags(), kAutosizeLeft | kAutosizeRight | kAutosizeBottom);
    EXPECT_EQ(label->getHoriAlign(), kRightText);

    for (uint32_t i : {1u, 2u})
    {
        auto* c = dynamic_cast<CViewContainer*>(view->getView(i));
        ASSERT_NE(c, nullptr) << i; // unknown or missing class: a plain container
        // A colour string that cannot be parsed leaves the default background unchanged.
        EXPECT_EQ(c->getBackgroundColor(), kBlackCColor);
    }
    auto* row = dynamic_cast<CViewContainer*>(view->getView(3));
    ASSERT_NE(row, nullptr);
    // The row template gives size 30, 10 and the node gives origin 7, 8, so the rectangle is 7, 8
    // to 37, 18, and the template's background is kept.
    EXPECT_EQ(row->getViewSize(), CRect(7, 8, 37, 18));
    EXPECT_EQ(row->getBackgroundColor(), kGreenCColor);

    auto* onOff = dynamic_cast<CTextButton*>(view->getView(4));
    ASSERT_NE(onOff, nullptr);
    // kick-style false selects the on-off style; with the attribute absent, the next node keeps
    // the kick style.
    EXPECT_EQ(onOff->getStyle(), CTextButton::kOnOffStyle);
    // An empty control-tag gives tag -1, and with a null controller passed to createView there is
    // no listener.
    EXPECT_EQ(onOff->getTag(), -1);
    EXPECT_EQ(onOff->getListener(), nullptr);
    EXPECT_EQ(dynamic_cast<CTextButton*>(view->getView(5))->getStyle(), CTextButton::kKickStyle);

    auto* kick = dynamic_cast<CKickButton*>(view->getView(6));
    ASSERT_NE(kick, nullptr);
    EXPECT_EQ(kick->getHeightOfOneImage(), 0); // applied before the size
    EXPECT_EQ(kick->getBackground(), nullptr);
    // menu-check-style "1" is not "true", so only the popup flag is set.
    EXPECT_EQ(dynamic_cast<COptionMenu*>(view->getView(7))->getStyle() & (kPopupStyle | kCheckStyle),
              kPopupStyle);
    // animation-time is read as an unsigned count.
    EXPECT_EQ(dynamic_cast<CAutoAnimation*>(view->getView(8))->getAnimationTime(), 80u);
    auto* clear = dynamic_cast<CViewContainer*>(view->getView(9));
    // An empty background-color sets a transparent colour; it is not ignored.
    EXPECT_EQ(clear->getBackgroundColor(), kTransparentCColor);
    EXPECT_EQ(clear->getBackgroundColorDrawStyle(), kDrawStroked);
    view->forget();
}

TEST(UIAttributes, ReadersAcceptOnlyTheirFormat)
{
    UIAttributes a;
    // Spaces around the numbers are accepted.
    a.setAttribute("p", " 1.5 ,-2 ");
    a.setAttribute("r", "1, 2, 3, 4");
    // A non-number part or the wrong number of parts makes the point reader fail.
    a.setAttribute("bad", "1, x");
    a.setAttribute("three", "1, 2, 3");
    a.setAttribute("t", "true");
    a.setAttribute("T", "True");
    a.setAttribute("list", "a, b,c");
    a.setAttribute("n", "12");
    CPoint p(9, 9);
    EXPECT_TRUE(a.getPointAttribute("p", p));
    EXPECT_EQ(p, CPoint(1.5, -2));
    p = CPoint(9, 9);
    EXPECT_FALSE(a.getPointAttribute("bad", p));
    EXPECT_FALSE(a.getPointAttribute("three", p));
    EXPECT_FALSE(a.getPointAttribute("absent", p));
    // The failed reads left p at its seeded value.
    EXPECT_EQ(p, CPoint(9, 9));
    CRect r;
    EXPECT_TRUE(a.getRectAttribute("r", r));
    EXPECT_EQ(r, CRect(1, 2, 3, 4));
    bool b = false;
    EXPECT_TRUE(a.getBooleanAttribute("t", b));
    EXPECT_TRUE(b);
    // Boolean parsing is case-sensitive: "True" is rejected outright, so it does not read as
    // false.
    EXPECT_FALSE(a.getBooleanAttribute("T", b));
    double d = 0;
    // A two-part value is not a single number, so the double reader fails.
    EXPECT_FALSE(a.getDoubleAttribute("p", d));
    EXPECT_TRUE(a.getDoubleAttribute("n", d));
    EXPECT_EQ(d, 12);
    std::vector<std::string> list;
    EXPECT_TRUE(a.getStringArrayAttribute("list", list));
    // The list is split on commas only, so the space after the first comma stays in " b".
    EXPECT_EQ(list, (std::vector<std::string>{"a", " b", "c"}));
    EXPECT_EQ(a.getAttributeValue("absent"), nullptr);
    EXPECT_EQ(*a.getAttributeValue("n"), "12");
}

} // namespace

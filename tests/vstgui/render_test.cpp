/*
 * Rendering tests that parse a UI description from inline XML, build its "view" template into an
 * open offscreen frame, render it, and check sampled pixels against expected colours. parse turns
 * a parse error into a non-fatal failure that shows the description's last error. Rendered creates
 * the view, adds it to the frame and paints it, so each test only needs to sample pixels. Some
 * tests then change a control's value, render again and check that the new state shows.
 */
#include "helpers.h"

#include <gtest/gtest.h>

using namespace VSTGUI;
using namespace VSTGUI::test;

namespace
{

SharedPointer<UIDescription> parse(const std::string& xml, const std::string& dir = {})
{
    auto desc = makeOwned<UIDescription>("unused");
    // dir is the base for relative bitmap paths: the kick-button test passes the temp folder that
    // holds kick.png.
    EXPECT_TRUE(desc->parseText(xml, dir)) << desc->getLastError();
    return desc;
}

// Builds `view` from the description into an open offscreen frame and renders it.
struct Rendered
{
    Rendered(UIDescription* desc, CCoord w, CCoord h) : frame(w, h)
    {
        // The template named "view" is created with no controller.
        view = desc->createView("view", nullptr);
        EXPECT_NE(view, nullptr);
        frame->addView(view);
        // renderAll does the first full paint; later steps change a view, invalidate it and call
        // render instead.
        frame.offscreen().renderAll();
    }
    CColor pixel(int x, int y) { return frame.offscreen().getPixel(x, y); }
    OpenFrame frame;
    CView* view{nullptr};
};

TEST(Render, LabelTextIsDrawnInItsFontColour)
{
    auto desc = parse(R"(<vstgui-ui-description version="1">
      <fonts><font name="Big" font-name="DejaVu Sans" size="24" bold="true"/></fonts>
      <template name="view" size="200, 80" background-color="#000000" transparent="false">
        <view class="CTextLabel" origin="0, 0" size="200, 40" title="HELLO" font="Big" font-color="#FF2020"
              back-color="#102030" style-no-frame="true"/>
        <view class="CTextLabel" origin="0, 40" size="200, 40" title="HELLO" font="Big" font-color="#FF2020"
              back-color="#102030" style-no-text="true"/>
      </template></vstgui-ui-description>)");
    Rendered r(desc, 200, 80);
    // Tolerance 12 finds the antialiased glyphs of the red title somewhere in the upper label.
    EXPECT_TRUE(anyPixelNear(r.frame.offscreen(), CRect(0, 0, 200, 40), CColor(0xFF, 0x20, 0x20), 12));
    // (2, 2) lies clear of the glyphs, so it shows the back colour.
    EXPECT_TRUE(near(r.pixel(2, 2), CColor(0x10, 0x20, 0x30)));   // background
    // style-no-frame leaves even the top edge in the back colour.
    EXPECT_TRUE(near(r.pixel(100, 1), CColor(0x10, 0x20, 0x30))); // no frame
    // The lower label has style-no-text, so not even a loose tolerance of 60 finds red there; the
    // back colour 0x102030 is far outside that range.
    EXPECT_FALSE(anyPixelNear(r.frame.offscreen(), CRect(0, 40, 200, 80), CColor(0xFF, 0x20, 0x20), 60));
    // Row 40 is the top edge of the lower label, which still draws a 1 px frame in the default
    // black.
    EXPECT_TRUE(near(r.pixel(100, 40), kBlackCColor)); // default frame colour, 1 px
}

TEST(Render, TextButtonFillsItsGradientOnlyWhenBothExist)
{
    auto desc = parse(R"(<vstgui-ui-description version="1">
      <gradients>
        <gradient name="Off"><color-stop start="0" rgba="#FF0000FF"/><color-stop start="1" rgba="#0000FFFF"/></gradient>
        <gradient name="On"><color-stop start="0" rgba="#00FF00FF"/><color-stop start="1" rgba="#00FF00FF"/></gradient>
      </gradients>
      <template name="view" size="200, 100" transparent="true">
        <view class="CTextButton" origin="0, 0" size="100, 100" gradient="Off" gradient-highlighted="On"
              frame-width="0" round-radius="0" title=""/>
        <view class="CTextButton" origin="100, 0" size="100, 100" gradient="Off" gradient-highlighted=""
              frame-width="0" title=""/>
      </template></vstgui-ui-description>)");
    Rendered r(desc, 200, 100);
    // The "Off" gradient runs red to blue from top to bottom, so row 1 is almost pure red, row 98
    // almost pure blue and the middle about half of each (128 ± 8).
    auto top = r.pixel(50, 1), bottom = r.pixel(50, 98), middle = r.pixel(50, 50);
    EXPECT_GT(top.red, 240);
    EXPECT_LT(top.blue, 15);
    EXPECT_GT(bottom.blue, 240);
    EXPECT_LT(bottom.red, 15);
    EXPECT_NEAR(middle.red, 128, 8);
    EXPECT_NEAR(middle.blue, 128, 8);
    // The second button names an empty highlighted gradient, so it draws nothing and its pixels
    // keep the transparent template's alpha of 0.
    EXPECT_EQ(r.pixel(150, 50).alpha, 0); // one gradient missing: nothing drawn

    // The first child is the left button; at its maximum value it uses the uniform green "On"
    // gradient. Only this button is invalidated, and render repaints it.
    auto* button = dynamic_cast<CTextButton*>(dynamic_cast<CViewContainer*>(r.view)->getView(0));
    button->setValue(button->getMax());
    button->invalid();
    r.frame.offscreen().render();
    EXPECT_TRUE(near(r.pixel(50, 50), kGreenCColor));
}

TEST(Render, AlphaMultipliesDownTheTree)
{
    auto desc = parse(R"(<vstgui-ui-description version="1">
      <template name="view" size="100, 100" transparent="true">
        <view class="CViewContainer" origin="0, 0" size="100, 100" background-color="#FFFFFF" opacity="0.5">
          <view class="CViewContainer" origin="50, 50" size="50, 50" background-color="#FF0000" opacity="0.5"/>
        </view>
        <view class="CViewContainer" origin="0, 60" size="20, 20" background-color="#00000080" transparent="true"/>
        <view class="CViewContainer" origin="80, 0" size="20, 20" background-color="#000000" transparent="true"/>
      </template></vstgui-ui-description>)");
    Rendered r(desc, 100, 100);
    auto outer = r.pixel(10, 10);
    // Opacity 0.5 over a transparent template leaves alpha at about 128, with the colour still
    // white.
    EXPECT_NEAR(outer.alpha, 128, 2);
    EXPECT_TRUE(near(CColor(outer.red, outer.green, outer.blue), kWhiteCColor));
    // The inner container is drawn at 0.25 over the outer one, not composited as a group.
    auto inner = r.pixel(75, 75);
    // Source-over of the inner red at 0.5 × 0.5 = 0.25 onto the outer 0.5 gives 0.5 + 0.25 × 0.5 =
    // 0.625, about 160 = 128 + 64 - 32.
    EXPECT_NEAR(inner.alpha, 128 + 64 - 32, 3);
    // Red over white keeps red at its maximum and lowers green.
    EXPECT_GT(inner.red, 240);
    EXPECT_LT(inner.green, 200);
    // Transparent containers still draw a translucent colour, but not an opaque one.
    EXPECT_NEAR(r.pixel(10, 70).alpha, 128 + 64 + 1, 4);
    // The opaque black of a transparent container is not drawn, so only the outer container's 128
    // remains.
    EXPECT_NEAR(r.pixel(90, 10).alpha, 128, 2);
}

TEST(Render, KickButtonAndAnimationShowTheRightImage)
{
    TempDir dir;
    // The strip is 20×40: red in rows 0–19 and green in rows 20–39, so a 20 px control shows one
    // band.
    writeBandsPNG(dir.file("kick.png"), 20, 20, {kRedCColor, kGreenCColor});
    auto desc = parse(R"(<vstgui-ui-description version="1">
      <bitmaps><bitmap name="kick" path="kick.png"/></bitmaps>
      <template name="view" size="100, 40" background-color="#0000FF">
        <view class="CKickButton" origin="0, 0" size="20, 20" bitmap="kick" height-of-one-image="20"/>
        <view class="CKickButton" origin="20, 0" size="20, 20" bitmap="kick"/>
        <view class="CAutoAnimation" origin="40, 0" size="20, 20" bitmap="kick"/>
      </template></vstgui-ui-description>)",
                      dir.path().string());
    Rendered r(desc, 100, 40);
    auto* root = dynamic_cast<CViewContainer*>(r.view);
    EXPECT_TRUE(near(r.pixel(10, 10), kRedCColor));
    // A CAutoAnimation that is not open draws nothing, so the blue template background shows.
    EXPECT_TRUE(near(r.pixel(50, 10), kBlueCColor)); // closed animation: the parent shows through
    // Both kick buttons are set to 1 (pressed), and the animation is opened before the full
    // repaint.
    for (uint32_t i : {0u, 1u})
        dynamic_cast<CControl*>(root->getView(i))->setValue(1);
    dynamic_cast<CAutoAnimation*>(root->getView(2))->openWindow();
    r.frame.offscreen().renderAll();
    EXPECT_TRUE(near(r.pixel(10, 10), kGreenCColor)); // pressed image
    // The second kick button has no height-of-one-image, so it keeps showing the top (red) band.
    EXPECT_TRUE(near(r.pixel(30, 10), kRedCColor));   // no image height given: never the pressed one
    EXPECT_TRUE(near(r.pixel(50, 10), kRedCColor));   // opened animation
}

TEST(Render, TheSampleDescriptionRendersToAPNG)
{
    TempDir out;
    // Bitmaps named in sample.uidesc are loaded from the resources path. It is set back to ""
    // afterwards so that later tests do not inherit it.
    setBundleResourcesPath(TANDREL_DOCS_DIR "/sample");
    std::string error;
    ASSERT_TRUE(
        renderTemplateToPNG(TANDREL_DOCS_DIR "/sample/sample.uidesc", "view", out.file("s.png"), &error))
        << error;
    setBundleResourcesPath("");
    // false makes the SharedPointer take over the reference returned by createFromPNGFile instead
    // of adding one.
    SharedPointer<CBitmap> image(CBitmap::createFromPNGFile(out.file("s.png")), false);
    ASSERT_TRUE(image);
    // The written PNG must have the size of the sample template, expected here to be 400×200.
    EXPECT_EQ(image->getSize(), CPoint(400, 200));
    EXPECT_FALSE(
        renderTemplateToPNG(TANDREL_DOCS_DIR "/sample/sample.uidesc", "nope", out.file("n.png"), &error));
    EXPECT_NE(error.find("nope"), std::string::npos);
}

} // namespace

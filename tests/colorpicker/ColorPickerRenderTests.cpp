// What the colour picker shows: where its controls go in each orientation, and the
// pixels of its background, gradient, swatches, comparison, wheel and slider.
#include "PickerTestSupport.h"

#include <UIKit/UIRender.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Pixel = UIImagePixel;

// Draws the picker into an image and compares sampled pixels with colours worked out here. The
// PickerPixels fixture owns the picker; its tests change the colour or frame through it and then
// call render again, since an image shows just the state at that moment. The controls' own frames
// give the points to sample, so the checks follow the layout. A separate test at the end draws
// nothing: it resizes a container and checks the controls' frames for size, fit and overlap.
constexpr Pixel gradientTop{0x1A, 0xD6, 0xFD, 255};
constexpr Pixel gradientBottom{0x1D, 0x62, 0xF0, 255};
constexpr Pixel background{0x58, 0x56, 0xD6, 255};

// Mixes each channel in a straight line and rounds it, with t running from 0 at the top to 1 at
// the bottom. At t = 0.5 green is 214 + (98 - 214) * 0.5 = 156.
Pixel gradientAt(double t)
{
    auto mix = [t](int a, int b) { return static_cast<std::uint8_t>(std::lround(a + (b - a) * t)); };
    return {mix(gradientTop.red, gradientBottom.red), mix(gradientTop.green, gradientBottom.green),
            mix(gradientTop.blue, gradientBottom.blue), 255};
}

std::string describe(Pixel p)
{
    std::string text = "(";  // appended: GCC 12 -O3 warns (-Wrestrict) on "(" + temporary
    text += std::to_string(p.red) + ", " + std::to_string(p.green) + ", " + std::to_string(p.blue) + ", " +
            std::to_string(p.alpha) + ")";
    return text;
}

void expectPixel(const UIImage* image, CGPoint point, Pixel expected, int tolerance, const std::string& what)
{
    Pixel got = image->pixelAt(point);
    // Each channel is compared on its own, and a tolerance of 0 demands an exact match. The bytes
    // widen to int before the subtraction, so a negative difference doesn't wrap.
    bool near = std::abs(got.red - expected.red) <= tolerance && std::abs(got.green - expected.green) <= tolerance &&
                std::abs(got.blue - expected.blue) <= tolerance && std::abs(got.alpha - expected.alpha) <= tolerance;
    EXPECT_TRUE(near) << what << " at (" << point.x << ", " << point.y << "): " << describe(got) << ", expected "
                      << describe(expected);
}

// The fractions run across the view's frame: 0.25 in a view 100 wide at x = 10 gives 35. The
// result is in the superview's coordinates, so it names the right image pixel for views that lie
// directly in the picker.
CGPoint centreOf(const UIView* view, CGFloat fx = 0.5, CGFloat fy = 0.5)
{
    CGRect frame = view->frame();
    return {frame.origin.x + fx * frame.size.width, frame.origin.y + fy * frame.size.height};
}

class PickerPixels : public ::testing::Test {
protected:
    // Lays the picker out at 320 by 504 before any test can resize it, which gives the gradient
    // the first size that a later test expects it to keep.
    void SetUp() override { picker->layoutIfNeeded(); }
    Ref<UIImage> render()
    {
        // A test may have just changed the frame, so the layout is brought up to date before
        // drawing.
        picker->layoutIfNeeded();
        // Scale 1 makes one point one pixel, so frame coordinates can be used as pixel positions.
        return UIRenderView(picker.get(), 1);
    }
    void select(CGFloat r, CGFloat g, CGFloat b, CGFloat a = 1)
    {
        msgSend<void>(picker.get(), SELECTOR("setSelectedColor:"), static_cast<id>(UIColor::make(r, g, b, a).get()));
    }

    AutoreleasePool pool;
    Ref<UIView> picker = makePicker(CGRectMake(0, 0, 320, 504));
};

TEST_F(PickerPixels, TheGradientKeepsItsFirstSizeOverTheBackground)
{
    auto image = render();
    ASSERT_TRUE(image);
    ASSERT_EQ(image->pixelWidth(), 320);
    // The columns lie 2 points from either side, clear of the controls. Adding 0.5 takes the
    // middle of the pixel row: row 252 is 252.5 / 504, just past half way.
    for (CGFloat y : {0.0, 100.0, 252.0, 503.0})
        for (CGFloat x : {2.0, 318.0})
            expectPixel(image.get(), {x, y}, gradientAt((y + 0.5) / 504), 2, "portrait gradient");

    // Just 268 of the gradient's 504 rows fit now. Row 267 must show the colour at 267.5 / 504,
    // about 0.53; a gradient squeezed to the new height would already be at its bottom colour
    // there.
    picker->setFrame(CGRectMake(0, 0, 480, 268));
    image = render();
    ASSERT_TRUE(image);
    EXPECT_EQ(part(picker, "gradientView")->frame(), CGRectMake(0, 0, 320, 504));
    expectPixel(image.get(), {2, 0}, gradientAt(0.5 / 504), 2, "landscape gradient, top");
    expectPixel(image.get(), {2, 267}, gradientAt(267.5 / 504), 2, "landscape gradient, cut off at the bottom");
    // The first point lies 2 pixels past the gradient's right edge at 320, where the plain
    // background must show unchanged.
    for (CGPoint point : {CGPoint{322, 1}, CGPoint{479, 0}, CGPoint{479, 267}})
        expectPixel(image.get(), point, background, 0, "background beside the gradient");
}

TEST_F(PickerPixels, SwatchesShowTheirHues)
{
    // One colour per swatch in order, 60 degrees of hue apart. The loop indexes this table up to
    // swatchCount, so the two must stay the same length.
    const Pixel expected[] = {{255, 0, 0, 255},   {255, 255, 0, 255}, {0, 255, 0, 255},
                              {0, 255, 255, 255}, {0, 0, 255, 255},   {255, 0, 255, 255}};
    for (CGSize size : {CGSizeMake(320, 504), CGSizeMake(568, 268)}) {
        picker->setFrame(CGRect{{0, 0}, size});
        auto image = render();
        ASSERT_TRUE(image);
        for (std::size_t i = 0; i < swatchCount; i++)
            expectPixel(image.get(), centreOf(swatchView(picker, i)), expected[i], 0,
                        "swatch " + std::to_string(i) + " at width " + std::to_string(size.width));
    }
}

TEST_F(PickerPixels, TheComparisonShowsOldBesideNew)
{
    msgSend<void>(picker.get(), SELECTOR("setOldColor:"), static_cast<id>(UIColor::makeWhite(1, 1).get()));
    select(1, 0, 0);
    auto image = render();
    ASSERT_TRUE(image);
    UIView* comparison = part(picker, "comparisonView");
    expectPixel(image.get(), centreOf(comparison, 0.25), {255, 255, 255, 255}, 0, "old half");
    expectPixel(image.get(), centreOf(comparison, 0.75), {255, 0, 0, 255}, 0, "new half");

    select(0, 0, 1, 0.5);
    image = render();
    // Half-transparent blue over a grey of shade v gives red v / 2 and blue 127.5 + v / 2. The
    // limits therefore hold on any square lighter than about 145, and the test needn't know which
    // square it hits.
    Pixel translucent = image->pixelAt(centreOf(comparison, 0.75));
    EXPECT_LT(translucent.red, 255) << "blue over a checkerboard";
    EXPECT_GT(translucent.blue, 200);
    EXPECT_GT(translucent.red, 60);
}

TEST_F(PickerPixels, TheWheelIsAHueDiscDimmedByBrightness)
{
    select(0, 0, 0.5);  // hue 240, full saturation: the marker sits low at the left
    auto image = render();
    ASSERT_TRUE(image);
    UIView* wheel = part(picker, "wheelView");
    struct Probe {
        const char* what;
        CGFloat fx, fy;
        Pixel expected;
    } probes[] = {
        {"centre, grey", 0.5, 0.5, {128, 128, 128, 255}},
        {"right, red", 0.95, 0.5, {128, 13, 13, 255}},
        {"top, hue 90", 0.5, 0.05, {70, 128, 13, 255}},
        {"left, cyan", 0.05, 0.5, {13, 128, 128, 255}},
    };
    for (const Probe& probe : probes)
        expectPixel(image.get(), centreOf(wheel, probe.fx, probe.fy), probe.expected, 4, probe.what);
    // The corner point is about 0.68 of the wheel's width from the centre, beyond the disc's
    // radius of 0.5.
    expectPixel(image.get(), centreOf(wheel, 0.02, 0.02), gradientAt((centreOf(wheel, 0.02, 0.02).y + 0.5) / 504), 2,
                "the gradient shows at the corner, outside the disc");

    select(0, 0, 1);
    image = render();
    // The same spot as the red probe above, now at full brightness: the low channels are 255 *
    // 0.1, about 26.
    expectPixel(image.get(), centreOf(wheel, 0.95, 0.5), {255, 26, 26, 255}, 4, "right, red at full brightness");
}

TEST_F(PickerPixels, TheBrightnessTrackRunsFromBlackToTheColour)
{
    select(0, 0, 1);
    // Puts the knob in the middle of the track, which leaves both ends clear to sample and gives
    // the last check a known place to find it.
    picker->touchDown(centreOf(part(picker, "brightnessSlider"), 0.5));
    auto image = render();
    ASSERT_TRUE(image);
    CGRect track = part(picker, "brightnessSlider")->frame();
    CGFloat y = track.origin.y + track.size.height / 2;
    // Samples half the slider's height plus 2 points in from the end: 17 points for a slider 30
    // high. The bright sample mirrors this from the right.
    Pixel dark = image->pixelAt({track.origin.x + track.size.height / 2 + 2, y});
    Pixel bright = image->pixelAt({track.origin.x + track.size.width - track.size.height / 2 - 2, y});
    EXPECT_LT(dark.blue, 20) << describe(dark);
    EXPECT_GT(bright.blue, 235) << describe(bright);
    EXPECT_LT(bright.red, 10) << describe(bright);
    EXPECT_EQ(image->pixelAt(centreOf(part(picker, "brightnessSlider"), 0.5)), (Pixel{255, 255, 255, 255})) << "the knob";
}

// ---- placement -----------------------------------------------------------------------

bool overlap(CGRect a, CGRect b)
{
    // The comparisons are strict, so frames that merely touch don't overlap: one from 0 to 10
    // beside one from 10 to 20 passes.
    return a.origin.x < b.origin.x + b.size.width && b.origin.x < a.origin.x + a.size.width &&
           a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
}

// Edges may coincide with the border: a frame that ends exactly at the given size still counts as
// inside.
bool inside(CGRect frame, CGSize size)
{
    return frame.origin.x >= 0 && frame.origin.y >= 0 && frame.origin.x + frame.size.width <= size.width &&
           frame.origin.y + frame.size.height <= size.height;
}

TEST(PickerLayout, ControlsFitWithoutOverlapInEveryOrientation)
{
    AutoreleasePool pool;
    auto container = UIView::make(CGRectMake(0, 0, 320, 504));
    auto picker = makePicker(container->bounds());
    // With flexible width and height the picker follows its container, so the loop resizes just
    // the container, as a rotation would.
    msgSend<void>(picker.get(), SELECTOR("setAutoresizingMask:"), NSUInteger{18});
    container->addSubview(picker.get());
    // One picker goes through all the sizes in turn, so a position left over from the previous
    // size shows up as a failure.
    for (CGSize size : {CGSizeMake(320, 504), CGSizeMake(320, 416), CGSizeMake(320, 460), CGSizeMake(480, 268),
                        CGSizeMake(568, 268), CGSizeMake(768, 960), CGSizeMake(1024, 704)}) {
        std::string what = std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));
        container->setFrame(CGRect{{0, 0}, size});
        container->layoutIfNeeded();
        // Stops the test if the picker didn't follow its container, since the checks below measure
        // its controls against this size.
        ASSERT_EQ(picker->bounds().size, size) << what;
        // The order explains the numbers in failure messages: 0 is the wheel, 1 brightness, 2
        // alpha, 3 the comparison, and the swatches start at 4.
        std::vector<UIView*> controls = {part(picker, "wheelView"), part(picker, "brightnessSlider"), part(picker, "alphaSlider"),
                                         part(picker, "comparisonView")};
        for (std::size_t i = 0; i < swatchCount; i++)
            controls.push_back(swatchView(picker, i));
        CGRect wheel = part(picker, "wheelView")->frame();
        EXPECT_EQ(wheel.size.width, wheel.size.height) << what;
        EXPECT_GE(wheel.size.width, 200) << what;
        for (std::size_t i = 0; i < controls.size(); i++) {
            CGRect frame = controls[i]->frame();
            EXPECT_TRUE(inside(frame, size)) << what << ", control " << i;
            EXPECT_GE(frame.size.width, 20) << what << ", control " << i;
            EXPECT_GE(frame.size.height, 20) << what << ", control " << i;
            // Comparing with earlier controls alone tests each pair once and never a control with
            // itself; ten controls make 45 pairs.
            for (std::size_t j = 0; j < i; j++)
                EXPECT_FALSE(overlap(frame, controls[j]->frame())) << what << ", controls " << j << " and " << i;
        }
    }
}

}  // namespace

// Bitmap image contexts and the drawing functions on them.
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

using Pixel = UIImagePixel;

id rgba(CGFloat r, CGFloat g, CGFloat b, CGFloat a)
{
    return msgSend<id>(objc_getClass("UIColor"), SELECTOR("colorWithRed:green:blue:alpha:"), r, g, b, a);
}

// What the keyboard tint does on every layout pass.
UIImage* tintImage(id color)
{
    // Begin makes the new context current, and the calls below find it through that state. This
    // form uses scale 1, so 600 points are 600 pixels.
    UIGraphicsBeginImageContext(CGSizeMake(600, 600));
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGContextSetFillColorWithColor(context, msgSend<CGColorRef>(color, SELECTOR("CGColor")));
    CGContextFillRect(context, CGRectMake(0, 0, 600, 600));
    // The image must be taken before the context is ended, since the call works on whichever
    // context is current. The result is autoreleased, so it lasts as long as the caller's pool.
    UIImage* image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// The colour is given as drawing receives it, possibly out of range; expected is the 8-bit pixel
// read back, with its colour not multiplied by alpha.
struct FillCase {
    const char* name;
    CGFloat r, g, b, a;
    Pixel expected;
    friend void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name; }
};

class SolidFill : public ::testing::TestWithParam<FillCase> {
protected:
    AutoreleasePool pool;
};

TEST_P(SolidFill, EveryPixelHoldsTheUnpremultipliedColour)
{
    const auto& c = GetParam();
    UIImage* image = tintImage(rgba(c.r, c.g, c.b, c.a));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(msgSend<CGSize>(image, SELECTOR("size")), CGSizeMake(600, 600));
    EXPECT_EQ(msgSend<CGFloat>(image, SELECTOR("scale")), 1.0);
    // The centre and three corners stand for the whole area; 599 is the last valid index on each
    // side.
    for (CGPoint p : {CGPoint{300, 300}, CGPoint{0, 0}, CGPoint{599, 599}, CGPoint{599, 0}})
        EXPECT_EQ(image->pixelAt(p), c.expected) << p.x << "," << p.y;

    // The pixels themselves are written only when a surface is asked for.
    ASSERT_TRUE(image->solidPixel());
    // The surface belongs to the caller, who destroys it below. Its raw words are compared with
    // solidPixel() and not with c.expected, which is in another form.
    cairo_surface_t* surface = image->createSurface();
    ASSERT_EQ(cairo_image_surface_get_width(surface), 600);
    auto* data = cairo_image_surface_get_data(surface);
    // The stride is in bytes and may be more than four times the width, so a row is found as y *
    // stride and never as y * width * 4.
    int stride = cairo_image_surface_get_stride(surface);
    for (int y : {0, 599})
        EXPECT_EQ(*reinterpret_cast<std::uint32_t*>(data + y * stride + 599 * 4), *image->solidPixel());
    cairo_surface_destroy(surface);
}

// Components are limited to 0..1 when drawn, then scaled and rounded: 0.5 gives 127.5 and so 128,
// 0.25 gives 63.75 and so 64, 2 gives 255 and -1 gives 0. NaN counts as 0. White with alpha 0
// reads back as all zeros, because a fully transparent pixel keeps no colour.
INSTANTIATE_TEST_SUITE_P(
    Colors, SolidFill,
    ::testing::Values(FillCase{"OpaqueRed", 1, 0, 0, 1, {255, 0, 0, 255}},
                      FillCase{"HalfRed", 1, 0, 0, 0.5, {255, 0, 0, 128}},
                      FillCase{"QuarterGrey", 0.5, 0.5, 0.5, 0.25, {128, 128, 128, 64}},
                      FillCase{"Unclamped", 2, -1, 0.5, 1, {255, 0, 128, 255}},
                      FillCase{"Clear", 1, 1, 1, 0, {0, 0, 0, 0}},
                      FillCase{"NotANumber", NAN, 0, 1, 1, {0, 0, 255, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

class ImageContext : public ::testing::Test {
protected:
    // The stack of contexts outlives a test, so whatever an early exit from a failed assertion
    // left behind is popped here, before the next test on this thread looks at the current
    // context.
    void TearDown() override
    {
        while (UIGraphicsGetCurrentContext())
            UIGraphicsEndImageContext();
    }
    AutoreleasePool pool;
};

TEST_F(ImageContext, PartialAndUnalignedFillsComposeLikeCairo)
{
    // At scale 2 the 10 points become 20 pixels. The second fill starts at 2.25 points, which is
    // pixel 4.5, so column 4 is only half covered.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(10, 10), NO, 2);
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGContextSetRGBFillColor(context, 0, 0, 1, 1);
    CGContextFillRect(context, CGRectMake(0, 0, 5, 10));
    CGContextSetRGBFillColor(context, 1, 0, 0, 0.5);
    CGContextFillRect(context, CGRectMake(2.25, 0, 7.75, 10));
    UIImage* image = UIGraphicsGetImageFromCurrentImageContext();
    EXPECT_EQ(image->pixelWidth(), 20);
    EXPECT_EQ(image->pixelAt({1, 5}), (Pixel{0, 0, 255, 255}));
    // Alpha 0.5 is stored as 128, which leaves 127 of 255 for what lies below: red becomes 128 and
    // blue 127, and the result stays opaque.
    EXPECT_EQ(image->pixelAt({3, 5}), (Pixel{128, 0, 127, 255})) << "half red over blue";
    EXPECT_EQ(image->pixelAt({7, 5}), (Pixel{255, 0, 0, 128})) << "half red over nothing";
    // Only alpha is checked on the edge column. Blending a half-covered pixel over opaque blue
    // must not make it see-through.
    EXPECT_EQ(image->pixelAtPixel(4, 5).alpha, 255) << "partly covered pixel over blue";
}

TEST_F(ImageContext, OpaqueContextsStartBlackOthersClear)
{
    // Half-transparent white tells the two starting states apart. Over black it becomes opaque
    // mid-grey, 128 in each channel; over a clear background it stays white with alpha 128. Column
    // 3 lies outside the 2-point fill and shows the starting state itself.
    for (BOOL opaque : {NO, YES}) {
        UIGraphicsBeginImageContextWithOptions(CGSizeMake(4, 4), opaque, 1);
        CGContextSetRGBFillColor(UIGraphicsGetCurrentContext(), 1, 1, 1, 0.5);
        CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 2, 4));
        UIImage* image = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        Pixel untouched = opaque ? Pixel{0, 0, 0, 255} : Pixel{0, 0, 0, 0};
        Pixel halfWhite = opaque ? Pixel{128, 128, 128, 255} : Pixel{255, 255, 255, 128};
        EXPECT_EQ(image->pixelAt({3, 1}), untouched) << int(opaque);
        EXPECT_EQ(image->pixelAt({1, 1}), halfWhite) << int(opaque);
    }
}

TEST_F(ImageContext, AnImageKeepsItsPixelsWhenTheContextDrawsOn)
{
    UIGraphicsBeginImageContext(CGSizeMake(8, 8));
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGContextSetRGBFillColor(context, 1, 0, 0, 1);
    CGContextFillRect(context, CGRectMake(0, 0, 8, 8));
    // Three images are taken from one context with drawing in between, and all are checked at the
    // end. If an image shared the context's memory without a copy, red and half would both show
    // the cleared pixels.
    UIImage* red = UIGraphicsGetImageFromCurrentImageContext();
    CGContextSetRGBFillColor(context, 0, 1, 0, 1);
    CGContextFillRect(context, CGRectMake(0, 0, 4, 8));
    UIImage* half = UIGraphicsGetImageFromCurrentImageContext();
    // Clearing makes the pixels transparent and does not use the current fill colour.
    CGContextClearRect(context, CGRectMake(0, 0, 8, 8));
    UIImage* cleared = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();

    EXPECT_EQ(red->pixelAt({1, 1}), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(half->pixelAt({1, 1}), (Pixel{0, 255, 0, 255}));
    EXPECT_EQ(half->pixelAt({6, 1}), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(cleared->pixelAt({6, 1}), (Pixel{0, 0, 0, 0}));
}

TEST_F(ImageContext, ClipsTransformsAndSavedStatesApply)
{
    UIGraphicsBeginImageContext(CGSizeMake(10, 10));
    CGContextRef context = UIGraphicsGetCurrentContext();
    // The state is saved before the clip and the blue fill are set, so the restore undoes both:
    // drawing reaches the whole context again, and in the initial black.
    CGContextSaveGState(context);
    CGContextClipToRect(context, CGRectMake(0, 0, 5, 5));
    CGContextSetRGBFillColor(context, 0, 0, 1, 1);
    CGContextFillRect(context, CGRectMake(0, 0, 10, 10));
    CGContextRestoreGState(context);
    CGContextRestoreGState(context);  // unbalanced: ignored
    // The origin moves to (5,5), so the last fill covers 5 to 10 on both axes. If the zero scale
    // below were applied, that fill would have no area and the pixel at (7,7) would stay clear.
    CGContextTranslateCTM(context, 5, 5);
    CGContextScaleCTM(context, 0, 1);  // would make drawing impossible: ignored
    CGContextFillRect(context, CGRectMake(0, 0, 5, 5));
    UIImage* image = UIGraphicsGetImageFromCurrentImageContext();
    EXPECT_EQ(image->pixelAt({2, 2}), (Pixel{0, 0, 255, 255}));
    EXPECT_EQ(image->pixelAt({7, 2}), (Pixel{0, 0, 0, 0})) << "clipped";
    EXPECT_EQ(image->pixelAt({7, 7}), (Pixel{0, 0, 0, 255})) << "restored colour is black, translated";
}

TEST_F(ImageContext, ContextsNestPerThread)
{
    UIGraphicsBeginImageContext(CGSizeMake(2, 2));
    CGContextRef outer = UIGraphicsGetCurrentContext();
    UIGraphicsBeginImageContext(CGSizeMake(3, 3));
    CGContextRef inner = UIGraphicsGetCurrentContext();
    EXPECT_NE(inner, outer);
    // Starts as a non-null value, so that null afterwards proves the other thread really wrote it.
    // The join makes the read that follows safe from a race.
    CGContextRef seenElsewhere = outer;
    std::thread([&] { seenElsewhere = UIGraphicsGetCurrentContext(); }).join();
    EXPECT_EQ(seenElsewhere, nullptr);
    // The image is 3 pixels wide, so it comes from the innermost context; ending that one makes
    // the outer current again.
    EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext()->pixelWidth(), 3);
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
}

struct BadSize {
    const char* name;
    CGSize size;
    friend void PrintTo(const BadSize& c, std::ostream* os) { *os << c.name; }
};

class ImageContextSize : public ::testing::TestWithParam<BadSize> {};

TEST_P(ImageContextSize, WithoutPixelsGivesNoContextButStillBalances)
{
    AutoreleasePool pool;
    UIGraphicsBeginImageContext(CGSizeMake(1, 1));
    CGContextRef outer = UIGraphicsGetCurrentContext();
    // A begin that cannot make a bitmap still pushes an entry, an empty one. The current context
    // is then null and not the outer one, so the caller's drawing does not land in the wrong
    // image, and the caller's matching end removes the empty entry instead of the outer context.
    UIGraphicsBeginImageContext(GetParam().size);
    CGContextRef context = UIGraphicsGetCurrentContext();
    EXPECT_EQ(context, nullptr);
    CGContextFillRect(context, CGRectMake(0, 0, 1, 1));
    EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);
    UIGraphicsEndImageContext();
}

// The sizes fail for different reasons: no area, a negative side, a value that is not finite, or
// too many pixels. TooWide needs little memory, but 40000 is above the 32767 pixels that a Cairo
// image surface allows on a side.
INSTANTIATE_TEST_SUITE_P(Sizes, ImageContextSize,
                         ::testing::Values(BadSize{"Zero", {0, 0}}, BadSize{"Negative", {-5, 10}},
                                           BadSize{"NotANumber", {NAN, 10}}, BadSize{"Infinite", {INFINITY, 1}},
                                           BadSize{"Huge", {1e9, 1e9}}, BadSize{"TooWide", {40000, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageContextScale, FractionalSizesRoundUpAndZeroScaleMeansTheScreens)
{
    AutoreleasePool pool;
    // Scale 0 stands for the screen's scale, here 2. The width 10.25 * 2 = 20.5 is rounded up to
    // 21 so that the last part of a point is not cut off; 3 * 2 = 6 needs no rounding.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(10.25, 3), NO, 0);
    UIImage* image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    EXPECT_EQ(image->pixelWidth(), 21);
    EXPECT_EQ(image->pixelHeight(), 6);
    EXPECT_EQ(image->scale(), UIMainScreenScale);
    EXPECT_EQ(image->pixelAt({100, 1}), (Pixel{})) << "outside the image";
    EXPECT_EQ(image->pixelAt({-1, 1}), (Pixel{}));
}

TEST(GraphicsNil, EveryFunctionAcceptsNone)
{
    AutoreleasePool pool;
    // Empties the stack first, so that the end below is one more than the number of begins and
    // must do nothing.
    while (UIGraphicsGetCurrentContext())
        UIGraphicsEndImageContext();
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
    EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext(), nullptr);

    CGContextRef none = nullptr;
    CGContextSetFillColorWithColor(none, nullptr);
    CGContextSetStrokeColorWithColor(none, nullptr);
    CGContextSetRGBFillColor(none, 1, 1, 1, 1);
    CGContextSetRGBStrokeColor(none, 1, 1, 1, 1);
    CGContextSetAlpha(none, 1);
    CGContextSetLineWidth(none, 1);
    CGContextFillRect(none, CGRectMake(0, 0, 1, 1));
    CGContextStrokeRect(none, CGRectMake(0, 0, 1, 1));
    CGContextClearRect(none, CGRectMake(0, 0, 1, 1));
    CGContextSaveGState(none);
    CGContextRestoreGState(none);
    CGContextTranslateCTM(none, 1, 1);
    CGContextScaleCTM(none, 1, 1);
    CGContextClipToRect(none, CGRectMake(0, 0, 1, 1));
    EXPECT_EQ(CGContextGetCairoContext(none), nullptr);

    // A real context with no colour, or with rectangles that are not finite.
    UIGraphicsBeginImageContext(CGSizeMake(2, 2));
    CGContextRef context = UIGraphicsGetCurrentContext();
    // Red is set before the null colour, which must leave it in place. The pixel at (1,1) lies
    // outside the NaN rectangle and the one-point-high infinite one, so its red comes from the
    // huge finite fill. That also shows that the two bad rectangles did not spoil the context for
    // later drawing.
    CGContextSetRGBFillColor(context, 1, 0, 0, 1);
    CGContextSetFillColorWithColor(context, nullptr);
    CGContextFillRect(context, CGRectMake(NAN, 0, 1, 1));
    CGContextFillRect(context, CGRectMake(0, 0, INFINITY, 1));
    CGContextFillRect(context, CGRectMake(-1e300, -1e300, 2e300, 2e300));
    EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext()->pixelAt({1, 1}), (Pixel{255, 0, 0, 255}));
    UIGraphicsEndImageContext();

    // The remaining calls have no object to work on: those that return something give null, a zero
    // size or false, and the last two just have to return.
    EXPECT_EQ(UIImage::make(nullptr, 1), nullptr);
    id noImage = nullptr;
    EXPECT_EQ(msgSend<CGSize>(noImage, SELECTOR("size")), CGSize{});
    EXPECT_FALSE(UIWritePNG(nullptr, "/nonexistent/x.png"));
    EXPECT_EQ(UIRenderView(nullptr, 2), nullptr);
    EXPECT_EQ(UIRenderScreen(nullptr, 2), nullptr);
    UIRenderViewInContext(nullptr, nullptr);
    UIRenderAlertsInContext(nullptr, CGSizeMake(1, 1));
}

TEST(ImagePool, RecycledPixelMemoryNeverAliasesALiveImage)
{
    // Two different fills keep the result from being stored as one solid colour, so each image
    // needs real pixel memory. At every level the halves differ: level 0 gives black and blue,
    // level 1 gives red and black.
    auto twoColours = [](double level) {
        UIGraphicsBeginImageContext(CGSizeMake(600, 600));
        CGContextRef context = UIGraphicsGetCurrentContext();
        CGContextSetRGBFillColor(context, level, 0, 0, 1);
        CGContextFillRect(context, CGRectMake(0, 0, 300, 600));
        CGContextSetRGBFillColor(context, 0, 0, 1 - level, 1);
        CGContextFillRect(context, CGRectMake(300, 0, 300, 600));
        // The extra reference lets the image outlive both the context and the pool of the loop
        // pass that made it.
        auto image = Ref<UIImage>::retain(UIGraphicsGetImageFromCurrentImageContext());
        UIGraphicsEndImageContext();
        return image;
    };
    Ref<UIImage> previous;
    double previousLevel = 0;
    for (int i = 0; i < 40; i++) {
        AutoreleasePool pool;
        // The level runs through 0, 0.25, 0.5, 0.75 and 1 and then starts again, so neighbouring
        // passes never draw the same picture and a shared buffer would show.
        double level = (i % 5) / 4.0;
        Ref<UIImage> image = twoColours(level);
        EXPECT_FALSE(image->solidPixel());
        EXPECT_NEAR(image->pixelAt({0, 300}).red, level * 255, 1) << i;
        EXPECT_NEAR(image->pixelAt({599, 0}).blue, (1 - level) * 255, 1) << i;
        if (previous) {
            // The older image is read after the new one has been drawn. If the new one had been
            // given its memory, the red here would follow level and not previousLevel.
            EXPECT_NEAR(previous->pixelAt({299, 599}).red, previousLevel * 255, 1) << i;
        }
        // Drops the image from two passes ago, which lets its memory be used again while the
        // latest image stays alive.
        previous = image;
        previousLevel = level;
    }
}

}  // namespace

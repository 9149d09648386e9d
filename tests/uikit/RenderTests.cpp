// Rendering view trees and alerts to pixels and PNG files.
#include <UIKit/UIKit.h>

#include <Foundation/NSString.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using Pixel = UIImagePixel;

Ref<UIColor> color(CGFloat r, CGFloat g, CGFloat b, CGFloat a = 1)
{
    return UIColor::make(r, g, b, a);
}

// The parent holds the view as well, so callers may ignore the returned reference. A null
// background leaves the view without a fill.
Ref<UIView> addView(UIView* parent, CGRect frame, UIColor* background)
{
    auto view = UIView::make(frame);
    view->setBackgroundColor(background);
    parent->addSubview(view.get());
    return view;
}

Ref<UIImage> solidImage(CGSize size, CGFloat scale, UIColor* fill)
{
    UIGraphicsBeginImageContextWithOptions(size, NO, scale);
    CGContextSetFillColorWithColor(UIGraphicsGetCurrentContext(), fill->cgColor());
    CGContextFillRect(UIGraphicsGetCurrentContext(), CGRect{{0, 0}, size});
    // Retained while the context is still current, so the image does not depend on the caller's
    // pool.
    auto image = Ref<UIImage>::retain(UIGraphicsGetImageFromCurrentImageContext());
    UIGraphicsEndImageContext();
    return image;
}

class Rendering : public ::testing::Test {
protected:
    // Each view added here backs one or more entries in probes(), so a change of frame, colour or
    // order must be made in both places. Later siblings are drawn over earlier ones.
    void SetUp() override
    {
        root = UIView::make(CGRectMake(0, 0, 40, 30));
        root->setBackgroundColor(color(1, 1, 1).get());
        addView(root.get(), CGRectMake(10, 5, 20, 10), color(1, 0, 0).get());
        // Covers the whole root and lies above the red view, so if hidden views were drawn the
        // probes of the root and of the red view would turn green.
        addView(root.get(), CGRectMake(0, 0, 40, 30), color(0, 1, 0).get())->setHidden(true);
        addView(root.get(), CGRectMake(0, 20, 10, 10), color(0, 0, 1).get())->setAlpha(0.5);
        auto clipper = addView(root.get(), CGRectMake(30, 0, 10, 10), nullptr);
        // Without clipping, the yellow child would reach from (25,-5) to (45,15) in the root and
        // colour the point (32,12), which must stay white.
        clipper->setClipsToBounds(true);
        addView(clipper.get(), CGRectMake(-5, -5, 20, 20), color(1, 1, 0).get());
        auto imageView = UIImageView::make(CGRectMake(20, 20, 10, 10));
        imageView->setImage(solidImage(CGSizeMake(3, 3), 1, color(0, 0.5, 0).get()).get());
        root->addSubview(imageView.get());

        // Builds an image of one red and one blue pixel. Stretched to 8 by 4 points, its ends must
        // still show the pure colours, so the probes sit a quarter point from each side and away
        // from the join.
        UIGraphicsBeginImageContext(CGSizeMake(2, 1));
        CGContextSetRGBFillColor(UIGraphicsGetCurrentContext(), 1, 0, 0, 1);
        CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 1, 1));
        CGContextSetRGBFillColor(UIGraphicsGetCurrentContext(), 0, 0, 1, 1);
        CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(1, 0, 1, 1));
        auto striped = UIImageView::make(CGRectMake(0, 0, 8, 4));
        striped->setImage(UIGraphicsGetImageFromCurrentImageContext());
        UIGraphicsEndImageContext();
        root->addSubview(striped.get());
    }

    // What a pixel at a point of the root should look like.
    struct Probe {
        const char* what;
        CGPoint point;
        Pixel expected;
    };
    // Points are in the root's coordinates, and some are chosen for scale 2. The red view ends at
    // x 30, which is pixel 60: 29.75 falls in pixel 59, the last red one, and 30.25 in pixel 60,
    // the first white one.
    std::vector<Probe> probes() const
    {
        return {
            {"root background", {35, 25}, {255, 255, 255, 255}},
            {"two-pixel image, left", {0.25, 2}, {255, 0, 0, 255}},
            {"two-pixel image, right", {7.75, 2}, {0, 0, 255, 255}},
            {"subview", {15, 8}, {255, 0, 0, 255}},
            {"subview edge at 2x", {29.75, 14.75}, {255, 0, 0, 255}},
            {"past the subview", {30.25, 12}, {255, 255, 255, 255}},
            {"half-transparent blue over white", {5, 25}, {127, 127, 255, 255}},
            {"clipped yellow inside", {32, 2}, {255, 255, 0, 255}},
            {"clipped yellow outside", {32, 12}, {255, 255, 255, 255}},
            {"image stretched to fill", {29, 29}, {0, 128, 0, 255}},
        };
    }

    // Declared before root, so it is destroyed after it; the views are released while a pool still
    // exists.
    AutoreleasePool pool;
    Ref<UIView> root;
};

TEST_F(Rendering, ATreeBecomesPixelsAtTwiceTheScale)
{
    auto image = UIRenderView(root.get(), 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 80);
    EXPECT_EQ(image->pixelHeight(), 60);
    for (const auto& probe : probes())
        EXPECT_EQ(image->pixelAt(probe.point), probe.expected) << probe.what;
}

TEST_F(Rendering, ThePNGReadsBackWithTheSamePixels)
{
    auto image = UIRenderView(root.get(), 2);
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's file.
    auto path = std::filesystem::temp_directory_path() / ("uikit-render-" + std::to_string(getpid()) + ".png");
    ASSERT_TRUE(UIWritePNG(image.get(), path.string()));
    // The file is read twice, by Cairo and by UIImage, and removed before any of the results are
    // asserted, so a failure does not leave it behind.
    cairo_surface_t* file = cairo_image_surface_create_from_png(path.c_str());
    auto reread = UIImage::readPNG(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->pixelAtPixel(59, 59), image->pixelAtPixel(59, 59));
    ASSERT_EQ(cairo_surface_status(file), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(file), 80);
    EXPECT_EQ(cairo_image_surface_get_height(file), 60);
    unsigned char* data = cairo_image_surface_get_data(file);
    int stride = cairo_image_surface_get_stride(file);
    for (const auto& probe : probes()) {
        int x = static_cast<int>(probe.point.x * 2), y = static_cast<int>(probe.point.y * 2);
        std::uint32_t argb = *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4);
        // The word holds alpha in its top byte, then red, green and blue. The colour is not
        // divided by alpha, which is right here only because every probe expects an opaque pixel.
        Pixel read{static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                   static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)};
        EXPECT_EQ(read, probe.expected) << probe.what;
    }
    cairo_surface_destroy(file);
    EXPECT_FALSE(UIWritePNG(image.get(), "/nonexistent-directory/x.png"));
}

TEST_F(Rendering, BoundsOriginScrollsTheContent)
{
    // The bounds origin names the content point shown at the top left. Pixel (1,1) now shows
    // (11,6), inside the red view, and (39,29) shows (49,34), where there is only the root's
    // background.
    root->setBounds(CGRectMake(10, 5, 40, 30));
    auto image = UIRenderView(root.get(), 1);
    EXPECT_EQ(image->pixelAt({1, 1}), (Pixel{255, 0, 0, 255}));
    EXPECT_EQ(image->pixelAt({39, 29}), (Pixel{255, 255, 255, 255})) << "the root fills its whole image";
}

TEST_F(Rendering, HiddenOrEmptyRootsGiveClearOrNoImages)
{
    root->setHidden(true);
    // A hidden or fully transparent root still gives an image, only with clear pixels; a root
    // without area, or an object that is no view, gives null.
    EXPECT_EQ(UIRenderView(root.get(), 1)->pixelAt({15, 8}), (Pixel{}));
    root->setHidden(false);
    root->setAlpha(0);
    EXPECT_EQ(UIRenderView(root.get(), 1)->pixelAt({15, 8}), (Pixel{}));
    EXPECT_EQ(UIRenderView(UIView::make(CGRectZero).get(), 2), nullptr);
    auto string = NSString::make("not a view");
    EXPECT_EQ(UIRenderView(string.get(), 2), nullptr);
}

TEST(AlertRendering, TheConfirmationIsCentredOverADimmedScreenWithEveryGlyph)
{
    AutoreleasePool pool;
    auto screen = UIView::make(CGRectMake(0, 0, 320, 480));
    screen->setBackgroundColor(UIColor::makeWhite(1, 1).get());
    auto alert = UIAlertView::make(
        "Good", "save success,please \u3010respring\u3011 or \u3010reboot your app \u3011 to refresh\uff1a\uff09",
        nullptr, "get it");
    EXPECT_EQ(alert->missingGlyphCount(), 0) << "the full-width characters need the CJK font";

    auto plain = UIRenderScreen(screen.get(), 2);
    EXPECT_EQ(plain->pixelAt({5, 5}), (Pixel{255, 255, 255, 255})) << "no alert shown";

    alert->show();
    auto image = UIRenderScreen(screen.get(), 2);
    // The alert is dismissed before the first assertion on the image, so a failure does not leave
    // it on the screen for later tests.
    alert->dismiss(0);
    ASSERT_TRUE(image);
    // 153 is 255 * 0.6, the white background darkened by 40 percent.
    EXPECT_EQ(image->pixelAt({5, 5}), (Pixel{153, 153, 153, 255})) << "dimmed";

    CGSize box = alert->preferredSize();
    // The box height depends on the text, so the top edge is worked out in the same way as the
    // layout, rounded to a whole point: a height of 141 gives 169.5 and so 170. The positions
    // below are counted from it.
    CGFloat top = std::round((480 - box.height) / 2);
    EXPECT_EQ(image->pixelAt({160, top + 5}), (Pixel{248, 248, 248, 255})) << "the box above the title";
    EXPECT_EQ(image->pixelAt({27, top + box.height / 2}), (Pixel{248, 248, 248, 255})) << "left margin of the box";
    EXPECT_EQ(image->pixelAt({24, top + 2}), (Pixel{153, 153, 153, 255})) << "outside the box, left of its edge";

    // Half a point is one pixel at scale 2, so each pixel is looked at once. The limit of 100 is
    // below both the box (248) and the dimmed screen (153), so only dark text is counted.
    auto darkPixelsIn = [&](CGFloat y0, CGFloat y1) {
        int dark = 0;
        for (CGFloat y = y0; y < y1; y += 0.5)
            for (CGFloat x = 25; x < 295; x += 0.5)
                if (image->pixelAt({x, y}).red < 100)
                    dark++;
        return dark;
    };
    EXPECT_GT(darkPixelsIn(top + 19, top + 40), 20) << "title";
    EXPECT_GT(darkPixelsIn(top + 45, top + box.height - 50), 100) << "message";
    // Asking for little red as well as much blue leaves out the light grey of the box, whose blue
    // is also above 200.
    int blue = 0;
    for (CGFloat x = 100; x < 220; x += 0.5)
        for (CGFloat y = top + box.height - 40; y < top + box.height - 4; y += 0.5)
            if (Pixel p = image->pixelAt({x, y}); p.blue > 200 && p.red < 150)
                blue++;
    EXPECT_GT(blue, 20) << "the button's title";
}

}  // namespace

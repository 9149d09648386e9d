// What views built at run time rely on: Core Graphics images, gradients and paths in
// the device's orientation, drawRect: into a clipped current context, and touches
// delivered as touches...withEvent: with a set of UITouch.
#include <Foundation/NSSet.h>
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Pixel = UIImagePixel;
constexpr Pixel red{255, 0, 0, 255}, blue{0, 0, 255, 255}, clear{0, 0, 0, 0};

// A 2 by 2 image whose top row is red and bottom row blue, written into the bitmap's
// memory (top row first).
CGImageRef redOverBlue()
{
    // The colour space comes from a Create function, so it is released here as soon as the context
    // has been made with it.
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef bitmap =
        CGBitmapContextCreate(nullptr, 2, 2, 8, 0, space, kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    CGColorSpaceRelease(space);
    auto* data = static_cast<unsigned char*>(CGBitmapContextGetData(bitmap));
    // The context chose the row length itself, as 0 was passed for it, so it must be asked for
    // before the second row can be found.
    std::size_t stride = CGBitmapContextGetBytesPerRow(bitmap);
    for (int x = 0; x < 2; x++) {
        // The words hold alpha, red, green and blue from the top byte down, which matches the
        // layout asked for above.
        reinterpret_cast<std::uint32_t*>(data)[x] = 0xFFFF0000u;
        reinterpret_cast<std::uint32_t*>(data + stride)[x] = 0xFF0000FFu;
    }
    // The image stands on its own once created, so the bitmap can go first; the caller must
    // release the image.
    CGImageRef image = CGBitmapContextCreateImage(bitmap);
    CGContextRelease(bitmap);
    return image;
}

TEST(CoreGraphics, ImagesDrawUpsideDownInUIKitsContextUnlessTheCallerFlips)
{
    AutoreleasePool pool;
    CGImageRef image = redOverBlue();
    ASSERT_TRUE(image);
    EXPECT_EQ(CGImageGetWidth(image), 2u);
    for (bool flip : {false, true}) {
        UIGraphicsBeginImageContextWithOptions(CGSizeMake(2, 2), NO, 1);
        CGContextRef context = UIGraphicsGetCurrentContext();
        if (flip) {
            // Together the two calls map y to 2 - y, which turns the picture over inside the
            // context. The order matters: scaling first would give -2 - y and move everything out
            // of view.
            CGContextTranslateCTM(context, 0, 2);
            CGContextScaleCTM(context, 1, -1);
        }
        CGContextDrawImage(context, CGRectMake(0, 0, 2, 2), image);
        UIImage* drawn = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        // Core Graphics counts y upwards and so puts the image's first row at the greatest y,
        // which is the bottom in this context. Unflipped, the top pixel is therefore blue.
        EXPECT_EQ(drawn->pixelAtPixel(0, 0), flip ? red : blue) << "flipped: " << flip;
        EXPECT_EQ(drawn->pixelAtPixel(1, 1), flip ? blue : red) << "flipped: " << flip;
    }
    CGImageRelease(image);

    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // A layout that is not supported and a size without pixels both give null, so callers must
    // check the result before asking for the data.
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 2, 2, 8, 0, space, kCGImageAlphaPremultipliedLast), nullptr)
        << "a layout this device does not keep";
    EXPECT_EQ(CGBitmapContextCreate(nullptr, 0, 2, 8, 0, space, kCGImageAlphaPremultipliedFirst |
                                                                     kCGBitmapByteOrder32Little),
              nullptr);
    CGColorSpaceRelease(space);
}

// A 1 by 1 image's pixel, drawn.
Pixel pixelOf(CGImageRef image)
{
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(1, 1), NO, 1);
    CGContextDrawImage(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 1, 1), image);
    UIImage* drawn = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return drawn->pixelAtPixel(0, 0);
}

TEST(CoreGraphics, AnImageKeepsItsPixelsWhileTheBitmapsMemoryIsWrittenOn)
{
    AutoreleasePool pool;
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef bitmap =
        CGBitmapContextCreate(nullptr, 1, 1, 8, 0, space, kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    CGColorSpaceRelease(space);
    // The pointer goes straight into the bitmap's memory. Writes through it are not drawing calls,
    // so the context gets no notice that its pixels have changed.
    auto* pixel = static_cast<std::uint32_t*>(CGBitmapContextGetData(bitmap));
    *pixel = 0xFFFF0000u;
    CGImageRef first = CGBitmapContextCreateImage(bitmap);
    *pixel = 0xFF0000FFu;  // the same memory, written again
    CGImageRef second = CGBitmapContextCreateImage(bitmap);
    // Both images are drawn only after the context has gone, so they must own or keep alive the
    // pixels they show.
    CGContextRelease(bitmap);
    EXPECT_EQ(pixelOf(first), red);
    EXPECT_EQ(pixelOf(second), blue);
    CGImageRelease(first);
    CGImageRelease(second);
}

// before and after tell whether the area ahead of the start point and the area beyond the end
// point are painted.
struct GradientCase {
    CGGradientDrawingOptions options;
    bool before, after;
};

TEST(CoreGraphics, AGradientExtendsPastItsEndsOnlyWhenAsked)
{
    AutoreleasePool pool;
    const GradientCase cases[] = {
        {0, false, false},
        {kCGGradientDrawsBeforeStartLocation, true, false},
        {kCGGradientDrawsAfterEndLocation, false, true},
        {kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation, true, true},
    };
    // Two colours of four components each, red and then blue. With null locations they are spread
    // evenly, here at the two ends.
    const CGFloat components[8] = {1, 0, 0, 1, 0, 0, 1, 1};
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGGradientRef gradient = CGGradientCreateWithColorComponents(space, components, nullptr, 2);
    CGColorSpaceRelease(space);
    for (const GradientCase& c : cases) {
        UIGraphicsBeginImageContextWithOptions(CGSizeMake(30, 1), NO, 1);
        // The gradient runs from 10 to 20 in a strip 30 wide, so column 2 lies before it and
        // column 27 after it.
        CGContextDrawLinearGradient(UIGraphicsGetCurrentContext(), gradient, CGPointMake(10, 0), CGPointMake(20, 0),
                                    c.options);
        UIImage* drawn = UIGraphicsGetImageFromCurrentImageContext();
        UIGraphicsEndImageContext();
        EXPECT_EQ(drawn->pixelAtPixel(2, 0), c.before ? red : clear) << "options " << c.options;
        EXPECT_EQ(drawn->pixelAtPixel(27, 0), c.after ? blue : clear) << "options " << c.options;
        Pixel middle = drawn->pixelAtPixel(15, 0);
        // Column 15 has its centre at 15.5, which is 0.55 of the way: red is about 115 and blue
        // about 140, both within 14 of 128.
        EXPECT_NEAR(middle.red, 128, 14) << "options " << c.options;
        EXPECT_NEAR(middle.blue, 128, 14) << "options " << c.options;
    }
    CGGradientRelease(gradient);
}

// ---- views built at run time ----------------------------------------------------------

struct Calls {
    std::vector<CGRect> drawn;
    std::vector<std::string> touches;
    std::vector<CGPoint> points;
    bool viewContextGaveAnImage = false;
};
// The methods below are plain functions called by the runtime, so they have no test object to
// write to and record here. Each test must reset this before it starts.
Calls calls;

void Painter_drawRect(id self, SEL, CGRect rect)
{
    calls.drawn.push_back(rect);
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGContextSaveGState(context);  // left unbalanced on purpose
    CGContextSetRGBFillColor(context, 0, 0, 1, 1);
    // Past the bounds on every side: the view's bounds clip it.
    CGContextFillRect(context, CGRectInset(msgSend<CGRect>(self, SELECTOR("bounds")), -5, -5));
    // A view's context is no image context; and one begun here is left unended on purpose.
    calls.viewContextGaveAnImage = UIGraphicsGetImageFromCurrentImageContext() != nullptr;
    // The renderer has to remove this context and the saved state above when the method returns,
    // or later drawing would go to the wrong place.
    UIGraphicsBeginImageContextWithOptions(CGSizeMake(4, 4), false, 1);
}

// Adds one entry to touches and one to points, so the same index in both belongs to the same
// message. The location is asked for in the view's own coordinates.
void record(const char* phase, id self, id touches)
{
    calls.touches.push_back(phase);
    id touch = msgSend<id>(touches, SELECTOR("anyObject"));
    calls.points.push_back(msgSend<CGPoint>(touch, SELECTOR("locationInView:"), self));
}

void Painter_touchesBegan(id self, SEL, id touches, id)
{
    record("began", self, touches);
}

void Painter_touchesEnded(id self, SEL, id touches, id)
{
    record("ended", self, touches);
}

Class painterClass()
{
    // A class name can be registered only once in a process, so the static makes the class at the
    // first call and hands out the same one afterwards. The methods are added before registration,
    // so no instance exists without them.
    static Class cls = [] {
        Class c = objc_allocateClassPair(objc_getClass("UIView"), "RuntimeViewTestPainter", 0);
        class_addMethod(c, SELECTOR("drawRect:"), Painter_drawRect);
        class_addMethod(c, SELECTOR("touchesBegan:withEvent:"), Painter_touchesBegan);
        class_addMethod(c, SELECTOR("touchesEnded:withEvent:"), Painter_touchesEnded);
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

TEST(RuntimeView, DrawRectDrawsInTheViewsBoundsOnly)
{
    AutoreleasePool pool;
    calls = {};
    auto root = UIView::make(CGRectMake(0, 0, 40, 40));
    root->setBackgroundColor(UIColor::make(1, 0, 0, 1).get());
    // Covers 10 to 30 on both axes. Its fill goes 5 points further on each side, so without
    // clipping (8,15) and (32,32) would be blue.
    auto painter = UIView::make(CGRectMake(10, 10, 20, 20), painterClass());
    auto plain = UIView::make(CGRectMake(0, 0, 5, 5));
    root->addSubview(painter.get());
    root->addSubview(plain.get());
    auto image = UIRenderView(root.get(), 1);
    ASSERT_TRUE(image);
    ASSERT_EQ(calls.drawn.size(), 1u) << "only the class that implements drawRect: is sent it";
    EXPECT_EQ(calls.drawn[0], CGRectMake(0, 0, 20, 20));
    EXPECT_EQ(image->pixelAt({15, 15}), blue);
    EXPECT_EQ(image->pixelAt({8, 15}), red) << "clipped to the view";
    EXPECT_EQ(image->pixelAt({32, 32}), red) << "clipped to the view";
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr) << "the contexts are popped after drawing";
    EXPECT_FALSE(calls.viewContextGaveAnImage);
}

TEST(RuntimeView, TouchesComeAsMessagesThroughPlainSubviews)
{
    AutoreleasePool pool;
    calls = {};
    auto window = UIWindow::make(CGRectMake(0, 0, 320, 568));
    auto painter = UIView::make(CGRectMake(10, 100, 200, 200), painterClass());
    // In the window this view covers 60 to 80 across and 150 to 170 down, so the first touch lands
    // on it. It has no touch methods, and the message goes on to its superview, the painter.
    auto inner = UIView::make(CGRectMake(50, 50, 20, 20));
    painter->addSubview(inner.get());
    window->addSubview(painter.get());
    // sendTouch is given no window, so the window has to be made key and visible before touches
    // can find it.
    window->makeKeyAndVisible();
    UIWindow::sendTouch(UITouchPhaseBegan, CGPointMake(65, 155));  // on the plain subview
    UIWindow::sendTouch(UITouchPhaseMoved, CGPointMake(70, 160));  // not implemented: goes nowhere
    UIWindow::sendTouch(UITouchPhaseEnded, CGPointMake(300, 500));
    ASSERT_EQ(calls.touches, (std::vector<std::string>{"began", "ended"}));
    // Locations are measured from the painter's corner at (10,100): (65,155) becomes (55,55). The
    // end at (300,500) becomes (290,400), which is outside its 200 by 200 bounds, yet still goes
    // to the view where the touch began.
    EXPECT_EQ(calls.points[0], CGPointMake(55, 55));
    EXPECT_EQ(calls.points[1], CGPointMake(290, 400)) << "an end outside the view";
    // Hidden again so that it does not receive the touches of later tests.
    window->setHidden(true);
}

}  // namespace

// A window redraws only what changed: after any change, the image it keeps must be
// the one a whole redraw gives. Each case changes a screen in one way and compares.
#include "ScreenCompositor.h"

#include "QKColorPicker.h"
#include <UIKit/UIKit.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// The app's picker, made as the app makes it.
Ref<UIView> makePicker(CGRect frame)
{
    registerColorPickerClasses();
    id made = msgSend<id>(msgSend<id>(objc_getClass("QKColorPickerView"), SELECTOR("alloc")), SELECTOR("initWithFrame:"),
                          frame);
    return adopt(objc_cast<UIView>(made));
}

// The pixels of the compositor's image.
std::vector<std::uint32_t> pixels(const sim::ScreenCompositor& compositor)
{
    cairo_surface_t* surface = compositor.surface();
    cairo_surface_flush(surface);
    int width = compositor.width(), height = compositor.height(), stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width) * height);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    for (int y = 0; y < height; y++)
        std::memcpy(&out[static_cast<std::size_t>(y) * width], data + static_cast<std::size_t>(y) * stride, width * 4);
    for (auto& p : out)
        p &= 0xFFFFFF;  // no alpha in an opaque image
    return out;
}

struct Screen {
    Ref<UIWindow> window = UIWindow::make(UIScreen::mainScreen()->bounds());
    Ref<UIView> box = UIView::make(CGRectMake(20, 40, 100, 60));
    Ref<UIView> inner = UIView::make(CGRectMake(10, 10, 30, 20));
    Ref<UITextField> field = UITextField::make(CGRectMake(12, 200, 296, 32));
    Ref<UIView> picker = makePicker(CGRectMake(0, 250, 320, 318));

    Screen()
    {
        window->setBackgroundColor(UIColor::make(1, 1, 1, 1).get());
        box->setBackgroundColor(UIColor::make(1, 0, 0, 1).get());
        inner->setBackgroundColor(UIColor::make(0, 0, 1, 1).get());
        box->addSubview(inner.get());
        window->addSubview(box.get());
        window->addSubview(field.get());
        window->addSubview(picker.get());
        window->makeKeyAndVisible();
    }
    ~Screen() { msgSend<BOOL>(field.get(), SELECTOR("resignFirstResponder")); }

    CGPoint wheelCentre() const
    {
        for (auto& view : picker->subviews())
            if (std::string(class_getName(object_getClass(view.get()))) == "QKColorWheelView") {
                CGRect f = view->frame(), p = picker->frame();
                return {p.origin.x + f.origin.x + f.size.width / 2, p.origin.y + f.origin.y + f.size.height / 2};
            }
        return {};
    }
};

struct Change {
    const char* title;
    std::function<void(Screen&)> apply;
    friend void PrintTo(const Change& c, std::ostream* out) { *out << c.title; }
};

class IncrementalRedraw : public ::testing::TestWithParam<Change> {};

TEST_P(IncrementalRedraw, MatchesAWholeRedraw)
{
    AutoreleasePool pool;
    Screen screen;
    sim::ScreenCompositor compositor;
    compositor.render();
    GetParam().apply(screen);
    std::vector<sim::PixelRect> drawn = compositor.render();
    EXPECT_FALSE(drawn.empty()) << "the change was drawn";
    std::vector<std::uint32_t> incremental = pixels(compositor);
    compositor.invalidate();
    compositor.render();
    std::vector<std::uint32_t> whole = pixels(compositor);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < whole.size(); i++)
        differing += whole[i] != incremental[i];
    EXPECT_EQ(differing, 0u);
}

void tap(CGPoint point)
{
    UIWindow::sendTouch(UITouchPhaseBegan, point);
    UIWindow::sendTouch(UITouchPhaseEnded, point);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, IncrementalRedraw,
    ::testing::Values(
        Change{"Moved", [](Screen& s) { s.box->setFrame(CGRectMake(150, 90, 100, 60)); }},
        Change{"MovedByItsCentre", [](Screen& s) { s.box->setCenter(CGPointMake(200, 130)); }},
        Change{"Resized", [](Screen& s) { s.box->setFrame(CGRectMake(20, 40, 40, 140)); }},
        Change{"BoundsScrolled", [](Screen& s) { s.box->setBounds(CGRectMake(5, 8, 100, 60)); }},
        Change{"Hidden", [](Screen& s) { s.box->setHidden(true); }},
        Change{"Faded", [](Screen& s) { s.box->setAlpha(0.4); }},
        Change{"Recoloured", [](Screen& s) { s.inner->setBackgroundColor(UIColor::make(0, 1, 0, 1).get()); }},
        Change{"Removed", [](Screen& s) { s.inner->removeFromSuperview(); }},
        Change{"AddedElsewhere", [](Screen& s) { s.window->addSubview(s.inner.get()); }},
        Change{"ClippedChild", [](Screen& s) {
                   s.inner->setFrame(CGRectMake(80, 40, 60, 60));
                   s.box->setClipsToBounds(true);
               }},
        Change{"KeyboardIn", [](Screen&) { tap(CGPointMake(160, 216)); }},
        Change{"KeyPressedAndTyped", [](Screen&) {
                   tap(CGPointMake(160, 216));
                   UIKeyboardTypeText("Hi");
               }},
        Change{"KeyboardOut", [](Screen& s) {
                   tap(CGPointMake(160, 216));
                   msgSend<BOOL>(s.field.get(), SELECTOR("resignFirstResponder"));
               }},
        Change{"ImageSet", [](Screen& s) {
                   auto image = UIImageView::make(CGRectMake(200, 20, 60, 60));
                   s.window->addSubview(image.get());
                   // Its arrival is taken by another frame: only the new image is left to draw.
                   sim::ScreenCompositor().render();
                   UIGraphicsBeginImageContext(CGSizeMake(4, 4));
                   CGContextSetRGBFillColor(UIGraphicsGetCurrentContext(), 0, 0.5, 0, 1);
                   CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, 4, 4));
                   image->setImage(UIGraphicsGetImageFromCurrentImageContext());
                   UIGraphicsEndImageContext();
               }},
        Change{"WheelDragged", [](Screen& s) {
                   CGPoint centre = s.wheelCentre();
                   UIWindow::sendTouch(UITouchPhaseBegan, centre);
                   for (int i = 1; i <= 5; i++)
                       UIWindow::sendTouch(UITouchPhaseMoved, CGPointMake(centre.x + 18 * i, centre.y - 11 * i));
                   UIWindow::sendTouch(UITouchPhaseEnded, CGPointMake(centre.x + 90, centre.y - 55));
               }}),
    [](const auto& info) { return std::string(info.param.title); });

}  // namespace

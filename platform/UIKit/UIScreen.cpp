/*
 * Describes one fixed screen, measured in points, through a single shared UIScreen object.
 * registerUIScreenClass has to run before the first call of mainScreen, which creates the object
 * from the class stored there.
 */
#include <UIKit/UIGraphics.h>
#include <UIKit/UIScreen.h>

#include "UIKitPrivate.h"

namespace {

Class screenClass;

constexpr CGFloat screenWidth = 320;
constexpr CGFloat screenHeight = 568;

id UIScreen_mainScreen(id, SEL)
{
    return UIScreen::mainScreen();
}

CGRect UIScreen_bounds(id self, SEL)
{
    auto* screen = objc_cast<UIScreen>(self);
    // A receiver that is not a UIScreen gets an empty rectangle.
    return screen ? screen->bounds() : CGRect{};
}

CGRect UIScreen_applicationFrame(id self, SEL)
{
    auto* screen = objc_cast<UIScreen>(self);
    return screen ? screen->applicationFrame() : CGRect{};
}

CGFloat UIScreen_scale(id self, SEL)
{
    auto* screen = objc_cast<UIScreen>(self);
    return screen ? screen->scale() : 0;
}

}  // namespace

void registerUIScreenClass()
{
    screenClass = objc_registerClass("UIScreen", objc_getClass("NSObject"), objc_makeInstance<UIScreen>);
    Class cls = screenClass;
    // mainScreen is a class method, so it goes on the metaclass, which is what object_getClass
    // returns for a class.
    class_addMethod(object_getClass(cls), SELECTOR("mainScreen"), UIScreen_mainScreen);
    class_addMethod(cls, SELECTOR("bounds"), UIScreen_bounds);
    class_addMethod(cls, SELECTOR("applicationFrame"), UIScreen_applicationFrame);
    class_addMethod(cls, SELECTOR("scale"), UIScreen_scale);
}

UIScreen* UIScreen::mainScreen()
{
    // The lambda runs once, on the first call, and C++ makes concurrent first callers wait for it.
    // Later calls return the same object.
    static UIScreen* screen = [] {
        auto* instance = objc_cast<UIScreen>(class_createInstance(screenClass));
        instance->immortal = true;
        return instance;
    }();
    return screen;
}

CGRect UIScreen::bounds() const
{
    return CGRectMake(0, 0, screenWidth, screenHeight);
}

CGRect UIScreen::applicationFrame() const
{
    // The screen without the status bar: a bar of 20 points would leave a frame starting at y 20
    // and 548 points high.
    return CGRectMake(0, UIStatusBarHeight, screenWidth, screenHeight - UIStatusBarHeight);
}

CGFloat UIScreen::scale() const
{
    return UIMainScreenScale;
}

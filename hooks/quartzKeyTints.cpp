// quartzKeyTints: tints the keyboard's backdrop with the saved colour, draws the
// keyboard dark, and tints the Control Center panel and the HUD, while the feature is
// switched on in the settings file. Loaded into every process that shows the keyboard.
#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>
#include <QKRuntime.h>
#include <UIKit/UIKit.h>
#include <settings/Settings.h>
#include <substrate.h>

#include <string_view>

// The one image view that shows the tint behind the keys, shared by every keyboard
// host view of the process and kept for its whole life.
extern "C" {
__attribute__((visibility("default"))) id keyboardBackImage = nullptr;
}

namespace {

// A replacement runs inside someone else's process: nothing may escape it.
template <typename F>
void guarded(F&& body) noexcept
{
    try {
        body();
    } catch (...) {
    }
}

BOOL isOpen(id, SEL)
{
    return settingsIsEnabled() ? YES : NO;
}

BOOL askIsOpen(id self) noexcept
{
    BOOL open = NO;
    guarded([&] { open = send<BOOL>(self, SELECTOR("isOpen")); });
    return open;
}

// The saved colour as a colour object the caller does not own, or none.
id savedColor()
{
    std::optional<SettingsColor> color = settingsReadColor();
    if (!color)
        return nullptr;
    return send<id>(CLASS("UIColor"), SELECTOR("colorWithRed:green:blue:alpha:"), CGFloat(color->red),
                       CGFloat(color->green), CGFloat(color->blue), CGFloat(color->alpha));
}

// ---- the keyboard's render factory ---------------------------------------------------

IMP original_backgroundTraitsForKeyplane = nullptr;

id backgroundTraitsForKeyplane(id self, SEL _cmd, id keyplane)
{
    return callImp<id>(original_backgroundTraitsForKeyplane, self, _cmd, keyplane);
}

void debugWithobj(id, SEL, id obj)
{
    guarded([&] {
        PoolScope pool;
        id alert = send<id>(objc_getClass("UIAlertView"), SELECTOR("alloc"));
        // The argument as "%@" shows it: its description, "(null)" for none.
        id message = obj ? send<id>(obj, SELECTOR("description")) : STRING("(null)");
        alert = send<id>(alert, SELECTOR("initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:"),
                         STRING("test"), message, nullptr, STRING("ok"), nullptr);
        send<void>(alert, SELECTOR("show"));
        objc_release(alert);
    });
}

// ---- the keyboard host view: the backdrop tint ----------------------------------------

IMP original_layoutSubviews_host = nullptr;
IMP original_inputBackdropView = nullptr;

void hostLayoutSubviews(id self, SEL _cmd)
{
    callImp<void>(original_layoutSubviews_host, self, _cmd);
    guarded([&] {
        PoolScope pool;
        if (!send<BOOL>(self, SELECTOR("isOpen")))
            return;
        if (send<id>(self, SELECTOR("inputBackdropView"))) {
            id backdrop = send<id>(self, SELECTOR("inputBackdropView"));
            if (!keyboardBackImage) {
                id imageView = send<id>(objc_getClass("UIImageView"), SELECTOR("alloc"));
                keyboardBackImage = send<id>(imageView, SELECTOR("initWithFrame:"), CGRectMake(0, 0, 0, 0));
            }
            if (!send<id>(keyboardBackImage, SELECTOR("superview")))
                send<void>(backdrop, SELECTOR("addSubview:"), keyboardBackImage);
        }
        id color = savedColor();
        if (!color)
            return;
        id image = send<id>(self, SELECTOR("createImageWithColor:"), color);
        send<void>(keyboardBackImage, SELECTOR("setImage:"), image);
    });
}

id inputBackdropView(id self, SEL _cmd)
{
    if (!askIsOpen(self))
        return callImp<id>(original_inputBackdropView, self, _cmd);
    id backdrop = callImp<id>(original_inputBackdropView, self, _cmd);
    CGRect bounds = send<CGRect>(backdrop, SELECTOR("bounds"));
    send<void>(keyboardBackImage, SELECTOR("setFrame:"),
                  CGRectMake(0, bounds.origin.y, bounds.size.width, bounds.size.height + 44));
    return callImp<id>(original_inputBackdropView, self, _cmd);
}

id createImageWithColor(id, SEL, id color)
{
    UIGraphicsBeginImageContext(CGSizeMake(600, 600));
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGContextSetFillColorWithColor(context, send<CGColorRef>(color, SELECTOR("CGColor")));
    CGContextFillRect(context, CGRectMake(0, 0, 600, 600));
    id image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

// ---- the dark keyboard -------------------------------------------------------------------

IMP original_setLightKeyboard = nullptr;
IMP original_keyboardAppearance = nullptr;

template <typename Flag>
void setLightKeyboard(id self, SEL _cmd, Flag light)
{
    callImp<void>(original_setLightKeyboard, self, _cmd, askIsOpen(self) ? Flag(NO) : light);
}

NSInteger keyboardAppearance(id self, SEL _cmd)
{
    if (askIsOpen(self))
        return 1;
    return callImp<NSInteger>(original_keyboardAppearance, self, _cmd);
}

// ---- the system panels ------------------------------------------------------------------

IMP original_layoutSubviews_controlCenter = nullptr;
IMP original_layoutSubviews_hud = nullptr;

void tintBackground(id self) noexcept
{
    guarded([&] {
        PoolScope pool;
        if (!send<BOOL>(self, SELECTOR("isOpen")))
            return;
        if (id color = savedColor())
            send<void>(self, SELECTOR("setBackgroundColor:"), color);
    });
}

void controlCenterLayoutSubviews(id self, SEL _cmd)
{
    tintBackground(self);
    callImp<void>(original_layoutSubviews_controlCenter, self, _cmd);
}

void hudLayoutSubviews(id self, SEL _cmd)
{
    tintBackground(self);
    callImp<void>(original_layoutSubviews_hud, self, _cmd);
}

// ---- installation ------------------------------------------------------------------------

struct Hook {
    const char* className;
    const char* selector;
    IMP function;
    IMP* original;      // replace: the slot for the replaced implementation
    const char* types;  // add: the method's encoding
};

template <typename R, typename... Args>
IMP imp(R (*function)(id, SEL, Args...))
{
    return reinterpret_cast<IMP>(function);
}

Hook replace(const char* className, const char* selector, IMP function, IMP* original)
{
    return {className, selector, function, original, nullptr};
}

// The flag as the setter takes it. A build for the simulated device also runs on its
// 32-bit devices, whose setter takes a signed char where this build's BOOL is a bool.
IMP lightKeyboardSetter()
{
#ifndef __APPLE__
    Method setter = class_getInstanceMethod(CLASS("UIKBRenderConfig"), SELECTOR("setLightKeyboard:"));
    const char* types = setter ? method_getTypeEncoding(setter) : nullptr;
    if (types && std::string_view(types) == "v@:c")
        return imp(setLightKeyboard<signed char>);
#endif
    return imp(setLightKeyboard<BOOL>);
}

template <typename R, typename... Args>
Hook add(const char* className, const char* selector, R (*function)(id, SEL, Args...))
{
    return {className, selector, imp(function), nullptr, methodTypes(function)};
}

void installHooks()
{
    const Hook hooks[] = {
        replace("UIKBRenderFactory", "backgroundTraitsForKeyplane:", imp(backgroundTraitsForKeyplane),
                &original_backgroundTraitsForKeyplane),
        add("UIKBRenderFactory", "debugWithobj:", debugWithobj),
        replace("UIPeripheralHostView", "layoutSubviews", imp(hostLayoutSubviews), &original_layoutSubviews_host),
        replace("UIPeripheralHostView", "inputBackdropView", imp(inputBackdropView), &original_inputBackdropView),
        add("UIPeripheralHostView", "createImageWithColor:", createImageWithColor),
        add("UIPeripheralHostView", "isOpen", isOpen),
        replace("UIKBRenderConfig", "setLightKeyboard:", lightKeyboardSetter(), &original_setLightKeyboard),
        add("UIKBRenderConfig", "isOpen", isOpen),
        replace("UITextInputTraits", "keyboardAppearance", imp(keyboardAppearance), &original_keyboardAppearance),
        add("UITextInputTraits", "isOpen", isOpen),
        add("SBControlCenterContentContainerView", "isOpen", isOpen),
        replace("SBControlCenterContentContainerView", "layoutSubviews", imp(controlCenterLayoutSubviews),
                &original_layoutSubviews_controlCenter),
        add("SBHUDView", "isOpen", isOpen),
        replace("SBHUDView", "layoutSubviews", imp(hudLayoutSubviews), &original_layoutSubviews_hud),
    };

    const char* currentName = nullptr;
    Class cls = nullptr;
    for (const Hook& hook : hooks) {
        if (!currentName || std::string_view(currentName) != hook.className) {
            currentName = hook.className;
            cls = objc_getClass(currentName);
        }
        if (!cls)
            continue;
        SEL sel = sel_registerName(hook.selector);
        if (hook.original)
            MSHookMessageEx(cls, sel, hook.function, hook.original);
        else
            class_addMethod(cls, sel, hook.function, hook.types);
    }
}

__attribute__((constructor)) void quartzKeyTintsInitialize() noexcept
{
    guarded(installHooks);
}

}  // namespace

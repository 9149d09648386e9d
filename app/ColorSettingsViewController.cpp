#include "ColorSettingsViewController.h"

#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>
#include <QKRuntime.h>
#include <UIKit/UIKit.h>
#include <settings/Settings.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// The class as built at registration, and the superclass its dealloc goes on to.
Class screenClass = nullptr;
Class screenSuperclass = nullptr;
Ivar selectedColorIvar = nullptr;

constexpr NSUInteger flexibleWidthAndHeight = 18;
constexpr NSInteger doneStyle = 2;
constexpr NSUInteger valueChanged = 4096;
constexpr NSInteger padIdiom = 1;

id leftButton(id self)
{
    return send<id>(send<id>(self, SELECTOR("navigationItem")), SELECTOR("leftBarButtonItem"));
}

id rightButton(id self)
{
    return send<id>(send<id>(self, SELECTOR("navigationItem")), SELECTOR("rightBarButtonItem"));
}

void showEnabled(id self, bool enabled)
{
    send<void>(leftButton(self), SELECTOR("setTitle:"), enabled ? STRING("TurnOff") : STRING("TurnOn"));
    send<void>(rightButton(self), SELECTOR("setEnabled:"), BOOL(enabled));
}

id makeBarButton(id self, id title, SEL action)
{
    id item = send<id>(CLASS("UIBarButtonItem"), SELECTOR("alloc"));
    return send<id>(item, SELECTOR("initWithTitle:style:target:action:"), title, doneStyle, self, action);
}

CGRect containerFrame()
{
    id device = send<id>(objc_getClass("UIDevice"), SELECTOR("currentDevice"));
    if (send<BOOL>(device, SELECTOR("respondsToSelector:"), SELECTOR("userInterfaceIdiom")) &&
        send<NSInteger>(device, SELECTOR("userInterfaceIdiom")) == padIdiom)
        return CGRectMake(0, 0, 320, 416);
    return send<CGRect>(send<id>(objc_getClass("UIScreen"), SELECTOR("mainScreen")), SELECTOR("applicationFrame"));
}

void loadView(id self, SEL)
{
    PoolScope pool;
    StrongRef flag;
    id fileManager = send<id>(CLASS("NSFileManager"), SELECTOR("defaultManager"));
    if (send<BOOL>(fileManager, SELECTOR("fileExistsAtPath:"), STRING(settingsFilePath))) {
        StrongRef settings = settingsRead();
        if (std::optional<SettingsColor> stored = settingsColorIn(settings.get()))
            send<void>(self, SELECTOR("setSelectedColor:"),
                       send<id>(CLASS("UIColor"), SELECTOR("colorWithRed:green:blue:alpha:"), CGFloat(stored->red),
                                CGFloat(stored->green), CGFloat(stored->blue), CGFloat(stored->alpha)));
        flag = settingsFlagIn(settings.get());
    } else {
        settingsCreate();
    }

    send<void>(self, SELECTOR("setTitle:"), STRING("QuartzKeyTints"));

    id container = send<id>(send<id>(objc_getClass("UIView"), SELECTOR("alloc")), SELECTOR("initWithFrame:"),
                               containerFrame());
    send<void>(container, SELECTOR("setAutoresizingMask:"), flexibleWidthAndHeight);
    send<void>(container, SELECTOR("setBackgroundColor:"), send<id>(objc_getClass("UIColor"), SELECTOR("clearColor")));

    id bar = send<id>(send<id>(self, SELECTOR("navigationController")), SELECTOR("navigationBar"));
    send<void>(bar, SELECTOR("setTranslucent:"), NO);
    send<void>(bar, SELECTOR("setBarTintColor:"),
                  send<id>(objc_getClass("QKColorUtilities"), SELECTOR("colorWithHexString:"), STRING("D1EEFC")));

    send<void>(self, SELECTOR("setView:"), container);
    objc_release(container);

    CGRect bounds = send<CGRect>(send<id>(self, SELECTOR("view")), SELECTOR("bounds"));
    id picker = send<id>(send<id>(objc_getClass("QKColorPickerView"), SELECTOR("alloc")), SELECTOR("initWithFrame:"), bounds);
    send<void>(picker, SELECTOR("setAutoresizingMask:"), flexibleWidthAndHeight);
    id selected = send<id>(self, SELECTOR("selectedColor"));
    send<void>(picker, SELECTOR("setSelectedColor:"), selected);
    send<void>(picker, SELECTOR("setOldColor:"), selected);
    send<void>(picker, SELECTOR("addTarget:action:forControlEvents:"), self, SELECTOR("pickerChanged:"), valueChanged);
    send<void>(send<id>(self, SELECTOR("view")), SELECTOR("addSubview:"), picker);
    objc_release(picker);

    id navigationItem = send<id>(self, SELECTOR("navigationItem"));
    id right = makeBarButton(self, STRING("Save"), SELECTOR("rightButtonPressed:"));
    send<void>(navigationItem, SELECTOR("setRightBarButtonItem:"), right);
    objc_release(right);
    id left = makeBarButton(self, STRING("TurnOn"), SELECTOR("swithButton"));
    send<void>(navigationItem, SELECTOR("setLeftBarButtonItem:"), left);
    objc_release(left);
    send<void>(right, SELECTOR("setEnabled:"), NO);
    if (send<BOOL>(flag.get(), SELECTOR("isKindOfClass:"), CLASS("NSString")) &&
        send<BOOL>(flag.get(), SELECTOR("isEqualToString:"), STRING("on")))
        showEnabled(self, true);
}

void swithButton(id self, SEL)
{
    // The new state follows from the file as read now, not from the buttons, and the
    // buttons switch even when the write fails; with no dictionary to update, the
    // missing value counts as not "on".
    std::optional<std::string> switchedTo;
    settingsToggle(&switchedTo);
    showEnabled(self, !switchedTo || *switchedTo == "on");
}

void showTips(id self, SEL)
{
    PoolScope pool;
    id alert = send<id>(objc_getClass("UIAlertView"), SELECTOR("alloc"));
    alert = send<id>(alert, SELECTOR("initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:"),
                     STRING("Good"), STRING("save success,please 【respring】 or 【reboot your app 】 to refresh：）"),
                     self, STRING("get it"), nullptr);
    send<void>(alert, SELECTOR("show"));
    objc_release(alert);
}

void saveSetting(id self, SEL)
{
    PoolScope pool;
    StrongRef record = settingsMakeColorRecord(send<id>(self, SELECTOR("selectedColor")));
    if (settingsWriteValue(settingsSaveColorKey, record.get()))
        send<void>(self, SELECTOR("showTips"));
}

void rightButtonPressed(id self, SEL, id)
{
    send<void>(self, SELECTOR("saveSetting"));
}

void pickerChanged(id self, SEL, id picker)
{
    PoolScope pool;
    send<void>(self, SELECTOR("setSelectedColor:"), send<id>(picker, SELECTOR("selectedColor")));
    id text = send<id>(objc_getClass("QKColorUtilities"), SELECTOR("stringFromColor:"),
                          send<id>(picker, SELECTOR("selectedColor")));
    NSLog(STRING("%@"), text);
}

id selectedColor(id self, SEL)
{
    return object_getIvar(self, selectedColorIvar);
}

void setSelectedColor(id self, SEL, id color)
{
    id old = object_getIvar(self, selectedColorIvar);
    object_setIvar(self, selectedColorIvar, objc_retain(color));
    objc_release(old);
}

void dealloc(id self, SEL _cmd)
{
    id color = object_getIvar(self, selectedColorIvar);
    object_setIvar(self, selectedColorIvar, nullptr);
    objc_release(color);
    sendSuper(self, screenSuperclass, _cmd);
}

BOOL shouldAutorotate(id, SEL, NSInteger)
{
    return YES;
}

CGSize contentSizeForViewInPopover(id, SEL)
{
    return CGSize{320, 416};
}

}  // namespace

void registerColorSettingsViewControllerClass()
{
    if (screenClass)
        return;
    Class superclass = objc_getClass("UIViewController");
    Class cls = objc_allocateClassPair(superclass, "ColorSettingsViewController", 0);
    if (!cls)
        return;
    class_addIvar(cls, "selectedColor", sizeof(id), static_cast<std::uint8_t>(std::countr_zero(alignof(id))), "@");
    addMethod(cls, SELECTOR("loadView"), loadView);
    addMethod(cls, SELECTOR("swithButton"), swithButton);
    addMethod(cls, SELECTOR("rightButtonPressed:"), rightButtonPressed);
    addMethod(cls, SELECTOR("saveSetting"), saveSetting);
    addMethod(cls, SELECTOR("showTips"), showTips);
    addMethod(cls, SELECTOR("pickerChanged:"), pickerChanged);
    addMethod(cls, SELECTOR("selectedColor"), selectedColor);
    addMethod(cls, SELECTOR("setSelectedColor:"), setSelectedColor);
    addMethod(cls, SELECTOR("shouldAutorotateToInterfaceOrientation:"), shouldAutorotate);
    addMethod(cls, SELECTOR("contentSizeForViewInPopover"), contentSizeForViewInPopover);
    addMethod(cls, SELECTOR("dealloc"), dealloc);
    objc_registerClassPair(cls);
    screenClass = cls;
    screenSuperclass = superclass;
    selectedColorIvar = class_getInstanceVariable(cls, "selectedColor");
}

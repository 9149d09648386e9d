#include "ColorSettingsViewController.h"

#include <Foundation/Foundation.h>
#include <settings/Settings.h>

namespace {

constexpr NSUInteger flexibleWidthAndHeight = 18;
constexpr NSInteger doneStyle = 2;
constexpr NSUInteger valueChanged = 4096;
constexpr NSInteger padIdiom = 1;

id str(const char* text)
{
    return NSString::make(text).autorelease();
}

ColorSettingsViewController* screenOf(id self)
{
    return static_cast<ColorSettingsViewController*>(self);
}

id leftButton(id self)
{
    return msgSend<id>(msgSend<id>(self, SELECTOR("navigationItem")), SELECTOR("leftBarButtonItem"));
}

id rightButton(id self)
{
    return msgSend<id>(msgSend<id>(self, SELECTOR("navigationItem")), SELECTOR("rightBarButtonItem"));
}

void showEnabled(id self, bool enabled)
{
    msgSend<void>(leftButton(self), SELECTOR("setTitle:"), str(enabled ? "TurnOff" : "TurnOn"));
    msgSend<void>(rightButton(self), SELECTOR("setEnabled:"), BOOL(enabled));
}

id makeBarButton(id self, const char* title, SEL action)
{
    id item = msgSend<id>(objc_getClass("UIBarButtonItem"), SELECTOR("alloc"));
    return msgSend<id>(item, SELECTOR("initWithTitle:style:target:action:"), str(title), doneStyle, self, action);
}

CGRect containerFrame()
{
    id device = msgSend<id>(objc_getClass("UIDevice"), SELECTOR("currentDevice"));
    if (msgSend<BOOL>(device, SELECTOR("respondsToSelector:"), SELECTOR("userInterfaceIdiom")) &&
        msgSend<NSInteger>(device, SELECTOR("userInterfaceIdiom")) == padIdiom)
        return CGRectMake(0, 0, 320, 416);
    return msgSend<CGRect>(msgSend<id>(objc_getClass("UIScreen"), SELECTOR("mainScreen")), SELECTOR("applicationFrame"));
}

void loadView(id self, SEL)
{
    AutoreleasePool pool;
    Ref<NSObject> flag = NSString::make("");
    id fileManager = msgSend<id>(objc_getClass("NSFileManager"), SELECTOR("defaultManager"));
    if (msgSend<BOOL>(fileManager, SELECTOR("fileExistsAtPath:"), str(settingsFilePath))) {
        Ref<NSObject> settings = settingsRead();
        if (std::optional<SettingsColor> stored = settingsColorIn(settings.get()))
            msgSend<void>(self, SELECTOR("setSelectedColor:"),
                          UIColor::make(stored->red, stored->green, stored->blue, stored->alpha).get());
        flag = settingsFlagIn(settings.get());
    } else {
        settingsCreate();
    }

    msgSend<void>(self, SELECTOR("setTitle:"), str("QuartzKeyTints"));

    id container = msgSend<id>(msgSend<id>(objc_getClass("UIView"), SELECTOR("alloc")), SELECTOR("initWithFrame:"),
                               containerFrame());
    msgSend<void>(container, SELECTOR("setAutoresizingMask:"), flexibleWidthAndHeight);
    msgSend<void>(container, SELECTOR("setBackgroundColor:"), msgSend<id>(objc_getClass("UIColor"), SELECTOR("clearColor")));

    id bar = msgSend<id>(msgSend<id>(self, SELECTOR("navigationController")), SELECTOR("navigationBar"));
    msgSend<void>(bar, SELECTOR("setTranslucent:"), NO);
    msgSend<void>(bar, SELECTOR("setBarTintColor:"),
                  msgSend<id>(objc_getClass("QKColorUtilities"), SELECTOR("colorWithHexString:"), str("D1EEFC")));

    msgSend<void>(self, SELECTOR("setView:"), container);
    objc_release(container);

    CGRect bounds = msgSend<CGRect>(msgSend<id>(self, SELECTOR("view")), SELECTOR("bounds"));
    id picker = msgSend<id>(msgSend<id>(objc_getClass("QKColorPickerView"), SELECTOR("alloc")), SELECTOR("initWithFrame:"), bounds);
    msgSend<void>(picker, SELECTOR("setAutoresizingMask:"), flexibleWidthAndHeight);
    id selected = msgSend<id>(self, SELECTOR("selectedColor"));
    msgSend<void>(picker, SELECTOR("setSelectedColor:"), selected);
    msgSend<void>(picker, SELECTOR("setOldColor:"), selected);
    msgSend<void>(picker, SELECTOR("addTarget:action:forControlEvents:"), self, SELECTOR("pickerChanged:"), valueChanged);
    msgSend<void>(msgSend<id>(self, SELECTOR("view")), SELECTOR("addSubview:"), picker);
    objc_release(picker);

    id navigationItem = msgSend<id>(self, SELECTOR("navigationItem"));
    id right = makeBarButton(self, "Save", SELECTOR("rightButtonPressed:"));
    msgSend<void>(navigationItem, SELECTOR("setRightBarButtonItem:"), right);
    objc_release(right);
    id left = makeBarButton(self, "TurnOn", SELECTOR("swithButton"));
    msgSend<void>(navigationItem, SELECTOR("setLeftBarButtonItem:"), left);
    objc_release(left);
    msgSend<void>(right, SELECTOR("setEnabled:"), NO);
    if (NSStringValue(flag.get()) == "on")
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
    AutoreleasePool pool;
    id alert = msgSend<id>(objc_getClass("UIAlertView"), SELECTOR("alloc"));
    alert = msgSend<id>(alert, SELECTOR("initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:"),
                        str("Good"), str("save success,please 【respring】 or 【reboot your app 】 to refresh：）"), self,
                        str("get it"), nullptr);
    msgSend<void>(alert, SELECTOR("show"));
    objc_release(alert);
}

void saveSetting(id self, SEL)
{
    AutoreleasePool pool;
    Ref<NSArray> record = settingsMakeColorRecord(msgSend<id>(self, SELECTOR("selectedColor")));
    if (settingsWriteValue(settingsSaveColorKey, record.get()))
        msgSend<void>(self, SELECTOR("showTips"));
}

void rightButtonPressed(id self, SEL, id)
{
    msgSend<void>(self, SELECTOR("saveSetting"));
}

void pickerChanged(id self, SEL, id picker)
{
    AutoreleasePool pool;
    msgSend<void>(self, SELECTOR("setSelectedColor:"), msgSend<id>(picker, SELECTOR("selectedColor")));
    id text = msgSend<id>(objc_getClass("QKColorUtilities"), SELECTOR("stringFromColor:"),
                          msgSend<id>(picker, SELECTOR("selectedColor")));
    NSLog(NSDescription(text));
}

id selectedColor(id self, SEL)
{
    return screenOf(self)->selectedColor.get();
}

void setSelectedColor(id self, SEL, id color)
{
    screenOf(self)->selectedColor = Ref<UIColor>::retain(objc_cast<UIColor>(color));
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
    Class cls = objc_registerClass("ColorSettingsViewController", objc_getClass("UIViewController"),
                                   objc_makeInstance<ColorSettingsViewController>);
    class_addMethod(cls, SELECTOR("loadView"), loadView);
    class_addMethod(cls, SELECTOR("swithButton"), swithButton);
    class_addMethod(cls, SELECTOR("rightButtonPressed:"), rightButtonPressed);
    class_addMethod(cls, SELECTOR("saveSetting"), saveSetting);
    class_addMethod(cls, SELECTOR("showTips"), showTips);
    class_addMethod(cls, SELECTOR("pickerChanged:"), pickerChanged);
    class_addMethod(cls, SELECTOR("selectedColor"), selectedColor);
    class_addMethod(cls, SELECTOR("setSelectedColor:"), setSelectedColor);
    class_addMethod(cls, SELECTOR("shouldAutorotateToInterfaceOrientation:"), shouldAutorotate);
    class_addMethod(cls, SELECTOR("contentSizeForViewInPopover"), contentSizeForViewInPopover);
}

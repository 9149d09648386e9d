/*
 * Answers what device the program appears to run on, phone or pad, from an environment variable.
 * The idiom decides the model, and the model is built into the device name, so the three agree.
 * Messages reach one shared instance through currentDevice, which needs the class registered
 * first.
 */
#include <UIKit/UIDevice.h>

#include <Foundation/NSString.h>

#include "UIKitPrivate.h"

#include <cstdlib>
#include <string_view>

namespace {

Class deviceClass;

id UIDevice_currentDevice(id, SEL)
{
    return UIDevice::currentDevice();
}

NSInteger UIDevice_userInterfaceIdiom(id self, SEL)
{
    auto* device = objc_cast<UIDevice>(self);
    return device ? device->userInterfaceIdiom() : UIUserInterfaceIdiomPhone;
}

id UIDevice_model(id self, SEL)
{
    auto* device = objc_cast<UIDevice>(self);
    return device ? NSString::make(device->model()).autorelease() : nullptr;
}

id UIDevice_systemVersion(id self, SEL)
{
    auto* device = objc_cast<UIDevice>(self);
    return device ? NSString::make(device->systemVersion()).autorelease() : nullptr;
}

id UIDevice_name(id self, SEL)
{
    auto* device = objc_cast<UIDevice>(self);
    return device ? NSString::make("Simulated " + device->model()).autorelease() : nullptr;
}

}  // namespace

void registerUIDeviceClass()
{
    deviceClass = objc_registerClass("UIDevice", objc_getClass("NSObject"), objc_makeInstance<UIDevice>);
    Class cls = deviceClass;
    class_addMethod(object_getClass(cls), SELECTOR("currentDevice"), UIDevice_currentDevice);
    class_addMethod(cls, SELECTOR("userInterfaceIdiom"), UIDevice_userInterfaceIdiom);
    class_addMethod(cls, SELECTOR("model"), UIDevice_model);
    class_addMethod(cls, SELECTOR("systemVersion"), UIDevice_systemVersion);
    class_addMethod(cls, SELECTOR("name"), UIDevice_name);
}

UIDevice* UIDevice::currentDevice()
{
    // Made once, on the first call, and kept for the whole process. The immortal mark belongs to
    // that: callers share this pointer and no one holds a counted reference for them.
    static UIDevice* device = [] {
        auto* instance = objc_cast<UIDevice>(class_createInstance(deviceClass));
        instance->immortal = true;
        return instance;
    }();
    return device;
}

NSInteger UIDevice::userInterfaceIdiom() const
{
    // Read afresh on each call. Only the exact text "pad" selects the pad; an unset variable or
    // other text, such as "Pad", means phone.
    const char* idiom = std::getenv("QKT_DEVICE_IDIOM");
    return idiom && std::string_view(idiom) == "pad" ? UIUserInterfaceIdiomPad : UIUserInterfaceIdiomPhone;
}

std::string UIDevice::model() const
{
    return userInterfaceIdiom() == UIUserInterfaceIdiomPad ? "iPad" : "iPhone";
}

// The device the program runs on.
//
// Runtime methods of UIDevice: +currentDevice, userInterfaceIdiom, model,
// systemVersion, name.
//
// The simulated device is a phone unless the environment variable QKT_DEVICE_IDIOM
// is "pad" when the question is asked. That is the simulator's setting, not part of
// the device.
#pragma once

#include <objc/runtime.h>

#include <string>

enum : NSInteger {
    UIUserInterfaceIdiomPhone = 0,
    UIUserInterfaceIdiomPad = 1,
};

class OBJC_EXPORT UIDevice : public NSObject {
public:
    // Lives as long as the process.
    static UIDevice* currentDevice();

    NSInteger userInterfaceIdiom() const;
    // "iPhone" or "iPad", after the idiom.
    std::string model() const;
    std::string systemVersion() const { return "7.0"; }
};

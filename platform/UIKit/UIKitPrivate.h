// Internals shared by the toolkit's sources.
#pragma once

#include <objc/runtime.h>

#include <cstdint>

// Each class is registered, with its methods, by one of these; UIKit.cpp calls them
// in superclass order when the library is loaded.
void registerUIResponderClass();
void registerUIViewClass();
void registerUIImageViewClass();
void registerUIImageClass();
void registerUIColorClass();
void registerUIAlertViewClass();
void registerUITextInputTraitsClass();
void registerUIKBRenderConfigClass();
void registerUIKBRenderFactoryClass();
void registerUIKBKeyplaneViewClass();
void registerUIPeripheralHostViewClass();
void registerUITextFieldClass();
void registerUIScreenClass();
void registerUIDeviceClass();
void registerUIBarButtonItemClass();
void registerUINavigationItemClass();
void registerUINavigationBarClass();
void registerUIViewControllerClass();
void registerUINavigationControllerClass();
void registerUIWindowClass();
void registerUITouchClasses();
void registerUIApplicationClass();

// Makes an instance of the class through the runtime, as `[cls alloc]` would.
inline id allocInstance(Class cls)
{
    return msgSend<id>(cls, SELECTOR("alloc"));
}

// A new instance of the named class, made with alloc and init; owned by the caller.
template <typename T>
Ref<T> makeInstance(const char* className)
{
    return adopt(static_cast<T*>(msgSend<id>(allocInstance(objc_getClass(className)), SELECTOR("init"))));
}

// A component for drawing: clamped to 0...1, and 0 when it is not a number.
inline double clampComponent(double value)
{
    if (!(value > 0))
        return 0;
    return value < 1 ? value : 1;
}

// Cairo's conversion of a component to a pixel channel, so that pixels written
// directly match the ones Cairo writes.
inline std::uint32_t channelByte(double value)
{
    return static_cast<std::uint32_t>(clampComponent(value) * 65535.0 + 0.5) >> 8;
}

// A colour as a premultiplied ARGB32 pixel.
inline std::uint32_t premultipliedPixel(double red, double green, double blue, double alpha)
{
    double a = clampComponent(alpha);
    return channelByte(a) << 24 | channelByte(clampComponent(red) * a) << 16 | channelByte(clampComponent(green) * a) << 8 |
           channelByte(clampComponent(blue) * a);
}

// Whether `cls` answers `sel` with a method of its own rather than `base`'s, by the
// runtime's method cache (no lock once warm): asked for every view as it draws and
// as touches reach it.
inline bool overridesMethod(Class cls, Class base, SEL sel)
{
    const char* types = nullptr;
    IMP imp = cls ? objc::detail::lookUp(cls, sel, &types) : nullptr;
    return imp && base && imp != objc::detail::lookUp(base, sel, &types);
}

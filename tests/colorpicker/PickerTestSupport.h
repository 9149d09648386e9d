// The picker's tests reach it as the app does, through its classes' messages; the
// platform's C++ side (UIView, UIColor) serves to look at what it shows.
#pragma once

#include "QKColorPicker.h"

#include <Foundation/NSString.h>
#include <UIKit/UIKit.h>

#include <string>
#include <string_view>

inline constexpr std::size_t swatchCount = QKColorPickerSwatchCount;

// A new picker made with alloc and initWithFrame:, owned by the caller.
inline Ref<UIView> makePicker(CGRect frame)
{
    registerColorPickerClasses();
    id made = msgSend<id>(msgSend<id>(objc_getClass("QKColorPickerView"), SELECTOR("alloc")), SELECTOR("initWithFrame:"),
                          frame);
    return adopt(objc_cast<UIView>(made));
}

// One of the picker's controls: "gradientView", "wheelView", "brightnessSlider",
// "alphaSlider", "comparisonView".
inline UIView* part(UIView* picker, const char* selector)
{
    return objc_cast<UIView>(msgSend<id>(picker, sel_registerName(selector)));
}

inline UIView* swatchView(UIView* picker, std::size_t index)
{
    return objc_cast<UIView>(msgSend<id>(picker, SELECTOR("swatchViewAtIndex:"), static_cast<NSUInteger>(index)));
}

inline UIView* part(const Ref<UIView>& picker, const char* selector)
{
    return part(picker.get(), selector);
}

inline UIView* swatchView(const Ref<UIView>& picker, std::size_t index)
{
    return swatchView(picker.get(), index);
}

// "hue", "saturation", "brightness" or "colorAlpha".
inline CGFloat pickerValue(UIView* picker, const char* selector)
{
    return msgSend<CGFloat>(picker, sel_registerName(selector));
}

inline CGFloat pickerValue(const Ref<UIView>& picker, const char* selector)
{
    return pickerValue(picker.get(), selector);
}

inline Class colorUtilities()
{
    registerColorPickerClasses();
    return objc_getClass("QKColorUtilities");
}

// +colorWithHexString:, kept by the caller.
inline Ref<UIColor> colorFromHex(std::string_view digits)
{
    auto text = NSString::make(std::string(digits));
    id color = msgSend<id>(colorUtilities(), SELECTOR("colorWithHexString:"), static_cast<id>(text.get()));
    return Ref<UIColor>::retain(objc_cast<UIColor>(color));
}

// +stringFromColor:, "" for none.
inline std::string logString(id color)
{
    auto* text = objc_cast<NSString>(msgSend<id>(colorUtilities(), SELECTOR("stringFromColor:"), color));
    return text ? text->value : std::string();
}

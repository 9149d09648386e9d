// Internals shared by the colour picker's sources.
#pragma once

#include <UIKit/UIView.h>
#include <objc/runtime.h>

// Each class is registered, with its methods, by one of these; ColorPicker.cpp calls
// them when the library is loaded.
void registerColorUtilitiesClass();
void registerGradientViewClass();
void registerColorWheelViewClass();
void registerColorSliderViewClass();
void registerColorComparisonViewClass();
void registerColorSwatchViewClass();
void registerColorPickerViewClass();

// A new view of the class, made through the runtime and seen as its C++ type; none
// when the class does not make that type.
template <typename T>
Ref<T> makeView(CGRect frame, Class cls)
{
    Ref<UIView> view = UIView::make(frame, cls);
    if (!objc_cast<T>(view.get()))
        return nullptr;
    return adopt(static_cast<T*>(view.leak()));
}

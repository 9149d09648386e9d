// The colour picker the settings app ships: the classes QKColorPickerView (a UIView)
// and QKColorUtilities, built at run time.
//
// QKColorPickerView: a hue and saturation wheel, brightness and alpha sliders, six
// preset swatches and a comparison of the old colour with the new one, over a blue
// gradient.
//   initWithFrame:                         builds the controls
//   selectedColor, setSelectedColor:       the very colour object given, or one the
//                                          user made; every set reports a change
//   oldColor, setOldColor:                 shown beside it; setting reports nothing
//   addTarget:action:forControlEvents:     the target is held weakly; the action is
//   removeTarget:action:forControlEvents:  sent with the picker as its argument
//   hue, saturation, brightness, colorAlpha   what the controls show (hue in degrees)
//   gradientView, wheelView, brightnessSlider, alphaSlider, comparisonView,
//   swatchViewAtIndex: (red, yellow, green, cyan, blue, magenta; none past the last)
// QKColorUtilities:
//   +colorWithHexString:  six hexadecimal digits RRGGBB -> a colour, or none
//   +stringFromColor:     "{r, g, b, a}" or "{w, a}", three decimals each, or none
#pragma once

#include <objc/runtime.h>

// The control event sent after every change of the selected colour.
inline constexpr NSUInteger QKColorPickerEventValueChanged = 1 << 12;
inline constexpr NSUInteger QKColorPickerSwatchCount = 6;

// Builds and registers the classes, once; later calls do nothing. The app calls it
// before UIApplicationMain.
void registerColorPickerClasses();

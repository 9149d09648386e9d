#include "ColorPickerPrivate.h"

namespace {

__attribute__((constructor)) void loadColorPicker()
{
    registerColorUtilitiesClass();
    registerGradientViewClass();
    registerColorWheelViewClass();
    registerColorSliderViewClass();
    registerColorComparisonViewClass();
    registerColorSwatchViewClass();
    registerColorPickerViewClass();
}

}  // namespace

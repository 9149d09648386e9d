#include "ColorPickerPrivate.h"

namespace {

__attribute__((constructor)) void loadColorPicker()
{
    registerColorUtilitiesClass();
}

}  // namespace

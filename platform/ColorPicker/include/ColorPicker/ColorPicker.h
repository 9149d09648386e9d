// The colour picker: a control for choosing a colour, and the colour utilities.
#pragma once

#include <ColorPicker/QKColorPickerView.h>
#include <ColorPicker/QKColorUtilities.h>

// Internals shared by the colour picker's sources.
#pragma once

#include <objc/runtime.h>

// Each class is registered, with its methods, by one of these; ColorPicker.cpp calls
// them when the library is loaded.
void registerColorUtilitiesClass();

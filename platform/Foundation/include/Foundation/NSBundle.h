// Which of the platform's frameworks this process has loaded, by bundle identifier.
#pragma once

#include <objc/runtime.h>

#include <string>
#include <vector>

// Each framework library records itself when it is loaded.
OBJC_EXPORT void NSBundleRegisterLoaded(const char* identifier);
OBJC_EXPORT std::vector<std::string> NSBundleLoadedIdentifiers();
// The executable's name (the last part of its path).
OBJC_EXPORT std::string NSProcessName();

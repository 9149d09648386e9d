// The platform log: one line on standard error,
// "YYYY-MM-DD HH:MM:SS.mmm Process[pid:tid] message", in local time.
#pragma once

#include <objc/runtime.h>

#include <string_view>

// Safe from any thread: each line goes out in one write.
OBJC_EXPORT void NSLog(std::string_view message);

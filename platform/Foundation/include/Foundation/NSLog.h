// The platform log: one line on standard error,
// "YYYY-MM-DD HH:MM:SS.mmm Process[pid:tid] message", in local time.
#pragma once

#include <objc/runtime.h>

#include <cstdarg>
#include <string>
#include <string_view>

// Safe from any thread: each line goes out in one write.
OBJC_EXPORT void NSLog(std::string_view message);

// The message made from a format string object and its arguments: the printf
// conversions (flags, width, precision, `*`, the lengths hh h l ll q L z t j), and
// %@ for an object's description ("(null)" for none). A format that is not a string
// logs "(null)".
OBJC_EXPORT void NSLog(id format, ...);
OBJC_EXPORT void NSLogv(id format, va_list args);

// The text NSLogv would log for the format and arguments.
OBJC_EXPORT std::string NSFormatText(id format, va_list args);

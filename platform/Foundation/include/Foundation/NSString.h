// Text objects of the object model: UTF-8 held as a std::string.
#pragma once

#include <objc/runtime.h>

#include <cstddef>
#include <string>
#include <string_view>

class OBJC_EXPORT NSString : public NSObject {
public:
    std::string value;

    static Ref<NSString> make(std::string_view text);
};

// The text of a string object, or "" for anything else (none included).
OBJC_EXPORT std::string NSStringValue(id obj);

// The object's "%@" rendering: the result of sending it `description`; "(null)" for none.
OBJC_EXPORT std::string NSDescription(id obj);

// The platform's reading of text as a number: leading white space is skipped, the
// longest leading decimal number (optional sign, fraction and exponent) is taken and
// the rest ignored; text that does not start with one reads as 0. Overflow gives an
// infinity, underflow 0. No hexadecimal, no "inf" or "nan" words; no locale.
OBJC_EXPORT float NSStringFloatValue(std::string_view text);
OBJC_EXPORT double NSStringDoubleValue(std::string_view text);

// The length in UTF-16 code units; a byte that is not part of well-formed UTF-8
// counts as one unit.
OBJC_EXPORT std::size_t NSStringLength(std::string_view utf8);

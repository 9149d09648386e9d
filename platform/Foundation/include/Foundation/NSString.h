// Text objects of the object model: UTF-8 held as a std::string.
#pragma once

#include <objc/runtime.h>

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

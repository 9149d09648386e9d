// Shared by the Foundation sources; not installed.
#pragma once

#include <Foundation/NSPropertyList.h>
#include <objc/runtime.h>

#include <cstddef>
#include <string>
#include <string_view>

class NSString;

namespace foundation {

// Class registration, called once at load in dependency order.
void registerStringClasses();
void registerNumberClasses();
void registerArrayClasses();
void registerSetClasses();
void registerDictionaryClasses();
void registerDataClasses();
void registerDateClasses();
void registerFileManagerClasses();
void registerFileHandleClasses();
void registerPropertyListClasses();

// Runs `body`, turning any exception into `fallback`: nothing thrown inside the
// platform reaches the code that sent a message.
template <typename R, typename F>
R guarded(R fallback, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// The longest leading decimal number of `text` (optional sign, digits with optional
// fraction, optional exponent); gives its length, 0 when there is none. Overflow
// reads as an infinity, underflow as 0.
std::size_t scanDecimal(std::string_view text, double& value);

// The old text form of a property list, as `description` gives it.
void appendDescription(std::string& out, id obj, int indent);

void appendUTF8(std::string& out, char32_t codePoint);

// A string object holding `text`. Short text a reader meets again and again (a
// dictionary's keys above all) comes from a small fixed table of immortal strings
// shared by every thread; longer text, and text the table has no room for, gets a
// string of its own. Either way the object is an immutable NSString equal to `text`.
Ref<NSString> sharedString(std::string&& text);

// How the XML form begins, as it is written; a file that begins so is read past it
// at once.
inline constexpr std::string_view xmlPropertyListHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

struct ParseResult {
    Ref<NSObject> object;
    std::string error;
};
ParseResult parseXMLPropertyList(std::string_view bytes);
ParseResult parseBinaryPropertyList(std::string_view bytes);
ParseResult parseTextPropertyList(std::string_view bytes);

}  // namespace foundation

#include "FoundationInternal.h"

#include <Foundation/NSData.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSPropertyList.h>
#include <Foundation/NSString.h>

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

NSUInteger NSData_length(id self, SEL)
{
    return static_cast<NSData*>(self)->bytes.size();
}

id NSData_description(id self, SEL)
{
    return foundation::guarded<id>(nullptr, [&] {
        std::string text;
        foundation::appendDescription(text, self, 0);
        return NSString::make(text).autorelease();
    });
}

BOOL NSData_isEqual(id self, SEL, id other)
{
    auto* data = objc_cast<NSData>(other);
    return data && data->bytes == static_cast<NSData*>(self)->bytes;
}

// Writes the bytes to a device path, atomically when asked (see NSWriteDeviceFile).
BOOL NSData_writeToFile(id self, SEL, id path, BOOL atomically)
{
    auto* devicePath = objc_cast<NSString>(path);
    if (!devicePath)
        return NO;
    const auto& bytes = static_cast<NSData*>(self)->bytes;
    return foundation::guarded(false, [&] {
        return NSWriteDeviceFile(devicePath->value,
                                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), atomically);
    });
}

}  // namespace

void foundation::registerDataClasses()
{
    Class data = objc_registerClass("NSData", objc_getClass("NSObject"), objc_makeInstance<NSData>);
    class_addMethod(data, SELECTOR("length"), NSData_length);
    class_addMethod(data, SELECTOR("isEqual:"), NSData_isEqual);
    class_addMethod(data, SELECTOR("description"), NSData_description);
    class_addMethod(data, SELECTOR("writeToFile:atomically:"), NSData_writeToFile);
}

Ref<NSData> NSData::make(std::vector<std::uint8_t> bytes)
{
    static Class cls = objc_getClass("NSData");
    auto data = adopt(static_cast<NSData*>(class_createInstance(cls)));
    data->bytes = std::move(bytes);
    return data;
}

std::string NSBase64Encode(const std::vector<std::uint8_t>& bytes)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (std::size_t rest = bytes.size() - i) {
        std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::uint8_t> NSBase64Decode(std::string_view text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=')
            break;
        int v = sextet(c);
        if (v < 0)
            continue;
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out.push_back(static_cast<std::uint8_t>(bits >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<std::uint8_t>(bits >> 10));
        out.push_back(static_cast<std::uint8_t>(bits >> 2));
    }
    return out;
}

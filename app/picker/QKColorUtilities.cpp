#include "QKColorPicker.h"
#include "QKPickerInternal.h"

#include <clocale>
#include <cstdio>
#include <cstring>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One component with three decimals and a point, whatever the C library's locale
// says the decimal separator is.
void appendComponent(char* text, std::size_t size, CGFloat value)
{
    char number[400];  // room for the largest double in fixed notation
    std::snprintf(number, sizeof number, "%0.3f", value);
    const char* separator = std::localeconv()->decimal_point;
    std::size_t separatorLength = separator ? std::strlen(separator) : 0;
    if (separatorLength > 0 && std::strcmp(separator, ".") != 0) {
        if (char* at = std::strstr(number, separator)) {
            *at = '.';
            std::memmove(at + 1, at + separatorLength, std::strlen(at + separatorLength) + 1);
        }
    }
    std::size_t used = std::strlen(text);
    std::snprintf(text + used, size - used, "%s%s", used > 1 ? ", " : "", number);
}

id QKColorUtilities_colorWithHexString(id, SEL, id text)
{
    if (!text || !send<BOOL>(text, SELECTOR("isKindOfClass:"), CLASS("NSString")))
        return nullptr;
    return QKColorFromHexDigits(send<const char*>(text, SELECTOR("UTF8String")));
}

id QKColorUtilities_stringFromColor(id, SEL, id color)
{
    if (!QKIsColor(color))
        return nullptr;
    char text[2048] = "{";
    CGFloat white = 0, alpha = 0, red = 0, green = 0, blue = 0;
    if (send<BOOL>(color, SELECTOR("getWhite:alpha:"), &white, &alpha)) {
        for (CGFloat value : {white, alpha})
            appendComponent(text, sizeof text, value);
    } else if (send<BOOL>(color, SELECTOR("getRed:green:blue:alpha:"), &red, &green, &blue, &alpha)) {
        for (CGFloat value : {red, green, blue, alpha})
            appendComponent(text, sizeof text, value);
    } else {
        return nullptr;
    }
    std::strncat(text, "}", sizeof text - std::strlen(text) - 1);
    return send<id>(CLASS("NSString"), SELECTOR("stringWithUTF8String:"), static_cast<const char*>(text));
}

}  // namespace

bool QKIsColor(id object)
{
    return object && send<BOOL>(object, SELECTOR("isKindOfClass:"), CLASS("UIColor"));
}

CGRect QKFrameOf(id view)
{
    return send<CGRect>(view, SELECTOR("frame"));
}

id QKMakeColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    return send<id>(CLASS("UIColor"), SELECTOR("colorWithRed:green:blue:alpha:"), red, green, blue, alpha);
}

id QKColorFromHexDigits(const char* text)
{
    if (!text || std::strlen(text) != 6)
        return nullptr;
    int channels[3];
    for (int i = 0; i < 3; i++) {
        int high = hexDigit(text[2 * i]);
        int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return nullptr;
        channels[i] = high * 16 + low;
    }
    return QKMakeColor(channels[0] / 255.0, channels[1] / 255.0, channels[2] / 255.0, 1);
}

bool QKColorComponents(id color, CGFloat (&rgba)[4])
{
    if (!color || !send<BOOL>(color, SELECTOR("getRed:green:blue:alpha:"), &rgba[0], &rgba[1], &rgba[2], &rgba[3]))
        return false;
    for (CGFloat& component : rgba)
        component = QKClampUnit(component);
    return true;
}

void registerColorUtilitiesClass()
{
    Class cls = objc_allocateClassPair(CLASS("NSObject"), "QKColorUtilities", 0);
    if (!cls)
        return;
    objc_registerClassPair(cls);
    Class meta = object_getClass(cls);
    addMethod(meta, SELECTOR("colorWithHexString:"), &QKColorUtilities_colorWithHexString);
    addMethod(meta, SELECTOR("stringFromColor:"), &QKColorUtilities_stringFromColor);
}

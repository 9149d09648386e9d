/*
 * Parses six hexadecimal digits into a colour and writes a colour as short text. The runtime
 * methods check the type of their argument, leave the work to the C++ functions at the end, and
 * return an autoreleased object or none.
 */
#include <ColorPicker/QKColorUtilities.h>

#include <Foundation/NSString.h>

#include "ColorPickerPrivate.h"

#include <charconv>
#include <initializer_list>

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

void appendComponent(std::string& text, CGFloat value)
{
    char buffer[400];  // room for the largest double in fixed notation
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    if (result.ec != std::errc())
        return;
    // The text starts as a lone brace, so anything longer already holds a component and needs a
    // separator.
    if (text.size() > 1)
        text += ", ";
    text.append(buffer, result.ptr);
}

id QKColorUtilities_colorWithHexString(id, SEL, id text)
{
    auto* string = objc_cast<NSString>(text);
    if (!string)
        return nullptr;
    Ref<UIColor> color = QKColorFromHexString(string->value);
    return color ? color.autorelease() : nullptr;
}

id QKColorUtilities_stringFromColor(id, SEL, id color)
{
    // Without this test an object that is not a colour would give an empty string instead of none.
    if (!objc_cast<UIColor>(color))
        return nullptr;
    return NSString::make(QKColorLogString(color)).autorelease();
}

}  // namespace

void registerColorUtilitiesClass()
{
    Class cls = objc_registerClass("QKColorUtilities", objc_getClass("NSObject"), objc_makeInstance<QKColorUtilities>);
    // Class methods are looked up on the metaclass, so they are added there and not to cls.
    Class meta = object_getClass(cls);
    class_addMethod(meta, SELECTOR("colorWithHexString:"), QKColorUtilities_colorWithHexString);
    class_addMethod(meta, SELECTOR("stringFromColor:"), QKColorUtilities_stringFromColor);
}

Ref<UIColor> QKColorFromHexString(std::string_view digits)
{
    // Checked first, so that the loop can index up to 5 without running past the end.
    if (digits.size() != 6)
        return nullptr;
    int channels[3];
    for (int i = 0; i < 3; i++) {
        int high = hexDigit(digits[2 * i]);
        int low = hexDigit(digits[2 * i + 1]);
        if (high < 0 || low < 0)
            return nullptr;
        // The first digit counts sixteenfold: "80" gives 8 * 16 + 0 = 128, which becomes 128 /
        // 255, about 0.502.
        channels[i] = high * 16 + low;
    }
    return UIColor::make(channels[0] / 255.0, channels[1] / 255.0, channels[2] / 255.0, 1);
}

std::string QKColorLogString(id object)
{
    auto* color = objc_cast<UIColor>(object);
    if (!color)
        return {};
    std::string text = "{";
    if (color->space() == UIColor::Space::White) {
        for (CGFloat value : {color->white(), color->alpha()})
            appendComponent(text, value);
    } else {
        for (CGFloat value : {color->red(), color->green(), color->blue(), color->alpha()})
            appendComponent(text, value);
    }
    text += '}';
    return text;
}

/*
 * Implements colours that remember whether they were given as red, green and blue or as a white
 * level. Class methods allocate, send the matching init message and autorelease; the init
 * functions end in setRGBA or setWhite, which rewrite the space and the CGColor together. Reading,
 * comparing and describing a colour all work from that pair. The class has to be registered before
 * make or makeWhite is called, since they allocate from the stored class.
 */
#include <UIKit/UIColor.h>

#include <Foundation/NSString.h>

#include "UIKitPrivate.h"

#include <charconv>
#include <cmath>

namespace {

Class colorClass;

UIColor* asColor(id obj)
{
    return objc_cast<UIColor>(obj);
}

// Each component in the shortest form that reads back as itself through a string's
// floatValue/doubleValue (the longest leading decimal number). An infinity is written
// as a number too large for any float, which reads back as that infinity; NaN has no
// such form and is written "nan", which reads back as 0.
void appendComponent(std::string& text, CGFloat value)
{
    text += ' ';
    if (std::isinf(value)) {
        text += value < 0 ? "-1e999" : "1e999";
        return;
    }
    if (std::isnan(value)) {
        text += "nan";
        return;
    }
    // The shortest round-trip form of a double takes at most 24 characters, as in
    // "-2.2250738585072014e-308", so 32 always suffice and the error code needs no check. to_chars
    // writes no terminator, hence the append up to result.ptr.
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text.append(buffer, result.ptr);
}

id UIColor_initWithRedGreenBlueAlpha(id self, SEL, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    if (auto* color = asColor(self))
        color->setRGBA(red, green, blue, alpha);
    return self;
}

id UIColor_initWithWhiteAlpha(id self, SEL, CGFloat white, CGFloat alpha)
{
    if (auto* color = asColor(self))
        color->setWhite(white, alpha);
    return self;
}

// As a class method it receives the class itself as self, so a subclass gets an instance of its
// own type. The initialiser is sent as a message so that a subclass's override of it runs.
id UIColor_colorWithRedGreenBlueAlpha(id self, SEL, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    id color = allocInstance(static_cast<Class>(self));
    color = msgSend<id>(color, SELECTOR("initWithRed:green:blue:alpha:"), red, green, blue, alpha);
    return objc_autorelease(color);
}

id UIColor_colorWithWhiteAlpha(id self, SEL, CGFloat white, CGFloat alpha)
{
    id color = allocInstance(static_cast<Class>(self));
    color = msgSend<id>(color, SELECTOR("initWithWhite:alpha:"), white, alpha);
    return objc_autorelease(color);
}

// The level and alpha are template arguments in thousandths, which gives each named colour its own
// function to register: 500 and 1000 become white 0.5 and alpha 1. Dividing by 1000.0 avoids
// integer division, which would turn 500 into 0.
template <int White1000, int Alpha1000>
id UIColor_greyColor(id self, SEL)
{
    return UIColor_colorWithWhiteAlpha(self, nullptr, White1000 / 1000.0, Alpha1000 / 1000.0);
}

template <int Red, int Green, int Blue>
id UIColor_rgbColor(id self, SEL)
{
    return UIColor_colorWithRedGreenBlueAlpha(self, nullptr, Red, Green, Blue, 1);
}

// One third is not a whole number of thousandths, so this colour and the light grey one cannot
// come from the template.
id UIColor_darkGrayColor(id self, SEL)
{
    return UIColor_colorWithWhiteAlpha(self, nullptr, 1.0 / 3.0, 1);
}

id UIColor_lightGrayColor(id self, SEL)
{
    return UIColor_colorWithWhiteAlpha(self, nullptr, 2.0 / 3.0, 1);
}

CGColor* UIColor_CGColor(id self, SEL)
{
    auto* color = asColor(self);
    return color ? color->cgColor() : nullptr;
}

// Also answers for white colours, because setWhite copies the level into red, green and blue:
// white 0.5 reads as 0.5, 0.5, 0.5. A null pointer skips that component.
BOOL UIColor_getRedGreenBlueAlpha(id self, SEL, CGFloat* red, CGFloat* green, CGFloat* blue, CGFloat* alpha)
{
    auto* color = asColor(self);
    if (!color)
        return NO;
    if (red)
        *red = color->red();
    if (green)
        *green = color->green();
    if (blue)
        *blue = color->blue();
    if (alpha)
        *alpha = color->alpha();
    return YES;
}

// Answers only for colours set as white. An RGB grey such as 0.5, 0.5, 0.5 gives NO and leaves the
// outputs untouched.
BOOL UIColor_getWhiteAlpha(id self, SEL, CGFloat* white, CGFloat* alpha)
{
    auto* color = asColor(self);
    if (!color || color->space() != UIColor::Space::White)
        return NO;
    if (white)
        *white = color->white();
    if (alpha)
        *alpha = color->alpha();
    return YES;
}

id UIColor_description(id self, SEL)
{
    auto* color = asColor(self);
    return NSString::make(color ? color->description() : std::string()).autorelease();
}

// Compares spaces as well as values, so white 1 and RGB 1, 1, 1 are not equal although they look
// the same. Components must match exactly, with no tolerance.
BOOL UIColor_isEqual(id self, SEL, id other)
{
    auto* a = asColor(self);
    auto* b = asColor(other);
    if (!a || !b)
        return NO;
    if (a == b)
        return YES;
    const CGColor* ca = a->cgColor();
    const CGColor* cb = b->cgColor();
    if (a->space() != b->space())
        return NO;
    // One count serves both colours: the spaces already match, and the setters give RGB four
    // components and white two.
    for (std::size_t i = 0; i < ca->numberOfComponents; i++)
        if (ca->components[i] != cb->components[i])
            return NO;
    return YES;
}

}  // namespace

void registerUIColorClass()
{
    colorClass = objc_registerClass("UIColor", objc_getClass("NSObject"), objc_makeInstance<UIColor>);
    Class cls = colorClass;
    // Class methods live on the metaclass, so the factories are added there and the instance
    // methods to the class.
    Class meta = object_getClass(cls);
    class_addMethod(meta, SELECTOR("colorWithRed:green:blue:alpha:"), UIColor_colorWithRedGreenBlueAlpha);
    class_addMethod(meta, SELECTOR("colorWithWhite:alpha:"), UIColor_colorWithWhiteAlpha);
    class_addMethod(meta, SELECTOR("whiteColor"), UIColor_greyColor<1000, 1000>);
    class_addMethod(meta, SELECTOR("blackColor"), UIColor_greyColor<0, 1000>);
    class_addMethod(meta, SELECTOR("clearColor"), UIColor_greyColor<0, 0>);
    class_addMethod(meta, SELECTOR("grayColor"), UIColor_greyColor<500, 1000>);
    class_addMethod(meta, SELECTOR("darkGrayColor"), UIColor_darkGrayColor);
    class_addMethod(meta, SELECTOR("lightGrayColor"), UIColor_lightGrayColor);
    class_addMethod(meta, SELECTOR("redColor"), UIColor_rgbColor<1, 0, 0>);
    class_addMethod(meta, SELECTOR("greenColor"), UIColor_rgbColor<0, 1, 0>);
    class_addMethod(meta, SELECTOR("blueColor"), UIColor_rgbColor<0, 0, 1>);
    class_addMethod(cls, SELECTOR("initWithRed:green:blue:alpha:"), UIColor_initWithRedGreenBlueAlpha);
    class_addMethod(cls, SELECTOR("initWithWhite:alpha:"), UIColor_initWithWhiteAlpha);
    class_addMethod(cls, SELECTOR("CGColor"), UIColor_CGColor);
    class_addMethod(cls, SELECTOR("getRed:green:blue:alpha:"), UIColor_getRedGreenBlueAlpha);
    class_addMethod(cls, SELECTOR("getWhite:alpha:"), UIColor_getWhiteAlpha);
    class_addMethod(cls, SELECTOR("description"), UIColor_description);
    class_addMethod(cls, SELECTOR("isEqual:"), UIColor_isEqual);
}

Ref<UIColor> UIColor::make(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    id color = msgSend<id>(allocInstance(colorClass), SELECTOR("initWithRed:green:blue:alpha:"), red, green, blue, alpha);
    return adopt(asColor(color));
}

Ref<UIColor> UIColor::makeWhite(CGFloat white, CGFloat alpha)
{
    id color = msgSend<id>(allocInstance(colorClass), SELECTOR("initWithWhite:alpha:"), white, alpha);
    return adopt(asColor(color));
}

void UIColor::setRGBA(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha)
{
    m_space = Space::RGB;
    m_color = CGColor{{red, green, blue, alpha}, 4, red, green, blue, alpha};
}

// Only the first two components count, the level and the alpha; the zeros fill the array. The
// level is repeated as red, green and blue for readers that want RGB.
void UIColor::setWhite(CGFloat white, CGFloat alpha)
{
    m_space = Space::White;
    m_color = CGColor{{white, alpha, 0, 0}, 2, white, white, white, alpha};
}

// Names the space, then writes each counted component after a blank: opaque red gives
// "UIDeviceRGBColorSpace 1 0 0 1", and white at half alpha "UIDeviceWhiteColorSpace 1 0.5".
std::string UIColor::description() const
{
    std::string text = m_space == Space::RGB ? "UIDeviceRGBColorSpace" : "UIDeviceWhiteColorSpace";
    for (std::size_t i = 0; i < m_color.numberOfComponents; i++)
        appendComponent(text, m_color.components[i]);
    return text;
}

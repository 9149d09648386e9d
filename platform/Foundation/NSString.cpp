#include "FoundationInternal.h"

#include <Foundation/NSArray.h>
#include <Foundation/NSString.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>

namespace {

Class stringClass()
{
    static Class cls = objc_getClass("NSString");
    return cls;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Decimal digits that from_chars cannot hold (too many or an exponent out of range)
// still have a magnitude: positive when the first significant digit stands before
// the decimal point after scaling.
bool overflows(std::string_view digits, std::string_view fraction, std::string_view exponent)
{
    long long position = 0;
    std::size_t i = 0;
    while (i < digits.size() && digits[i] == '0')
        i++;
    if (i < digits.size()) {
        position = static_cast<long long>(digits.size() - i);
    } else {
        std::size_t zeros = 0;
        while (zeros < fraction.size() && fraction[zeros] == '0')
            zeros++;
        if (zeros == fraction.size())
            return false;  // all zeros: not out of range
        position = -static_cast<long long>(zeros);
    }
    bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+'))
        exponent.remove_prefix(1);
    long long e = 0;
    for (char c : exponent)
        e = std::min(e * 10 + (c - '0'), 1LL << 40);
    return position + (negative ? -e : e) > 0;
}

id NSObject_description(id self, SEL)
{
    char text[64];
    std::snprintf(text, sizeof text, "<%s: %p>", class_getName(object_getClass(self)), static_cast<void*>(self));
    return foundation::guarded<id>(nullptr, [&] { return NSString::make(text).autorelease(); });
}

BOOL NSObject_isEqual(id self, SEL, id other)
{
    return self == other;
}

id NSString_description(id self, SEL)
{
    return self;
}

BOOL NSString_isEqualToString(id self, SEL, id other)
{
    auto* string = objc_cast<NSString>(other);
    return string && static_cast<NSString*>(self)->value == string->value;
}

float NSString_floatValue(id self, SEL)
{
    return NSStringFloatValue(static_cast<NSString*>(self)->value);
}

double NSString_doubleValue(id self, SEL)
{
    return NSStringDoubleValue(static_cast<NSString*>(self)->value);
}

NSUInteger NSString_length(id self, SEL)
{
    return NSStringLength(static_cast<NSString*>(self)->value);
}

const char* NSString_UTF8String(id self, SEL)
{
    return static_cast<NSString*>(self)->value.c_str();
}

id NSString_componentsSeparatedByString(id self, SEL, id separator)
{
    return foundation::guarded<id>(nullptr, [&]() -> id {
        std::string_view text = static_cast<NSString*>(self)->value;
        auto* sep = objc_cast<NSString>(separator);
        if (!sep)
            return nullptr;
        std::vector<Ref<NSObject>> parts;
        if (sep->value.empty()) {
            parts.push_back(NSString::make(text));
        } else {
            for (;;) {
                std::size_t at = text.find(sep->value);
                parts.push_back(NSString::make(text.substr(0, at)));
                if (at == std::string_view::npos)
                    break;
                text.remove_prefix(at + sep->value.size());
            }
        }
        return NSArray::make(std::move(parts)).autorelease();
    });
}

id NSString_stringWithUTF8String(id self, SEL, const char* text)
{
    if (!text)
        return nullptr;
    return foundation::guarded<id>(nullptr, [&]() -> id {
        auto string = adopt(static_cast<NSString*>(class_createInstance(static_cast<Class>(self))));
        if (string)
            string->value = text;
        return string.autorelease();
    });
}

}  // namespace

void foundation::registerStringClasses()
{
    Class root = objc_getClass("NSObject");
    class_addMethod(root, SELECTOR("description"), NSObject_description);
    class_addMethod(root, SELECTOR("isEqual:"), NSObject_isEqual);
    Class cls = objc_registerClass("NSString", root, objc_makeInstance<NSString>);
    class_addMethod(cls, SELECTOR("description"), NSString_description);
    class_addMethod(cls, SELECTOR("isEqual:"), NSString_isEqualToString);
    class_addMethod(cls, SELECTOR("isEqualToString:"), NSString_isEqualToString);
    class_addMethod(cls, SELECTOR("floatValue"), NSString_floatValue);
    class_addMethod(cls, SELECTOR("doubleValue"), NSString_doubleValue, objc::realDoubles);
    class_addMethod(cls, SELECTOR("length"), NSString_length);
    class_addMethod(cls, SELECTOR("UTF8String"), NSString_UTF8String);
    class_addMethod(cls, SELECTOR("componentsSeparatedByString:"), NSString_componentsSeparatedByString);
    class_addMethod(object_getClass(cls), SELECTOR("stringWithUTF8String:"), NSString_stringWithUTF8String);
}

std::size_t foundation::scanDecimal(std::string_view text, double& value)
{
    std::size_t i = 0, n = text.size();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::size_t digitsStart = i;
    while (i < n && isDigit(text[i]))
        i++;
    std::string_view digits = text.substr(digitsStart, i - digitsStart);
    std::string_view fraction;
    if (i < n && text[i] == '.') {
        std::size_t fractionStart = ++i;
        while (i < n && isDigit(text[i]))
            i++;
        fraction = text.substr(fractionStart, i - fractionStart);
    }
    if (digits.empty() && fraction.empty())
        return 0;
    std::string_view exponent;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-'))
            j++;
        if (j < n && isDigit(text[j])) {
            while (j < n && isDigit(text[j]))
                j++;
            exponent = text.substr(i + 1, j - i - 1);
            i = j;
        }
    }
    const char* first = text.data() + digitsStart;
    const char* last = text.data() + i;
    double magnitude = 0;
    auto [end, error] = std::from_chars(first, last, magnitude, std::chars_format::general);
    if (error == std::errc::result_out_of_range)
        magnitude = overflows(digits, fraction, exponent) ? HUGE_VAL : 0.0;
    else if (error != std::errc() || end != last)
        magnitude = 0;  // cannot happen for the text scanned above
    value = negative ? -magnitude : magnitude;
    return i;
}

void foundation::appendUTF8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace foundation {

namespace {

// The table's bounds: text that fits a std::string without an allocation, a fixed
// number of slots, a few places tried per text. Once a slot is filled it keeps its
// string for the life of the process, so many distinct texts cannot grow the table.
constexpr std::size_t sharedStringMaxLength = 15;
constexpr std::size_t sharedStringSlots = 1024;
constexpr std::size_t sharedStringProbes = 4;

std::atomic<NSString*> sharedStrings[sharedStringSlots];

std::size_t sharedStringHash(std::string_view text)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text)
        hash = (hash ^ c) * 1099511628211ull;
    return static_cast<std::size_t>(hash ^ (hash >> 29));
}

}  // namespace

Ref<NSString> sharedString(std::string&& text)
{
    if (text.size() <= sharedStringMaxLength) {
        std::size_t hash = sharedStringHash(text);
        for (std::size_t probe = 0; probe < sharedStringProbes; probe++) {
            std::atomic<NSString*>& slot = sharedStrings[(hash + probe) % sharedStringSlots];
            NSString* held = slot.load(std::memory_order_acquire);
            if (!held) {
                Ref<NSString> made = NSString::make(text);
                made->immortal = true;  // before any other thread can see it
                if (slot.compare_exchange_strong(held, made.get(), std::memory_order_acq_rel,
                                                 std::memory_order_acquire))
                    return made;
                made->immortal = false;  // another thread filled the slot first: ours goes
            }
            if (held->value == text)
                return Ref<NSString>::adopt(held);
        }
    }
    auto string = NSString::make({});
    string->value = std::move(text);
    return string;
}

}  // namespace foundation

Ref<NSString> NSString::make(std::string_view text)
{
    auto string = adopt(static_cast<NSString*>(class_createInstance(stringClass())));
    string->value = text;
    return string;
}

std::string NSStringValue(id obj)
{
    auto* string = objc_cast<NSString>(obj);
    return string ? string->value : std::string();
}

std::string NSDescription(id obj)
{
    if (!obj)
        return "(null)";
    AutoreleasePool pool;
    return NSStringValue(msgSend<id>(obj, SELECTOR("description")));
}

double NSStringDoubleValue(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        i++;
    double value = 0;
    foundation::scanDecimal(text.substr(i), value);
    return value;
}

float NSStringFloatValue(std::string_view text)
{
    // As the platform does: read a double, then narrow it (to an infinity past the
    // float range).
    return static_cast<float>(NSStringDoubleValue(text));
}

std::size_t NSStringLength(std::string_view utf8)
{
    std::size_t units = 0;
    std::size_t i = 0, n = utf8.size();
    while (i < n) {
        auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t extra = lead >= 0xF5 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : 0;
        bool wellFormed = i + extra < n || extra == 0;
        for (std::size_t k = 1; wellFormed && k <= extra; k++)
            wellFormed = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        if (extra == 0 || !wellFormed) {
            units++;
            i++;
            continue;
        }
        units += extra == 3 ? 2 : 1;
        i += extra + 1;
    }
    return units;
}

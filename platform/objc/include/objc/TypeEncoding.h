// Type encodings computed from C++ types: "v@:@" for void(id, SEL, id), and so on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

class NSObject;
struct objc_selector;

// The platform's widths, as on the device: BOOL is a one-byte bool on 64-bit
// processors and a signed char on 32-bit ones; NSInteger is pointer-wide.
#if INTPTR_MAX == INT64_MAX
using BOOL = bool;
#else
using BOOL = signed char;
#endif
using NSInteger = std::intptr_t;
using NSUInteger = std::uintptr_t;
using CGFloat = double;

inline constexpr BOOL YES = static_cast<BOOL>(1);
inline constexpr BOOL NO = static_cast<BOOL>(0);

struct CGPoint {
    CGFloat x = 0, y = 0;
    friend bool operator==(const CGPoint&, const CGPoint&) = default;
};
struct CGSize {
    CGFloat width = 0, height = 0;
    friend bool operator==(const CGSize&, const CGSize&) = default;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
    friend bool operator==(const CGRect&, const CGRect&) = default;
};

inline CGRect CGRectMake(CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return CGRect{{x, y}, {width, height}};
}

namespace objc {

template <typename T, typename = void>
struct TypeEncoding;  // no encoding: a compile error names the type

template <typename T>
inline constexpr std::string_view encodingOf = TypeEncoding<std::remove_cv_t<T>>::value;

#define OBJC_ENCODE(type, text)                           \
    template <>                                           \
    struct TypeEncoding<type> {                           \
        static constexpr std::string_view value = text;   \
    }

OBJC_ENCODE(void, "v");
OBJC_ENCODE(bool, "B");
OBJC_ENCODE(char, "c");
OBJC_ENCODE(signed char, "c");
OBJC_ENCODE(unsigned char, "C");
OBJC_ENCODE(short, "s");
OBJC_ENCODE(unsigned short, "S");
OBJC_ENCODE(int, "i");
OBJC_ENCODE(unsigned int, "I");
OBJC_ENCODE(long, sizeof(long) == 8 ? "q" : "l");
OBJC_ENCODE(unsigned long, sizeof(long) == 8 ? "Q" : "L");
OBJC_ENCODE(long long, "q");
OBJC_ENCODE(unsigned long long, "Q");
OBJC_ENCODE(float, "f");
OBJC_ENCODE(double, "d");
OBJC_ENCODE(const char*, "*");
OBJC_ENCODE(char*, "*");
OBJC_ENCODE(const objc_selector*, ":");
OBJC_ENCODE(void*, "^v");
OBJC_ENCODE(float*, "^f");
OBJC_ENCODE(unsigned long*, sizeof(long) == 8 ? "^Q" : "^L");
OBJC_ENCODE(NSObject**, "^@");
OBJC_ENCODE(double*, "^d");
OBJC_ENCODE(CGPoint, "{CGPoint=dd}");
OBJC_ENCODE(CGSize, "{CGSize=dd}");
OBJC_ENCODE(CGRect, "{CGRect={CGPoint=dd}{CGSize=dd}}");
#undef OBJC_ENCODE

// Every object pointer (classes included) is an object.
template <typename T>
struct TypeEncoding<T*, std::enable_if_t<std::is_convertible_v<T*, const volatile NSObject*>>> {
    static constexpr std::string_view value = "@";
};

// The encoding of a method: result, receiver, selector, then the arguments.
template <typename R, typename... Args>
const std::string& signatureEncoding()
{
    static const std::string text = [] {
        std::string s;
        s += encodingOf<R>;
        s += "@:";
        ((s += encodingOf<Args>), ...);
        return s;
    }();
    return text;
}

}  // namespace objc

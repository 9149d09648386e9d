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

// Each type's encoding on the host (as on 64-bit processors) and on 32-bit ones, where
// long and NSInteger are 32 bits, pointers a word and a double is taken for a CGFloat
// (a float there) unless the method is registered as having real doubles.
#define OBJC_ENCODE(type, text, text32)                    \
    template <>                                            \
    struct TypeEncoding<type> {                            \
        static constexpr std::string_view value = text;    \
        static constexpr std::string_view value32 = text32; \
    }

OBJC_ENCODE(void, "v", "v");
OBJC_ENCODE(bool, "B", "B");
OBJC_ENCODE(char, "c", "c");
OBJC_ENCODE(signed char, "c", "c");
OBJC_ENCODE(unsigned char, "C", "C");
OBJC_ENCODE(short, "s", "s");
OBJC_ENCODE(unsigned short, "S", "S");
OBJC_ENCODE(int, "i", "i");
OBJC_ENCODE(unsigned int, "I", "I");
OBJC_ENCODE(long, sizeof(long) == 8 ? "q" : "l", "l");
OBJC_ENCODE(unsigned long, sizeof(long) == 8 ? "Q" : "L", "L");
OBJC_ENCODE(long long, "q", "q");
OBJC_ENCODE(unsigned long long, "Q", "Q");
OBJC_ENCODE(float, "f", "f");
OBJC_ENCODE(double, "d", "f");
OBJC_ENCODE(const char*, "*", "*");
OBJC_ENCODE(char*, "*", "*");
OBJC_ENCODE(const objc_selector*, ":", ":");
OBJC_ENCODE(void*, "^v", "^v");
OBJC_ENCODE(float*, "^f", "^f");
OBJC_ENCODE(unsigned long*, sizeof(long) == 8 ? "^Q" : "^L", "^L");
OBJC_ENCODE(NSObject**, "^@", "^@");
OBJC_ENCODE(double*, "^d", "^f");
OBJC_ENCODE(CGPoint, "{CGPoint=dd}", "{CGPoint=ff}");
OBJC_ENCODE(CGSize, "{CGSize=dd}", "{CGSize=ff}");
OBJC_ENCODE(CGRect, "{CGRect={CGPoint=dd}{CGSize=dd}}", "{CGRect={CGPoint=ff}{CGSize=ff}}");
#undef OBJC_ENCODE

// Every object pointer (classes included) is an object.
template <typename T>
struct TypeEncoding<T*, std::enable_if_t<std::is_convertible_v<T*, const volatile NSObject*>>> {
    static constexpr std::string_view value = "@";
    static constexpr std::string_view value32 = "@";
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

// A registration option: every double of the method (its result, arguments and what
// its pointers point to) is a double on every processor, such as a number's value or a
// time interval, where by default a double is a CGFloat. C++ cannot tell the two
// apart, so the method says so where it is defined. (Integers need no such word: long
// and long long are distinct types, though std::int64_t is long on the host and would
// be taken for a 32-bit long.)
struct RealDoubles {};
inline constexpr RealDoubles realDoubles{};

template <typename T>
inline constexpr bool holdsDouble = std::is_same_v<std::remove_cv_t<T>, double> ||
                                    std::is_same_v<std::remove_cv_t<T>, double*>;

template <typename T, bool kRealDoubles>
inline constexpr std::string_view encodingOf32 =
    kRealDoubles && holdsDouble<T> ? TypeEncoding<std::remove_cv_t<T>>::value
                                   : TypeEncoding<std::remove_cv_t<T>>::value32;

// The encoding of the same method on 32-bit processors.
template <bool kRealDoubles, typename R, typename... Args>
const std::string& signatureEncoding32()
{
    static const std::string text = [] {
        std::string s;
        s += encodingOf32<R, kRealDoubles>;
        s += "@:";
        ((s += encodingOf32<Args, kRealDoubles>), ...);
        return s;
    }();
    return text;
}

}  // namespace objc

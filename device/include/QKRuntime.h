// The thin layer on the phone: typed message sends over objc_msgSend, selectors,
// classes and constant strings made once per call site, an owning reference and an
// autorelease pool scope. The same names and signatures serve the simulated device.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

// A selector interned once per call site.
#define SELECTOR(name)                                   \
    ([]() -> SEL {                                       \
        static SEL const qkSelector = sel_registerName(name); \
        return qkSelector;                               \
    }())

// A class looked up once per call site; none when the process lacks it.
#define CLASS(name)                                    \
    ([]() -> Class {                                   \
        static Class const qkClass = objc_getClass(name); \
        return qkClass;                                \
    }())

// A constant string made once per call site and kept for the life of the process.
#define STRING(text)                                                      \
    ([]() -> id {                                                         \
        static id const qkString = qk::detail::constantString(text);      \
        return qkString;                                                  \
    }())

namespace qk::detail {

// nullptr passes as an object.
template <typename T>
using Arg = std::conditional_t<std::is_null_pointer_v<T>, id, T>;

template <typename R>
R zero()
{
    if constexpr (!std::is_void_v<R>)
        return R{};
}

template <typename Receiver>
id asObject(Receiver receiver)
{
    if constexpr (std::is_null_pointer_v<Receiver>)
        return nullptr;
    else
        return reinterpret_cast<id>(receiver);
}

// ---- type encodings, from the C++ types of the processor compiled for ----

template <std::size_t N>
struct Text {
    std::array<char, N> chars{};  // with its terminating zero
    constexpr Text(const char (&text)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            chars[i] = text[i];
    }
    constexpr Text(std::array<char, N> text) : chars(text) {}
    static constexpr std::size_t length = N - 1;
};

template <std::size_t... N>
constexpr auto join(const Text<N>&... parts)
{
    constexpr std::size_t size = (N + ... + 0) - sizeof...(N) + 1;
    std::array<char, size> out{};
    std::size_t at = 0;
    auto append = [&](const auto& text) {
        for (std::size_t i = 0; i < text.length; ++i)
            out[at++] = text.chars[i];
    };
    (append(parts), ...);
    return Text<size>(out);
}

template <typename T, typename = void>
struct Encoding;

#define QK_ENCODING(type, text)                  \
    template <>                                  \
    struct Encoding<type> {                      \
        static constexpr Text value{text};       \
    };
QK_ENCODING(void, "v")
QK_ENCODING(id, "@")
QK_ENCODING(Class, "#")
QK_ENCODING(SEL, ":")
QK_ENCODING(bool, "B")
QK_ENCODING(char, "c")
QK_ENCODING(signed char, "c")
QK_ENCODING(unsigned char, "C")
QK_ENCODING(short, "s")
QK_ENCODING(unsigned short, "S")
QK_ENCODING(int, "i")
QK_ENCODING(unsigned int, "I")
QK_ENCODING(long long, "q")
QK_ENCODING(unsigned long long, "Q")
QK_ENCODING(float, "f")
QK_ENCODING(double, "d")
QK_ENCODING(char*, "*")
QK_ENCODING(const char*, "r*")
#undef QK_ENCODING

// long is "l" where it is 32 bits wide and "q" where it is 64.
template <>
struct Encoding<long> {
    static constexpr Text value = sizeof(long) == 8 ? Text{"q"} : Text{"l"};
};
template <>
struct Encoding<unsigned long> {
    static constexpr Text value = sizeof(long) == 8 ? Text{"Q"} : Text{"L"};
};

// The geometry's members are CGFloat: "d" on arm64, "f" on the 32-bit processors.
inline constexpr auto cgFloat = Encoding<CGFloat>::value;
inline constexpr auto cgPoint = join(Text{"{CGPoint="}, cgFloat, cgFloat, Text{"}"});
inline constexpr auto cgSize = join(Text{"{CGSize="}, cgFloat, cgFloat, Text{"}"});

template <>
struct Encoding<CGPoint> {
    static constexpr auto value = cgPoint;
};
template <>
struct Encoding<CGSize> {
    static constexpr auto value = cgSize;
};
template <>
struct Encoding<CGRect> {
    static constexpr auto value = join(Text{"{CGRect="}, cgPoint, cgSize, Text{"}"});
};
template <>
struct Encoding<CGAffineTransform> {
    static constexpr auto value =
        join(Text{"{CGAffineTransform="}, cgFloat, cgFloat, cgFloat, cgFloat, cgFloat, cgFloat, Text{"}"});
};

// Any other pointer is an untyped pointer.
template <typename T>
struct Encoding<T*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char> &&
                                     !std::is_same_v<T*, id> && !std::is_same_v<T*, Class> &&
                                     !std::is_same_v<T*, SEL>>> {
    static constexpr Text value{"^v"};
};

template <typename... Types>
constexpr auto joinedEncoding()
{
    return join(Encoding<Types>::value...).chars;
}

template <typename... Types>
inline constexpr auto encodingOf = joinedEncoding<Types...>();

// A structure result that 32-bit ARM returns through memory (any larger than 4 bytes:
// CGRect, CGSize, CGPoint, NSRange...) needs the _stret senders, which take the
// result's address first, as a call of such a function passes it.
template <typename R>
constexpr bool isReturnedThroughMemory()
{
#if defined(__arm__)
    if constexpr (std::is_class_v<R>)
        return sizeof(R) > 4;
#endif
    return false;
}

template <typename R>
inline constexpr bool returnedThroughMemory = isReturnedThroughMemory<R>();

template <typename R>
auto messenger()
{
#if defined(__arm__)
    if constexpr (returnedThroughMemory<R>)
        return &objc_msgSend_stret;
    else
#endif
        return &objc_msgSend;
}

template <typename R>
auto superMessenger()
{
#if defined(__arm__)
    if constexpr (returnedThroughMemory<R>)
        return &objc_msgSendSuper_stret;
    else
#endif
        return &objc_msgSendSuper;
}

inline id constantString(const char* text)
{
    using Fn = id (*)(id, SEL, const char*);
    id string = reinterpret_cast<Fn>(&objc_msgSend)(reinterpret_cast<id>(objc_getClass("NSString")),
                                                   sel_registerName("stringWithUTF8String:"), text);
    return objc_retain(string);
}

}  // namespace qk::detail

// Typed message send. A send to nil does nothing and gives a zero R.
template <typename R = void, typename Receiver, typename... Args>
R send(Receiver receiver, SEL sel, Args... args)
{
    id self = qk::detail::asObject(receiver);
    if (!self)
        return qk::detail::zero<R>();
    using Fn = R (*)(id, SEL, qk::detail::Arg<Args>...);
    return reinterpret_cast<Fn>(qk::detail::messenger<R>())(self, sel, args...);
}

// The superclass's implementation.
template <typename R = void, typename... Args>
R sendSuper(id receiver, Class superclass, SEL sel, Args... args)
{
    if (!receiver)
        return qk::detail::zero<R>();
    objc_super super{receiver, superclass};
    using Fn = R (*)(objc_super*, SEL, qk::detail::Arg<Args>...);
    return reinterpret_cast<Fn>(qk::detail::superMessenger<R>())(&super, sel, args...);
}

// Calls a saved implementation directly; a null IMP gives zero.
template <typename R = void, typename... Args>
R callImp(IMP imp, id receiver, SEL sel, Args... args)
{
    if (!imp)
        return qk::detail::zero<R>();
    using Fn = R (*)(id, SEL, qk::detail::Arg<Args>...);
    return reinterpret_cast<Fn>(imp)(receiver, sel, args...);
}

// The type encoding of a method implemented by `fn`.
template <typename R, typename... Args>
const char* methodTypes(R (*)(id, SEL, Args...))
{
    return qk::detail::encodingOf<R, id, SEL, Args...>.data();
}

template <typename R, typename... Args>
bool addMethod(Class cls, SEL sel, R (*fn)(id, SEL, Args...))
{
    return class_addMethod(cls, sel, reinterpret_cast<IMP>(fn), methodTypes(fn));
}

// An owning reference over objc_retain / objc_release.
class StrongRef {
public:
    StrongRef() = default;
    StrongRef(std::nullptr_t) {}
    static StrongRef adopt(id obj) { return StrongRef(obj); }
    static StrongRef retain(id obj) { return StrongRef(objc_retain(obj)); }
    StrongRef(const StrongRef& other) : object_(objc_retain(other.object_)) {}
    StrongRef(StrongRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    StrongRef& operator=(StrongRef other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }
    ~StrongRef() { objc_release(object_); }
    id get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    [[nodiscard]] id leak() { return std::exchange(object_, nullptr); }
    id autorelease() { return objc_autorelease(leak()); }

private:
    explicit StrongRef(id obj) : object_(obj) {}
    id object_ = nullptr;
};

// An autorelease pool for a scope.
class PoolScope {
public:
    PoolScope() : pool_(objc_autoreleasePoolPush()) {}
    ~PoolScope() { objc_autoreleasePoolPop(pool_); }
    PoolScope(const PoolScope&) = delete;
    PoolScope& operator=(const PoolScope&) = delete;

private:
    void* pool_;
};

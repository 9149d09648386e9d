// The thin layer between the system's code and the device's runtime: typed sends,
// selectors, classes and constant strings made once per call site, an owning
// reference and an autorelease pool scope. This is the simulated device's side, over
// the runtime's typed `msgSend` (whose debug builds check every call's signature
// against the method's recorded encoding).
#pragma once

#include <objc/message.h>
#include <objc/runtime.h>

#include <cstddef>
#include <type_traits>
#include <utility>

// SELECTOR(name) comes with <objc/runtime.h>.

// A class looked up once per call site; none when the process lacks it.
#define CLASS(name)                                               \
    ([]() -> Class {                                              \
        static const Class cached_class_ = objc_getClass(name);   \
        return cached_class_;                                     \
    }())

// A constant string made once per call site and kept for the life of the process.
#define STRING(text)                                                          \
    ([]() -> id {                                                             \
        static const id cached_string_ = qk::detail::constantString(text);    \
        return cached_string_;                                                \
    }())

namespace qk::detail {

inline id constantString(const char* text)
{
    static const SEL make = sel_registerName("stringWithUTF8String:");
    return objc_retain(msgSend<id>(objc_getClass("NSString"), make, text));
}

}  // namespace qk::detail

// Sends `sel` to an object or a class. A send to none, or one nothing answers, does
// nothing and gives a zero R.
template <typename R = void, typename Receiver, typename... Args>
inline R send(Receiver receiver, SEL sel, Args... args)
{
    static_assert(std::is_convertible_v<Receiver, id>, "a message goes to an object or a class");
    return msgSend<R>(static_cast<id>(receiver), sel, args...);
}

// Runs the implementation that `superclass` (or its own superclasses) has for the
// selector, with `receiver` as self.
template <typename R = void, typename... Args>
inline R sendSuper(id receiver, Class superclass, SEL sel, Args... args)
{
    if (!receiver || !superclass)
        return objc::detail::zero<R>();
    return objc::detail::sendFrom<R>(superclass, receiver, sel, args...);
}

// callImp(imp, receiver, sel, args...) comes with <objc/runtime.h>.

// The type encoding of a method implemented by `fn`, from its C++ type.
template <typename R, typename... Args>
inline const char* methodTypes(R (*)(id, SEL, Args...))
{
    return objc::signatureEncoding<R, Args...>().c_str();
}

// class_addMethod with the encodings of `fn`.
template <typename R, typename... Args>
inline bool addMethod(Class cls, SEL sel, R (*fn)(id, SEL, Args...))
{
    return class_addMethod(cls, sel, reinterpret_cast<IMP>(fn), methodTypes(fn),
                           objc::signatureEncoding32<false, R, Args...>().c_str());
}

// An owning reference over objc_retain / objc_release.
class StrongRef {
public:
    StrongRef() = default;
    StrongRef(std::nullptr_t) {}
    static StrongRef adopt(id obj) { return StrongRef(obj); }
    static StrongRef retain(id obj) { return StrongRef(objc_retain(obj)); }
    StrongRef(const StrongRef& other) : m_obj(objc_retain(other.m_obj)) {}
    StrongRef(StrongRef&& other) noexcept : m_obj(std::exchange(other.m_obj, nullptr)) {}
    StrongRef& operator=(StrongRef other) noexcept
    {
        std::swap(m_obj, other.m_obj);
        return *this;
    }
    ~StrongRef() { objc_release(m_obj); }

    id get() const { return m_obj; }
    explicit operator bool() const { return m_obj != nullptr; }
    // Gives up ownership without releasing: the caller now owns the reference.
    [[nodiscard]] id leak() { return std::exchange(m_obj, nullptr); }
    // Hands the reference to the current autorelease pool and gives the object.
    id autorelease() { return objc_autorelease(leak()); }

private:
    explicit StrongRef(id obj) : m_obj(obj) {}
    id m_obj = nullptr;
};

// An autorelease pool for the scope: the runtime's own pool scope.
using PoolScope = AutoreleasePool;

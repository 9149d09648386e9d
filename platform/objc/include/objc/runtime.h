// The object model of the device platform: classes registered by name, interned
// selectors, method tables with type encodings, reference-counted objects and typed
// message sending where a message to no object does nothing and yields zero.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <objc/TypeEncoding.h>

#define OBJC_EXPORT __attribute__((visibility("default")))

struct objc_class;
struct objc_selector;
struct objc_ivar;
class NSObject;
template <typename T>
class Ref;

using id = NSObject*;
using Class = objc_class*;
using SEL = const objc_selector*;
using IMP = void (*)();  // type-erased; cast to R(*)(id, SEL, Args...) to call
using Ivar = objc_ivar*;

// Makes a new instance of the C++ type behind a class, with one reference owned by
// the caller and its isa set to `cls` (which may be a runtime subclass).
using InstanceFactory = id (*)(Class cls);

// Root of every object: its class and its own reference count.
class OBJC_EXPORT NSObject {
public:
    NSObject() = default;
    NSObject(const NSObject&) = delete;
    NSObject& operator=(const NSObject&) = delete;
    virtual ~NSObject();

    Class isa = nullptr;
    std::atomic<long> referenceCount{1};
    bool immortal = false;  // classes and constant objects ignore retain/release
    std::atomic<bool> weaklyReferenced{false};
    // The instance variables of a class built at run time (zeroed when the instance
    // is made, freed with it), or none.
    unsigned char* ivarStorage = nullptr;
};

// A class is an object too; its isa is its metaclass, which holds the class methods.
struct OBJC_EXPORT objc_class : NSObject {
    struct Method;
    struct Cache;

    std::string name;
    Class superclass = nullptr;
    bool isMetaclass = false;
    bool registered = true;  // false between objc_allocateClassPair and objc_registerClassPair
    InstanceFactory factory = nullptr;
    std::atomic<const Cache*> cache;
    std::vector<Method*> methods;  // guarded by the runtime lock; records never move
    std::vector<objc_ivar*> ivars;  // the class's own; records never move
    std::size_t ivarSize = 0;       // bytes of instance variables, the superclasses' included

    objc_class();
    ~objc_class() override;
};

struct objc_class::Cache {
    struct Entry {
        SEL sel;
        IMP imp;
        const char* types;  // null when the method recorded none
    };
    std::uint32_t mask;  // capacity - 1, capacity a power of two
    std::uint32_t used;
    Entry entries[1];
};

extern "C++" {

using Method = objc_class::Method*;

// ---- selectors -------------------------------------------------------------------
OBJC_EXPORT SEL sel_registerName(std::string_view name);
OBJC_EXPORT const char* sel_getName(SEL sel);  // "<null selector>" for none

// A selector interned once per call site.
#define SELECTOR(name)                                              \
    ([]() -> SEL {                                                  \
        static const SEL cached_selector_ = sel_registerName(name); \
        return cached_selector_;                                    \
    }())

// ---- classes -----------------------------------------------------------------------
OBJC_EXPORT Class objc_getClass(const char* name);
// Registers a class (and its metaclass). A null factory inherits the superclass's.
// Returns none when the name is taken or empty.
OBJC_EXPORT Class objc_registerClass(const char* name, Class superclass, InstanceFactory factory);
// Classes built at run time, as on the device: allocated (with their metaclass), given
// instance variables and methods, then registered, after which objc_getClass finds
// them and they make instances. Instances get the superclass's C++ type (its factory)
// plus zeroed storage for the instance variables. `extraBytes` must be 0 here.
// Allocation gives none when the name is empty or taken, or the superclass is a
// metaclass or not yet registered.
OBJC_EXPORT Class objc_allocateClassPair(Class superclass, const char* name, std::size_t extraBytes);
// Fails (no storage is promised) unless the class is allocated and not yet
// registered, the name is new to the class and the size is 1 to 64 bytes with an
// alignment (log2) up to 4. The variable is zeroed in every new instance.
OBJC_EXPORT bool class_addIvar(Class cls, const char* name, std::size_t size, std::uint8_t alignment,
                               const char* types);
// Does nothing for none, for a class already registered or when its name was
// registered meanwhile by another class.
OBJC_EXPORT void objc_registerClassPair(Class cls);
// The variable of the class or a superclass by name, or none.
OBJC_EXPORT Ivar class_getInstanceVariable(Class cls, const char* name);
OBJC_EXPORT const char* ivar_getName(Ivar ivar);          // none for none
OBJC_EXPORT const char* ivar_getTypeEncoding(Ivar ivar);  // none for none
// A pointer-sized variable of the object, read and written without retaining; none
// (and nothing written) when the object's class does not have the variable.
OBJC_EXPORT id object_getIvar(id obj, Ivar ivar);
OBJC_EXPORT void object_setIvar(id obj, Ivar ivar, id value);
// The method the class or a superclass defines for the selector, or none.
OBJC_EXPORT Method class_getInstanceMethod(Class cls, SEL sel);
OBJC_EXPORT Method class_getClassMethod(Class cls, SEL sel);
OBJC_EXPORT const char* method_getTypeEncoding(Method method);  // none when none recorded
// The method's encoding on 32-bit processors, as it was defined with (see
// class_addMethod); none when it was defined with its host encoding alone.
OBJC_EXPORT const char* method_getTypeEncoding32(Method method);
OBJC_EXPORT IMP method_getImplementation(Method method);
OBJC_EXPORT SEL method_getName(Method method);

OBJC_EXPORT const char* class_getName(Class cls);  // "nil" for none
OBJC_EXPORT Class class_getSuperclass(Class cls);
OBJC_EXPORT Class object_getClass(id obj);
OBJC_EXPORT bool class_isSubclassOf(Class cls, Class ancestor);  // true for cls itself
OBJC_EXPORT bool object_isKindOfClass(id obj, Class cls);

// Adds a method to the class itself. Fails, changing nothing, when the class itself
// already defines the selector; a method it only inherits is overridden. `types` is
// its encoding on the host; `types32`, when given, the same method's on 32-bit
// processors (which the host's cannot always tell: a CGFloat from a double, a long
// from a long long), as 32-bit code or the method's C++ definition gives it.
OBJC_EXPORT bool class_addMethod(Class cls, SEL sel, IMP imp, const char* types, const char* types32 = nullptr);
// Swaps the class's own implementation in place and gives the old one, the method's
// types unchanged; when the class does not define the selector itself, adds the
// method and gives none.
OBJC_EXPORT IMP class_replaceMethod(Class cls, SEL sel, IMP imp, const char* types, const char* types32 = nullptr);
// Replaces the implementation that instances of the class run for the selector. When
// the class only inherits the method, the replacement is added to the class itself and
// `original` gets the inherited implementation; otherwise `original` gets the class's
// own. When no class in the chain answers the selector nothing changes, `original`
// gets none and the result is false. `original` is filled before any send can reach
// the replacement.
OBJC_EXPORT bool objc_hookMessage(Class cls, SEL sel, IMP imp, IMP* original);
// The implementation an instance of the class runs for the selector, or none.
OBJC_EXPORT IMP class_getMethodImplementation(Class cls, SEL sel);
OBJC_EXPORT bool class_respondsToSelector(Class cls, SEL sel);
// The type encoding of the method that answers the selector, or none.
OBJC_EXPORT std::optional<std::string> class_getMethodTypes(Class cls, SEL sel);

struct MethodDescription {
    SEL sel;
    std::optional<std::string> types;
    IMP imp;
};
// The methods the class itself defines, in definition order.
OBJC_EXPORT std::vector<MethodDescription> class_copyMethodList(Class cls);
// Base name of the shared object (or program) holding the code at `imp`.
OBJC_EXPORT std::string imp_getImageName(IMP imp);
// For a loader whose images are no host libraries (the arm64 machine's): names the
// image behind an implementation it made, or gives an empty name when it made none.
OBJC_EXPORT void objc_setImageNameResolver(std::string (*resolver)(IMP imp));

// ---- trace of method changes ---------------------------------------------------------
struct MethodChange {
    std::string op;  // "add" or "replace"
    std::string className;
    std::string selector;
    std::optional<std::string> types;
};
// From this call on, every successful class_addMethod and class_replaceMethod is
// recorded, in order. The platform's own class definitions come before it.
OBJC_EXPORT void objc_startTrace();
OBJC_EXPORT std::vector<MethodChange> objc_copyTrace();

// ---- objects -----------------------------------------------------------------------------
// One reference, owned by the caller; none for a class not (yet) registered.
OBJC_EXPORT id class_createInstance(Class cls);
OBJC_EXPORT id objc_retain(id obj);
// When the last reference goes the object is sent `dealloc`; NSObject's `dealloc`
// (reached by a subclass through its superclass) destroys it.
OBJC_EXPORT void objc_release(id obj);
// What the root class's `dealloc` does: clears the weak references to the object and
// destroys it with its instance variables.
OBJC_EXPORT void objc_rootDealloc(id obj);

// Weak references: a location registered here reads none once its object is gone.
OBJC_EXPORT id objc_storeWeak(id* location, id obj);  // none unregisters; gives obj
OBJC_EXPORT id objc_initWeak(id* location, id obj);   // for a location not yet holding one
OBJC_EXPORT void objc_destroyWeak(id* location);      // unregisters; the location then holds none
OBJC_EXPORT id objc_loadWeakRetained(id* location);   // a new reference the caller owns, or none
OBJC_EXPORT Ref<NSObject> objc_loadWeak(id* location);  // a new strong reference, or none

// Autorelease: hands an owned reference to the innermost pool of this thread, which
// releases it when the pool is popped. Factory methods ("colorWithRed:...",
// "description") give objects the caller does not own this way. With no pool in
// place the object is kept alive until the thread's outermost pool goes, or for ever.
OBJC_EXPORT id objc_autorelease(id obj);
OBJC_EXPORT std::size_t objc_autoreleasePoolPush();
OBJC_EXPORT void objc_autoreleasePoolPop(std::size_t token);

class AutoreleasePool {
public:
    AutoreleasePool() : m_token(objc_autoreleasePoolPush()) {}
    ~AutoreleasePool() { objc_autoreleasePoolPop(m_token); }
    AutoreleasePool(const AutoreleasePool&) = delete;
    AutoreleasePool& operator=(const AutoreleasePool&) = delete;

private:
    std::size_t m_token;
};

// ---- dispatch --------------------------------------------------------------------------
// Looks the implementation up, filling the class's cache; none when nothing answers.
OBJC_EXPORT IMP objc_lookUpSlow(Class cls, SEL sel, const char** types);
// Reports a send that nothing answers (it then yields zero).
OBJC_EXPORT void objc_unrecognizedSelector(id receiver, SEL sel);
// Debug builds: reports a send whose C++ signature differs from the recorded encoding.
OBJC_EXPORT void objc_badSignature(id receiver, SEL sel, const char* recorded, const char* called);

}  // extern "C++"

namespace objc::detail {

inline IMP lookUp(Class cls, SEL sel, const char** types)
{
    const objc_class::Cache* cache = cls->cache.load(std::memory_order_acquire);
    std::uint32_t i = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(sel) >> 4) & cache->mask;
    for (;;) {
        const auto& entry = cache->entries[i];
        if (entry.sel == sel) {
            *types = entry.types;
            return entry.imp;
        }
        if (!entry.sel)
            return objc_lookUpSlow(cls, sel, types);
        i = (i + 1) & cache->mask;
    }
}

// Object pointers of every kind travel as `id`, so that a method's C++ type is
// always the one it was defined with.
template <typename T>
using Arg = std::conditional_t<std::is_null_pointer_v<std::decay_t<T>> ||
                                   (std::is_pointer_v<std::decay_t<T>> &&
                                    std::is_convertible_v<std::decay_t<T>, const volatile NSObject*>),
                               id, std::decay_t<T>>;

}  // namespace objc::detail

namespace objc::detail {

// What a send that does nothing yields: a value-initialised R (zero, none, an
// all-zero struct).
template <typename R>
inline R zero()
{
    if constexpr (!std::is_void_v<R>)
        return R{};
}

// Runs what `cls` (or its superclasses) has for `sel`, with `receiver` as self.
template <typename R, typename... Args>
inline R sendFrom(Class cls, id receiver, SEL sel, Args... args)
{
    const char* types = nullptr;
    IMP imp = lookUp(cls, sel, &types);
    if (!imp) {
        objc_unrecognizedSelector(receiver, sel);
        return zero<R>();
    }
#ifndef NDEBUG
    if (types) {
        const std::string& called = objc::signatureEncoding<R, Arg<Args>...>();
        if (called != types)
            objc_badSignature(receiver, sel, types, called.c_str());
    }
#endif
    using Fn = R (*)(id, SEL, Arg<Args>...);
    return reinterpret_cast<Fn>(imp)(receiver, sel, static_cast<Arg<Args>>(args)...);
}

}  // namespace objc::detail

// Sends `sel` to `receiver`. A send to no object, or one that nothing answers, does
// nothing and yields a value-initialised R (zero, none, an all-zero struct).
template <typename R, typename... Args>
inline R msgSend(id receiver, SEL sel, Args... args)
{
    if (!receiver)
        return objc::detail::zero<R>();
    return objc::detail::sendFrom<R>(receiver->isa, receiver, sel, args...);
}

// Calls a saved implementation (a replaced one, say) directly, without dispatch.
template <typename R = void, typename... Args>
inline R callImp(IMP imp, id receiver, SEL sel, Args... args)
{
    if (!imp)
        return objc::detail::zero<R>();
    using Fn = R (*)(id, SEL, objc::detail::Arg<Args>...);
    return reinterpret_cast<Fn>(imp)(receiver, sel, static_cast<objc::detail::Arg<Args>>(args)...);
}

namespace objc::detail {

template <bool kRealDoubles, typename R, typename... Args>
inline bool addTypedMethod(Class cls, SEL sel, R (*fn)(id, SEL, Args...))
{
    static_assert((std::is_same_v<Arg<Args>, Args> && ...),
                  "object parameters of a method implementation are declared as id");
    static_assert(std::is_same_v<Arg<R>, R> || std::is_void_v<R>,
                  "object results of a method implementation are declared as id");
    return class_addMethod(cls, sel, reinterpret_cast<IMP>(fn), objc::signatureEncoding<R, Args...>().c_str(),
                           objc::signatureEncoding32<kRealDoubles, R, Args...>().c_str());
}

}  // namespace objc::detail

// Defines a method from a typed implementation function, its encodings (the host's
// and 32-bit processors') computed from the function's type. Object parameters and
// results are `id`; a double is a CGFloat.
template <typename R, typename... Args>
inline bool class_addMethod(Class cls, SEL sel, R (*fn)(id, SEL, Args...))
{
    return objc::detail::addTypedMethod<false>(cls, sel, fn);
}

// The same for a method whose doubles are real doubles on every processor.
template <typename R, typename... Args>
inline bool class_addMethod(Class cls, SEL sel, R (*fn)(id, SEL, Args...), objc::RealDoubles)
{
    static_assert(objc::holdsDouble<R> || (objc::holdsDouble<Args> || ...), "the method has no double");
    return objc::detail::addTypedMethod<true>(cls, sel, fn);
}

template <typename T>
inline id objc_makeInstance(Class cls)
{
    auto* obj = new T();
    obj->isa = cls;
    return obj;
}

// An owning reference: retains on copy, releases when it goes.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(const Ref& other) : m_ptr(other.m_ptr) { objc_retain(m_ptr); }
    Ref(Ref&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <typename U>
        requires std::is_convertible_v<U*, T*>
    Ref(Ref<U>&& other) noexcept : m_ptr(other.leak()) {}
    template <typename U>
        requires std::is_convertible_v<U*, T*>
    Ref(const Ref<U>& other) : m_ptr(other.get()) { objc_retain(m_ptr); }
    ~Ref() { objc_release(m_ptr); }

    Ref& operator=(Ref other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    // Takes over a reference the caller owns (from class_createInstance, say).
    static Ref adopt(T* ptr) { return Ref(ptr, 0); }
    // Takes a new reference of its own.
    static Ref retain(T* ptr)
    {
        objc_retain(ptr);
        return Ref(ptr, 0);
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    operator id() const { return m_ptr; }
    // Gives up ownership without releasing: the caller now owns the reference.
    // Hands the reference to the current autorelease pool and gives the object.
    T* autorelease() { return static_cast<T*>(objc_autorelease(leak())); }
    [[nodiscard]] T* leak()
    {
        T* ptr = m_ptr;
        m_ptr = nullptr;
        return ptr;
    }

private:
    Ref(T* ptr, int) : m_ptr(ptr) {}
    T* m_ptr = nullptr;
};

template <typename T>
Ref<T> adopt(T* ptr)
{
    return Ref<T>::adopt(ptr);
}

// A C++ view of an object of the given type, or none when it is not one.
template <typename T>
T* objc_cast(id obj)
{
    // An object of exactly that type, the common case, is told by its type alone.
    if (obj && typeid(*obj) == typeid(T))
        return static_cast<T*>(obj);
    return dynamic_cast<T*>(obj);
}

// A reference that does not keep its object alive and reads none once it is gone.
template <typename T>
class WeakRef {
public:
    WeakRef() = default;
    explicit WeakRef(T* obj) { objc_storeWeak(&m_location, obj); }
    WeakRef(const WeakRef& other) : WeakRef(other.get().get()) {}
    WeakRef& operator=(const WeakRef& other)
    {
        if (this != &other)
            objc_storeWeak(&m_location, other.get().get());
        return *this;
    }
    WeakRef& operator=(T* obj)
    {
        objc_storeWeak(&m_location, obj);
        return *this;
    }
    ~WeakRef() { objc_storeWeak(&m_location, nullptr); }

    // A strong reference for as long as the caller needs the object, or none.
    Ref<T> get() const
    {
        Ref<NSObject> obj = objc_loadWeak(const_cast<id*>(&m_location));
        return Ref<T>::adopt(static_cast<T*>(obj.leak()));
    }

private:
    id m_location = nullptr;
};

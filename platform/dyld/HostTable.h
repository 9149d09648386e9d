// The table from the device libraries' symbols to the simulated platform's own
// implementations: what each part of it is made of.
#pragma once

#include "Calls.h"
#include "Guest.h"

#include <dyld/Machine.h>

#include <objc/runtime.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace dyld {

// What an import resolves to: a handler on the registers (with its datum), a host
// function called by its type encoding (through libffi), a datum in the machine, or
// code that runs in the machine itself (what needs no host at all: no crossing).
struct HostHandler {
    StubHandler handler;
    void* data = nullptr;
};
struct HostFunction {
    void (*fn)();
    std::string encoding;
    // 32-bit code's own types of it, where they are not those the host's encoding gives
    // on 32-bit ARM (there a host d is a CGFloat, a q an NSInteger): a real double or
    // long long. Empty: derived.
    std::string encoding32 = {};
};
struct Datum {
    std::size_t size;
    std::uint64_t value;
    bool hostPointer = false;  // a host pointer, which 32-bit code holds as a handle
};

struct Code {
    std::vector<unsigned char> arm64;
    std::vector<unsigned char> thumb;  // 32-bit ARM's, in Thumb state
};

struct Entry {
    std::string symbol;
    const char* library;
    std::variant<HostHandler, HostFunction, Datum, Code> what;
    std::uint64_t address[2] = {};  // in the arm64 and the 32-bit machine, once resolved
};

// ---- encodings of the C functions' host types ------------------------------------
template <typename T>
std::string encodingFor()
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_pointer_v<U> && !std::is_convertible_v<U, const volatile NSObject*> &&
                  !std::is_same_v<U, const char*> && !std::is_same_v<U, char*> && !std::is_same_v<U, SEL>)
        return "^v";  // an opaque host pointer, passed as it is
    else
        return std::string(objc::encodingOf<U>);
}

template <typename R, typename... A>
inline Entry function(const char* library, const char* symbol, R (*fn)(A...))
{
    std::string encoding = encodingFor<R>();
    ((encoding += encodingFor<A>()), ...);
    return Entry{symbol, library, HostFunction{reinterpret_cast<void (*)()>(fn), std::move(encoding)}};
}

inline Entry handler(const char* library, const char* symbol, StubHandler fn, void* data = nullptr)
{
    return Entry{symbol, library, HostHandler{fn, data}};
}

// A host function whose C++ types (Guest.h) say how emulated code calls it.
template <typename R, typename... A>
inline Entry guest(const char* library, const char* symbol, R (*fn)(A...))
{
    return handler(library, symbol, guestHandler(fn), reinterpret_cast<void*>(fn));
}

inline Entry code(const char* library, const char* symbol, Code what)
{
    return Entry{symbol, library, std::move(what)};
}

inline Entry datum(const char* library, const char* symbol, std::size_t size, std::uint64_t value)
{
    return Entry{symbol, library, Datum{size, value}};
}

inline Entry pointerDatum(const char* library, const char* symbol, const void* pointer)
{
    return Entry{symbol, library, Datum{8, reinterpret_cast<std::uintptr_t>(pointer), true}};
}

template <typename T>
T as(std::uint64_t value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(value));
    else
        return static_cast<T>(value);
}

template <typename T>
std::uint64_t bits(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<std::uintptr_t>(value);
    else
        return static_cast<std::uint64_t>(value);
}

// Adds entries to the table (a framework's part, loaded with the framework).
void addImports(std::vector<Entry> entries);

// ---- helpers of the table's handlers (they throw when emulated code passes a bad
// address; the call then answers zero with one report) ---------------------------
// Host view of [address, address + size) of the machine's memory.
void* hostRange(Machine& m, std::uint64_t address, std::uint64_t size, const char* what);
// The C string at `address` of the machine's memory.
std::string cString(Machine& m, std::uint64_t address, const char* what);
// A variadic call's anonymous arguments, read where the caller put them and nowhere
// else, so that emulated code the host runs meanwhile cannot overwrite them. 32-bit
// ARM: the core registers the named arguments leave, then the caller's stack, word by
// word (a 64-bit value split between r3 and the stack as the caller split it). arm64:
// every anonymous argument on the stack, in 8-byte slots.
class VariadicArguments {
public:
    // After `fixed` named arguments of the call whose registers these are.
    VariadicArguments(Machine& m, const Registers& regs, int fixed);
    // Through a va_list: the address of the first slot.
    VariadicArguments(Machine& m, std::uint64_t list);
    // The next argument, `width` bytes (4 or 8) as 32-bit ARM passes it; arm64's slot.
    std::uint64_t next(unsigned width);

private:
    Machine& m_;
    Registers regs_;
    ArgCursor cursor_;
};
// printf's formatting of `text`, its variadic arguments taken from `args`.
std::string formatVariadic(Machine& m, const std::string& text, VariadicArguments args);

// The C library's file calls: paths are the device's, in the device root.
std::vector<Entry> fileCalls();

}  // namespace dyld

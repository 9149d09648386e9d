// Host functions that emulated code calls, written as plain C++ functions: their
// parameter and result types say where each value is and how it crosses, by the
// calling convention of the machine that calls them (touchHLE's abi.rs is the model).
//
// One lifetime rule for what crosses: a guest pointer or guest string is the emulated
// code's address; what the host reads or writes through it is valid during the host
// call it came with and is never kept after that call returns.
#pragma once

#include "Calls.h"
#include "Convention.h"

#include <dyld/Machine.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace dyld {

// The types a guest pointer may point to: those laid out alike in every processor's
// memory and the host's. Not `long` (nor std::int64_t, which is `long` here), whose
// width is the processor's; not pointers; not double, which is CGFloat here and a
// float in 32-bit code. A structure or an array of other widths is read as bytes.
template <typename T>
struct SameInEveryMemory : std::false_type {};
template <typename T>
struct SameInEveryMemory<const T> : SameInEveryMemory<T> {};
#define QKT_SAME_IN_EVERY_MEMORY(type) \
    template <>                          \
    struct SameInEveryMemory<type> : std::true_type {}
QKT_SAME_IN_EVERY_MEMORY(void);
QKT_SAME_IN_EVERY_MEMORY(char);
QKT_SAME_IN_EVERY_MEMORY(signed char);
QKT_SAME_IN_EVERY_MEMORY(unsigned char);
QKT_SAME_IN_EVERY_MEMORY(std::int16_t);
QKT_SAME_IN_EVERY_MEMORY(std::uint16_t);
QKT_SAME_IN_EVERY_MEMORY(std::int32_t);
QKT_SAME_IN_EVERY_MEMORY(std::uint32_t);
QKT_SAME_IN_EVERY_MEMORY(long long);
QKT_SAME_IN_EVERY_MEMORY(unsigned long long);
QKT_SAME_IN_EVERY_MEMORY(float);
#undef QKT_SAME_IN_EVERY_MEMORY

// An address in the machine of `T`s that emulated code passes or is given.
template <typename T>
struct GuestPtr {
    static_assert(SameInEveryMemory<T>::value, "a guest pointer reads only types laid out alike on every processor");

    std::uint64_t address = 0;

    bool null() const { return address == 0; }
    // The host's view of `count` of them; throws (the call answers zero) when they
    // leave the machine's memory. No view of nothing: null for a count of 0.
    T* view(Machine& m, std::uint64_t count = 1) const
    {
        if (count == 0)
            return nullptr;
        if (count > UINT64_MAX / sizeOf())
            throw std::runtime_error("a guest buffer is larger than memory");
        void* p = m.host(address, count * sizeOf());
        if (!p)
            throw std::runtime_error("a guest pointer reaches outside the machine's memory");
        return static_cast<T*>(p);
    }
    static constexpr std::uint64_t sizeOf()
    {
        if constexpr (std::is_void_v<T>)
            return 1;
        else
            return sizeof(T);
    }
};

// A NUL-terminated string in the machine; null allowed.
struct GuestString {
    std::uint64_t address = 0;
    std::string text;  // its bytes, read as the call began

    bool null() const { return address == 0; }
    const char* c_str() const { return null() ? nullptr : text.c_str(); }
};

// One call being served: its machine, registers, and where its next argument is.
struct GuestCall {
    Machine& m;
    Registers& regs;
    const Convention& cc;
    ArgCursor cursor{};
};

// A number of the guest's own width: 4 bytes in 32-bit code, 8 in arm64's. What
// the device's C types `size_t`, `long`, NSUInteger and NSInteger are, and an
// address given as a number. (The host's `long`, which std::int64_t is too, is
// refused by the typed boundary: whether it meant a word or 64 bits is not said.)
struct GuestWord {
    std::uint64_t value = 0;
    GuestWord() = default;
    GuestWord(std::uint64_t v) : value(v) {}
    operator std::uint64_t() const { return value; }
};
struct GuestSignedWord {
    std::int64_t value = 0;
    GuestSignedWord() = default;
    GuestSignedWord(std::int64_t v) : value(v) {}
    operator std::int64_t() const { return value; }
};

template <typename T>
inline constexpr bool isGuestWord = std::is_same_v<T, GuestWord> || std::is_same_v<T, GuestSignedWord>;

// How wide a host type is in the guest: `long long` is 64 bits on every processor.
template <typename T>
unsigned guestSize(const Machine& m)
{
    static_assert(!std::is_same_v<T, long> && !std::is_same_v<T, unsigned long>,
                  "the typed boundary takes GuestWord or GuestSignedWord for a guest word, long long for 64 bits");
    if constexpr (isGuestWord<T> || std::is_pointer_v<T>)
        return m.pointerSize();
    else
        return sizeof(T);
}

template <typename T>
T narrowed(std::uint64_t raw, unsigned size)
{
    if constexpr (std::is_same_v<T, bool>) {
        return (raw & 0xff) != 0;
    } else if constexpr (std::is_signed_v<T>) {
        unsigned shift = 64 - 8 * size;
        return static_cast<T>(static_cast<std::int64_t>(raw << shift) >> shift);
    } else {
        return static_cast<T>(size == 8 ? raw : raw & ((std::uint64_t{1} << (8 * size)) - 1));
    }
}

template <typename T, typename = void>
struct Guest;

template <>
struct Guest<Machine&> {
    static Machine& read(GuestCall& c) { return c.m; }
};

template <typename T>
struct Guest<T, std::enable_if_t<std::is_integral_v<T>>> {
    static T read(GuestCall& c)
    {
        unsigned size = guestSize<T>(c.m);
        return narrowed<T>(c.cc.integer(c.m, c.regs, c.cursor, size), size);
    }
    static void write(GuestCall& c, T value)
    {
        c.cc.putInteger(c.regs, static_cast<std::uint64_t>(value), guestSize<T>(c.m));
    }
};

template <typename W>
struct Guest<W, std::enable_if_t<isGuestWord<W>>> {
    using Raw = decltype(W{}.value);
    static W read(GuestCall& c)
    {
        unsigned size = c.m.pointerSize();
        return W{narrowed<Raw>(c.cc.integer(c.m, c.regs, c.cursor, size), size)};
    }
    static void write(GuestCall& c, W value)
    {
        c.cc.putInteger(c.regs, static_cast<std::uint64_t>(value.value), c.m.pointerSize());
    }
};

template <typename T>
struct Guest<T, std::enable_if_t<std::is_floating_point_v<T>>> {
    static T read(GuestCall& c)
    {
        std::uint64_t raw = c.cc.floating(c.m, c.regs, c.cursor, sizeof(T));
        T value;
        std::memcpy(&value, &raw, sizeof(T));
        return value;
    }
    static void write(GuestCall& c, T value)
    {
        std::uint64_t raw = 0;
        std::memcpy(&raw, &value, sizeof(T));
        c.cc.putFloating(c.regs, raw, sizeof(T));
    }
};

template <typename T>
struct Guest<GuestPtr<T>> {
    static GuestPtr<T> read(GuestCall& c) { return {c.cc.integer(c.m, c.regs, c.cursor, c.m.pointerSize())}; }
    static void write(GuestCall& c, GuestPtr<T> value) { c.cc.putInteger(c.regs, value.address, c.m.pointerSize()); }
};

template <>
struct Guest<GuestString> {
    static GuestString read(GuestCall& c)
    {
        GuestString s{c.cc.integer(c.m, c.regs, c.cursor, c.m.pointerSize()), {}};
        if (!s.null()) {
            auto text = c.m.readString(s.address);
            if (!text)
                throw std::runtime_error("a string argument is not a string in the machine's memory");
            s.text = std::move(*text);
        }
        return s;
    }
};

// A host pointer (an object, a stream): emulated code holds it as a plain word.
template <typename T>
struct Guest<T*> {
    static T* read(GuestCall& c)
    {
        std::uint64_t word = c.cc.integer(c.m, c.regs, c.cursor, c.m.pointerSize());
        return static_cast<T*>(c.m.hostPointer(word));
    }
    static void write(GuestCall& c, T* value)
    {
        c.cc.putInteger(c.regs, c.m.guestWord(value), c.m.pointerSize());
    }
};

// A host C string result: emulated code gets a copy in the machine (one per text).
template <>
struct Guest<const char*> {
    static void write(GuestCall& c, const char* value)
    {
        c.cc.putInteger(c.regs, emulatedString(c.m, value), c.m.pointerSize());
    }
};

template <typename R, typename... A>
void invokeGuest(Machine& m, Registers& regs, void* data)
{
    auto fn = reinterpret_cast<R (*)(A...)>(data);
    GuestCall call{m, regs, conventionOf(m.processor())};
    std::tuple<A...> args{Guest<A>::read(call)...};  // braces: read left to right
    if constexpr (std::is_void_v<R>) {
        std::apply(fn, args);
        zero(regs);
    } else {
        R result = std::apply(fn, args);
        zero(regs);
        Guest<R>::write(call, result);
    }
}

// The stub handler that serves calls of `fn` (its data is `fn` itself).
template <typename R, typename... A>
StubHandler guestHandler(R (*)(A...))
{
    return &invokeGuest<R, A...>;
}

// ---- the other way: the host calls emulated code --------------------------------
template <typename T>
void placeArgument(Machine& m, const Convention& cc, Registers& regs, ArgCursor& cur,
                   std::vector<unsigned char>& stack, T value)
{
    std::uint64_t raw = 0;
    if constexpr (std::is_floating_point_v<T>) {
        std::memcpy(&raw, &value, sizeof(T));
        cc.placeScalar(m, regs, cur, stack, raw, sizeof(T), true);
    } else if constexpr (std::is_pointer_v<T>) {
        cc.placeScalar(m, regs, cur, stack, m.guestWord(value), m.pointerSize(), false);
    } else if constexpr (std::is_integral_v<T>) {
        cc.placeScalar(m, regs, cur, stack, static_cast<std::uint64_t>(value), guestSize<T>(m), false);
    } else if constexpr (isGuestWord<T>) {
        cc.placeScalar(m, regs, cur, stack, static_cast<std::uint64_t>(value.value), m.pointerSize(), false);
    } else {
        cc.placeScalar(m, regs, cur, stack, value.address, m.pointerSize(), false);  // a GuestPtr
    }
}

// Calls the emulated function at `entry` (32-bit ARM: Thumb when its low bit is set)
// with the arguments, by the machine's convention; gives its result, zero when its
// code faulted. A structure result comes back through memory, as 32-bit ARM returns
// one larger than 4 bytes (its members as the guest has them).
template <typename R, typename... A>
R callGuest(Machine& m, std::uint64_t entry, A... args)
{
    const Convention& cc = conventionOf(m.processor());
    Registers regs;
    ArgCursor cur;
    std::vector<unsigned char> stack;
    std::uint64_t memory = 0;
    if constexpr (std::is_class_v<R> && !isGuestWord<R>) {
        if (m.processor() == Processor::Arm64 || sizeof(R) <= 4)
            throw std::logic_error("callGuest: a structure result only through memory, on 32-bit ARM");
        memory = m.reserveStack(sizeof(R));
        cc.giveResultMemory(m, regs, cur, stack, memory);
    }
    (placeArgument(m, cc, regs, cur, stack, args), ...);
    stack.resize((stack.size() + 15) / 16 * 16);
    bool ok = m.call(entry, regs, stack.data(), stack.size());
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (isGuestWord<R>) {
        return R{narrowed<decltype(R{}.value)>(cc.result(regs, m.pointerSize(), false), m.pointerSize())};
    } else if constexpr (std::is_class_v<R>) {
        R result{};
        if (ok)
            m.read(memory, &result, sizeof(R));
        return result;
    } else {
        constexpr bool floating = std::is_floating_point_v<R>;
        unsigned size = floating ? sizeof(R) : guestSize<R>(m);
        std::uint64_t raw = cc.result(regs, size, floating);
        if constexpr (floating) {
            R value;
            std::memcpy(&value, &raw, sizeof(R));
            return value;
        } else {
            return narrowed<R>(raw, size);
        }
    }
}

}  // namespace dyld

// What the generated table (abi_rows.cpp) is written on: the machine its rows run on,
// the canonical words values cross as, and the rows themselves.
#pragma once

#include "HostTable.h"

#include <dyld/MachO.h>
#include <dyld/Machine.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace abitest {

using Words = std::vector<std::uint64_t>;

inline constexpr const char* kLibrary = "/usr/lib/libabihost.dylib";

// ---- the machine and image being run (AbiTests sets them) ------------------------------
dyld::Machine& machine();
std::uint64_t arena();  // the guest's abi_arena: pointers cross as offsets into it
std::uint64_t entry(const char* symbol);
// A host function pointer of the encoding's host types that calls the guest's function
// (whose own types, on 32-bit ARM, are `encoding32`).
void (*trampoline(const char* symbol, const char* encoding, const char* encoding32))();

// What the host's functions saw, and what the host got back from the guest's.
Words& hostSaw();
Words& hostGot();

inline void* at(unsigned offset) { return machine().host(arena() + offset, 1); }
inline dyld::GuestPtr<void> guestAt(unsigned offset) { return {arena() + offset}; }

// ---- canonical words: integers extended by their own signedness, floating point as its
// bits, pointers as offsets into the arena ------------------------------------------------
template <typename T>
std::enable_if_t<std::is_integral_v<T>> put(Words& w, T value)
{
    if constexpr (std::is_signed_v<T>)
        w.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
    else
        w.push_back(static_cast<std::uint64_t>(value));
}
inline void put(Words& w, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    w.push_back(bits);
}
inline void put(Words& w, double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    w.push_back(bits);
}
inline void put(Words& w, void* pointer) { w.push_back(machine().guestAddress(pointer) - arena()); }
inline void put(Words& w, dyld::GuestPtr<void> pointer) { w.push_back(pointer.address - arena()); }
// A guest word (a long): the guest's width, extended by its type's signedness.
inline void put(Words& w, dyld::GuestWord value) { w.push_back(value.value); }
inline void put(Words& w, dyld::GuestSignedWord value) { w.push_back(static_cast<std::uint64_t>(value.value)); }

// A host function called by its encoding (libffi), as the platform's own C functions are.
template <typename R, typename... A>
dyld::Entry encoded(const char* symbol, const char* encoding, const char* encoding32, R (*fn)(A...))
{
    return dyld::Entry{symbol, kLibrary, dyld::HostFunction{reinterpret_cast<void (*)()>(fn), encoding, encoding32}};
}

// ---- the rows ---------------------------------------------------------------------------
enum Flags : unsigned {
    kWide = 1,        // a double or a 64-bit integer, alone or in a structure
    kSplitAtR3 = 2,   // a 64-bit scalar whose first word is r3 on 32-bit ARM
    kStructure = 4,   // a structure argument or result (no typed path)
    kObjectBeforeRegister = 8,  // variadic: an argument of r1-r3 is read after a %@
    kPointerArgument = 16,
    kPointerResult = 32,
    kSmallStructureResult = 64,  // 4 bytes or fewer, not one integer: through memory on 32-bit ARM
};

struct Row {
    const char* name;
    const char* prototype;
    const char* encoding;    // the host's, and arm64's
    const char* encoding32;  // 32-bit ARM's own
    unsigned flags;
    Words arguments;  // what the callee must see, word by word
    Words result;     // what the caller must get back
    void (*callEncoded)();  // the host calls the guest's callee, by encoding
    void (*callTyped)();    // and through the typed boundary; none for structures
};

struct VariadicRow {
    const char* name;
    bool nslog;  // NSLog(format, ...) where false is snprintf(buffer, size, format, ...)
    const char* format;
    const char* expected;
    unsigned flags;
};

const std::vector<Row>& rows();
const std::vector<VariadicRow>& variadicRows();
std::vector<dyld::Entry> hostFunctions();

}  // namespace abitest

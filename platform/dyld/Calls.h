// Calls across the machine's edge, by the machine's processor's calling convention
// (Convention.h) on the emulated side and the host's own (through libffi) on the
// other, both guided by a type encoding, each value converted at the edge from the
// guest's description of it to the host's.
#pragma once

#include <dyld/Machine.h>

#include <ffi.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dyld {

struct Type {
    enum Kind { Void, SInt, UInt, Float, Double, Object, Selector, CString, Pointer, Struct };
    Kind kind = Void;
    std::uint32_t size = 0;
    std::uint32_t align = 1;
    std::vector<Type> members;  // of a structure, flattened arrays included
    // A homogeneous floating-point aggregate: 1-4 members of one floating type.
    int hfaCount = 0;
    std::uint32_t hfaSize = 0;
    // Of a pointer to one scalar (an out-parameter such as CGFloat*): the scalar.
    Kind pointee = Void;
    std::uint32_t pointeeSize = 0;
    ffi_type* ffi = nullptr;
};

// A scalar inside a value: its two descriptions and where it lies on each side.
struct Leaf {
    const Type* host;
    const Type* guest;
    std::uint32_t hostOffset;
    std::uint32_t guestOffset;
};

struct Signature {
    std::string encoding;
    Type result;
    std::vector<Type> args;
    // The same values as the calling processor's code holds them, from its own
    // encoding: kinds, sizes and alignments the guest's (on arm64, the host's own;
    // on 32-bit ARM, pointers, handles and longs a word, a double or long long 8
    // bytes aligned to 4, a CGFloat a float), member for member as `result`, `args`.
    std::string guestEncoding;
    Type guestResult;
    std::vector<Type> guestArgs;
    // The scalars of the result and of each argument, paired.
    std::vector<Leaf> resultLeaves;
    std::vector<std::vector<Leaf>> argLeaves;
    ffi_cif cif{};
    std::vector<ffi_type*> ffiArgs;
    std::vector<std::unique_ptr<ffi_type>> ffiStructs;
    std::vector<std::unique_ptr<std::vector<ffi_type*>>> ffiElements;
};

// Zero in every result register, as a call that does nothing answers.
inline void zero(Registers& regs)
{
    regs.x[0] = regs.x[1] = 0;
    for (int i = 0; i < 4; i++)
        regs.d[i] = 0;
}

// The signature of a method or function encoding ("v@:@", "{CGRect=...}@:",
// offsets allowed), made once and kept; none when the text is not one (`why` says).
const Signature* signatureFor(std::string_view encoding, std::string* why = nullptr);
// The signature of a crossing between the host, which calls or is called with
// `hostEncoding`'s types, and code of `processor`, whose own encoding of the same
// function is `guestEncoding` (one type for each of the host's, widths its own).
const Signature* signatureFor(Processor processor, std::string_view hostEncoding, std::string_view guestEncoding,
                              std::string* why = nullptr);

// Emulated caller -> host function `fn`: takes the arguments from `regs` and the stack
// by the machine's convention, converted to the host's, calls `fn` and puts its
// result back. Whether the caller passed a structure result's address: as
// `resultAddressGiven` says (32-bit objc_msgSend_stret, or not), else as a C
// function's caller does, when the result comes back through memory.
void callHost(Machine& machine, Registers& regs, const Signature& sig, void (*fn)(),
              std::optional<bool> resultAddressGiven = std::nullopt);

// Host caller -> emulated function at `entry`: `args` are the host's argument values
// (libffi style), `result` the host's result buffer (at least 8 bytes).
void callEmulated(Machine& machine, std::uint64_t entry, const Signature& sig, void* result, void** args);

// A host function pointer that, called with the signature's host types, runs the
// emulated function at `entry` (one per entry and encoding, kept for the process).
// On the 32-bit machine when `processor` says so.
void (*hostTrampoline(std::uint64_t entry, const Signature& sig, Processor processor = Processor::Arm64))();
// The emulated function behind a trampoline, or 0 when `fn` is not one.
std::uint64_t emulatedEntry(void (*fn)());
// An emulated address that, called by emulated code, runs host function `fn` with the
// signature (the trampoline's own entry when `fn` is one); 0 when the stub page is full.
std::uint64_t emulatedFunction(void (*fn)(), const Signature& sig, const std::string& name = {},
                               Processor processor = Processor::Arm64);

// The emulated copy of a host C string result (one per distinct text, kept).
std::uint64_t emulatedString(Machine& machine, const char* text);

}  // namespace dyld

// Calls across the 32-bit machine's edge guided by a type encoding: the host's values
// (libffi, the host's widths) on one side, 32-bit ARM's on the other, converted leaf by
// leaf at the boundary: BOOL a signed char, CGFloat a float, NSInteger 32 bits, objects
// and selectors as the machine's handles.
#pragma once

#include "Calls.h"

#include <objc/runtime.h>

#include <optional>
#include <string>
#include <string_view>

namespace dyld {

// The host's encoding of a method whose 32-bit encoding is `guest` ("c@:f" -> "c@:d"):
// floats are CGFloat (double on the host), int and long NSInteger (long on the host);
// doubles and 64-bit integers stay as they are.
std::string hostEncoding(std::string_view guest);

// 32-bit code's own encoding of a method or function the host has as `host`: the
// types 32-bit code gave when it added the method (recorded below) to `cls` or a
// superclass; else the platform's own, whose CGFloats are floats there and whose
// NSIntegers are 32 bits, apart from the methods that take or give a double or a
// 64-bit integer.
std::string guestEncoding(std::string_view host, Class cls = nullptr, SEL sel = nullptr);
void recordGuestEncoding(Class cls, SEL sel, std::string_view guest);

// Emulated 32-bit caller -> host function `fn` of host signature `sig`. Whether the
// caller passed a structure result's address first: as `resultAddressGiven` says
// (objc_msgSend_stret, or not), else as a C function's caller does, when the result
// comes back through memory.
void callHost32(Machine& m, Registers& regs, const Signature& sig, void (*fn)(),
                std::optional<bool> resultAddressGiven = std::nullopt);

// Host caller -> 32-bit emulated function at `entry`; `args` and `result` as libffi has them.
void callEmulated32(Machine& m, std::uint64_t entry, const Signature& sig, void* result, void** args);

}  // namespace dyld

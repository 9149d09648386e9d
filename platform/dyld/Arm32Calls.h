// The encodings of one function on the host and in 32-bit code: the host's widths
// (CGFloat a double, NSInteger 64 bits) on one side, 32-bit ARM's (CGFloat a float,
// NSInteger 32 bits) on the other.
#pragma once

#include "Calls.h"

#include <objc/runtime.h>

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
// The signature of a send from `processor`'s code to a method whose types (kept by
// the runtime, so their address names them) are `types`, found once.
const Signature* sendSignature(Processor processor, const char* types, Class cls, SEL sel, std::string* why);

}  // namespace dyld

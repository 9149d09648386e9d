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

// 32-bit code's own encoding of a function the host has as `host`: its CGFloats are
// floats there and its NSIntegers 32 bits.
std::string guestEncoding(std::string_view host);
// 32-bit code's own encoding of a method the host has as `host`: the one recorded with
// it (the types 32-bit code gave when it added the method, or those of the
// platform's definition), else as a function's above.
std::string guestEncoding(Method method, std::string_view host);
// The signature of a send from `processor`'s code to a method whose types (kept by
// the runtime, so their address names them) are `types`, found once.
const Signature* sendSignature(Processor processor, const char* types, Class cls, SEL sel, std::string* why);

}  // namespace dyld

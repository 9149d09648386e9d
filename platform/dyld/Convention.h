// A processor's calling convention, as the host functions behind stubs see it: where
// a call's next argument is and where a result goes. One module per processor: iOS's
// arm64 rules (Apple's variant of the AArch64 standard) and its 32-bit ARM rules.
#pragma once

#include <dyld/Machine.h>

#include <cstdint>
#include <vector>

namespace dyld {

// How far a call's arguments have been read.
struct ArgCursor {
    int core = 0;             // next core register
    int fp = 0;               // next floating-point register
    std::uint64_t stack = 0;  // next byte of the stack arguments
};

class Convention {
public:
    virtual ~Convention() = default;
    // The next argument, `size` bytes of an integer or pointer, as raw bits.
    virtual std::uint64_t integer(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size) const = 0;
    // The next argument, a float (4) or double (8), as raw bits.
    virtual std::uint64_t floating(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size) const = 0;
    virtual void putInteger(Registers& regs, std::uint64_t value, unsigned size) const = 0;
    virtual void putFloating(Registers& regs, std::uint64_t raw, unsigned size) const = 0;

    // The other way, for a call the host makes: puts the next argument (raw bits of
    // `size` bytes) into `regs` or onto `stack`, and reads the result.
    virtual void place(Registers& regs, ArgCursor& cur, std::vector<unsigned char>& stack, std::uint64_t raw,
                       unsigned size, bool floating) const = 0;
    virtual std::uint64_t result(const Registers& regs, unsigned size, bool floating) const = 0;
};

const Convention& conventionOf(Processor processor);

}  // namespace dyld

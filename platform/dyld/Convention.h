// A processor's calling convention: where each argument of a call is and where its
// result goes, for values described as the processor's code holds them (Calls.h's
// Type, with the guest's sizes). One module per processor, used by every crossing in
// both directions: iOS's arm64 rules (Apple's variant of the AArch64 standard) and its
// 32-bit ARM rules (what clang emits for armv7-apple-ios).
#pragma once

#include <dyld/Machine.h>

#include <cstdint>
#include <vector>

namespace dyld {

struct Type;

// How far a call's arguments have been read or placed.
struct ArgCursor {
    int core = 0;             // next core register
    int fp = 0;               // next floating-point register
    std::uint64_t stack = 0;  // next byte of the stack arguments
};

class Convention {
public:
    virtual ~Convention() = default;

    // ---- a call being served (emulated code called the host) ----
    // The next argument's bytes, `guest.size` of them, as the guest lays the value out.
    virtual void read(Machine& m, const Registers& regs, ArgCursor& cur, const Type& guest,
                      unsigned char* bytes) const = 0;
    // The address of the memory a result goes to, as the caller passed it.
    virtual std::uint64_t resultMemory(Machine& m, const Registers& regs, ArgCursor& cur) const = 0;
    // Puts a result (its guest bytes, a value by itself extended to its words) in the
    // result registers.
    virtual void putResult(Registers& regs, const Type& guest, const unsigned char* bytes) const = 0;

    // ---- a call the host makes ----
    // Puts the next argument into `regs` or onto `stack` (a structure passed by
    // address is copied to the machine's stack first).
    virtual void place(Machine& m, Registers& regs, ArgCursor& cur, std::vector<unsigned char>& stack,
                       const Type& guest, const unsigned char* bytes) const = 0;
    virtual void giveResultMemory(Machine& m, Registers& regs, ArgCursor& cur, std::vector<unsigned char>& stack,
                                  std::uint64_t address) const = 0;
    // The result's bytes from the result registers (at least 8 writable).
    virtual void takeResult(const Registers& regs, const Type& guest, unsigned char* bytes) const = 0;

    // Whether a result of this type comes back through memory whose address the
    // caller gives.
    virtual bool resultInMemory(const Type& guest) const = 0;

    // ---- single scalars, raw bits (integers and pointers; floating point) ----
    std::uint64_t integer(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size) const;
    std::uint64_t floating(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size) const;
    void putInteger(Registers& regs, std::uint64_t value, unsigned size) const;
    void putFloating(Registers& regs, std::uint64_t raw, unsigned size) const;
    void placeScalar(Machine& m, Registers& regs, ArgCursor& cur, std::vector<unsigned char>& stack,
                     std::uint64_t raw, unsigned size, bool floating) const;
    std::uint64_t result(const Registers& regs, unsigned size, bool floating) const;

private:
    std::uint64_t scalar(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size, bool isFloating) const;
};

const Convention& conventionOf(Processor processor);

}  // namespace dyld

#include "Convention.h"

#include "Calls.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace dyld {

namespace {

std::uint64_t roundUp(std::uint64_t value, std::uint64_t align)
{
    return (value + align - 1) / align * align;
}

void fromStack(Machine& m, const Registers& regs, ArgCursor& cur, unsigned char* bytes, std::uint32_t size,
               std::uint32_t align, std::uint32_t slot)
{
    cur.stack = roundUp(cur.stack, align);
    if (!m.read(regs.sp + cur.stack, bytes, size))
        throw std::runtime_error("an argument on the stack is out of memory");
    cur.stack += slot;
}

void toStack(std::vector<unsigned char>& stack, ArgCursor& cur, const void* bytes, std::uint32_t size,
             std::uint32_t align, std::uint32_t slot)
{
    cur.stack = roundUp(cur.stack, align);
    stack.resize(std::max<std::size_t>(stack.size(), cur.stack + slot));
    std::memcpy(stack.data() + cur.stack, bytes, size);
    cur.stack += slot;
}

// arm64, Apple's rules: x0-x7 and d0-d7, then the stack, where a value takes only its
// own size, aligned to it (a structure to 8 at least, in 8-byte units); a homogeneous
// floating-point aggregate in consecutive d registers, one member each; any other
// structure of up to 16 bytes in consecutive x registers; a larger one by address. A
// value that does not fit in the registers left goes on the stack, and no later one
// takes a register of that file. A result: x0-x1 or d0-d3 as an argument would be;
// a structure larger than 16 bytes (not an aggregate of floats) through x8's memory.
// Every variadic argument goes on the stack (HostTable.h's VariadicArguments).
class Arm64 final : public Convention {
    enum File { X, D, Stack, Indirect };
    struct Place {
        File where;
        int first = 0;
        int count = 0;
    };

    static std::uint32_t stackAlign(const Type& t)
    {
        return t.kind == Type::Struct ? std::max<std::uint32_t>(8, t.align) : std::max<std::uint32_t>(1, t.align);
    }
    static std::uint32_t stackSize(const Type& t)
    {
        return t.kind == Type::Struct ? static_cast<std::uint32_t>(roundUp(t.size, 8)) : t.size;
    }
    static bool indirect(const Type& t) { return t.kind == Type::Struct && !t.hfaCount && t.size > 16; }

    static Place inRegisters(int& next, File file, int count)
    {
        if (next + count <= 8) {
            Place p{file, next, count};
            next += count;
            return p;
        }
        next = 8;
        return {Stack};
    }
    static Place classify(ArgCursor& cur, const Type& t)
    {
        if (t.kind == Type::Struct && t.hfaCount)
            return inRegisters(cur.fp, D, t.hfaCount);
        if (indirect(t)) {
            Place p = inRegisters(cur.core, X, 1);
            return p.where == Stack ? Place{Indirect, -1} : Place{Indirect, p.first};
        }
        if (t.kind == Type::Struct)
            return inRegisters(cur.core, X, static_cast<int>((t.size + 7) / 8));
        if (t.kind == Type::Float || t.kind == Type::Double)
            return inRegisters(cur.fp, D, 1);
        return inRegisters(cur.core, X, 1);
    }
    static std::uint32_t member(const Type& t) { return t.kind == Type::Struct ? t.hfaSize : t.size; }

public:
    void read(Machine& m, const Registers& regs, ArgCursor& cur, const Type& t, unsigned char* bytes) const override
    {
        Place p = classify(cur, t);
        switch (p.where) {
        case X: std::memcpy(bytes, &regs.x[p.first], t.size); return;
        case D:
            for (int k = 0; k < p.count; k++)
                std::memcpy(bytes + k * member(t), &regs.d[p.first + k], member(t));
            return;
        case Stack: fromStack(m, regs, cur, bytes, t.size, stackAlign(t), stackSize(t)); return;
        case Indirect: {
            std::uint64_t address = 0;
            if (p.first >= 0)
                address = regs.x[p.first];
            else
                fromStack(m, regs, cur, reinterpret_cast<unsigned char*>(&address), 8, 8, 8);
            if (!m.read(address, bytes, t.size))
                throw std::runtime_error("a structure argument is out of memory");
            return;
        }
        }
    }
    std::uint64_t resultMemory(Machine&, const Registers& regs, ArgCursor&) const override { return regs.x[8]; }
    void putResult(Registers& regs, const Type& t, const unsigned char* bytes) const override
    {
        if (t.kind == Type::Float || t.kind == Type::Double || (t.kind == Type::Struct && t.hfaCount)) {
            const int count = t.kind == Type::Struct ? t.hfaCount : 1;
            for (int k = 0; k < count; k++)
                std::memcpy(&regs.d[k], bytes + k * member(t), member(t));
            return;
        }
        std::memcpy(regs.x, bytes, std::max<std::uint32_t>(t.size, t.kind == Type::Struct ? 0 : 4));
    }

    void place(Machine& m, Registers& regs, ArgCursor& cur, std::vector<unsigned char>& stack, const Type& t,
               const unsigned char* bytes) const override
    {
        Place p = classify(cur, t);
        switch (p.where) {
        case X:
            if (t.kind != Type::Struct) {
                regs.x[p.first] = 0;
                std::memcpy(&regs.x[p.first], bytes, std::max<std::uint32_t>(t.size, 4));
            } else {
                std::memcpy(&regs.x[p.first], bytes, t.size);
            }
            return;
        case D:
            for (int k = 0; k < p.count; k++)
                std::memcpy(&regs.d[p.first + k], bytes + k * member(t), member(t));
            return;
        case Stack: toStack(stack, cur, bytes, t.size, stackAlign(t), stackSize(t)); return;
        case Indirect: {
            std::uint64_t address = m.reserveStack(t.size);
            m.write(address, bytes, t.size);
            if (p.first >= 0)
                regs.x[p.first] = address;
            else
                toStack(stack, cur, &address, 8, 8, 8);
            return;
        }
        }
    }
    void giveResultMemory(Machine&, Registers& regs, ArgCursor&, std::vector<unsigned char>&,
                          std::uint64_t address) const override
    {
        regs.x[8] = address;
    }
    void takeResult(const Registers& regs, const Type& t, unsigned char* bytes) const override
    {
        if (t.kind == Type::Float || t.kind == Type::Double || (t.kind == Type::Struct && t.hfaCount)) {
            const int count = t.kind == Type::Struct ? t.hfaCount : 1;
            for (int k = 0; k < count; k++)
                std::memcpy(bytes + k * member(t), &regs.d[k], member(t));
            return;
        }
        std::memcpy(bytes, regs.x, std::max<std::uint32_t>(t.size, 8));
    }
    bool resultInMemory(const Type& t) const override { return indirect(t); }
};

// 32-bit ARM as iOS has it: r0-r3, then the stack in 4-byte slots, floating point in
// core registers too. A value larger than 4 bytes (a double, a long long, a
// structure) is only 4-byte aligned, so it takes the next registers, odd or even,
// and one that starts at r3 is split between r3 and the stack; a structure likewise,
// word by word. A result of up to 8 bytes in r0 (and r1); a structure result through
// memory whose address is the first argument, unless it is one integer or pointer of
// a word or less (the older procedure-call standard's "integer-like" rule, which
// clang keeps for armv7-apple-ios).
class Arm32 final : public Convention {
    static std::uint32_t words(const Type& t) { return std::max<std::uint32_t>(1, (t.size + 3) / 4); }
    static bool integerLike(const Type& t)
    {
        if (t.kind == Type::Struct)
            return t.members.size() == 1 && integerLike(t.members[0]);
        return t.kind != Type::Float && t.kind != Type::Double && t.kind != Type::Void;
    }

    static std::uint32_t word(Machine& m, const Registers& regs, ArgCursor& cur)
    {
        if (cur.core < 4)
            return static_cast<std::uint32_t>(regs.x[cur.core++]);
        std::uint32_t value = 0;
        fromStack(m, regs, cur, reinterpret_cast<unsigned char*>(&value), 4, 4, 4);
        return value;
    }

public:
    void read(Machine& m, const Registers& regs, ArgCursor& cur, const Type& t, unsigned char* bytes) const override
    {
        for (std::uint32_t w = 0; w < words(t); w++) {
            std::uint32_t value = word(m, regs, cur);
            std::memcpy(bytes + 4 * w, &value, std::min<std::uint32_t>(4, std::max<std::uint32_t>(t.size, 4) - 4 * w));
        }
    }
    std::uint64_t resultMemory(Machine& m, const Registers& regs, ArgCursor& cur) const override
    {
        return word(m, regs, cur);
    }
    void putResult(Registers& regs, const Type& t, const unsigned char* bytes) const override
    {
        std::uint32_t low = 0, high = 0;
        std::memcpy(&low, bytes, 4);
        if (t.size > 4)
            std::memcpy(&high, bytes + 4, 4);
        regs.x[0] = low;
        regs.x[1] = high;
    }

    void place(Machine&, Registers& regs, ArgCursor& cur, std::vector<unsigned char>& stack, const Type& t,
               const unsigned char* bytes) const override
    {
        for (std::uint32_t w = 0; w < words(t); w++) {
            std::uint32_t value = 0;
            std::memcpy(&value, bytes + 4 * w, std::min<std::uint32_t>(4, std::max<std::uint32_t>(t.size, 4) - 4 * w));
            if (cur.core < 4)
                regs.x[cur.core++] = value;
            else
                toStack(stack, cur, &value, 4, 4, 4);
        }
    }
    void giveResultMemory(Machine& m, Registers& regs, ArgCursor& cur, std::vector<unsigned char>& stack,
                          std::uint64_t address) const override
    {
        Type pointer;
        pointer.kind = Type::Pointer;
        pointer.size = pointer.align = 4;
        const auto word = static_cast<std::uint32_t>(address);
        place(m, regs, cur, stack, pointer, reinterpret_cast<const unsigned char*>(&word));
    }
    void takeResult(const Registers& regs, const Type&, unsigned char* bytes) const override
    {
        const auto low = static_cast<std::uint32_t>(regs.x[0]), high = static_cast<std::uint32_t>(regs.x[1]);
        std::memcpy(bytes, &low, 4);
        std::memcpy(bytes + 4, &high, 4);
    }
    bool resultInMemory(const Type& t) const override
    {
        return t.kind == Type::Struct && (t.size > 4 || !integerLike(t));
    }
};

// The description of a lone scalar of 1, 2, 4 or 8 bytes, made once.
const Type& scalarType(unsigned size, bool floating)
{
    static const auto table = [] {
        std::array<Type, 8> types;
        for (unsigned i = 0; i < 4; i++)
            for (bool real : {false, true}) {
                Type& t = types[2 * i + real];
                t.size = t.align = 1u << i;
                t.kind = real ? (t.size == 4 ? Type::Float : Type::Double) : Type::UInt;
            }
        return types;
    }();
    const unsigned index = size >= 8 ? 3 : size >= 4 ? 2 : size >= 2 ? 1 : 0;
    return table[2 * index + floating];
}

}  // namespace

std::uint64_t Convention::integer(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size) const
{
    return scalar(m, regs, cur, size, false);
}

std::uint64_t Convention::floating(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size) const
{
    return scalar(m, regs, cur, size, true);
}

// One scalar's raw bits, read by the convention's rule for its kind.
std::uint64_t Convention::scalar(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size,
                                 bool isFloating) const
{
    unsigned char bytes[8] = {};
    read(m, regs, cur, scalarType(size, isFloating), bytes);
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, size);
    return value;
}

void Convention::putInteger(Registers& regs, std::uint64_t value, unsigned size) const
{
    putResult(regs, scalarType(size, false), reinterpret_cast<const unsigned char*>(&value));
}

void Convention::putFloating(Registers& regs, std::uint64_t raw, unsigned size) const
{
    putResult(regs, scalarType(size, true), reinterpret_cast<const unsigned char*>(&raw));
}

void Convention::placeScalar(Machine& m, Registers& regs, ArgCursor& cur, std::vector<unsigned char>& stack,
                             std::uint64_t raw, unsigned size, bool floating) const
{
    place(m, regs, cur, stack, scalarType(size, floating), reinterpret_cast<const unsigned char*>(&raw));
}

std::uint64_t Convention::result(const Registers& regs, unsigned size, bool floating) const
{
    unsigned char bytes[8] = {};
    takeResult(regs, scalarType(size, floating), bytes);
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, size);
    return value;
}

const Convention& conventionOf(Processor processor)
{
    static const Arm64 arm64;
    static const Arm32 arm32;
    if (processor == Processor::Arm64)
        return arm64;
    return arm32;
}

}  // namespace dyld

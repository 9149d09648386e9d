#include "Convention.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace dyld {

namespace {

std::uint64_t onStack(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size, unsigned align)
{
    cur.stack = (cur.stack + align - 1) / align * align;
    std::uint64_t value = 0;
    if (!m.read(regs.sp + cur.stack, &value, size))
        throw std::runtime_error("an argument on the stack is out of memory");
    cur.stack += size;
    return value;
}

void toStack(std::vector<unsigned char>& stack, ArgCursor& cur, std::uint64_t raw, unsigned size, unsigned align)
{
    cur.stack = (cur.stack + align - 1) / align * align;
    stack.resize(cur.stack + size);
    std::memcpy(stack.data() + cur.stack, &raw, size);
    cur.stack += size;
}

// arm64: x0-x7 and d0-d7, then the stack, where values take only their own size
// (aligned to it).
class Arm64 final : public Convention {
public:
    std::uint64_t integer(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size) const override
    {
        if (cur.core < 8)
            return regs.x[cur.core++];
        return onStack(m, regs, cur, size, size);
    }
    std::uint64_t floating(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size) const override
    {
        if (cur.fp < 8)
            return regs.d[cur.fp++] & (size == 4 ? 0xffffffffu : ~std::uint64_t{0});
        return onStack(m, regs, cur, size, size);
    }
    void putInteger(Registers& regs, std::uint64_t value, unsigned) const override { regs.x[0] = value; }
    void putFloating(Registers& regs, std::uint64_t raw, unsigned) const override { regs.d[0] = raw; }
    void place(Registers& regs, ArgCursor& cur, std::vector<unsigned char>& stack, std::uint64_t raw, unsigned size,
               bool floating) const override
    {
        int& next = floating ? cur.fp : cur.core;
        if (next < 8)
            (floating ? regs.d : regs.x)[next++] = raw;
        else
            toStack(stack, cur, raw, size, size);
    }
    std::uint64_t result(const Registers& regs, unsigned size, bool floating) const override
    {
        std::uint64_t raw = floating ? regs.d[0] : regs.x[0];
        return size == 8 ? raw : raw & ((std::uint64_t{1} << (8 * size)) - 1);
    }
};

// 32-bit ARM as iOS has it (what clang emits for armv7-apple-ios): r0-r3, then the
// stack in 4-byte slots; floating point in core registers too. A value larger than 4
// bytes is only 4-byte aligned, so it takes the next registers, odd or even, and one
// that starts at r3 is split between r3 and the stack's first slot. Arguments are
// read and placed word by word, which is all these rules need.
class Arm32 final : public Convention {
public:
    static std::uint64_t word(Machine& m, const Registers& regs, ArgCursor& cur)
    {
        if (cur.core < 4)
            return regs.x[cur.core++] & 0xffffffffu;
        return onStack(m, regs, cur, 4, 4);
    }
    std::uint64_t integer(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size) const override
    {
        std::uint64_t low = word(m, regs, cur);
        return size <= 4 ? low : low | word(m, regs, cur) << 32;
    }
    std::uint64_t floating(Machine& m, const Registers& regs, ArgCursor& cur, unsigned size) const override
    {
        return integer(m, regs, cur, size);
    }
    void putInteger(Registers& regs, std::uint64_t value, unsigned size) const override
    {
        regs.x[0] = value & 0xffffffffu;
        if (size == 8)
            regs.x[1] = value >> 32;
    }
    void putFloating(Registers& regs, std::uint64_t raw, unsigned size) const override
    {
        putInteger(regs, raw, size);
    }
    void place(Registers& regs, ArgCursor& cur, std::vector<unsigned char>& stack, std::uint64_t raw, unsigned size,
               bool) const override
    {
        for (unsigned at = 0; at < std::max(size, 4u); at += 4) {
            const std::uint64_t part = (raw >> (8 * at)) & 0xffffffffu;
            if (cur.core < 4)
                regs.x[cur.core++] = part;
            else
                toStack(stack, cur, part, 4, 4);
        }
    }
    std::uint64_t result(const Registers& regs, unsigned size, bool) const override
    {
        std::uint64_t low = regs.x[0] & 0xffffffffu;
        return size == 8 ? low | (regs.x[1] & 0xffffffffu) << 32 : low;
    }
};

}  // namespace

const Convention& conventionOf(Processor processor)
{
    static const Arm64 arm64;
    static const Arm32 arm32;
    if (processor == Processor::Arm64)
        return arm64;
    return arm32;
}

}  // namespace dyld

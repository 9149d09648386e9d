// Signing and authenticating pointers with the keys of the arm64e device's machine.
//
// The signature is whatever the emulated processor computes (QARMA, over the pointer,
// the modifier and a key the host never sees in use): rather than computing it a second
// time on the host, the machine runs a routine of two to five instructions of its own
// (pacia, autia and their kin) for each pointer it signs or checks. Pointers cross
// rarely (an image's authenticated fixups as it loads, an implementation as it is
// handed over), so a run each costs nothing that shows, and what the host signs is
// always what the processor checks.
#include <dyld/Machine.h>

#include <cstdio>

namespace dyld {

namespace {

constexpr std::uint32_t kRet = 0xd65f03c0;
// Where each routine lies in the machine's page of them.
constexpr std::uint64_t kEnable = 0x0;
constexpr std::uint64_t kSign = 0x40;           // + 0x10 per key: pac<key> x0, x1; ret
constexpr std::uint64_t kAuthenticate = 0x100;  // + 0x20 per key
constexpr std::uint64_t kPage = 0x4000;

// SCTLR_EL1's EnIA, EnIB, EnDA and EnDB.
constexpr std::uint64_t kEnableKeys = (1ull << 31) | (1ull << 30) | (1ull << 27) | (1ull << 13);
// What a pointer of the machine keeps of itself: the low 48 bits (the rest is the
// signature, or nothing).
constexpr std::uint64_t kAddressBits = (1ull << 48) - 1;

unsigned keyIndex(Machine::Key key)
{
    return static_cast<unsigned>(key);
}

}  // namespace

bool Machine::startPointerAuthentication()
{
    std::uint64_t page = mapImage(kPage);
    if (!page)
        return false;
    const std::uint32_t enable[] = {
        0xd5381002,  // mrs x2, sctlr_el1
        0xaa000042,  // orr x2, x2, x0
        0xd5181002,  // msr sctlr_el1, x2
        0xd5033fdf,  // isb
        kRet,
    };
    bool written = write(page + kEnable, enable, sizeof enable);
    for (unsigned key = 0; key < 4; key++) {
        const std::uint32_t sign[] = {0xdac10020 | key << 10, kRet};  // pac<key> x0, x1
        const std::uint32_t authenticate[] = {
            0xaa0003e2,                         // mov x2, x0
            0xdac11020 | key << 10,             // aut<key> x0, x1
            key < 2 ? 0xdac143e2 : 0xdac147e2,  // xpaci x2 or xpacd x2
            0xaa0203e1,                         // mov x1, x2
            kRet,
        };
        written = written && write(page + kSign + 0x10 * key, sign, sizeof sign) &&
                  write(page + kAuthenticate + 0x20 * key, authenticate, sizeof authenticate);
    }
    Registers regs;
    regs.x[0] = kEnableKeys;
    if (!written || !call(page + kEnable, regs)) {
        std::fprintf(stderr, "dyld: the arm64e machine cannot turn its pointer authentication on\n");
        return false;
    }
    m_pacCode = page;
    return true;
}

std::uint64_t Machine::sign(std::uint64_t pointer, Key key, std::uint64_t modifier)
{
    if (!checksPointers() || !pointer)
        return pointer;
    Registers regs;
    regs.x[0] = pointer;
    regs.x[1] = modifier;
    return call(m_pacCode + kSign + 0x10 * keyIndex(key), regs) ? regs.x[0] : pointer;
}

std::optional<std::uint64_t> Machine::authenticate(std::uint64_t pointer, Key key, std::uint64_t modifier)
{
    if (!checksPointers() || !pointer)
        return pointer;
    Registers regs;
    regs.x[0] = pointer;
    regs.x[1] = modifier;
    // A processor without FPAC poisons a pointer that fails (its top bits no longer
    // those of an address); one with it faults: either is a failure.
    if (!call(m_pacCode + kAuthenticate + 0x20 * keyIndex(key), regs) || regs.x[0] != regs.x[1])
        return std::nullopt;
    return regs.x[0];
}

std::uint64_t Machine::strip(std::uint64_t pointer) const
{
    return checksPointers() ? pointer & kAddressBits : pointer;
}

}  // namespace dyld

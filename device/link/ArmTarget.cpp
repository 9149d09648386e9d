// 32-bit ARM (armv7, armv7s): its relocation kinds, the branches between Thumb and ARM
// code, and its stubs, one for calls from each instruction set.
#include "Relocations.h"
#include "Target.h"

#include <algorithm>

namespace qkld {
namespace {

using namespace macho;

enum StubKinds { kThumbStub, kArmStub };

// What a branch reaches, and whether the code there is Thumb.
struct Branch {
    Target target;
    bool toThumb = false;
};

bool armFunctionAt(const ObjectFile& object, std::uint32_t addr)
{
    return std::any_of(object.symbols.begin(), object.symbols.end(),
                       [&](const InputSymbol& s) { return s.defined() && s.value == addr && !s.thumb(); });
}

// ---- instruction fields ---------------------------------------------------------------

// The branch's displacement from its own address, as the object holds it.
std::uint32_t thumbBranchTarget(const Image& image, const Site& site)
{
    std::uint32_t hw1 = image.read16(site.addr()), hw2 = image.read16(site.addr() + 2);
    if ((hw1 & 0xf800) != 0xf000 || (hw2 & 0x5000) == 0)
        site.refuse("is not on a BL, BLX or B.W instruction");
    std::uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
    std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
    std::uint32_t offset = s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3ff) << 12 | (hw2 & 0x7ff) << 1;
    if (s)
        offset |= 0xfe000000;
    std::uint32_t from = 4;
    if (!(hw2 & 0x1000))  // BLX: from the word-aligned pc
        from = ((site.objectAddr() + 4) & ~3u) - site.objectAddr();
    return from + offset;
}

bool thumbBranchIsBl(const Image& image, const Site& site) { return image.read16(site.addr() + 2) & 0x1000; }

std::uint32_t armBranchTarget(const Image& image, const Site& site)
{
    std::uint32_t insn = image.read32(site.addr());
    if ((insn & 0x0e000000) != 0x0a000000)
        site.refuse("is not on a B, BL or BLX instruction");
    std::uint32_t offset = (insn & 0x00ffffff) << 2;
    if (offset & 0x02000000)
        offset |= 0xfc000000;
    if ((insn >> 28) == 0xf)  // BLX: the H bit
        offset |= (insn >> 23) & 2;
    return 8 + offset;
}

void thumbBranch(Image& image, const Site& site, const Branch& b)
{
    std::uint32_t pc = site.addr() + 4;
    std::uint16_t hw2 = image.read16(site.addr() + 2);
    bool link = hw2 & 0x4000;
    std::uint32_t target = b.target.address;
    if (!b.toThumb && !link)
        site.refuse("a B.W from Thumb to ARM code cannot switch mode");
    if (!b.toThumb)
        pc &= ~3u;
    std::int32_t offset = std::int32_t(target - pc);
    if (offset < -(1 << 24) || offset >= (1 << 24) || (!b.toThumb && (target & 3)))
        site.refuse("the target " + hex(target) + " is out of reach");
    std::uint32_t u = std::uint32_t(offset), s = u >> 31 & 1;
    std::uint32_t j1 = (~((u >> 23) & 1) ^ s) & 1, j2 = (~((u >> 22) & 1) ^ s) & 1;
    std::uint16_t first = std::uint16_t(0xf000 | s << 10 | ((u >> 12) & 0x3ff));
    std::uint16_t second = std::uint16_t((link ? 0x4000 : 0) | 0x8000 | j1 << 13 | j2 << 11 | ((u >> 1) & 0x7ff));
    if (b.toThumb || !link)
        second |= 0x1000;
    image.write16(site.addr(), first);
    image.write16(site.addr() + 2, second);
}

void armBranch(Image& image, const Site& site, const Branch& b)
{
    std::uint32_t insn = image.read32(site.addr());
    bool blx = (insn >> 28) == 0xf, link = blx || (insn & 0x01000000);
    std::int32_t offset = std::int32_t(b.target.address - (site.addr() + 8));
    if (offset < -(1 << 25) || offset >= (1 << 25))
        site.refuse("the target is out of reach");
    std::uint32_t u = std::uint32_t(offset);
    if (b.toThumb) {
        if (!link || (!blx && (insn >> 28) != 0xe))
            site.refuse("only an unconditional BL can switch from ARM to Thumb code");
        image.write32(site.addr(), 0xfa000000 | ((u >> 1) & 1) << 24 | ((u >> 2) & 0xffffff));
        return;
    }
    if (b.target.address & 3)
        site.refuse("an ARM target must be word-aligned");
    std::uint32_t head = blx ? 0xeb000000 : (insn & 0xff000000);
    image.write32(site.addr(), head | ((u >> 2) & 0xffffff));
}

// The 16-bit immediate of a MOVW or MOVT, in either instruction set.
std::uint32_t readHalf(const Image& image, const Site& site, bool thumb, bool high)
{
    if (thumb) {
        std::uint32_t hw1 = image.read16(site.addr()), hw2 = image.read16(site.addr() + 2);
        if ((hw1 & 0xfbf0) != (high ? 0xf2c0u : 0xf240u) || (hw2 & 0x8000))
            site.refuse(high ? "is not on a Thumb MOVT" : "is not on a Thumb MOVW");
        return (hw1 & 0xf) << 12 | ((hw1 >> 10) & 1) << 11 | ((hw2 >> 12) & 7) << 8 | (hw2 & 0xff);
    }
    std::uint32_t insn = image.read32(site.addr());
    if ((insn & 0x0ff00000) != (high ? 0x03400000u : 0x03000000u))
        site.refuse(high ? "is not on an ARM MOVT" : "is not on an ARM MOVW");
    return (insn >> 4 & 0xf000) | (insn & 0xfff);
}

void writeHalf(Image& image, const Site& site, bool thumb, bool high, std::uint32_t value)
{
    readHalf(image, site, thumb, high);
    if (thumb) {
        std::uint16_t hw1 = image.read16(site.addr()), hw2 = image.read16(site.addr() + 2);
        hw1 = std::uint16_t((hw1 & 0xfbf0) | (value >> 12) | ((value >> 11) & 1) << 10);
        hw2 = std::uint16_t((hw2 & 0x8f00) | ((value >> 8) & 7) << 12 | (value & 0xff));
        image.write16(site.addr(), hw1);
        image.write16(site.addr() + 2, hw2);
        return;
    }
    std::uint32_t insn = image.read32(site.addr());
    image.write32(site.addr(), (insn & 0xfff0f000) | (value & 0xf000) << 4 | (value & 0xfff));
}

// ---- relocations ----------------------------------------------------------------------

// Where a branch goes: a local place (decoded from the instruction), a global, or the
// stub of an import in the caller's instruction set.
Branch branchTarget(const Relocator& r, const Site& site, const relocation_info& reloc, bool fromThumb)
{
    if (!reloc.r_pcrel() || reloc.r_length() != 2)
        site.refuse("is not a 4-byte pc-relative branch");
    std::uint32_t encoded = fromThumb ? thumbBranchTarget(r.image, site) : armBranchTarget(r.image, site);
    std::uint32_t old = site.objectAddr() + encoded;  // the target in the object
    if (!reloc.r_extern()) {
        bool thumb = site.object.thumbFunctionAt(old) ||
                     (fromThumb && !armFunctionAt(site.object, old) && thumbBranchIsBl(r.image, site));
        return {Target{false, site.object.relocated(old), thumb, ""}, thumb};
    }
    std::int32_t addend = std::int32_t(old);
    Target t = r.resolve(site.object, reloc.r_symbolnum(), site);
    if (t.import) {
        t.address = r.stub(t.name, fromThumb ? kThumbStub : kArmStub);
        t.thumb = fromThumb;
        t.import = false;
    }
    if (addend != 0)
        site.refuse("a branch with an addend is not handled");
    return {t, t.thumb};
}

// A pointer-sized word: rebased to a place in the image, or bound to an import.
void pointer(Relocator& r, const Site& site, const relocation_info& reloc)
{
    std::uint32_t v = r.image.read32(site.addr());
    if (!reloc.r_extern()) {
        std::uint32_t ordinal = reloc.r_symbolnum();
        if (ordinal == R_ABS)
            return;
        if (ordinal > site.object.sections.size() || site.object.sections[ordinal - 1].outputSection < 0)
            site.refuse("points into a section that is not linked");
        const InputSection& to = site.object.sections[ordinal - 1];
        r.image.write32(site.addr(), v - to.addr + to.outputAddr + (site.object.thumbFunctionAt(v) ? 1 : 0));
        r.rebaseAt(site);
        return;
    }
    Target t = r.resolve(site.object, reloc.r_symbolnum(), site);
    if (t.import) {
        r.image.write32(site.addr(), 0);
        r.bindAt(site, t.name, std::int32_t(v));
        return;
    }
    r.image.write32(site.addr(), t.address + v + (t.thumb && v == 0 ? 1 : 0));
    r.rebaseAt(site);
}

std::size_t applyScattered(Relocator& r, const Site& site, const scattered_relocation_info& reloc,
                           const scattered_relocation_info* pair)
{
    const ObjectFile& object = site.object;
    std::uint32_t a = std::uint32_t(reloc.r_value);
    // The assembler sets the bit itself for some references and not for others: a
    // difference to a Thumb function's start is made odd, never incremented.
    std::uint32_t thumbBit = object.thumbFunctionAt(a) ? 1 : 0;
    auto delta = [&] { return r.sectionDelta(object, a, site); };
    switch (reloc.r_type()) {
    case ARM_RELOC_VANILLA: {
        if (reloc.r_pcrel() || reloc.r_length() != 2)
            site.refuse("only a 4-byte absolute pointer is handled");
        std::uint32_t v = r.image.read32(site.addr());
        r.image.write32(site.addr(), (v + delta()) | (v == a ? thumbBit : 0));
        r.rebaseAt(site);
        return 0;
    }
    case ARM_RELOC_SECTDIFF:
    case ARM_RELOC_LOCAL_SECTDIFF: {
        if (!pair || reloc.r_length() != 2)
            site.refuse("only a 4-byte difference with its pair is handled");
        std::uint32_t v = r.image.read32(site.addr());
        std::uint32_t b = std::uint32_t(pair->r_value);
        r.image.write32(site.addr(), (v + delta() - r.sectionDelta(object, b, site)) | thumbBit);
        return 1;
    }
    case ARM_RELOC_HALF_SECTDIFF: {
        if (!pair)
            site.refuse("has no pair");
        bool high = reloc.r_length() & 1, thumb = reloc.r_length() & 2;
        std::uint32_t other = pair->r_address();
        std::uint32_t half = readHalf(r.image, site, thumb, high);
        std::uint32_t v = high ? (half << 16 | other) : (other << 16 | half);
        std::uint32_t b = std::uint32_t(pair->r_value);
        v = (v + delta() - r.sectionDelta(object, b, site)) | thumbBit;
        writeHalf(r.image, site, thumb, high, high ? v >> 16 : v & 0xffff);
        return 1;
    }
    default:
        site.refuse("is not handled in scattered form");
    }
}

std::size_t applyPlain(Relocator& r, const Site& site, const relocation_info& reloc, const relocation_info* next)
{
    switch (reloc.r_type()) {
    case ARM_RELOC_VANILLA:
        if (reloc.r_pcrel() || reloc.r_length() != 2)
            site.refuse("only a 4-byte absolute pointer is handled");
        pointer(r, site, reloc);
        return 0;
    case ARM_THUMB_RELOC_BR22:
        thumbBranch(r.image, site, branchTarget(r, site, reloc, true));
        return 0;
    case ARM_RELOC_BR24:
        armBranch(r.image, site, branchTarget(r, site, reloc, false));
        return 0;
    case ARM_RELOC_HALF: {
        if (!next || next->r_type() != ARM_RELOC_PAIR)
            site.refuse("has no pair");
        Target t = reloc.r_extern() ? r.resolve(site.object, reloc.r_symbolnum(), site) : Target{};
        if (!reloc.r_extern() || t.import || (site.object.symbols[reloc.r_symbolnum()].type & N_TYPE) != N_ABS)
            site.refuse("an absolute address in code would need a text relocation");
        bool high = reloc.r_length() & 1, thumb = reloc.r_length() & 2;
        writeHalf(r.image, site, thumb, high, high ? t.address >> 16 : t.address & 0xffff);
        return 1;
    }
    default:
        site.refuse("is not handled");
    }
}

// ---- stubs ----------------------------------------------------------------------------

// movw ip, #lo; movt ip, #hi; add ip, pc; ldr.w pc, [ip]; nop
void writeThumbStub(Image& image, std::uint32_t at, std::uint32_t pointer)
{
    std::uint32_t v = pointer - (at + 12);
    auto movHalf = [](std::uint16_t op, std::uint32_t half, std::uint16_t* hw) {
        hw[0] = std::uint16_t(op | (half >> 12) | ((half >> 11) & 1) << 10);
        hw[1] = std::uint16_t(((half >> 8) & 7) << 12 | 12 << 8 | (half & 0xff));
    };
    std::uint16_t code[8];
    movHalf(0xf240, v & 0xffff, code);
    movHalf(0xf2c0, v >> 16, code + 2);
    code[4] = 0x44fc;
    code[5] = 0xf8dc;
    code[6] = 0xf000;
    code[7] = 0xbf00;
    for (int i = 0; i < 8; ++i)
        image.write16(at + 2 * std::uint32_t(i), code[i]);
}

// ldr ip, [pc, #4]; add ip, pc, ip; ldr pc, [ip]; .long pointer - (stub + 12)
void writeArmStub(Image& image, std::uint32_t at, std::uint32_t pointer)
{
    image.write32(at, 0xe59fc004);
    image.write32(at + 4, 0xe08fc00c);
    image.write32(at + 8, 0xe59cf000);
    image.write32(at + 12, pointer - (at + 12));
}

const char* relocationNames[] = {"ARM_RELOC_VANILLA", "ARM_RELOC_PAIR", "ARM_RELOC_SECTDIFF",
                                 "ARM_RELOC_LOCAL_SECTDIFF", "ARM_RELOC_PB_LA_PTR", "ARM_RELOC_BR24",
                                 "ARM_THUMB_RELOC_BR22", "ARM_THUMB_32BIT_BRANCH", "ARM_RELOC_HALF",
                                 "ARM_RELOC_HALF_SECTDIFF"};

class ArmTarget : public TargetInfo {
public:
    explicit ArmTarget(std::string arch)
        : arch_(std::move(arch)), subtype_(arch_ == "armv7s" ? CPU_SUBTYPE_ARM_V7S : CPU_SUBTYPE_ARM_V7)
    {
    }

    std::uint32_t cpuType() const override { return CPU_TYPE_ARM; }
    std::uint32_t cpuSubtype() const override { return subtype_; }

    void checkObject(const ObjectFile& object) const override
    {
        if (object.cpuSubtype != subtype_ && object.cpuSubtype != CPU_SUBTYPE_ARM_ALL)
            throw LinkError(object.name + ": built for another ARM processor than " + arch_);
    }

    const char* relocationName(std::uint32_t type) const override
    {
        return type < std::size(relocationNames) ? relocationNames[type] : "an unknown relocation";
    }

    std::uint32_t pointerRelocation() const override { return ARM_RELOC_VANILLA; }

    std::size_t relocate(Relocator& r, const ObjectFile& object, const InputSection& section,
                         const std::vector<relocation_info>& relocs, std::size_t k) const override
    {
        const relocation_info& reloc = relocs[k];
        if (reloc.isScattered()) {
            scattered_relocation_info s;
            std::memcpy(&s, &reloc, sizeof s);
            Site site{*this, object, section, s.r_address(), s.r_type()};
            if (site.offset + 4 > section.size)
                site.refuse("lies outside its section");
            const scattered_relocation_info* pair = nullptr;
            if (k + 1 < relocs.size() && relocs[k + 1].isScattered()) {
                pair = reinterpret_cast<const scattered_relocation_info*>(&relocs[k + 1]);
                if (pair->r_type() != ARM_RELOC_PAIR)
                    pair = nullptr;
            }
            return applyScattered(r, site, s, pair);
        }
        Site site{*this, object, section, std::uint32_t(reloc.r_address), reloc.r_type()};
        if (reloc.r_address < 0 || site.offset + 4 > section.size)
            site.refuse("lies outside its section");
        return applyPlain(r, site, reloc, k + 1 < relocs.size() ? &relocs[k + 1] : nullptr);
    }

    const std::vector<StubKind>& stubKinds() const override
    {
        static const std::vector<StubKind> kinds = {{"__symbolstub1", 16}, {"__picsymbolstub4", 16}};
        return kinds;
    }

    int stubKindFor(const relocation_info& r) const override
    {
        if (r.r_type() == ARM_THUMB_RELOC_BR22)
            return kThumbStub;
        return r.r_type() == ARM_RELOC_BR24 ? kArmStub : -1;
    }

    void writeStub(int kind, Image& image, std::uint32_t at, std::uint32_t pointer) const override
    {
        (kind == kThumbStub ? writeThumbStub : writeArmStub)(image, at, pointer);
    }

    std::vector<data_in_code_entry> stubDataInCode(int kind) const override
    {
        if (kind == kArmStub)
            return {{12, 4, DICE_KIND_DATA}};  // the pointer's distance
        return {};
    }

private:
    std::string arch_;
    std::uint32_t subtype_;
};

}  // namespace

std::unique_ptr<TargetInfo> makeTarget(const std::string& arch)
{
    if (arch == "armv7" || arch == "armv7s")
        return std::make_unique<ArmTarget>(arch);
    return nullptr;
}

}  // namespace qkld

#include "Linker.h"

#include "DyldInfo.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>

namespace qkld {
namespace {

using namespace macho;

constexpr std::uint32_t kSegmentAlign = 0x4000;
constexpr std::uint32_t kHeaderPad = 0x400;
constexpr std::uint32_t kStubSize = 16;
constexpr std::uint32_t kExecutableBase = 0x4000;  // above __PAGEZERO

std::uint32_t alignUp(std::uint32_t v, std::uint32_t a) { return (v + a - 1) & ~(a - 1); }

std::string hex(std::uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
}

const char* relocationName(std::uint32_t type)
{
    static const char* names[] = {"ARM_RELOC_VANILLA", "ARM_RELOC_PAIR", "ARM_RELOC_SECTDIFF",
                                  "ARM_RELOC_LOCAL_SECTDIFF", "ARM_RELOC_PB_LA_PTR", "ARM_RELOC_BR24",
                                  "ARM_THUMB_RELOC_BR22", "ARM_THUMB_32BIT_BRANCH", "ARM_RELOC_HALF",
                                  "ARM_RELOC_HALF_SECTDIFF"};
    return type < 10 ? names[type] : "an unknown relocation";
}

// What a reference reaches: a place in the output, or an import bound at load.
struct Target {
    bool import = false;
    std::uint32_t address = 0;  // output address, without the Thumb bit
    bool thumb = false;
    std::string name;
};

struct Definition {
    std::size_t object;
    std::size_t symbol;
};

struct Import {
    std::uint32_t library = 0;  // 1-based ordinal
    std::uint32_t pointer = 0;  // output address of its pointer, 0 when none
    std::uint32_t thumbStub = 0, armStub = 0;
    bool wantsThumbStub = false, wantsArmStub = false;
};

struct OutputSection {
    std::string segment, name;
    std::uint32_t flags = 0, align = 0, addr = 0, size = 0, firstIndirect = 0, stubSize = 0;
};

struct Segment {
    std::string name;
    std::uint32_t vmaddr = 0, vmsize = 0, fileoff = 0, filesize = 0, prot = 0;
    std::vector<std::size_t> sections;
};

bool dropped(const InputSection& s)
{
    return (s.flags & S_ATTR_DEBUG) || s.segment == "__DWARF" || s.segment == "__LD" || s.name == "__eh_frame" ||
           s.name == "__compact_unwind";
}

class Linker {
public:
    explicit Linker(const LinkOptions& options) : o_(options) {}

    Bytes run()
    {
        readInputs();
        resolveSymbols();
        checkExports();
        findStubs();
        layOut();
        image_.assign(fileSize_, 0);
        copySections();
        for (std::size_t i = 0; i < objects_.size(); ++i)
            applyRelocations(i);
        writeStubs();
        writeLinkEdit();
        writeHeader();
        writeUuid();
        assert(image_.size() == fileSize_);
        return image_;
    }

private:
    // ---- inputs and symbols ---------------------------------------------------------

    void readInputs()
    {
        std::vector<ObjectFile> archived;
        std::string target = o_.arch + "-ios";
        for (const auto& path : o_.inputs) {
            if (path.ends_with(".tbd")) {
                for (auto& stub : TextStub::read(path, target))
                    addStub(std::move(stub));
                continue;
            }
            for (auto& object : readInput(path))
                (object.fromArchive ? archived : objects_).push_back(std::move(object));
        }
        std::uint32_t subtype = o_.arch == "armv7s" ? CPU_SUBTYPE_ARM_V7S : CPU_SUBTYPE_ARM_V7;
        loadArchiveMembers(archived);
        for (const auto& object : objects_)
            checkSubtype(object, subtype);
    }

    // Two stubs of one library (by install name) are one library.
    void addStub(TextStub stub)
    {
        for (auto& known : stubs_)
            if (known.installName == stub.installName) {
                known.symbols.merge(stub.symbols);
                return;
            }
        stubs_.push_back(std::move(stub));
    }

    void checkSubtype(const ObjectFile& object, std::uint32_t subtype)
    {
        if (object.cpuSubtype != subtype && object.cpuSubtype != CPU_SUBTYPE_ARM_ALL)
            throw LinkError(object.name + ": built for another ARM processor than " + o_.arch);
    }

    // An archive's member joins the link when it defines a symbol the link lacks.
    void loadArchiveMembers(std::vector<ObjectFile>& archived)
    {
        for (bool added = true; added;) {
            added = false;
            std::set<std::string> defined, wanted;
            for (const auto& object : objects_)
                for (const auto& s : object.symbols)
                    (s.defined() && s.external() ? defined : wanted).insert(s.external() ? s.name : "");
            for (auto it = archived.begin(); it != archived.end(); ++it) {
                bool useful = std::any_of(it->symbols.begin(), it->symbols.end(), [&](const InputSymbol& s) {
                    return s.defined() && s.external() && wanted.count(s.name) && !defined.count(s.name);
                });
                if (useful) {
                    objects_.push_back(std::move(*it));
                    archived.erase(it);
                    added = true;
                    break;
                }
            }
        }
    }

    void resolveSymbols()
    {
        for (std::size_t i = 0; i < objects_.size(); ++i)
            for (std::size_t k = 0; k < objects_[i].symbols.size(); ++k)
                define(i, k);
        std::vector<std::string> missing;
        std::set<std::string> named;
        for (const auto& object : objects_)
            for (const auto& s : object.symbols)
                if (s.undefined() && s.external() && !globals_.count(s.name) && !imports_.count(s.name)) {
                    if (s.value != 0)
                        throw LinkError(object.name + ": common symbol " + s.name + " is not handled");
                    if (!importFromStubs(s.name) && named.insert(s.name).second)
                        missing.push_back(s.name + " (from " + object.name + ")");
                }
        if (!missing.empty()) {
            std::string line = "undefined symbol";
            for (const auto& m : missing)
                line += " " + m;
            throw LinkError(line);
        }
    }

    void define(std::size_t object, std::size_t index)
    {
        const InputSymbol& s = objects_[object].symbols[index];
        if (!s.defined() || !s.external())
            return;
        auto [it, inserted] = globals_.emplace(s.name, Definition{object, index});
        if (inserted)
            return;
        const InputSymbol& earlier = objects_[it->second.object].symbols[it->second.symbol];
        if (earlier.weak() && !s.weak())
            it->second = {object, index};
        else if (!earlier.weak() && !s.weak())
            throw LinkError("duplicate symbol " + s.name + " in " + objects_[it->second.object].name + " and " +
                            objects_[object].name);
    }

    bool importFromStubs(const std::string& name)
    {
        for (std::size_t i = 0; i < stubs_.size(); ++i) {
            if (!stubs_[i].symbols.count(name))
                continue;
            auto library = std::find(libraries_.begin(), libraries_.end(), i);
            if (library == libraries_.end())
                library = libraries_.insert(libraries_.end(), i);
            imports_[name].library = std::uint32_t(library - libraries_.begin()) + 1;
            return true;
        }
        return false;
    }

    bool isImport(const ObjectFile& object, std::uint32_t symbol) const
    {
        return symbol < object.symbols.size() && object.symbols[symbol].undefined() &&
               imports_.count(object.symbols[symbol].name);
    }

    void findStubs()
    {
        for (const auto& object : objects_)
            for (const auto& section : object.sections)
                for (const auto& r : section.relocations)
                    if (!r.isScattered() && r.r_extern() && isImport(object, r.r_symbolnum())) {
                        Import& import = imports_[object.symbols[r.r_symbolnum()].name];
                        import.wantsThumbStub |= r.r_type() == ARM_THUMB_RELOC_BR22;
                        import.wantsArmStub |= r.r_type() == ARM_RELOC_BR24;
                    }
    }

    // ---- layout -----------------------------------------------------------------------

    std::size_t outputSection(const std::string& segment, const std::string& name, std::uint32_t flags)
    {
        for (std::size_t i = 0; i < sections_.size(); ++i)
            if (sections_[i].segment == segment && sections_[i].name == name)
                return i;
        sections_.push_back({segment, name, flags, 0, 0, 0, 0, 0});
        return sections_.size() - 1;
    }

    // The output sections in their order: code first, zero-fill last in __DATA.
    void orderSections()
    {
        outputSection("__TEXT", "__text", S_REGULAR | S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS);
        bool thumbStubs = false, armStubs = false;
        for (const auto& [name, import] : imports_)
            thumbStubs |= import.wantsThumbStub, armStubs |= import.wantsArmStub;
        std::uint32_t stubFlags = S_SYMBOL_STUBS | S_ATTR_PURE_INSTRUCTIONS | S_ATTR_SOME_INSTRUCTIONS;
        if (thumbStubs)
            thumbStubSection_ = int(outputSection("__TEXT", "__symbolstub1", stubFlags));
        if (armStubs)
            armStubSection_ = int(outputSection("__TEXT", "__picsymbolstub4", stubFlags));
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& object : objects_)
                for (const auto& s : object.sections)
                    if (!dropped(s) && (s.segment == "__TEXT") == (pass == 0) && !s.zeroFill())
                        outputSection(s.segment, s.name, s.flags);
        if (!imports_.empty())
            pointerSection_ = int(outputSection("__DATA", "__nl_symbol_ptr", S_NON_LAZY_SYMBOL_POINTERS));
        for (const auto& object : objects_)
            for (const auto& s : object.sections)
                if (!dropped(s) && s.zeroFill())
                    outputSection(s.segment, s.name, s.flags);
        for (const auto& s : sections_)
            if (s.segment != "__TEXT" && s.segment != "__DATA")
                throw LinkError("section " + s.segment + "," + s.name + ": only __TEXT and __DATA are linked");
    }

    std::uint32_t place(OutputSection& out, std::uint32_t at, std::uint32_t size, std::uint32_t align)
    {
        std::uint32_t addr = alignUp(at, 1u << align);
        out.size = addr + size - out.addr;
        return addr;
    }

    std::uint32_t layOutSection(std::size_t index, std::uint32_t at)
    {
        OutputSection& out = sections_[index];
        out.align = 2;
        for (const auto& object : objects_)
            for (const auto& s : object.sections)
                if (!dropped(s) && s.segment == out.segment && s.name == out.name)
                    out.align = std::max(out.align, s.align);
        out.addr = alignUp(at, 1u << out.align);
        out.size = 0;
        for (auto& object : objects_)
            for (auto& s : object.sections)
                if (!dropped(s) && s.segment == out.segment && s.name == out.name) {
                    s.outputSection = int(index);
                    s.outputAddr = place(out, out.addr + out.size, s.size, s.align);
                }
        if (int(index) == thumbStubSection_ || int(index) == armStubSection_) {
            out.stubSize = kStubSize;
            for (auto& [name, import] : imports_)
                if (int(index) == thumbStubSection_ ? import.wantsThumbStub : import.wantsArmStub)
                    (int(index) == thumbStubSection_ ? import.thumbStub : import.armStub) =
                        place(out, out.addr + out.size, kStubSize, 2);
        }
        if (int(index) == pointerSection_) {
            for (auto& [name, import] : imports_)
                import.pointer = place(out, out.addr + out.size, 4, 2);
        }
        return out.addr + out.size;
    }

    void layOut()
    {
        orderSections();
        std::uint32_t base = o_.dylib ? 0 : kExecutableBase;
        std::uint32_t at = base + sizeof(mach_header) + loadCommandsSize() + kHeaderPad;
        Segment text{"__TEXT", base, 0, 0, 0, VM_PROT_READ | VM_PROT_EXECUTE, {}};
        Segment data{"__DATA", 0, 0, 0, 0, VM_PROT_READ | VM_PROT_WRITE, {}};
        for (std::size_t i = 0; i < sections_.size(); ++i)
            if (sections_[i].segment == "__TEXT") {
                text.sections.push_back(i);
                at = layOutSection(i, at);
            }
        text.vmsize = text.filesize = alignUp(at - base, kSegmentAlign);
        data.vmaddr = base + text.vmsize;
        data.fileoff = text.vmsize;
        at = data.vmaddr;
        std::uint32_t fileEnd = at;
        for (std::size_t i = 0; i < sections_.size(); ++i)
            if (sections_[i].segment == "__DATA") {
                data.sections.push_back(i);
                at = layOutSection(i, at);
                if ((sections_[i].flags & SECTION_TYPE) != S_ZEROFILL)
                    fileEnd = at;
            }
        data.vmsize = data.sections.empty() ? 0 : alignUp(std::max(at - data.vmaddr, 1u), kSegmentAlign);
        data.filesize = alignUp(fileEnd - data.vmaddr, kSegmentAlign);
        if (!o_.dylib)
            segments_.push_back({"__PAGEZERO", 0, kExecutableBase, 0, 0, VM_PROT_NONE, {}});
        segments_.push_back(text);
        if (data.vmsize)
            segments_.push_back(data);
        linkEditBase_ = data.vmsize ? data.fileoff + data.filesize : text.filesize;
        fileSize_ = linkEditBase_;
    }

    std::uint32_t loadCommandsSize() const
    {
        std::uint32_t size = 0;
        bool data = std::any_of(sections_.begin(), sections_.end(), [](const auto& s) { return s.segment == "__DATA"; });
        std::uint32_t segments = (o_.dylib ? 2 : 3) + (data ? 1 : 0);
        size += segments * sizeof(segment_command) + std::uint32_t(sections_.size()) * sizeof(section);
        size += sizeof(dyld_info_command) + sizeof(symtab_command) + sizeof(dysymtab_command);
        size += sizeof(uuid_command) + sizeof(version_min_command) + 3 * sizeof(linkedit_data_command);
        if (o_.dylib)
            size += dylibCommandSize(o_.installName);
        else
            size += alignUp(sizeof(dylinker_command) + sizeof("/usr/lib/dyld"), 4) + sizeof(entry_point_command);
        for (std::size_t library : libraries_)
            size += dylibCommandSize(stubs_[library].installName);
        return size;
    }

    static std::uint32_t dylibCommandSize(const std::string& name)
    {
        return alignUp(std::uint32_t(sizeof(dylib_command) + name.size() + 1), 4);
    }

    // ---- contents and relocations ----------------------------------------------------

    std::uint32_t fileOffset(std::uint32_t addr) const
    {
        for (const auto& segment : segments_)
            if (addr >= segment.vmaddr && addr - segment.vmaddr < segment.filesize)
                return addr - segment.vmaddr + segment.fileoff;
        throw LinkError("internal: address " + hex(addr) + " has no place in the file");
    }

    std::uint32_t read32(std::uint32_t addr) const
    {
        std::uint32_t v;
        std::memcpy(&v, image_.data() + fileOffset(addr), 4);
        return v;
    }
    void write32(std::uint32_t addr, std::uint32_t v) { std::memcpy(image_.data() + fileOffset(addr), &v, 4); }
    std::uint16_t read16(std::uint32_t addr) const
    {
        std::uint16_t v;
        std::memcpy(&v, image_.data() + fileOffset(addr), 2);
        return v;
    }
    void write16(std::uint32_t addr, std::uint16_t v) { std::memcpy(image_.data() + fileOffset(addr), &v, 2); }

    void copySections()
    {
        for (const auto& object : objects_)
            for (const auto& s : object.sections)
                if (s.outputSection >= 0 && !s.zeroFill() && s.size)
                    std::memcpy(image_.data() + fileOffset(s.outputAddr), s.bytes.data(), s.size);
    }

    struct Site {
        const ObjectFile& object;
        const InputSection& section;
        std::uint32_t offset;  // in the section
        std::uint32_t type;
        std::uint32_t addr() const { return section.outputAddr + offset; }
        [[noreturn]] void refuse(const std::string& why) const
        {
            throw LinkError(object.name + ": " + section.segment + "," + section.name + " offset " + hex(offset) +
                            ": " + relocationName(type) + ": " + why);
        }
    };

    Target resolve(const ObjectFile& object, std::uint32_t index, const Site& site) const
    {
        if (index >= object.symbols.size())
            site.refuse("names no symbol");
        const InputSymbol& s = object.symbols[index];
        if (s.external()) {
            if (auto it = globals_.find(s.name); it != globals_.end()) {
                const ObjectFile& owner = objects_[it->second.object];
                const InputSymbol& d = owner.symbols[it->second.symbol];
                return {false, owner.relocated(d.value), d.thumb(), s.name};
            }
            if (imports_.count(s.name))
                return {true, 0, false, s.name};
        }
        if (s.defined())
            return {false, object.relocated(s.value), s.thumb(), s.name};
        if ((s.type & N_TYPE) == N_ABS)
            return {false, s.value, false, s.name};
        site.refuse("symbol " + s.name + " is not defined");
    }

    std::uint32_t sectionDelta(const ObjectFile& object, std::uint32_t addr, const Site& site) const
    {
        const InputSection* s = object.sectionAt(addr);
        if (!s)
            site.refuse("address " + hex(addr) + " lies in no linked section");
        return s->outputAddr - s->addr;
    }

    void applyRelocations(std::size_t index)
    {
        const ObjectFile& object = objects_[index];
        for (const auto& section : object.sections) {
            if (section.outputSection < 0)
                continue;
            if (section.type() == S_NON_LAZY_SYMBOL_POINTERS && section.name != "__nl_symbol_ptr")
                throw LinkError(object.name + ": " + section.segment + "," + section.name +
                                ": non-lazy pointers outside __nl_symbol_ptr are not handled");
            if (section.type() == S_NON_LAZY_SYMBOL_POINTERS)
                applyPointers(object, section);
            else if (section.type() == S_LAZY_SYMBOL_POINTERS || section.type() == S_SYMBOL_STUBS)
                throw LinkError(object.name + ": " + section.segment + "," + section.name +
                                ": lazy pointers and stubs in an object are not handled");
            const auto& relocs = section.relocations;
            for (std::size_t k = 0; k < relocs.size(); ++k)
                k += applyRelocation(object, section, relocs, k);
        }
        for (const auto& dice : object.dataInCode) {
            const InputSection* s = object.sectionAt(dice.offset);
            if (s)
                dataInCode_.push_back({dice.offset - s->addr + s->outputAddr - textBase(), dice.length, dice.kind});
        }
    }

    // Applies one relocation (and its pair); gives how many entries beyond it it used.
    std::size_t applyRelocation(const ObjectFile& object, const InputSection& section,
                                const std::vector<relocation_info>& relocs, std::size_t k)
    {
        const relocation_info& r = relocs[k];
        if (r.isScattered()) {
            scattered_relocation_info s;
            std::memcpy(&s, &r, sizeof s);
            Site site{object, section, s.r_address(), s.r_type()};
            if (site.offset + 4 > section.size)
                site.refuse("lies outside its section");
            const scattered_relocation_info* pair = nullptr;
            if (k + 1 < relocs.size() && relocs[k + 1].isScattered()) {
                pair = reinterpret_cast<const scattered_relocation_info*>(&relocs[k + 1]);
                if (pair->r_type() != ARM_RELOC_PAIR)
                    pair = nullptr;
            }
            return applyScattered(site, s, pair);
        }
        Site site{object, section, std::uint32_t(r.r_address), r.r_type()};
        if (r.r_address < 0 || site.offset + 4 > section.size)
            site.refuse("lies outside its section");
        return applyPlain(site, r, k + 1 < relocs.size() ? &relocs[k + 1] : nullptr);
    }

    std::size_t applyScattered(const Site& site, const scattered_relocation_info& r, const scattered_relocation_info* pair)
    {
        const ObjectFile& object = site.object;
        std::uint32_t a = std::uint32_t(r.r_value);
        // The assembler sets the bit itself for some references and not for others: a
        // difference to a Thumb function's start is made odd, never incremented.
        std::uint32_t thumbBit = object.thumbFunctionAt(a) ? 1 : 0;
        switch (r.r_type()) {
        case ARM_RELOC_VANILLA: {
            if (r.r_pcrel() || r.r_length() != 2)
                site.refuse("only a 4-byte absolute pointer is handled");
            std::uint32_t v = read32(site.addr());
            write32(site.addr(), (v + sectionDelta(object, a, site)) | (v == a ? thumbBit : 0));
            rebaseAt(site);
            return 0;
        }
        case ARM_RELOC_SECTDIFF:
        case ARM_RELOC_LOCAL_SECTDIFF: {
            if (!pair || r.r_length() != 2)
                site.refuse("only a 4-byte difference with its pair is handled");
            std::uint32_t b = std::uint32_t(pair->r_value);
            std::uint32_t v = read32(site.addr());
            write32(site.addr(), (v + sectionDelta(object, a, site) - sectionDelta(object, b, site)) | thumbBit);
            return 1;
        }
        case ARM_RELOC_HALF_SECTDIFF: {
            if (!pair)
                site.refuse("has no pair");
            bool high = r.r_length() & 1, thumb = r.r_length() & 2;
            std::uint32_t other = pair->r_address();
            std::uint32_t half = readHalf(site, thumb, high);
            std::uint32_t v = high ? (half << 16 | other) : (other << 16 | half);
            std::uint32_t b = std::uint32_t(pair->r_value);
            v = (v + sectionDelta(object, a, site) - sectionDelta(object, b, site)) | thumbBit;
            writeHalf(site, thumb, high, high ? v >> 16 : v & 0xffff);
            return 1;
        }
        default:
            site.refuse("is not handled in scattered form");
        }
    }

    std::size_t applyPlain(const Site& site, const relocation_info& r, const relocation_info* next)
    {
        switch (r.r_type()) {
        case ARM_RELOC_VANILLA:
            if (r.r_pcrel() || r.r_length() != 2)
                site.refuse("only a 4-byte absolute pointer is handled");
            pointer(site, r);
            return 0;
        case ARM_THUMB_RELOC_BR22:
            thumbBranch(site, branchTarget(site, r, true));
            return 0;
        case ARM_RELOC_BR24:
            armBranch(site, branchTarget(site, r, false));
            return 0;
        case ARM_RELOC_HALF: {
            if (!next || next->r_type() != ARM_RELOC_PAIR)
                site.refuse("has no pair");
            Target t = r.r_extern() ? resolve(site.object, r.r_symbolnum(), site) : Target{};
            if (!r.r_extern() || t.import || (site.object.symbols[r.r_symbolnum()].type & N_TYPE) != N_ABS)
                site.refuse("an absolute address in code would need a text relocation");
            bool high = r.r_length() & 1, thumb = r.r_length() & 2;
            writeHalf(site, thumb, high, high ? t.address >> 16 : t.address & 0xffff);
            return 1;
        }
        default:
            site.refuse("is not handled");
        }
    }

    // A pointer-sized word: rebased to a place in the image, or bound to an import.
    void pointer(const Site& site, const relocation_info& r)
    {
        std::uint32_t v = read32(site.addr());
        if (!r.r_extern()) {
            std::uint32_t ordinal = r.r_symbolnum();
            if (ordinal == R_ABS)
                return;
            if (ordinal > site.object.sections.size() || site.object.sections[ordinal - 1].outputSection < 0)
                site.refuse("points into a section that is not linked");
            const InputSection& to = site.object.sections[ordinal - 1];
            write32(site.addr(), v - to.addr + to.outputAddr + (site.object.thumbFunctionAt(v) ? 1 : 0));
            rebaseAt(site);
            return;
        }
        Target t = resolve(site.object, r.r_symbolnum(), site);
        if (t.import) {
            write32(site.addr(), 0);
            bindAt(site, t.name, std::int32_t(v));
            return;
        }
        write32(site.addr(), t.address + v + (t.thumb && v == 0 ? 1 : 0));
        rebaseAt(site);
    }

    struct Branch {
        Target target;
        bool toThumb = false;
    };

    // Where a branch goes: a local place (decoded from the instruction), a global, or
    // the stub of an import in the caller's instruction set.
    Branch branchTarget(const Site& site, const relocation_info& r, bool fromThumb) const
    {
        if (!r.r_pcrel() || r.r_length() != 2)
            site.refuse("is not a 4-byte pc-relative branch");
        std::uint32_t encoded = fromThumb ? thumbBranchTarget(site) : armBranchTarget(site);
        std::uint32_t old = site.section.addr + site.offset + encoded;  // the target in the object
        if (!r.r_extern()) {
            bool thumb = site.object.thumbFunctionAt(old) ||
                         (fromThumb && !armFunctionAt(site.object, old) && thumbBranchIsBl(site));
            return {Target{false, site.object.relocated(old), thumb, ""}, thumb};
        }
        std::int32_t addend = std::int32_t(old);
        Target t = resolve(site.object, r.r_symbolnum(), site);
        if (t.import) {
            const Import& import = imports_.at(t.name);
            t.address = fromThumb ? import.thumbStub : import.armStub;
            t.thumb = fromThumb;
            t.import = false;
        }
        if (addend != 0)
            site.refuse("a branch with an addend is not handled");
        return {t, t.thumb};
    }

    static bool armFunctionAt(const ObjectFile& object, std::uint32_t addr)
    {
        return std::any_of(object.symbols.begin(), object.symbols.end(),
                           [&](const InputSymbol& s) { return s.defined() && s.value == addr && !s.thumb(); });
    }

    // The branch's displacement from its own address, as the object holds it.
    std::uint32_t thumbBranchTarget(const Site& site) const
    {
        std::uint32_t hw1 = read16(site.addr()), hw2 = read16(site.addr() + 2);
        if ((hw1 & 0xf800) != 0xf000 || (hw2 & 0x5000) == 0)
            site.refuse("is not on a BL, BLX or B.W instruction");
        std::uint32_t s = (hw1 >> 10) & 1, j1 = (hw2 >> 13) & 1, j2 = (hw2 >> 11) & 1;
        std::uint32_t i1 = !(j1 ^ s), i2 = !(j2 ^ s);
        std::uint32_t offset = s << 24 | i1 << 23 | i2 << 22 | (hw1 & 0x3ff) << 12 | (hw2 & 0x7ff) << 1;
        if (s)
            offset |= 0xfe000000;
        std::uint32_t from = 4;
        if (!(hw2 & 0x1000))  // BLX: from the word-aligned pc
            from = ((site.section.addr + site.offset + 4) & ~3u) - (site.section.addr + site.offset);
        return from + offset;
    }

    bool thumbBranchIsBl(const Site& site) const { return read16(site.addr() + 2) & 0x1000; }

    std::uint32_t armBranchTarget(const Site& site) const
    {
        std::uint32_t insn = read32(site.addr());
        if ((insn & 0x0e000000) != 0x0a000000)
            site.refuse("is not on a B, BL or BLX instruction");
        std::uint32_t offset = (insn & 0x00ffffff) << 2;
        if (offset & 0x02000000)
            offset |= 0xfc000000;
        if ((insn >> 28) == 0xf)  // BLX: the H bit
            offset |= (insn >> 23) & 2;
        return 8 + offset;
    }

    void thumbBranch(const Site& site, const Branch& b)
    {
        std::uint32_t pc = site.addr() + 4;
        std::uint16_t hw2 = read16(site.addr() + 2);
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
        write16(site.addr(), first);
        write16(site.addr() + 2, second);
    }

    void armBranch(const Site& site, const Branch& b)
    {
        std::uint32_t insn = read32(site.addr());
        bool blx = (insn >> 28) == 0xf, link = blx || (insn & 0x01000000);
        std::int32_t offset = std::int32_t(b.target.address - (site.addr() + 8));
        if (offset < -(1 << 25) || offset >= (1 << 25))
            site.refuse("the target is out of reach");
        std::uint32_t u = std::uint32_t(offset);
        if (b.toThumb) {
            if (!link || (!blx && (insn >> 28) != 0xe))
                site.refuse("only an unconditional BL can switch from ARM to Thumb code");
            write32(site.addr(), 0xfa000000 | ((u >> 1) & 1) << 24 | ((u >> 2) & 0xffffff));
            return;
        }
        if (b.target.address & 3)
            site.refuse("an ARM target must be word-aligned");
        std::uint32_t head = blx ? 0xeb000000 : (insn & 0xff000000);
        write32(site.addr(), head | ((u >> 2) & 0xffffff));
    }

    std::uint32_t readHalf(const Site& site, bool thumb, bool high) const
    {
        if (thumb) {
            std::uint32_t hw1 = read16(site.addr()), hw2 = read16(site.addr() + 2);
            if ((hw1 & 0xfbf0) != (high ? 0xf2c0u : 0xf240u) || (hw2 & 0x8000))
                site.refuse(high ? "is not on a Thumb MOVT" : "is not on a Thumb MOVW");
            return (hw1 & 0xf) << 12 | ((hw1 >> 10) & 1) << 11 | ((hw2 >> 12) & 7) << 8 | (hw2 & 0xff);
        }
        std::uint32_t insn = read32(site.addr());
        if ((insn & 0x0ff00000) != (high ? 0x03400000u : 0x03000000u))
            site.refuse(high ? "is not on an ARM MOVT" : "is not on an ARM MOVW");
        return (insn >> 4 & 0xf000) | (insn & 0xfff);
    }

    void writeHalf(const Site& site, bool thumb, bool high, std::uint32_t value)
    {
        readHalf(site, thumb, high);
        if (thumb) {
            std::uint16_t hw1 = read16(site.addr()), hw2 = read16(site.addr() + 2);
            hw1 = std::uint16_t((hw1 & 0xfbf0) | (value >> 12) | ((value >> 11) & 1) << 10);
            hw2 = std::uint16_t((hw2 & 0x8f00) | ((value >> 8) & 7) << 12 | (value & 0xff));
            write16(site.addr(), hw1);
            write16(site.addr() + 2, hw2);
            return;
        }
        std::uint32_t insn = read32(site.addr());
        write32(site.addr(), (insn & 0xfff0f000) | (value & 0xf000) << 4 | (value & 0xfff));
    }

    // An object's non-lazy pointers: each names its symbol in the indirect table.
    void applyPointers(const ObjectFile& object, const InputSection& section)
    {
        for (std::uint32_t k = 0; k * 4 < section.size; ++k) {
            Site site{object, section, k * 4, ARM_RELOC_VANILLA};
            std::size_t slot = std::size_t(section.firstIndirect) + k;
            if (slot >= object.indirectSymbols.size())
                site.refuse("a non-lazy pointer has no indirect symbol");
            std::uint32_t index = object.indirectSymbols[slot];
            std::uint32_t v = read32(site.addr());
            if (index & INDIRECT_SYMBOL_LOCAL) {
                indirect_.push_back(INDIRECT_SYMBOL_LOCAL);
                if (index & INDIRECT_SYMBOL_ABS)
                    continue;
                write32(site.addr(), object.relocated(v) + (object.thumbFunctionAt(v) ? 1 : 0));
                rebaseAt(site);
                continue;
            }
            Target t = resolve(object, index, site);
            if (t.import) {
                indirect_.push_back(~0u - 1);  // the import's symbol, numbered once the table is built
                indirectNames_.push_back({indirect_.size() - 1, t.name});
                bindAt(site, t.name, 0);
                continue;
            }
            indirect_.push_back(INDIRECT_SYMBOL_LOCAL);
            write32(site.addr(), t.address + (t.thumb ? 1 : 0));
            rebaseAt(site);
        }
    }

    Fixup fixupAt(std::uint32_t addr, const Site* site) const
    {
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            const Segment& s = segments_[i];
            if (addr >= s.vmaddr && addr - s.vmaddr < s.vmsize) {
                if (!(s.prot & VM_PROT_WRITE) && site)
                    site->refuse("a pointer in " + s.name + " would need a text relocation");
                return {std::uint32_t(i), addr - s.vmaddr};
            }
        }
        throw LinkError("internal: no segment holds " + hex(addr));
    }

    void rebaseAt(const Site& site) { rebases_.push_back(fixupAt(site.addr(), &site)); }
    void bindAt(const Site& site, const std::string& name, std::int32_t addend)
    {
        binds_.push_back({fixupAt(site.addr(), &site), imports_.at(name).library, name, addend});
    }

    std::uint32_t textBase() const { return o_.dylib ? 0 : kExecutableBase; }

    // ---- stubs ----------------------------------------------------------------------

    void writeStubs()
    {
        for (auto& [name, import] : imports_) {
            write32(import.pointer, 0);
            binds_.push_back({fixupAt(import.pointer, nullptr), import.library, name, 0});
            if (import.wantsThumbStub)
                writeThumbStub(import.thumbStub, import.pointer);
            if (import.wantsArmStub)
                writeArmStub(import.armStub, import.pointer);
        }
    }

    // movw ip, #lo; movt ip, #hi; add ip, pc; ldr.w pc, [ip]; nop
    void writeThumbStub(std::uint32_t at, std::uint32_t pointer)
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
            write16(at + 2 * std::uint32_t(i), code[i]);
    }

    // ldr ip, [pc, #4]; add ip, pc, ip; ldr pc, [ip]; .long pointer - (stub + 12)
    void writeArmStub(std::uint32_t at, std::uint32_t pointer)
    {
        write32(at, 0xe59fc004);
        write32(at + 4, 0xe08fc00c);
        write32(at + 8, 0xe59cf000);
        write32(at + 12, pointer - (at + 12));
        dataInCode_.push_back({at + 12 - textBase(), 4, DICE_KIND_DATA});
    }

    // ---- __LINKEDIT -----------------------------------------------------------------

    struct LinkEdit {
        Bytes rebase, bind, exports, starts, dataInCode, symbols, indirect, strings, signature;
    };

    void buildSymbols(LinkEdit& le)
    {
        std::vector<nlist> locals, externals, undefined;
        std::set<std::string> exported(o_.exportedSymbols.begin(), o_.exportedSymbols.end());
        le.strings = {' ', 0};
        auto name = [&](const std::string& s) {
            std::uint32_t at = std::uint32_t(le.strings.size());
            le.strings.insert(le.strings.end(), s.begin(), s.end());
            le.strings.push_back(0);
            return at;
        };
        std::vector<std::pair<std::string, nlist>> ext;
        for (std::size_t i = 0; i < objects_.size(); ++i)
            for (std::size_t k = 0; k < objects_[i].symbols.size(); ++k) {
                const InputSymbol& s = objects_[i].symbols[k];
                if (!s.defined() || s.name.empty() || s.name[0] == 'L' || s.name[0] == 'l')
                    continue;
                auto global = globals_.find(s.name);
                if (s.external() && (global->second.object != i || global->second.symbol != k))
                    continue;  // a weak definition another object's replaces
                const InputSection& sect = objects_[i].sections[s.sect - 1];
                if (sect.outputSection < 0)
                    continue;
                nlist n{0, N_SECT, std::uint8_t(sect.outputSection + 1), std::uint16_t(s.desc & N_ARM_THUMB_DEF),
                        objects_[i].relocated(s.value)};
                if (isExported(s, exported)) {
                    n.n_type |= N_EXT;
                    ext.push_back({s.name, n});
                    exports_.push_back({s.name, n.n_value - textBase() + (s.thumb() ? 1 : 0)});
                    continue;
                }
                n.n_strx = name(s.name);
                locals.push_back(n);
                if (sect.code())
                    functionStarts_.push_back(n.n_value - textBase() + (s.thumb() ? 1 : 0));
            }
        std::sort(ext.begin(), ext.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [s, n] : ext) {
            n.n_strx = name(s);
            externals.push_back(n);
            if (sections_[n.n_sect - 1].flags & S_ATTR_PURE_INSTRUCTIONS)
                functionStarts_.push_back(n.n_value - textBase() + (n.n_desc & N_ARM_THUMB_DEF ? 1 : 0));
        }
        for (const auto& [s, import] : imports_) {
            importIndex_[s] = std::uint32_t(locals.size() + externals.size() + undefined.size());
            undefined.push_back({name(s), N_UNDF | N_EXT, NO_SECT,
                                 SET_LIBRARY_ORDINAL(0, std::uint8_t(import.library)), 0});
        }
        counts_ = {std::uint32_t(locals.size()), std::uint32_t(externals.size()), std::uint32_t(undefined.size())};
        for (const auto* list : {&locals, &externals, &undefined})
            for (const nlist& n : *list)
                append(le.symbols, n);
        while (le.strings.size() % 4)
            le.strings.push_back(0);
    }

    void checkExports() const
    {
        for (const auto& name : o_.exportedSymbols)
            if (!globals_.count(name))
                throw LinkError("exported symbol " + name + " is not defined");
    }

    bool isExported(const InputSymbol& s, const std::set<std::string>& exported) const
    {
        if (!s.external())
            return false;
        if (!o_.exportedSymbols.empty())
            return exported.count(s.name) > 0;
        return o_.dylib && !s.privateExternal();
    }

    template <class T>
    static void append(Bytes& out, const T& value)
    {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
        out.insert(out.end(), p, p + sizeof value);
    }

    void buildIndirect(LinkEdit& le)
    {
        for (const auto& [slot, name] : indirectNames_)
            indirect_[slot] = importIndex_.at(name);
        OutputSection* pointers = pointerSection_ >= 0 ? &sections_[std::size_t(pointerSection_)] : nullptr;
        if (pointers)
            pointers->firstIndirect = 0;
        std::vector<std::uint32_t> table = indirect_;
        for (const auto& [name, import] : imports_)
            table.push_back(importIndex_.at(name));
        for (int stubs : {thumbStubSection_, armStubSection_}) {
            if (stubs < 0)
                continue;
            sections_[std::size_t(stubs)].firstIndirect = std::uint32_t(table.size());
            for (const auto& [name, import] : imports_)
                if (stubs == thumbStubSection_ ? import.wantsThumbStub : import.wantsArmStub)
                    table.push_back(importIndex_.at(name));
        }
        for (std::uint32_t v : table)
            append(le.indirect, v);
    }

    void writeLinkEdit()
    {
        LinkEdit le;
        buildSymbols(le);
        buildIndirect(le);
        le.rebase = rebaseOpcodes(rebases_);
        le.bind = bindOpcodes(binds_);
        le.exports = exportTrie(exports_);
        le.starts = functionStarts(functionStarts_);
        std::sort(dataInCode_.begin(), dataInCode_.end(),
                  [](const data_in_code_entry& a, const data_in_code_entry& b) { return a.offset < b.offset; });
        for (const auto& d : dataInCode_)
            append(le.dataInCode, d);
        std::uint32_t at = linkEditBase_;
        auto placeBlob = [&](const Bytes& b) {
            std::uint32_t offset = at;
            at += std::uint32_t(b.size());
            return std::pair<std::uint32_t, std::uint32_t>{b.empty() ? 0 : offset, std::uint32_t(b.size())};
        };
        places_.rebase = placeBlob(le.rebase);
        places_.bind = placeBlob(le.bind);
        places_.exports = placeBlob(le.exports);
        places_.starts = placeBlob(le.starts);
        places_.dataInCode = {at, std::uint32_t(le.dataInCode.size())};
        at += std::uint32_t(le.dataInCode.size());
        places_.symbols = {at, counts_[0] + counts_[1] + counts_[2]};
        at += std::uint32_t(le.symbols.size());
        places_.indirect = {at, std::uint32_t(le.indirect.size() / 4)};
        at += std::uint32_t(le.indirect.size());
        places_.strings = {at, std::uint32_t(le.strings.size())};
        at += std::uint32_t(le.strings.size());
        at = alignUp(at, 16);
        // Room for the signer, which replaces this with the real signature.
        le.signature = {0xfa, 0xde, 0x0c, 0xc0, 0, 0, 0, 12, 0, 0, 0, 0};
        places_.signature = {at, std::uint32_t(le.signature.size())};
        std::uint32_t end = at + std::uint32_t(le.signature.size());
        fileSize_ = end;
        image_.resize(fileSize_, 0);
        for (const auto& [blob, where] :
             std::initializer_list<std::pair<const Bytes*, std::uint32_t>>{
                 {&le.rebase, places_.rebase.first}, {&le.bind, places_.bind.first},
                 {&le.exports, places_.exports.first}, {&le.starts, places_.starts.first},
                 {&le.dataInCode, places_.dataInCode.first}, {&le.symbols, places_.symbols.first},
                 {&le.indirect, places_.indirect.first}, {&le.strings, places_.strings.first},
                 {&le.signature, places_.signature.first}})
            if (!blob->empty())
                std::memcpy(image_.data() + where, blob->data(), blob->size());
        std::uint32_t linkEditVm = segments_.back().vmaddr + segments_.back().vmsize;
        segments_.push_back({"__LINKEDIT", linkEditVm, alignUp(end - linkEditBase_, kSegmentAlign), linkEditBase_,
                             end - linkEditBase_, VM_PROT_READ, {}});
    }

    // ---- the header and load commands ------------------------------------------------

    template <class T>
    void command(std::uint32_t& at, T value, const std::string& text = "")
    {
        std::memcpy(image_.data() + at, &value, sizeof value);
        std::memcpy(image_.data() + at + sizeof value, text.data(), text.size());
        at += value.cmdsize;
        ++commandCount_;
    }

    void writeSegment(std::uint32_t& at, const Segment& s)
    {
        segment_command c{LC_SEGMENT, std::uint32_t(sizeof(segment_command) + s.sections.size() * sizeof(section)),
                          {}, s.vmaddr, s.vmsize, s.fileoff, s.filesize, s.prot, s.prot,
                          std::uint32_t(s.sections.size()), 0};
        std::memcpy(c.segname, s.name.c_str(), std::min(s.name.size(), sizeof c.segname));
        std::memcpy(image_.data() + at, &c, sizeof c);
        at += sizeof c;
        ++commandCount_;
        for (std::size_t i : s.sections) {
            const OutputSection& o = sections_[i];
            section h{{}, {}, o.addr, o.size, 0, o.align, 0, 0, o.flags, o.firstIndirect, o.stubSize};
            std::memcpy(h.sectname, o.name.c_str(), std::min(o.name.size(), sizeof h.sectname));
            std::memcpy(h.segname, o.segment.c_str(), std::min(o.segment.size(), sizeof h.segname));
            if ((o.flags & SECTION_TYPE) != S_ZEROFILL)
                h.offset = o.addr - s.vmaddr + s.fileoff;
            std::memcpy(image_.data() + at, &h, sizeof h);
            at += sizeof h;
        }
    }

    void writeDylib(std::uint32_t& at, std::uint32_t cmd, const std::string& name, std::uint32_t current,
                    std::uint32_t compatibility)
    {
        command(at, dylib_command{cmd, dylibCommandSize(name), {{sizeof(dylib_command)}, 2, current, compatibility}},
                name);
    }

    void writeHeader()
    {
        std::uint32_t at = sizeof(mach_header);
        for (const auto& s : segments_)
            writeSegment(at, s);
        if (o_.dylib)
            writeDylib(at, LC_ID_DYLIB, o_.installName, o_.currentVersion, o_.compatibilityVersion);
        else
            command(at, dylinker_command{LC_LOAD_DYLINKER, alignUp(sizeof(dylinker_command) + 14, 4), {12}},
                    "/usr/lib/dyld");
        command(at, dyld_info_command{LC_DYLD_INFO_ONLY, sizeof(dyld_info_command), places_.rebase.first,
                                      places_.rebase.second, places_.bind.first, places_.bind.second, 0, 0, 0, 0,
                                      places_.exports.first, places_.exports.second});
        command(at, symtab_command{LC_SYMTAB, sizeof(symtab_command), places_.symbols.first, places_.symbols.second,
                                   places_.strings.first, places_.strings.second});
        dysymtab_command dy{};
        dy.cmd = LC_DYSYMTAB;
        dy.cmdsize = sizeof dy;
        dy.nlocalsym = counts_[0];
        dy.iextdefsym = counts_[0];
        dy.nextdefsym = counts_[1];
        dy.iundefsym = counts_[0] + counts_[1];
        dy.nundefsym = counts_[2];
        dy.indirectsymoff = places_.indirect.first;
        dy.nindirectsyms = places_.indirect.second;
        command(at, dy);
        uuidAt_ = at;
        command(at, uuid_command{LC_UUID, sizeof(uuid_command), {}});
        command(at, version_min_command{LC_VERSION_MIN_IPHONEOS, sizeof(version_min_command), o_.iosVersionMin,
                                        o_.iosVersionMin});
        if (!o_.dylib)
            command(at, entry_point_command{LC_MAIN, sizeof(entry_point_command), entryOffset(), 0});
        for (std::size_t library : libraries_)
            writeDylib(at, LC_LOAD_DYLIB, stubs_[library].installName, stubs_[library].currentVersion,
                       stubs_[library].compatibilityVersion);
        command(at, linkedit_data_command{LC_FUNCTION_STARTS, sizeof(linkedit_data_command), places_.starts.first,
                                          places_.starts.second});
        command(at, linkedit_data_command{LC_DATA_IN_CODE, sizeof(linkedit_data_command), places_.dataInCode.first,
                                          places_.dataInCode.second});
        command(at, linkedit_data_command{LC_CODE_SIGNATURE, sizeof(linkedit_data_command), places_.signature.first,
                                          places_.signature.second});
        std::uint32_t commands = at - std::uint32_t(sizeof(mach_header));
        assert(commands == loadCommandsSize());
        std::uint32_t flags = MH_NOUNDEFS | MH_DYLDLINK | MH_TWOLEVEL | (o_.dylib ? MH_NO_REEXPORTED_DYLIBS : MH_PIE);
        mach_header h{MH_MAGIC, CPU_TYPE_ARM,
                      o_.arch == "armv7s" ? std::uint32_t(CPU_SUBTYPE_ARM_V7S) : std::uint32_t(CPU_SUBTYPE_ARM_V7),
                      o_.dylib ? std::uint32_t(MH_DYLIB) : std::uint32_t(MH_EXECUTE), commandCount_, commands, flags};
        std::memcpy(image_.data(), &h, sizeof h);
    }

    std::uint64_t entryOffset() const
    {
        auto it = globals_.find(o_.entry);
        if (it == globals_.end())
            throw LinkError("entry point " + o_.entry + " is not defined");
        const ObjectFile& object = objects_[it->second.object];
        const InputSymbol& s = object.symbols[it->second.symbol];
        return object.relocated(s.value) - textBase() + (s.thumb() ? 1 : 0);
    }

    // A hash of the whole file with the UUID zero: the same inputs give the same UUID.
    void writeUuid()
    {
        std::uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
        for (std::uint8_t b : image_) {
            h1 = (h1 ^ b) * 0x100000001b3ull;
            h2 = (h2 ^ b) * 0x100000001b3ull + (h2 >> 29);
        }
        std::uint8_t uuid[16];
        std::memcpy(uuid, &h1, 8);
        std::memcpy(uuid + 8, &h2, 8);
        uuid[6] = std::uint8_t((uuid[6] & 0x0f) | 0x30);
        uuid[8] = std::uint8_t((uuid[8] & 0x3f) | 0x80);
        std::memcpy(image_.data() + uuidAt_ + 8, uuid, 16);
    }

    const LinkOptions& o_;
    std::vector<ObjectFile> objects_;
    std::vector<TextStub> stubs_;
    std::vector<std::size_t> libraries_;  // stubs used, in ordinal order
    std::map<std::string, Definition> globals_;
    std::map<std::string, Import> imports_;
    std::vector<OutputSection> sections_;
    std::vector<Segment> segments_;
    int thumbStubSection_ = -1, armStubSection_ = -1, pointerSection_ = -1;
    std::uint32_t linkEditBase_ = 0, fileSize_ = 0, uuidAt_ = 0, commandCount_ = 0;
    Bytes image_;
    std::vector<Fixup> rebases_;
    std::vector<Bind> binds_;
    std::vector<Export> exports_;
    std::vector<std::uint32_t> functionStarts_;
    std::vector<data_in_code_entry> dataInCode_;
    std::vector<std::uint32_t> indirect_;  // the objects' non-lazy pointers, in output order
    std::vector<std::pair<std::size_t, std::string>> indirectNames_;
    std::map<std::string, std::uint32_t> importIndex_;
    std::array<std::uint32_t, 3> counts_{};
    struct {
        std::pair<std::uint32_t, std::uint32_t> rebase, bind, exports, starts, dataInCode, symbols, indirect,
            strings, signature;
    } places_;
};

}  // namespace

void link(const LinkOptions& options)
{
    if (options.arch != "armv7" && options.arch != "armv7s")
        throw LinkError("-arch " + options.arch + ": only armv7 and armv7s are linked");
    if (options.output.empty())
        throw LinkError("no output file (-o)");
    if (options.dylib && options.installName.empty())
        throw LinkError("a library needs -install_name");
    Bytes image = Linker(options).run();
    std::string temporary = options.output + ".qkld-tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        if (!out)
            throw LinkError(options.output + ": cannot be written");
    }
    if (std::rename(temporary.c_str(), options.output.c_str()) != 0)
        throw LinkError(options.output + ": cannot be written");
}

}  // namespace qkld

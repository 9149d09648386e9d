#include "Relocations.h"

#include "Chunks.h"
#include "Target.h"

#include <cstdio>

namespace qkld {

using namespace macho;

void Site::refuse(const std::string& why) const
{
    throw LinkError(object.name + ": " + section.segment + "," + section.name + " offset " + hex(offset) + ": " +
                    target.relocationName(type) + ": " + why);
}

Target Relocator::resolve(const ObjectFile& object, std::uint32_t index, const Site& site) const
{
    if (index >= object.symbols.size())
        site.refuse("names no symbol");
    const InputSymbol& s = object.symbols[index];
    if (s.external()) {
        if (auto it = resolution.globals.find(s.name); it != resolution.globals.end())
            return {false, resolution.address(it->second), resolution.symbol(it->second).thumb(), s.name};
        if (resolution.imports.count(s.name))
            return {true, 0, false, s.name};
        if (s.name == kDsoHandle && resolution.dsoHandle)
            return {false, layout.textBase, false, s.name};
    }
    if (s.defined())
        return {false, object.relocated(s.value), s.thumb(), s.name};
    if ((s.type & N_TYPE) == N_ABS)
        return {false, s.value, false, s.name};
    site.refuse("symbol " + s.name + " is not defined");
}

std::uint32_t Relocator::sectionDelta(const ObjectFile& object, std::uint32_t addr, const Site& site) const
{
    const InputSection* s = object.sectionAt(addr);
    if (!s)
        site.refuse("address " + hex(addr) + " lies in no linked section");
    return s->outputAddr - s->addr;
}

std::uint32_t Relocator::stub(const std::string& import, int kind) const
{
    return stubs_[std::size_t(kind)].addressOf(import);
}

Fixup Relocator::writableFixup(const Site& site) const
{
    std::uint32_t index = 0;
    const Segment* segment = layout.segmentAt(site.addr(), &index);
    if (segment && !(segment->prot & VM_PROT_WRITE))
        site.refuse("a pointer in " + segment->name + " would need a text relocation");
    return layout.fixupAt(site.addr());
}

void Relocator::rebaseAt(const Site& site) { fixups_.rebases.push_back(writableFixup(site)); }

void Relocator::bindAt(const Site& site, const std::string& name, std::int32_t addend)
{
    fixups_.binds.push_back({writableFixup(site), resolution.imports.at(name).library, name, addend});
}

void copySections(Image& image, const std::vector<ObjectFile>& objects)
{
    for (const auto& object : objects)
        for (const auto& s : object.sections)
            if (s.outputSection >= 0 && !s.zeroFill() && s.size)
                std::memcpy(image.bytes.data() + image.fileOffsetOf(s.outputAddr), s.bytes.data(), s.size);
}

namespace {

// An object's non-lazy pointers: each names its symbol in the indirect table.
void applyPointers(const TargetInfo& target, Relocator& r, const ObjectFile& object, const InputSection& section,
                   std::vector<IndirectEntry>& indirect)
{
    for (std::uint32_t k = 0; k * 4 < section.size; ++k) {
        Site site{target, object, section, k * 4, target.pointerRelocation()};
        std::size_t slot = std::size_t(section.firstIndirect) + k;
        if (slot >= object.indirectSymbols.size())
            site.refuse("a non-lazy pointer has no indirect symbol");
        std::uint32_t index = object.indirectSymbols[slot];
        std::uint32_t v = r.image.read32(site.addr());
        if (index & INDIRECT_SYMBOL_LOCAL) {
            indirect.push_back({INDIRECT_SYMBOL_LOCAL, ""});
            if (index & INDIRECT_SYMBOL_ABS)
                continue;
            r.image.write32(site.addr(), object.relocated(v) + (object.thumbFunctionAt(v) ? 1 : 0));
            r.rebaseAt(site);
            continue;
        }
        Target t = r.resolve(object, index, site);
        if (t.import) {
            indirect.push_back({0, t.name});
            r.bindAt(site, t.name, 0);
            continue;
        }
        indirect.push_back({INDIRECT_SYMBOL_LOCAL, ""});
        r.image.write32(site.addr(), t.address + (t.thumb ? 1 : 0));
        r.rebaseAt(site);
    }
}

void checkSectionKind(const ObjectFile& object, const InputSection& section)
{
    std::string where = object.name + ": " + section.segment + "," + section.name;
    if (section.type() == S_NON_LAZY_SYMBOL_POINTERS && section.name != "__nl_symbol_ptr")
        throw LinkError(where + ": non-lazy pointers outside __nl_symbol_ptr are not handled");
    if (section.type() == S_LAZY_SYMBOL_POINTERS || section.type() == S_SYMBOL_STUBS)
        throw LinkError(where + ": lazy pointers and stubs in an object are not handled");
}

void relocateObject(const TargetInfo& target, Relocator& r, const ObjectFile& object, Fixups& fixups)
{
    for (const auto& section : object.sections) {
        if (section.outputSection < 0)
            continue;
        if (section.type() == S_NON_LAZY_SYMBOL_POINTERS && section.name == "__nl_symbol_ptr")
            applyPointers(target, r, object, section, fixups.indirect);
        else
            checkSectionKind(object, section);
        const auto& relocs = section.relocations;
        for (std::size_t k = 0; k < relocs.size(); ++k)
            k += target.relocate(r, object, section, relocs, k);
    }
    for (const auto& dice : object.dataInCode) {
        const InputSection* s = object.sectionAt(dice.offset);
        if (s)
            fixups.dataInCode.push_back(
                {dice.offset - s->addr + s->outputAddr - r.layout.textBase, dice.length, dice.kind});
    }
}

}  // namespace

Fixups relocate(const TargetInfo& target, const Resolution& resolution, const Layout& layout,
                const std::vector<StubsSection>& stubs, Image& image)
{
    Fixups fixups;
    Relocator r(resolution, layout, stubs, image, fixups);
    for (const auto& object : resolution.objects)
        relocateObject(target, r, object, fixups);
    return fixups;
}

}  // namespace qkld

// Copies the objects' sections into the image and applies their relocations: what each
// relocation kind does is the target's; what it reaches, and the rebases and binds it
// leaves for the loader, are the same for every target.
#pragma once

#include "Link.h"

#include <string>
#include <vector>

namespace qkld {

class TargetInfo;
class StubsSection;

// What a reference reaches: a place in the output, or an import bound at load.
struct Target {
    bool import = false;
    std::uint32_t address = 0;  // output address, without the Thumb bit
    bool thumb = false;
    std::string name;
};

// The place a relocation patches.
struct Site {
    const TargetInfo& target;
    const ObjectFile& object;
    const InputSection& section;
    std::uint32_t offset;  // in the section
    std::uint32_t type;
    std::uint32_t addr() const { return section.outputAddr + offset; }
    std::uint32_t objectAddr() const { return section.addr + offset; }
    [[noreturn]] void refuse(const std::string& why) const;
};

// An entry of the indirect symbol table: a number, or an import's symbol, numbered once
// the symbol table is built.
struct IndirectEntry {
    std::uint32_t index = 0;
    std::string import;
};

// What relocating leaves for the loader's information.
struct Fixups {
    std::vector<Fixup> rebases;
    std::vector<Bind> binds;
    std::vector<macho::data_in_code_entry> dataInCode;
    std::vector<IndirectEntry> indirect;  // the objects' non-lazy pointers, in output order
};

// What a target's relocations reach and record.
class Relocator {
public:
    Relocator(const Resolution& resolution, const Layout& layout, const std::vector<StubsSection>& stubs,
              Image& image, Fixups& fixups)
        : resolution(resolution), layout(layout), image(image), stubs_(stubs), fixups_(fixups)
    {
    }

    Target resolve(const ObjectFile& object, std::uint32_t index, const Site& site) const;
    // How far the section holding an object's address moved.
    std::uint32_t sectionDelta(const ObjectFile& object, std::uint32_t addr, const Site& site) const;
    // The address of an import's stub of a kind.
    std::uint32_t stub(const std::string& import, int kind) const;
    void rebaseAt(const Site& site);
    void bindAt(const Site& site, const std::string& name, std::int32_t addend);

    const Resolution& resolution;
    const Layout& layout;
    Image& image;

private:
    Fixup writableFixup(const Site& site) const;

    const std::vector<StubsSection>& stubs_;
    Fixups& fixups_;
};

void copySections(Image& image, const std::vector<ObjectFile>& objects);

// Applies every object's relocations and non-lazy pointers.
Fixups relocate(const TargetInfo& target, const Resolution& resolution, const Layout& layout,
                const std::vector<StubsSection>& stubs, Image& image);

}  // namespace qkld

// A relocatable 32-bit ARM Mach-O object as the linker needs it: its sections with
// their relocations, its symbols, its indirect symbols and its data-in-code regions.
// Archives are opened into their members.
#pragma once

#include <dyld/MachOFormat.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qkld {

// The one kind of failure: a line naming what stops the link.
struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct InputSection {
    std::string segment;
    std::string name;
    std::uint32_t addr = 0;
    std::uint32_t size = 0;
    std::uint32_t align = 0;  // as an exponent
    std::uint32_t flags = 0;
    std::uint32_t firstIndirect = 0;
    std::vector<std::uint8_t> bytes;  // empty for zero-fill
    std::vector<macho::relocation_info> relocations;
    // Where the section lands in the output, once laid out.
    int outputSection = -1;
    std::uint32_t outputAddr = 0;

    std::uint32_t type() const { return flags & macho::SECTION_TYPE; }
    bool zeroFill() const { return type() == macho::S_ZEROFILL || type() == macho::S_GB_ZEROFILL; }
    bool code() const { return flags & (macho::S_ATTR_PURE_INSTRUCTIONS | macho::S_ATTR_SOME_INSTRUCTIONS); }
};

struct InputSymbol {
    std::string name;
    std::uint8_t type = 0;
    std::uint8_t sect = 0;  // 1-based
    std::uint16_t desc = 0;
    std::uint32_t value = 0;

    bool stab() const { return type & macho::N_STAB; }
    bool external() const { return type & macho::N_EXT; }
    bool privateExternal() const { return type & macho::N_PEXT; }
    bool defined() const { return !stab() && (type & macho::N_TYPE) == macho::N_SECT; }
    bool undefined() const { return !stab() && (type & macho::N_TYPE) == macho::N_UNDF; }
    bool thumb() const { return desc & macho::N_ARM_THUMB_DEF; }
    bool weak() const { return desc & macho::N_WEAK_DEF; }
};

class ObjectFile {
public:
    std::string name;  // "lib.a(member.o)" for an archive's member
    bool fromArchive = false;  // linked only when it defines a symbol the link lacks
    std::uint32_t cpuSubtype = 0;
    std::vector<InputSection> sections;
    std::vector<InputSymbol> symbols;
    std::vector<std::uint32_t> indirectSymbols;
    std::vector<macho::data_in_code_entry> dataInCode;

    static ObjectFile parse(const std::vector<std::uint8_t>& bytes, const std::string& name);

    // The section holding an address of this object (one past its end counts when no
    // section holds it), or none.
    const InputSection* sectionAt(std::uint32_t addr) const;
    // The output address of an address of this object.
    std::uint32_t relocated(std::uint32_t addr) const;
    // Whether a Thumb function of this object starts at the address.
    bool thumbFunctionAt(std::uint32_t addr) const;
};

// The objects of one input file: the file itself, or an archive's members.
std::vector<ObjectFile> readInput(const std::string& path);

}  // namespace qkld

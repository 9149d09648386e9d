// What one architecture decides in a link: which objects it takes, what its relocations
// do, how a call reaches an import. The rest of the linker is the same for every one.
#pragma once

#include "Link.h"

#include <memory>
#include <string>
#include <vector>

namespace qkld {

class Relocator;

// A kind of stub: the section that holds them, and each one's size.
struct StubKind {
    const char* section;
    std::uint32_t size;
};

class TargetInfo {
public:
    virtual ~TargetInfo() = default;

    virtual std::uint32_t cpuType() const = 0;
    virtual std::uint32_t cpuSubtype() const = 0;
    // Refuses an object built for another processor of the family.
    virtual void checkObject(const ObjectFile& object) const = 0;

    virtual const char* relocationName(std::uint32_t type) const = 0;
    // The relocation type a pointer-sized word is patched as.
    virtual std::uint32_t pointerRelocation() const = 0;
    // Applies relocation k of a section (and its pair); gives how many entries beyond it
    // it used.
    virtual std::size_t relocate(Relocator& r, const ObjectFile& object, const InputSection& section,
                                 const std::vector<macho::relocation_info>& relocs, std::size_t k) const = 0;

    // The kinds of stub, in the order their sections are laid out.
    virtual const std::vector<StubKind>& stubKinds() const = 0;
    // The kind of stub a relocation calls an import through, or -1.
    virtual int stubKindFor(const macho::relocation_info& r) const = 0;
    // Writes a stub that jumps through the pointer.
    virtual void writeStub(int kind, Image& image, std::uint32_t at, std::uint32_t pointer) const = 0;
    // The data words inside a stub (offset from its start).
    virtual std::vector<macho::data_in_code_entry> stubDataInCode(int kind) const = 0;
};

// The target of `-arch NAME`, or none when it is not linked.
std::unique_ptr<TargetInfo> makeTarget(const std::string& arch);

}  // namespace qkld

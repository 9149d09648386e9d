// What the linker's phases hand one another: the resolved inputs, the output's
// sections and segments, and the image being written.
#pragma once

#include "DyldInfo.h"
#include "Linker.h"
#include "ObjectFile.h"
#include "TextStub.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace qkld {

constexpr std::uint32_t kSegmentAlign = 0x4000;
constexpr std::uint32_t kExecutableBase = 0x4000;  // above __PAGEZERO
// The symbol a C++ object's destructor registration names its image by: the image's
// own Mach header.
inline const std::string kDsoHandle = "___dso_handle";

inline std::uint32_t alignUp(std::uint32_t v, std::uint32_t a) { return (v + a - 1) & ~(a - 1); }
std::string hex(std::uint32_t v);

template <class T>
void append(Bytes& out, const T& value)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// ---- inputs and symbols ---------------------------------------------------------------

struct Definition {
    std::size_t object;
    std::size_t symbol;
};

struct Import {
    std::uint32_t library = 0;  // 1-based ordinal
    std::uint32_t stubKinds = 0;  // a bit per kind of stub the target's calls need
};

// The link's objects and libraries, every global's definition and every import.
struct Resolution {
    std::vector<ObjectFile> objects;
    std::vector<TextStub> stubs;
    std::vector<std::size_t> libraries;  // stubs used, in ordinal order
    std::map<std::string, Definition> globals;
    std::map<std::string, Import> imports;
    bool dsoHandle = false;  // referenced, and defined by the linker

    const InputSymbol& symbol(const Definition& d) const { return objects[d.object].symbols[d.symbol]; }
    // A definition's output address, without the Thumb bit.
    std::uint32_t address(const Definition& d) const { return objects[d.object].relocated(symbol(d).value); }
};

// ---- layout ---------------------------------------------------------------------------

class Image;

// A section the linker makes, placed after its output section's input sections.
class SyntheticSection {
public:
    virtual ~SyntheticSection() = default;
    virtual std::uint32_t size() const = 0;
    virtual void writeTo(Image& image) const = 0;
    std::uint32_t addr = 0;
};

struct OutputSection {
    std::string segment, name;
    std::uint32_t flags = 0, align = 0, addr = 0, size = 0, firstIndirect = 0, stubSize = 0;
    SyntheticSection* synthetic = nullptr;
};

struct Segment {
    std::string name;
    std::uint32_t vmaddr = 0, vmsize = 0, fileoff = 0, filesize = 0, prot = 0;
    std::vector<std::size_t> sections;
};

struct Layout {
    std::vector<OutputSection> sections;
    std::vector<Segment> segments;  // the last one __LINKEDIT, placed once its contents are known
    std::uint32_t textBase = 0;
    std::uint32_t linkEditBase = 0;  // its file offset

    std::uint32_t fileOffset(std::uint32_t addr) const;
    // The segment holding an address (its index among the load commands), or none.
    const Segment* segmentAt(std::uint32_t addr, std::uint32_t* index) const;
    Fixup fixupAt(std::uint32_t addr) const;
};

// The output file, read and patched by address.
class Image {
public:
    Image(const Layout& layout, std::uint32_t size) : bytes(size, 0), layout_(layout) {}

    std::uint32_t read32(std::uint32_t addr) const { return load<std::uint32_t>(addr); }
    std::uint16_t read16(std::uint32_t addr) const { return load<std::uint16_t>(addr); }
    void write32(std::uint32_t addr, std::uint32_t v) { store(addr, v); }
    void write16(std::uint32_t addr, std::uint16_t v) { store(addr, v); }
    std::uint32_t fileOffsetOf(std::uint32_t addr) const { return layout_.fileOffset(addr); }

    Bytes bytes;

private:
    template <class T>
    T load(std::uint32_t addr) const
    {
        T v;
        std::memcpy(&v, bytes.data() + layout_.fileOffset(addr), sizeof v);
        return v;
    }
    template <class T>
    void store(std::uint32_t addr, T v)
    {
        std::memcpy(bytes.data() + layout_.fileOffset(addr), &v, sizeof v);
    }

    const Layout& layout_;
};

}  // namespace qkld

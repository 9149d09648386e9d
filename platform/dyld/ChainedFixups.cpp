#include "ChainedFixups.h"

#include <cstring>

namespace dyld {

namespace {

using macho::FileBytes;
using macho::Refusal;

// The format's structures, as the file lays them out.
struct FixupsHeader {
    std::uint32_t version, startsOffset, importsOffset, symbolsOffset, importsCount, importsFormat, symbolsFormat;
};
struct StartsInSegment {
    std::uint32_t size;
    std::uint16_t pageSize, pointerFormat;
    std::uint64_t segmentOffset;
    std::uint32_t maxValidPointer;
    std::uint16_t pageCount;  // as many page starts follow
};
constexpr std::uint64_t kPageStarts = 22;  // where the page starts begin in StartsInSegment

enum PointerFormat : std::uint16_t {
    kArm64e = 1,           // rebase targets are addresses as linked
    kPlain64 = 2,          // ditto
    kPlain64Offset = 6,    // rebase targets are offsets from the header
    kArm64eUserland = 9,   // ditto
    kArm64eUserland24 = 12,  // ditto, and binds have 24-bit import numbers
};
enum ImportFormat : std::uint32_t { kImport = 1, kImportAddend = 2, kImportAddend64 = 3 };
constexpr std::uint16_t kNoStart = 0xffff;
// The machine signs each pointer by running code: a bound on them bounds a load's time.
constexpr std::uint64_t kMaxSigned = 1 << 16;

struct Import {
    std::string name;
    std::int64_t addend;
    int ordinal;  // of the library it comes from; 0 and below: itself or a search
    bool weak;
};

std::uint64_t bits(std::uint64_t value, unsigned from, unsigned count)
{
    return (value >> from) & ((std::uint64_t{1} << count) - 1);
}

std::int64_t signExtend(std::uint64_t value, unsigned width)
{
    unsigned shift = 64 - width;
    return static_cast<std::int64_t>(value << shift) >> shift;
}

std::string nameAt(const FileBytes& fixups, std::uint64_t offset)
{
    if (offset >= fixups.size())
        fixups.refuse(offset, "an import's name lies outside the chained fixups");
    const auto* start = reinterpret_cast<const char*>(fixups.data() + offset);
    const void* end = std::memchr(start, 0, fixups.size() - offset);
    if (!end)
        fixups.refuse(offset, "an import's name is not terminated");
    return std::string(start, static_cast<const char*>(end));
}

std::vector<Import> readImports(const FileBytes& fixups, const FixupsHeader& header)
{
    if (header.symbolsFormat != 0)
        fixups.refuse(0, "its import names are compressed, which this loader does not read");
    std::uint64_t entry = header.importsFormat == kImport ? 4 : header.importsFormat == kImportAddend ? 8 : 16;
    if (header.importsFormat < kImport || header.importsFormat > kImportAddend64)
        fixups.refuse(0, "its imports are in unknown format " + std::to_string(header.importsFormat));
    if (!fixups.holds(header.importsOffset, std::uint64_t{header.importsCount} * entry))
        fixups.refuse(header.importsOffset, "its imports lie outside the chained fixups");
    std::vector<Import> imports;
    imports.reserve(header.importsCount);
    for (std::uint64_t k = 0; k < header.importsCount; k++) {
        std::uint64_t at = header.importsOffset + k * entry;
        Import import{};
        std::uint64_t nameOffset;
        if (header.importsFormat == kImportAddend64) {
            auto raw = fixups.read<std::uint64_t>(at, "an import");
            import.ordinal = static_cast<int>(signExtend(bits(raw, 0, 16), 16));
            import.weak = bits(raw, 16, 1);
            nameOffset = bits(raw, 32, 32);
            import.addend = static_cast<std::int64_t>(fixups.read<std::uint64_t>(at + 8, "an import"));
        } else {
            auto raw = fixups.read<std::uint32_t>(at, "an import");
            import.ordinal = static_cast<int>(signExtend(bits(raw, 0, 8), 8));
            import.weak = bits(raw, 8, 1);
            nameOffset = bits(raw, 9, 23);
            if (header.importsFormat == kImportAddend)
                import.addend = fixups.read<std::int32_t>(at + 4, "an import");
        }
        import.name = nameAt(fixups, std::uint64_t{header.symbolsOffset} + nameOffset);
        imports.push_back(std::move(import));
    }
    return imports;
}

// One chain's pointers, decoded.
struct Fixup {
    bool bind = false, authenticated = false, addressDiversified = false;
    std::uint64_t target = 0;  // a rebase's (as the format gives it), or the import's number
    std::int64_t addend = 0;   // a bind's
    std::uint64_t high8 = 0;   // a plain rebase's top byte
    std::uint16_t diversity = 0;
    unsigned key = 0;
    std::uint64_t next = 0;  // in strides; 0 ends the chain
};

Fixup decode(std::uint64_t raw, std::uint16_t format)
{
    Fixup f;
    if (format == kPlain64 || format == kPlain64Offset) {
        f.bind = bits(raw, 63, 1);
        f.next = bits(raw, 51, 12);
        if (f.bind) {
            f.target = bits(raw, 0, 24);
            f.addend = static_cast<std::int64_t>(bits(raw, 24, 8));
        } else {
            f.target = bits(raw, 0, 36);
            f.high8 = bits(raw, 36, 8);
        }
        return f;
    }
    f.authenticated = bits(raw, 63, 1);
    f.bind = bits(raw, 62, 1);
    f.next = bits(raw, 51, 11);
    unsigned ordinalBits = format == kArm64eUserland24 ? 24 : 16;
    if (f.authenticated) {
        f.target = f.bind ? bits(raw, 0, ordinalBits) : bits(raw, 0, 32);
        f.diversity = static_cast<std::uint16_t>(bits(raw, 32, 16));
        f.addressDiversified = bits(raw, 48, 1);
        f.key = static_cast<unsigned>(bits(raw, 49, 2));
    } else if (f.bind) {
        f.target = bits(raw, 0, ordinalBits);
        f.addend = signExtend(bits(raw, 32, 19), 19);
    } else {
        f.target = bits(raw, 0, 43);
        f.high8 = bits(raw, 43, 8);
    }
    return f;
}

struct Chains {
    const FileBytes& fixups;
    const ChainedImage& image;
    std::set<std::string>& missing;
    std::uint64_t limit;
    std::vector<Import> imports;
    std::vector<std::optional<std::uint64_t>> resolved;  // by import, once each
    ChainedCounts counts;

    std::uint64_t bindTarget(std::uint64_t index, std::uint64_t at)
    {
        if (index >= imports.size())
            throw Refusal("its chained fixups bind at " + macho::hex(at) + " to import " + std::to_string(index) +
                          " of " + std::to_string(imports.size()));
        const Import& import = imports[index];
        if (import.ordinal > static_cast<int>(image.libraries))
            throw Refusal("its chained fixups bind " + import.name + " to library " + std::to_string(import.ordinal) +
                          ", which it does not load");
        if (!resolved[index])
            resolved[index] = image.resolve(import.name).value_or(0);
        if (!*resolved[index]) {
            if (!import.weak)  // a weak import may be missing
                missing.insert(import.name);
            return 0;
        }
        return *resolved[index] + static_cast<std::uint64_t>(import.addend);
    }

    std::uint64_t value(const Fixup& f, std::uint64_t at, std::uint16_t format)
    {
        bool fromHeader = format == kPlain64Offset || format == kArm64eUserland || format == kArm64eUserland24;
        if (f.authenticated) {
            Machine& m = image.machine;
            if (!m.checksPointers())
                throw Refusal("its chained fixups hold a signed pointer, which this machine cannot check");
            std::uint64_t pointer = f.bind ? bindTarget(f.target, at) : image.base + f.target;
            if (!pointer)
                return 0;
            std::uint64_t modifier = f.diversity;
            if (f.addressDiversified)  // the slot's address, its top 16 bits the discriminator
                modifier = (at & ((std::uint64_t{1} << 48) - 1)) | (std::uint64_t{f.diversity} << 48);
            return m.sign(pointer, static_cast<Machine::Key>(f.key), modifier);
        }
        if (f.bind) {
            std::uint64_t target = bindTarget(f.target, at);
            return target ? target + static_cast<std::uint64_t>(f.addend) : 0;
        }
        std::uint64_t target = fromHeader ? image.base + f.target : f.target + static_cast<std::uint64_t>(image.slide);
        return (f.high8 << 56) | target;
    }

    void walk(const ChainedImage::Segment& segment, std::uint64_t start, std::uint16_t format, std::uint64_t origin)
    {
        const std::uint64_t stride = format == kPlain64 || format == kPlain64Offset ? 4 : 8;
        for (std::uint64_t offset = start;;) {
            if (offset > segment.size || segment.size - offset < 8)
                fixups.refuse(origin, "a chain of its fixups leaves segment " + segment.name);
            if (counts.rebases + counts.binds >= limit)
                fixups.refuse(origin, "its chained fixups are more than an image may have");
            std::uint64_t at = segment.address + offset;
            std::optional<std::uint64_t> raw = image.machine.read64(at);
            if (!raw)
                fixups.refuse(origin, "a chain of its fixups leaves its memory in segment " + segment.name);
            Fixup f = decode(*raw, format);
            if (f.authenticated && counts.authenticated >= kMaxSigned)
                fixups.refuse(origin, "its chained fixups sign more pointers than an image may");
            std::uint64_t written = value(f, at, format);
            image.machine.write(at, &written, 8);
            (f.bind ? counts.binds : counts.rebases)++;
            counts.authenticated += f.authenticated;
            if (!f.next)
                return;
            offset += f.next * stride;
        }
    }

    void apply()
    {
        auto header = fixups.read<FixupsHeader>(0, "the chained fixups' header");
        if (header.version != 0)
            fixups.refuse(0, "its chained fixups are of version " + std::to_string(header.version));
        imports = readImports(fixups, header);
        resolved.resize(imports.size());
        const std::uint64_t starts = header.startsOffset;
        auto segmentCount = fixups.read<std::uint32_t>(starts, "the chain starts");
        if (segmentCount > image.segments.size())
            fixups.refuse(starts, "its chain starts name " + std::to_string(segmentCount) + " segments, more than it has");
        for (std::uint32_t index = 0; index < segmentCount; index++) {
            auto infoOffset = fixups.read<std::uint32_t>(starts + 4 + 4 * std::uint64_t{index}, "the chain starts");
            if (!infoOffset)
                continue;
            const std::uint64_t at = starts + infoOffset;
            auto info = fixups.read<StartsInSegment>(at, "a segment's chain starts");
            const std::uint16_t format = info.pointerFormat;
            if (format != kArm64e && format != kPlain64 && format != kPlain64Offset && format != kArm64eUserland &&
                format != kArm64eUserland24)
                fixups.refuse(at, "its chains are in pointer format " + std::to_string(format) +
                                      ", not a 64-bit one this loader knows");
            const ChainedImage::Segment& segment = image.segments[index];
            if (!segment.accessible)
                fixups.refuse(at, "its chains write into the inaccessible segment " + segment.name);
            if (info.pageSize == 0)
                fixups.refuse(at, "a segment's chains have pages of no size");
            for (std::uint64_t page = 0; page < info.pageCount; page++) {
                auto first = fixups.read<std::uint16_t>(at + kPageStarts + 2 * page, "a page's chain start");
                if (first == kNoStart)
                    continue;
                walk(segment, page * info.pageSize + first, format, at + kPageStarts + 2 * page);
            }
        }
    }
};

}  // namespace

ChainedCounts applyChainedFixups(const FileBytes& fixups, const ChainedImage& image, std::set<std::string>& missing,
                                 std::uint64_t limit)
{
    Chains chains{fixups, image, missing, limit, {}, {}, {}};
    chains.apply();
    return chains.counts;
}

}  // namespace dyld

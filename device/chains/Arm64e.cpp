/*
 * Turns a plain arm64 Mach-O image, held as bytes in memory, into an arm64e one by editing it in
 * place. The load commands are read first into an Image; then the unwinder's two tables are
 * searched for the pointer slots through which it reaches personality routines. With that set of
 * slots known, each chained fixup is re-encoded from the 64-bit format to the arm64e one, and
 * those slots alone become authenticated pointers. Last, the slots are given a section header of
 * their own and the file's header is rewritten. Input that does not fit the expected layout ends
 * in an Error.
 */
#include "Arm64e.h"

#include <dyld/MachOFormat.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace qkarm64e {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The chained-fixups formats (dyld's fixup-chains.h): the header, the starts and the
// pointer formats this reads and writes.
struct ChainedFixupsHeader {
    std::uint32_t fixups_version;
    std::uint32_t starts_offset;
    std::uint32_t imports_offset;
    std::uint32_t symbols_offset;
    std::uint32_t imports_count;
    std::uint32_t imports_format;
    std::uint32_t symbols_format;
};
// dyld_chained_starts_in_segment up to its page starts.
struct ChainedStartsInSegment {
    std::uint32_t size;
    std::uint16_t page_size;
    std::uint16_t pointer_format;
    std::uint64_t segment_offset;
    std::uint32_t max_valid_pointer;
    std::uint16_t page_count;
};
static_assert(sizeof(ChainedStartsInSegment) == 24);  // page_start[] at 22
// The page starts begin inside the struct's tail padding: its fields end at 22, while its size is
// rounded up to 24. Their position must come from this constant, since sizeof would skip the first
// one.
constexpr std::size_t kPageStarts = 22;
constexpr std::uint16_t DYLD_CHAINED_PTR_START_NONE = 0xFFFF;
constexpr std::uint16_t DYLD_CHAINED_PTR_ARM64E = 1;
constexpr std::uint16_t DYLD_CHAINED_PTR_64 = 2;
constexpr std::uint32_t kPtrAuthAbi = 0x80000000;  // the subtype's "versioned ABI" bit, version 0
constexpr unsigned kKeyIA = 0;
constexpr std::uint64_t kSectionHeader = sizeof(macho::section_64);

// Copies a T out of the file, throwing an Error that begins with `what` when it does not fit. The
// position is compared with the size first, so the subtraction after it cannot wrap, whatever
// offset the file gave. The copy goes through memcpy because offsets in the file need not be
// aligned for T.
template <typename T>
T readAt(const Bytes& f, std::uint64_t at, const char* what)
{
    if (at > f.size() || sizeof(T) > f.size() - at)
        throw Error(std::string(what) + " lies outside the file");
    T v;
    std::memcpy(&v, f.data() + at, sizeof(T));
    return v;
}

// Has no bounds check of its own: a caller must have established that the bytes exist, by reading
// the same place or, for an inserted section header, by measuring the padding.
template <typename T>
void writeAt(Bytes& f, std::uint64_t at, const T& v)
{
    std::memcpy(f.data() + at, &v, sizeof(T));
}

// A Mach-O name that fills all 16 bytes, such as __objc_classlist, has no terminating NUL, so the
// length is capped at 16.
std::string name16(const char (&name)[16])
{
    return std::string(name, strnlen(name, 16));
}

// The command's offset is kept beside its copy so that splitAuthGot can find which segment holds a
// section header and write the changed command back.
struct Segment {
    std::uint64_t command = 0;  // its command's offset
    macho::segment_command_64 header{};
};

struct Section {
    std::uint64_t entry = 0;  // its header's offset
    unsigned number = 0;      // 1-based, in the file's order, as symbols name it
    macho::section_64 header{};
    std::string segment, name;
};

// What readImage gathers from the load commands. The headers are copies: changing one leaves the
// file as it was until writeAt stores it. Segments and sections keep the file's order, which the
// chains' starts (by index) and the symbols (by 1-based number) rely on.
struct Image {
    macho::mach_header_64 header{};
    std::vector<Segment> segments;
    std::vector<Section> sections;
    macho::linkedit_data_command fixups{};
    macho::symtab_command symtab{};
    bool haveFixups = false;
    std::uint64_t base = 0;  // __TEXT's address

    // The pointer returned points into `sections`, so it holds only while that vector is not
    // changed; null means there is no such section.
    const Section* section(const std::string& segment, const std::string& name) const
    {
        for (const Section& s : sections)
            if (s.segment == segment && s.name == name)
                return &s;
        return nullptr;
    }
    // Takes the first section of that name in whichever segment it lies, as __got may be in __DATA
    // or __DATA_CONST.
    const Section* section(const std::string& name) const
    {
        for (const Section& s : sections)
            if (s.name == name)
                return &s;
        return nullptr;
    }

};

// Walks the load commands and checks that the file is one the rest can handle: thin, 64-bit, plain
// arm64, with chained fixups. Nothing is written here, so a file refused at this stage is
// unchanged.
Image readImage(const Bytes& f)
{
    Image image;
    image.header = readAt<macho::mach_header_64>(f, 0, "the header");
    if (image.header.magic != macho::MH_MAGIC_64 || image.header.cputype != macho::CPU_TYPE_ARM64)
        throw Error("not a thin arm64 Mach-O file");
    // The subtype's top byte holds capability flags, not the processor kind, so it is masked off
    // before comparing.
    std::uint32_t subtype = image.header.cpusubtype & ~macho::CPU_SUBTYPE_MASK;
    // A file already in arm64e form is refused, because its pointers would be misread as the plain
    // 64-bit format.
    if (subtype == macho::CPU_SUBTYPE_ARM64E)
        throw Error("already an arm64e file");
    if (subtype != macho::CPU_SUBTYPE_ARM64_ALL)
        throw Error("not a plain arm64 file: subtype " + std::to_string(image.header.cpusubtype));
    std::uint64_t at = sizeof(macho::mach_header_64), end = at + image.header.sizeofcmds;
    if (end > f.size())
        throw Error("the load commands run past the end of the file");
    unsigned number = 0;
    for (std::uint32_t i = 0; i < image.header.ncmds; ++i) {
        auto command = readAt<macho::load_command>(f, at, "a load command");
        // `at` stays at or below `end`, so the subtraction cannot wrap. The lower limit also makes
        // each step move forward, and an ncmds too large for sizeofcmds ends in this error or in
        // readAt's.
        if (command.cmdsize < sizeof(macho::load_command) || command.cmdsize > end - at)
            throw Error("a load command has a bad size");
        switch (command.cmd) {
        case macho::LC_SEGMENT_64: {
            Segment segment{at, readAt<macho::segment_command_64>(f, at, "a segment command")};
            // kSectionHeader is 64 bits wide, so a huge nsects cannot overflow the product and
            // slip past the test.
            if (sizeof(macho::segment_command_64) + segment.header.nsects * kSectionHeader > command.cmdsize)
                throw Error("a segment's sections run past its command");
            if (name16(segment.header.segname) == "__TEXT")
                image.base = segment.header.vmaddr;
            for (std::uint32_t s = 0; s < segment.header.nsects; ++s) {
                Section section;
                section.entry = at + sizeof(macho::segment_command_64) + s * kSectionHeader;
                // The count runs on across segments, since a symbol's n_sect counts all the
                // sections of the file from 1.
                section.number = ++number;
                section.header = readAt<macho::section_64>(f, section.entry, "a section header");
                section.segment = name16(section.header.segname);
                section.name = name16(section.header.sectname);
                image.sections.push_back(section);
            }
            image.segments.push_back(segment);
            break;
        }
        case macho::LC_DYLD_CHAINED_FIXUPS:
            image.fixups = readAt<macho::linkedit_data_command>(f, at, "the chained fixups command");
            image.haveFixups = true;
            break;
        case macho::LC_SYMTAB:
            image.symtab = readAt<macho::symtab_command>(f, at, "the symbol table command");
            break;
        case macho::LC_DYLD_INFO:
        case macho::LC_DYLD_INFO_ONLY:
            throw Error("its fixups are opcodes (LC_DYLD_INFO): link with -fixup_chains");
        default:
            break;
        }
        at += command.cmdsize;
    }
    if (!image.haveFixups)
        throw Error("no chained fixups (LC_DYLD_CHAINED_FIXUPS): link with -fixup_chains");
    return image;
}

// ---- where the unwinder reads a personality routine from -----------------------------

struct Reader {
    const Bytes& f;
    std::uint64_t at, end;
    std::uint8_t byte()
    {
        if (at >= end)
            throw Error("__eh_frame: a record ends early");
        return f[at++];
    }
    // Reads seven bits a byte, the lowest first, until a byte without its top bit: 0xE5 0x8E 0x26
    // gives 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. Bytes past the 64th bit are consumed but
    // add nothing, which also avoids an undefined shift.
    std::uint64_t uleb()
    {
        std::uint64_t v = 0;
        for (unsigned shift = 0;; shift += 7) {
            std::uint8_t b = byte();
            if (shift < 64)
                v |= std::uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
    }
    template <typename T>
    T fixed()
    {
        if (end - at < sizeof(T))
            throw Error("__eh_frame: a record ends early");
        T v = readAt<T>(f, at, "__eh_frame");
        at += sizeof(T);
        return v;
    }
};

// The slot a CIE's personality field names: an indirect pointer, as compilers write it.
std::uint64_t personalitySlot(Reader& r, std::uint64_t fieldAddress)
{
    constexpr std::uint8_t DW_EH_PE_indirect = 0x80, DW_EH_PE_pcrel = 0x10;
    std::uint8_t encoding = r.byte();
    if (!(encoding & DW_EH_PE_indirect) || (encoding & 0x70 & ~DW_EH_PE_pcrel))
        throw Error("__eh_frame: a personality that is not an indirect or pc-relative pointer");
    std::int64_t value = 0;
    switch (encoding & 0x0f) {
    case 0x00: case 0x04: case 0x0c: value = std::int64_t(r.fixed<std::uint64_t>()); break;  // absptr, (s|u)data8
    case 0x03: value = std::int64_t(r.fixed<std::uint32_t>()); break;                         // udata4
    case 0x0b: value = r.fixed<std::int32_t>(); break;                                        // sdata4
    default: throw Error("__eh_frame: an unknown personality encoding " + std::to_string(encoding));
    }
    // The sum is unsigned, so a negative offset wraps to the right address: a field at 0x5000
    // holding -0x10 names the slot at 0x4ff0.
    return (encoding & DW_EH_PE_pcrel ? fieldAddress : 0) + std::uint64_t(value);
}

// Adds the slots named by the CIEs of __eh_frame. Other records (FDEs) are stepped over by their
// length, as the personality is given only in the CIE. A file without the section adds nothing.
void ehFrameSlots(const Bytes& f, const Image& image, std::set<std::uint64_t>& slots)
{
    const Section* section = image.section("__TEXT", "__eh_frame");
    if (!section)
        return;
    const std::uint64_t start = section->header.offset, end = start + section->header.size;
    const std::uint64_t address = section->header.addr;
    if (end > f.size())
        throw Error("__eh_frame lies outside the file");
    for (std::uint64_t at = start; at + 4 <= end;) {
        std::uint32_t length = readAt<std::uint32_t>(f, at, "__eh_frame");
        // A zero length is the section's terminator.
        if (length == 0)
            break;
        if (length == 0xffffffff)
            throw Error("__eh_frame: a 64-bit record");
        // The length does not count its own four bytes. It must cover at least the 4-byte id, so
        // that the reader set up at `at + 8` starts no later than the record's end.
        std::uint64_t next = at + 4 + std::uint64_t(length);
        if (next > end || length < 4)
            throw Error("__eh_frame: a record runs past the section");
        Reader r{f, at + 8, next};
        if (readAt<std::uint32_t>(f, at + 4, "__eh_frame") == 0) {  // a CIE
            std::uint8_t version = r.byte();
            std::string augmentation;
            for (char c; (c = char(r.byte())) != 0;)
                augmentation += c;
            r.uleb();  // code alignment
            r.uleb();  // data alignment (its sign does not matter here)
            // The return address register is one byte in version 1 and a ULEB128 in later
            // versions.
            if (version == 1)
                r.byte();
            else
                r.uleb();
            // Only an augmentation starting with 'z' carries the data read here. Its length comes
            // first and is stepped over; the fields then follow in the order of the letters, so an
            // unknown letter must throw: the size of its field, and hence the place of the next,
            // would be unknown.
            if (!augmentation.empty() && augmentation[0] == 'z') {
                r.uleb();
                for (char c : augmentation.substr(1)) {
                    if (c == 'P')
                        slots.insert(personalitySlot(r, address + (r.at - start) + 1));
                    else if (c == 'L' || c == 'R')
                        r.byte();
                    else if (c != 'S' && c != 'B' && c != 'G')
                        throw Error(std::string("__eh_frame: an unknown augmentation '") + c + "'");
                }
            }
        }
        at = next;
    }
}

// Adds the slots listed in __unwind_info, whose header gives the personality array's offset within
// the section at byte 12 and its count at byte 16. Each entry is a 32-bit offset from the image's
// base: with a base of 0x100000000, an entry of 0x4010 names 0x100004010. A slot also found in
// __eh_frame is kept once, as both fill the same set.
void unwindInfoSlots(const Bytes& f, const Image& image, std::set<std::uint64_t>& slots)
{
    const Section* section = image.section("__TEXT", "__unwind_info");
    if (!section)
        return;
    std::uint64_t at = section->header.offset;
    std::uint32_t personalities = readAt<std::uint32_t>(f, at + 12, "__unwind_info");
    std::uint32_t count = readAt<std::uint32_t>(f, at + 16, "__unwind_info");
    if (std::uint64_t(personalities) + 4ull * count > section->header.size)
        throw Error("__unwind_info: its personalities run past the section");
    for (std::uint32_t i = 0; i < count; ++i)
        slots.insert(image.base + readAt<std::uint32_t>(f, at + personalities + 4 * i, "__unwind_info"));
}

// ---- the chains --------------------------------------------------------------------

std::uint64_t arm64ePointer(std::uint64_t v, std::uint64_t slotAddress, const std::set<std::uint64_t>& personality,
                            std::uint64_t base, Summary& summary)
{
    const bool bind = v >> 63;
    const bool authenticated = personality.count(slotAddress) != 0;
    std::uint64_t out = 0;
    if (bind) {
        std::uint64_t ordinal = v & 0xFFFFFF, addend = (v >> 24) & 0xFF;
        if ((v >> 32) & 0x7FFFF)
            throw Error("a bind with its reserved bits set");
        // The ordinal shrinks from 24 bits to 16, so a larger one would be cut to the number of
        // another import.
        if (ordinal > 0xFFFF)
            throw Error("a bind to import " + std::to_string(ordinal) + ", past arm64e's 16-bit ordinals");
        out = ordinal | std::uint64_t(1) << 62;
        if (authenticated) {
            // The authenticated form uses the bits from 32 up for the discriminator, address
            // diversity and key, so it has no room for an addend.
            if (addend)
                throw Error("a personality slot with an addend");
            // Bit 48 asks for address diversity: the signature depends on the slot's own address
            // as well. The unwinder reads the slot with the same scheme, so key, discriminator and
            // this bit must agree with it.
            out |= std::uint64_t(1) << 48 | std::uint64_t(kKeyIA) << 49 | std::uint64_t(1) << 63;  // discriminator 0
        } else {
            // The addend moves from bit 24 to bit 32: import 5 with addend 8 goes from 0x08000005
            // in the low bits to 5 | 8 << 32, plus the bind flag.
            out |= addend << 32;
        }
        ++summary.binds;
    } else {
        std::uint64_t target = v & 0xFFFFFFFFF, high8 = (v >> 36) & 0xFF;
        if ((v >> 44) & 0x7F)
            throw Error("a rebase with its reserved bits set");
        if (authenticated) {
            // An authenticated rebase holds a 32-bit offset from the image's base, not an address,
            // and has no field for a pointer's top byte.
            if (high8 || target < base || target - base > 0xFFFFFFFF)
                throw Error("a personality slot whose target an authenticated rebase cannot hold");
            out = (target - base) | std::uint64_t(1) << 48 | std::uint64_t(kKeyIA) << 49 | std::uint64_t(1) << 63;
        } else {
            // The target field grows from 36 bits to 43, so the top byte moves up from bit 36 to
            // bit 43.
            out = target | high8 << 43;  // the old arm64e format's rebase holds the address
        }
        ++summary.rebases;
    }
    summary.authenticated += authenticated;
    return out;
}

// Rewrites every chain; returns the fixups' locations.
std::set<std::uint64_t> rewriteChains(Bytes& f, const Image& image, const std::set<std::uint64_t>& personality,
                                      Summary& summary)
{
    const std::uint64_t data = image.fixups.dataoff;
    auto header = readAt<ChainedFixupsHeader>(f, data, "the chained fixups");
    if (header.fixups_version != 0)
        throw Error("chained fixups of version " + std::to_string(header.fixups_version));
    const std::uint64_t starts = data + header.starts_offset;
    std::uint32_t count = readAt<std::uint32_t>(f, starts, "the chains' starts");
    // The starts are matched to segments by index alone, so the counts must agree before
    // image.segments[i] is used.
    if (count != image.segments.size())
        throw Error("the chains' starts name " + std::to_string(count) + " segments of " +
                    std::to_string(image.segments.size()));
    std::set<std::uint64_t> locations;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t offset = readAt<std::uint32_t>(f, starts + 4 + 4 * i, "the chains' starts");
        // A zero offset marks a segment without fixups.
        if (offset == 0)
            continue;
        const std::uint64_t at = starts + offset;
        auto segment = readAt<ChainedStartsInSegment>(f, at, "a segment's chain starts");
        if (segment.pointer_format != DYLD_CHAINED_PTR_64)
            throw Error("a chain of pointer format " + std::to_string(segment.pointer_format) +
                        ", not DYLD_CHAINED_PTR_64");
        const auto& seg = image.segments[i].header;
        for (std::uint16_t page = 0; page < segment.page_count; ++page) {
            std::uint16_t start = readAt<std::uint16_t>(f, at + kPageStarts + 2 * page, "a page start");
            if (start == DYLD_CHAINED_PTR_START_NONE)
                continue;
            // A page start is an offset within its page: page 2 of 0x4000 bytes with start 0x18
            // begins its chain at 0x8018 in the segment.
            std::uint64_t within = std::uint64_t(page) * segment.page_size + start;
            for (;;) {
                if (within + 8 > seg.filesize)
                    throw Error("a chain runs out of its segment");
                std::uint64_t fileAt = seg.fileoff + within;
                std::uint64_t v = readAt<std::uint64_t>(f, fileAt, "a chained pointer");
                // The old format counts the distance in steps of 4 bytes and arm64e in steps of 8.
                // A field of 4 means 16 bytes and is written back as 2. A distance that is not a
                // multiple of 8 cannot be expressed; the largest that can, 16376, becomes 2047 and
                // just fits the 11 bits below the bind flag.
                std::uint64_t next = ((v >> 51) & 0xFFF) * 4;
                if (next % 8)
                    throw Error("a chained pointer 4 bytes from the next: arm64e's chains step by 8");
                std::uint64_t address = seg.vmaddr + within;
                std::uint64_t out = arm64ePointer(v, address, personality, image.base, summary);
                writeAt(f, fileAt, out | (next / 8) << 51);
                // Recorded by address, not file offset, so that rewrite can compare the locations
                // with the personality slots.
                locations.insert(address);
                if (!next)
                    break;
                within += next;
            }
        }
        segment.pointer_format = DYLD_CHAINED_PTR_ARM64E;
        writeAt(f, at, segment);
    }
    return locations;
}

// ---- __auth_got ---------------------------------------------------------------------

// The personality slots, __got's last entries, become a section of their own after it.
void splitAuthGot(Bytes& f, Image& image, const std::set<std::uint64_t>& slots)
{
    if (slots.empty())
        return;
    const Section* got = image.section("__got");
    if (!got)
        throw Error("the personality slots are not in a __got section");
    const std::uint64_t gotEnd = got->header.addr + got->header.size;
    const std::uint64_t first = gotEnd - 8 * slots.size();
    // A set iterates in ascending order, so one pass proves that the slots are adjacent and end
    // exactly where __got does. A section header can describe only one unbroken range.
    std::uint64_t expected = first;
    for (std::uint64_t slot : slots) {
        if (slot != expected)
            throw Error("the personality slots are not __got's last entries");
        expected += 8;
    }
    macho::section_64 auth = got->header;
    std::memcpy(auth.sectname, "__auth_got\0\0\0\0\0", 16);
    auth.addr = first;
    auth.size = gotEnd - first;
    auth.offset = std::uint32_t(got->header.offset + (first - got->header.addr));
    // For a section of symbol pointers reserved1 is its first index in the indirect symbol table,
    // with one entry per 8-byte slot, so the new section starts as many entries later as __got
    // keeps.
    auth.reserved1 = got->header.reserved1 + std::uint32_t((first - got->header.addr) / 8);
    // Renaming the header in place adds no section, so neither the command sizes nor the symbols'
    // section numbers change.
    if (first == got->header.addr) {  // __got holds nothing else: it is __auth_got
        writeAt(f, got->entry, auth);
        return;
    }

    // Room for one more section header in the headers' padding.
    const std::uint64_t commandsEnd = sizeof(macho::mach_header_64) + image.header.sizeofcmds;
    std::uint64_t content = f.size();
    // The free room ends at the lowest file offset of any section's content. Empty and zero-fill
    // sections have no bytes in the file, so their offsets are passed over.
    for (const Section& s : image.sections)
        if (s.header.offset && s.header.size && (s.header.flags & macho::SECTION_TYPE) != macho::S_ZEROFILL)
            content = std::min<std::uint64_t>(content, s.header.offset);
    if (content < commandsEnd + kSectionHeader)
        throw Error("no room in the headers for __auth_got's section header");
    const Segment* owner = nullptr;
    for (const Segment& s : image.segments)
        if (got->entry > s.command && got->entry < s.command + s.header.cmdsize)
            owner = &s;
    const std::uint64_t insertAt = got->entry + kSectionHeader;
    // Everything after __got's header, later commands included, moves up by one section header.
    // memmove is needed because the two ranges overlap, and the move must come before the new
    // header is written into the gap.
    std::memmove(f.data() + insertAt + kSectionHeader, f.data() + insertAt, commandsEnd - insertAt);
    macho::section_64 shrunk = got->header;
    shrunk.size = first - got->header.addr;
    writeAt(f, got->entry, shrunk);
    writeAt(f, insertAt, auth);
    macho::segment_command_64 segment = owner->header;
    segment.cmdsize += std::uint32_t(kSectionHeader);
    segment.nsects += 1;
    writeAt(f, owner->command, segment);
    // Changed only in the copy; rewrite stores the header at its end.
    image.header.sizeofcmds += std::uint32_t(kSectionHeader);

    // The symbols of the sections after it name them by their new numbers.
    const unsigned number = got->number;
    const auto& symtab = image.symtab;
    if (symtab.symoff + std::uint64_t(symtab.nsyms) * sizeof(macho::nlist_64) > f.size())
        throw Error("the symbol table lies outside the file");
    for (std::uint32_t i = 0; i < symtab.nsyms; ++i) {
        std::uint64_t at = symtab.symoff + std::uint64_t(i) * sizeof(macho::nlist_64);
        auto symbol = readAt<macho::nlist_64>(f, at, "a symbol");
        // Debugging entries (N_STAB) use n_type differently, so the N_SECT test does not apply to
        // them, yet their n_sect may name a section too. One that names none holds 0 and is left
        // alone by the comparison below.
        bool inSection = (symbol.n_type & macho::N_STAB) || (symbol.n_type & macho::N_TYPE) == macho::N_SECT;
        if (!inSection || symbol.n_sect <= number)
            continue;
        // n_sect is a single byte, so 255 plus one would wrap to 0, which means no section.
        if (symbol.n_sect == 255)
            throw Error("a symbol in the file's 255th section");
        symbol.n_sect += 1;
        writeAt(f, at, symbol);
    }
}

}  // namespace

// The slots must be collected before the chains are rewritten, since they decide which pointers
// are authenticated. The bytes are changed as the work goes on, so after an Error from the chains
// or later the vector may hold a partly converted file and must not be used.
Summary rewrite(Bytes& file)
{
    Image image = readImage(file);
    std::set<std::uint64_t> personality;
    ehFrameSlots(file, image, personality);
    unwindInfoSlots(file, image, personality);
    Summary summary;
    std::set<std::uint64_t> locations = rewriteChains(file, image, personality, summary);
    // A slot outside the chains would have been left unsigned while the unwinder expects a signed
    // pointer there.
    for (std::uint64_t slot : personality)
        if (!locations.count(slot))
            throw Error("a personality slot at " + std::to_string(slot) + " that no fixup fills");
    splitAuthGot(file, image, personality);
    // Written last because splitAuthGot may have enlarged sizeofcmds in this same header.
    image.header.cpusubtype = macho::CPU_SUBTYPE_ARM64E | kPtrAuthAbi;
    writeAt(file, 0, image.header);
    return summary;
}

}  // namespace qkarm64e

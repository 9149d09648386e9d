#include <dyld/MachO.h>

#include <dyld/MachOFormat.h>
#include <dyld/Machine.h>

#include "Calls.h"

#include <objc/runtime.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <type_traits>

namespace dyld {

namespace {

using namespace macho;

constexpr std::uint64_t kMaxFile = 64 << 20;
constexpr std::uint64_t kMaxSpan = 256 << 20;
constexpr std::uint64_t kMaxFixups = 1 << 22;

const char* cpuName(std::int32_t cpu)
{
    switch (cpu) {
    case CPU_TYPE_I386: return "i386";
    case CPU_TYPE_X86_64: return "x86_64";
    case CPU_TYPE_ARM: return "32-bit ARM";
    case CPU_TYPE_POWERPC: return "PowerPC";
    case CPU_TYPE_POWERPC64: return "64-bit PowerPC";
    case CPU_TYPE_ARM64_32: return "arm64_32";
    default: return "an unknown CPU";
    }
}

// A slice's processor as dyld names it ("armv7s"), or empty for one this device has none of.
std::string sliceName(std::int32_t cpu, std::uint32_t subtype)
{
    subtype &= ~CPU_SUBTYPE_MASK;  // without the capability bits
    if (cpu == CPU_TYPE_ARM64)
        return subtype == CPU_SUBTYPE_ARM64E ? "arm64e" : "arm64";
    if (cpu == CPU_TYPE_ARM)
        switch (subtype) {
        case CPU_SUBTYPE_ARM_V6: return "armv6";
        case CPU_SUBTYPE_ARM_V7: return "armv7";
        case CPU_SUBTYPE_ARM_V7F: return "armv7f";
        case CPU_SUBTYPE_ARM_V7S: return "armv7s";
        case CPU_SUBTYPE_ARM_V7K: return "armv7k";
        default: return "arm";
        }
    return cpuName(cpu);
}

// The slices the device's dyld takes, best first: an armv7s phone runs armv7s, else
// armv7; an armv7 phone armv7; an arm64 phone arm64, else 32-bit code.
std::vector<std::string> preferredSlices(const std::string& cpu)
{
    if (cpu == "armv7s")
        return {"armv7s", "armv7"};
    if (cpu == "armv7")
        return {"armv7"};
    return {"arm64", "armv7s", "armv7"};
}

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A refusal is one printable line, whatever names the file holds: the bytes of a segment,
// symbol or library name that are not printable ASCII are written as \xNN.
[[noreturn]] void refuse(const std::string& why)
{
    std::string line;
    line.reserve(why.size());
    for (unsigned char c : why) {
        if (c >= 0x20 && c < 0x7f) {
            line += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            line += escaped;
        }
    }
    throw LoadError(line);
}

template <typename T>
T readAt(const unsigned char* bytes, std::size_t size, std::uint64_t offset)
{
    if (offset > size || sizeof(T) > size - offset)
        refuse("the file ends inside a structure at offset " + std::to_string(offset));
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

// The universal header and its table lie big-endian: their fields are turned here, as
// they are read, and nowhere else.
template <typename T>
T readBigEndianAt(const unsigned char* bytes, std::size_t size, std::uint64_t offset)
{
    static_assert(std::is_same_v<T, fat_header> || std::is_same_v<T, fat_arch>, "a structure of 32-bit fields");
    T value = readAt<T>(bytes, size, offset);
    std::uint32_t words[sizeof(T) / 4];
    std::memcpy(words, &value, sizeof words);
    for (std::uint32_t& w : words)
        w = bigEndian(w);
    std::memcpy(&value, words, sizeof value);
    return value;
}

std::string segmentName(const char (&name)[16])
{
    return std::string(name, strnlen(name, sizeof name));
}

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

struct Segment {
    std::string name;
    std::uint64_t vmaddr, vmsize, fileoff, filesize;
    std::uint32_t initprot;
};

struct Section {
    std::uint64_t addr, size;
    std::uint32_t flags;
};

// A run of opcodes or a trie inside the file, read with bounds.
struct Stream {
    const unsigned char* p;
    const unsigned char* end;
    const char* what;

    bool done() const { return p >= end; }
    std::uint8_t byte()
    {
        if (p >= end)
            refuse(std::string("its ") + what + " ends in the middle of an entry");
        return *p++;
    }
    std::uint64_t uleb()
    {
        std::uint64_t result = 0;
        int shift = 0;
        for (;;) {
            std::uint8_t b = byte();
            if (shift < 64)
                result |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            else if (b & 0x7f)
                refuse(std::string("its ") + what + " holds a number wider than 64 bits");
            shift += 7;
            if (!(b & 0x80))
                return result;
        }
    }
    std::int64_t sleb()
    {
        std::int64_t result = 0;
        int shift = 0;
        std::uint8_t b;
        do {
            b = byte();
            if (shift < 64)
                result |= static_cast<std::int64_t>(static_cast<std::uint64_t>(b & 0x7f) << shift);
            shift += 7;
        } while (b & 0x80);
        if (shift < 64 && (b & 0x40))
            result |= static_cast<std::int64_t>(~std::uint64_t{0} << shift);
        return result;
    }
    std::string cstring()
    {
        const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
        if (!nul)
            refuse(std::string("its ") + what + " holds a name that is not terminated");
        std::string text(reinterpret_cast<const char*>(p), static_cast<const char*>(nul));
        p = static_cast<const unsigned char*>(nul) + 1;
        return text;
    }
};

struct Loader {
    Loader(const unsigned char* bytes, std::size_t size, std::string name) : file(bytes), fileSize(size), path(std::move(name)) {}

    const unsigned char* file;
    std::size_t fileSize;
    std::string path;
    Machine* machine = nullptr;
    Image image;
    bool is64 = true;
    std::uint32_t word = 8;  // a pointer's size in the image
    std::vector<Segment> segments;
    std::vector<Section> sections;
    mach_header header{};  // the 64-bit header is this one and a reserved word
    dyld_info_command dyldInfo{};
    bool hasDyldInfo = false;
    std::uint64_t mainOffset = 0;
    bool hasMain = false;
    std::uint64_t fixups = 0;
    std::set<std::string> missing;
    std::uint64_t minVm = 0;

    Stream stream(std::uint32_t offset, std::uint32_t size, const char* what)
    {
        if (offset > fileSize || size > fileSize - offset)
            refuse(std::string("its ") + what + " lies outside the file");
        return Stream{file + offset, file + offset + size, what};
    }

    // A universal file: keeps only the slice the device's dyld would take.
    void pickSlice()
    {
        std::uint32_t count = readBigEndianAt<fat_header>(file, fileSize, 0).nfat_arch;
        if (count == 0 || count > 16)
            refuse("it is a universal file of " + std::to_string(count) + " slices");
        std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> slices;  // name -> offset, size
        std::string names;
        for (std::uint32_t i = 0; i < count; i++) {
            std::uint64_t at = sizeof(fat_header) + std::uint64_t{i} * sizeof(fat_arch);
            auto arch = readBigEndianAt<fat_arch>(file, fileSize, at);
            std::string name = sliceName(arch.cputype, arch.cpusubtype);
            if (arch.offset > fileSize || arch.size > fileSize - arch.offset)
                refuse("its " + name + " slice lies outside the file");
            slices.emplace(name, std::make_pair(arch.offset, arch.size));
            names += (names.empty() ? "" : ", ") + name;
        }
        std::string cpu = deviceCpu();
        for (const std::string& wanted : preferredSlices(cpu))
            if (auto it = slices.find(wanted); it != slices.end()) {
                file += it->second.first;
                fileSize = it->second.second;
                return;
            }
        refuse("it has no slice for this " + cpu + " device; its slices: " + names);
    }

    void parseHeader()
    {
        if (fileSize < 4)
            refuse("it is too short to be a Mach-O file");
        auto magic = readAt<std::uint32_t>(file, fileSize, 0);
        if (magic == FAT_CIGAM)
            pickSlice();
        else if (magic == FAT_MAGIC)
            refuse("its universal header is in the wrong byte order");
        magic = readAt<std::uint32_t>(file, fileSize, 0);
        if (magic == MH_CIGAM_64 || magic == MH_CIGAM)
            refuse("it is a big-endian Mach-O file");
        if (magic != MH_MAGIC_64 && magic != MH_MAGIC)
            refuse("it is not a Mach-O file");
        is64 = magic == MH_MAGIC_64;
        word = is64 ? 8 : 4;
        if (fileSize < headerSize())
            refuse("it ends inside its Mach-O header");
        header = readAt<mach_header>(file, fileSize, 0);
        const std::int32_t cpu = header.cputype;
        image.slice = sliceName(cpu, header.cpusubtype);
        if (image.slice == "arm64e")
            refuse("it is built for arm64e, whose pointer authentication this machine does not have");
        if (cpu != (is64 ? CPU_TYPE_ARM64 : CPU_TYPE_ARM))
            refuse(std::string("it is built for ") + cpuName(cpu) + ", not arm64 or 32-bit ARM");
        std::vector<std::string> runs = preferredSlices(deviceCpu());
        if (std::find(runs.begin(), runs.end(), image.slice) == runs.end())
            refuse("it has no slice for this " + deviceCpu() + " device; its slices: " + image.slice);
        image.processor = is64 ? Processor::Arm64 : Processor::Arm32;
        machine = Machine::shared(image.processor);
        if (!machine)
            refuse("the machine for its processor is not available");
        image.fileType = header.filetype;
        if (image.fileType != MH_EXECUTE && image.fileType != MH_DYLIB && image.fileType != MH_BUNDLE)
            refuse("its file type " + std::to_string(image.fileType) + " is not a program, library or bundle");
    }

    std::uint64_t headerSize() const { return is64 ? sizeof(mach_header_64) : sizeof(mach_header); }

    void parseCommands()
    {
        if (header.sizeofcmds > fileSize - headerSize())
            refuse("its load commands run past the end of the file");
        std::uint64_t offset = headerSize();
        std::uint64_t end = offset + std::uint64_t{header.sizeofcmds};
        for (std::uint32_t i = 0; i < header.ncmds; i++) {
            if (end - offset < sizeof(load_command))
                refuse("load command " + std::to_string(i) + " runs past the load commands' size");
            auto [cmd, cmdsize] = readAt<load_command>(file, fileSize, offset);
            if (cmdsize < sizeof(load_command) || cmdsize % word || cmdsize > end - offset)
                refuse("load command " + std::to_string(i) + " has a bad size (" + std::to_string(cmdsize) + ")");
            parseCommand(cmd, offset, cmdsize);
            offset += cmdsize;
        }
        if (segments.empty())
            refuse("it has no segments");
    }

    // The load command at `offset` as its structure, refused as `tooShort` when its size
    // leaves no room for it.
    template <typename Command>
    Command readCommand(std::uint64_t offset, std::uint32_t cmdsize, const char* tooShort)
    {
        if (cmdsize < sizeof(Command))
            refuse(tooShort);
        return readAt<Command>(file, fileSize, offset);
    }

    std::string dylibName(std::uint64_t offset, std::uint32_t cmdsize, const char* tooShort)
    {
        const std::uint32_t nameOffset = readCommand<dylib_command>(offset, cmdsize, tooShort).dylib.name.offset;
        if (nameOffset < sizeof(dylib_command) || nameOffset >= cmdsize)
            refuse("a library load command names no library");
        const char* start = reinterpret_cast<const char*>(file + offset + nameOffset);
        std::size_t room = cmdsize - nameOffset;
        std::size_t length = strnlen(start, room);
        if (length == room)
            refuse("a library load command's name is not terminated");
        return std::string(start, length);
    }

    void parseCommand(std::uint32_t cmd, std::uint64_t offset, std::uint32_t cmdsize)
    {
        switch (cmd) {
        case LC_SEGMENT_64:
        case LC_SEGMENT:
            if ((cmd == LC_SEGMENT_64) != is64)
                refuse(is64 ? "it holds a 32-bit segment command" : "it holds a 64-bit segment command");
            if (is64)
                return parseSegment<segment_command_64, section_64>(offset, cmdsize);
            return parseSegment<segment_command, section>(offset, cmdsize);
        case LC_DYLD_INFO:
        case LC_DYLD_INFO_ONLY:
            dyldInfo = readCommand<dyld_info_command>(offset, cmdsize, "its dyld-info command is too short");
            hasDyldInfo = true;
            return;
        case LC_DYLD_CHAINED_FIXUPS:
            refuse("it uses chained fixups; only the classic dyld-info rebases and binds are applied here");
        case LC_DYLD_EXPORTS_TRIE:
            refuse("its exports come with chained fixups; only the classic dyld-info form is read here");
        case LC_LOAD_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
        case LC_REEXPORT_DYLIB:
        case LC_LAZY_LOAD_DYLIB:
        case LC_LOAD_UPWARD_DYLIB:
            image.libraries.push_back(dylibName(offset, cmdsize, "a library load command is too short"));
            return;
        case LC_ID_DYLIB:
            image.installName = dylibName(offset, cmdsize, "its library identity command is too short");
            return;
        case LC_MAIN:
            mainOffset = readCommand<entry_point_command>(offset, cmdsize, "its main command is too short").entryoff;
            hasMain = true;
            return;
        case LC_ENCRYPTION_INFO:
        case LC_ENCRYPTION_INFO_64:  // the 64-bit form only pads the 32-bit one
            if (readCommand<encryption_info_command>(offset, cmdsize, "its encryption command is too short").cryptid)
                refuse("it is encrypted");
            return;
        case LC_DYSYMTAB: {
            auto symbols =
                readCommand<dysymtab_command>(offset, cmdsize, "its dynamic symbol table command is too short");
            if (symbols.nextrel || symbols.nlocrel)
                refuse("it carries old-style relocations, which this loader does not apply");
            return;
        }
        case LC_SYMTAB: return;
        case LC_RPATH: return;
        default:
            if (cmd & LC_REQ_DYLD)
                refuse("it needs load command " + hex(cmd) + ", which this loader does not know");
            return;  // information only (UUID, versions, signature, function starts...)
        }
    }

    // A segment command and its sections, as the structures of the file's width.
    template <typename SegmentCommand, typename SectionHeader>
    void parseSegment(std::uint64_t offset, std::uint32_t cmdsize)
    {
        auto command = readCommand<SegmentCommand>(offset, cmdsize, "a segment command is too short");
        Segment seg{segmentName(command.segname), command.vmaddr, command.vmsize, command.fileoff, command.filesize,
                    command.initprot};
        bool zeroPage = seg.initprot == 0 && seg.filesize == 0;  // never mapped
        if ((!zeroPage && seg.vmsize > kMaxSpan) || seg.vmaddr > UINT64_MAX - seg.vmsize)
            refuse("segment " + seg.name + " is larger than an image may be");
        if (seg.filesize > seg.vmsize)
            refuse("segment " + seg.name + " holds more of the file than it has room for");
        if (seg.fileoff > fileSize || seg.filesize > fileSize - seg.fileoff)
            refuse("segment " + seg.name + " lies outside the file (the file is truncated?)");
        if (std::uint64_t{command.nsects} * sizeof(SectionHeader) > cmdsize - sizeof(SegmentCommand))
            refuse("segment " + seg.name + " lists more sections than its command holds");
        for (std::uint32_t s = 0; s < command.nsects; s++) {
            std::uint64_t at = offset + sizeof(SegmentCommand) + std::uint64_t{s} * sizeof(SectionHeader);
            auto entry = readAt<SectionHeader>(file, fileSize, at);
            Section sect{entry.addr, entry.size, entry.flags};
            if (sect.addr < seg.vmaddr || sect.size > seg.vmsize || sect.addr - seg.vmaddr > seg.vmsize - sect.size)
                refuse("a section of segment " + seg.name + " lies outside it");
            sections.push_back(sect);
        }
        segments.push_back(seg);
    }

    // The machine address of the pointer-sized slot at `offset` into segment `index`.
    std::uint64_t slot(std::uint64_t index, std::uint64_t offset, const char* what)
    {
        if (index >= segments.size())
            refuse(std::string("its ") + what + " names segment " + std::to_string(index) + ", which it does not have");
        const Segment& seg = segments[index];
        if (seg.vmsize < word || offset > seg.vmsize - word)
            refuse(std::string("its ") + what + " writes outside segment " + seg.name);
        if (seg.initprot == 0)
            refuse(std::string("its ") + what + " writes into the inaccessible segment " + seg.name);
        if (++fixups > kMaxFixups)
            refuse(std::string("its ") + what + " asks for more fixups than an image may have");
        return seg.vmaddr + offset + static_cast<std::uint64_t>(image.slide);
    }

    void map()
    {
        std::uint64_t maxVm = 0;
        bool first = true;
        for (const Segment& seg : segments) {
            if (seg.initprot == 0 && seg.filesize == 0)
                continue;  // the zero page, which catches null pointers
            if (first || seg.vmaddr < minVm)
                minVm = seg.vmaddr;
            maxVm = std::max(maxVm, seg.vmaddr + seg.vmsize);
            first = false;
        }
        if (first)
            refuse("it has no segment to map");
        if (maxVm - minVm > kMaxSpan)
            refuse("its segments span more than an image may");
        image.size = maxVm - minVm;
        image.base = machine->mapImage(image.size);
        if (!image.base)
            refuse("the machine has no room left for it");
        image.slide = static_cast<std::int64_t>(image.base - minVm);
        for (const Segment& seg : segments) {
            if (seg.initprot == 0 && seg.filesize == 0)
                continue;
            if (seg.filesize)
                machine->write(seg.vmaddr + static_cast<std::uint64_t>(image.slide), file + seg.fileoff, seg.filesize);
        }
        if (hasMain) {
            const Segment* text = nullptr;
            for (const Segment& seg : segments)
                if (seg.name == "__TEXT")
                    text = &seg;
            if (!text || mainOffset < text->fileoff || mainOffset - text->fileoff >= text->filesize)
                refuse("its entry point lies outside its code");
            image.entry = text->vmaddr + static_cast<std::uint64_t>(image.slide) + mainOffset - text->fileoff;
        }
    }

    void rebase()
    {
        Stream s = stream(dyldInfo.rebase_off, dyldInfo.rebase_size, "rebase information");
        std::uint64_t segment = 0, offset = 0;
        bool haveSegment = false;
        auto apply = [&] {
            if (!haveSegment)
                refuse("its rebase information rebases before naming a segment");
            std::uint64_t at = slot(segment, offset, "rebase information");
            std::uint64_t value = *machine->readWord(at);
            machine->writeWord(at, value + static_cast<std::uint64_t>(image.slide));
        };
        while (!s.done()) {
            std::uint8_t b = s.byte();
            std::uint8_t op = b & REBASE_OPCODE_MASK, imm = b & REBASE_IMMEDIATE_MASK;
            switch (op) {
            case REBASE_OPCODE_DONE: return;  // done
            case REBASE_OPCODE_SET_TYPE_IMM:          // set type
                if (imm != REBASE_TYPE_POINTER)
                    refuse("its rebase information asks for rebase type " + std::to_string(imm) + ", not a pointer");
                break;
            case REBASE_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:  // set segment and offset
                segment = imm;
                offset = s.uleb();
                haveSegment = true;
                break;
            case REBASE_OPCODE_ADD_ADDR_ULEB: offset += s.uleb(); break;
            case REBASE_OPCODE_ADD_ADDR_IMM_SCALED: offset += std::uint64_t{imm} * word; break;
            case REBASE_OPCODE_DO_REBASE_IMM_TIMES:
                for (unsigned k = 0; k < imm; k++, offset += word)
                    apply();
                break;
            case REBASE_OPCODE_DO_REBASE_ULEB_TIMES: {
                std::uint64_t count = s.uleb();
                for (std::uint64_t k = 0; k < count; k++, offset += word)
                    apply();
                break;
            }
            case REBASE_OPCODE_DO_REBASE_ADD_ADDR_ULEB:
                apply();
                offset += s.uleb() + word;
                break;
            case REBASE_OPCODE_DO_REBASE_ULEB_TIMES_SKIPPING_ULEB: {
                std::uint64_t count = s.uleb(), skip = s.uleb();
                for (std::uint64_t k = 0; k < count; k++, offset += skip + word)
                    apply();
                break;
            }
            default: refuse("its rebase information holds unknown opcode " + hex(op));
            }
        }
    }

    void bind(std::uint32_t off, std::uint32_t size, const char* what, bool lazy)
    {
        Stream s = stream(off, size, what);
        std::uint64_t segment = 0, offset = 0;
        bool haveSegment = false;
        std::int64_t ordinal = 0, addend = 0;
        std::string symbol;
        std::uint8_t flags = 0;
        auto apply = [&] {
            if (!haveSegment || symbol.empty())
                refuse(std::string("its ") + what + " binds before naming a segment and a symbol");
            if (ordinal > static_cast<std::int64_t>(image.libraries.size()))
                refuse(std::string("its ") + what + " binds " + symbol + " to library " + std::to_string(ordinal) +
                       ", which it does not load");
            std::uint64_t at = slot(segment, offset, what);
            std::optional<std::uint64_t> target = resolve(symbol);
            std::uint64_t value = 0;
            if (target)
                value = *target + static_cast<std::uint64_t>(addend);
            else if (!(flags & BIND_SYMBOL_FLAGS_WEAK_IMPORT))  // a weak import may be missing
                missing.insert(symbol);
            machine->writeWord(at, value);
        };
        while (!s.done()) {
            std::uint8_t b = s.byte();
            std::uint8_t op = b & BIND_OPCODE_MASK, imm = b & BIND_IMMEDIATE_MASK;
            switch (op) {
            case BIND_OPCODE_DONE:
                if (!lazy)
                    return;
                break;  // lazy entries each end with one
            case BIND_OPCODE_SET_DYLIB_ORDINAL_IMM: ordinal = imm; break;
            case BIND_OPCODE_SET_DYLIB_ORDINAL_ULEB: ordinal = static_cast<std::int64_t>(s.uleb()); break;
            case BIND_OPCODE_SET_DYLIB_SPECIAL_IMM: ordinal = imm ? static_cast<std::int8_t>(0xf0 | imm) : 0; break;
            case BIND_OPCODE_SET_SYMBOL_TRAILING_FLAGS_IMM:
                flags = imm;
                symbol = s.cstring();
                break;
            case BIND_OPCODE_SET_TYPE_IMM:
                if (imm != BIND_TYPE_POINTER)
                    refuse(std::string("its ") + what + " asks for bind type " + std::to_string(imm) + ", not a pointer");
                break;
            case BIND_OPCODE_SET_ADDEND_SLEB: addend = s.sleb(); break;
            case BIND_OPCODE_SET_SEGMENT_AND_OFFSET_ULEB:
                segment = imm;
                offset = s.uleb();
                haveSegment = true;
                break;
            case BIND_OPCODE_ADD_ADDR_ULEB: offset += s.uleb(); break;
            case BIND_OPCODE_DO_BIND:
                apply();
                offset += word;
                break;
            case BIND_OPCODE_DO_BIND_ADD_ADDR_ULEB:
                apply();
                offset += s.uleb() + word;
                break;
            case BIND_OPCODE_DO_BIND_ADD_ADDR_IMM_SCALED:
                apply();
                offset += std::uint64_t{imm} * word + word;
                break;
            case BIND_OPCODE_DO_BIND_ULEB_TIMES_SKIPPING_ULEB: {
                std::uint64_t count = s.uleb(), skip = s.uleb();
                for (std::uint64_t k = 0; k < count; k++, offset += skip + word)
                    apply();
                break;
            }
            case BIND_OPCODE_THREADED: refuse(std::string("its ") + what + " uses threaded binds (chained fixups)");
            default: refuse(std::string("its ") + what + " holds unknown opcode " + hex(op));
            }
        }
    }

    std::optional<std::uint64_t> resolve(const std::string& symbol)
    {
        if (auto it = image.exports.find(symbol); it != image.exports.end())
            return it->second;
        return resolveImport(symbol, image.processor);
    }

    void readExports()
    {
        if (!dyldInfo.export_size)
            return;
        Stream trie = stream(dyldInfo.export_off, dyldInfo.export_size, "export trie");
        std::set<std::uint64_t> visited;
        struct Pending {
            std::uint64_t node;
            std::string prefix;
            int depth;
        };
        std::vector<Pending> todo{{0, "", 0}};
        std::uint64_t nameBytes = 0;  // of every name made, so that a small trie cannot ask for gigabytes
        while (!todo.empty()) {
            Pending at = std::move(todo.back());
            todo.pop_back();
            if (at.node >= dyldInfo.export_size || !visited.insert(at.node).second)
                refuse("its export trie has a node out of place");
            if (at.depth > 256)
                refuse("its export trie is too deep");
            Stream s{trie.p + at.node, trie.end, "export trie"};
            std::uint64_t terminal = s.uleb();
            if (terminal > static_cast<std::uint64_t>(s.end - s.p))
                refuse("its export trie has an entry out of place");
            const unsigned char* children = s.p + terminal;
            if (terminal && !at.prefix.empty()) {  // a symbol without a name is none
                std::uint64_t flags = s.uleb();
                if (flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {  // the platform answers for it
                } else {
                    std::uint64_t offset = s.uleb();
                    if ((flags & EXPORT_SYMBOL_FLAGS_KIND_MASK) == EXPORT_SYMBOL_FLAGS_KIND_ABSOLUTE)
                        image.exports[at.prefix] = offset;
                    else  // 32-bit ARM: the low bit says Thumb, and stays
                        image.exports[at.prefix] = minVm + offset + static_cast<std::uint64_t>(image.slide);
                }
            }
            s.p = children;
            std::uint8_t count = s.byte();
            for (unsigned k = 0; k < count; k++) {
                std::string edge = s.cstring();
                std::uint64_t child = s.uleb();
                std::uint64_t length = at.prefix.size() + edge.size();
                if (length > 4096 || (nameBytes += length) > (64u << 20))
                    refuse("its export trie holds names too long");
                todo.push_back({child, at.prefix + edge, at.depth + 1});
            }
            if (visited.size() > 1 << 20)
                refuse("its export trie is too large");
        }
    }

    void runInitializers(const LoadOptions& options)
    {
        machine->setTimeBudget(options.initializerBudgetMicroseconds);
        for (const Section& sect : sections) {
            std::uint32_t type = sect.flags & SECTION_TYPE;
            if (type != S_MOD_INIT_FUNC_POINTERS && type != S_INIT_FUNC_OFFSETS)
                continue;
            std::uint64_t stride = type == S_MOD_INIT_FUNC_POINTERS ? word : 4;
            std::uint64_t start = sect.addr + static_cast<std::uint64_t>(image.slide);
            for (std::uint64_t k = 0; k + stride <= sect.size; k += stride) {
                std::uint64_t fn = 0;
                std::uint32_t delta = 0;
                if (type == S_MOD_INIT_FUNC_POINTERS) {
                    fn = machine->readWord(start + k).value_or(0);
                } else if (machine->read(start + k, &delta, 4)) {
                    fn = image.base + delta;
                }
                if (!fn) {
                    machine->setTimeBudget(0);
                    refuse("its initializers lie outside its memory");
                }
                Registers regs;
                if (!machine->call(fn, regs)) {
                    machine->setTimeBudget(0);
                    refuse("its initializer at " + hex(fn - static_cast<std::uint64_t>(image.slide)) + " failed");
                }
            }
        }
        machine->setTimeBudget(0);
    }
};

std::mutex imagesLock;
std::vector<std::shared_ptr<Image>>& images()
{
    static auto* list = new std::vector<std::shared_ptr<Image>>;
    return *list;
}

}  // namespace

std::optional<std::uint64_t> Image::symbol(const std::string& name) const
{
    auto it = exports.find(name);
    if (it == exports.end())
        return std::nullopt;
    return it->second;
}

std::shared_ptr<Image> loadImage(const unsigned char* bytes, std::size_t size, const std::string& path,
                                 std::string* why, LoadOptions options)
{
    Loader loader(bytes, size, path);
    loader.image.path = path;
    try {
        loader.parseHeader();
        loader.parseCommands();
        loader.map();
        try {
            if (loader.hasDyldInfo) {
                loader.rebase();
                loader.readExports();
                const dyld_info_command& info = loader.dyldInfo;
                loader.bind(info.bind_off, info.bind_size, "bind information", false);
                loader.bind(info.lazy_bind_off, info.lazy_bind_size, "lazy bind information", true);
            }
            if (!loader.missing.empty()) {
                std::string names;
                int shown = 0;
                for (const std::string& name : loader.missing) {
                    if (shown++ == 8) {
                        names += ", ...";
                        break;
                    }
                    names += (names.empty() ? "" : ", ") + name;
                }
                refuse("it imports " + names + ", which the platform does not implement");
            }
            auto image = std::make_shared<Image>(std::move(loader.image));
            {
                std::lock_guard guard(imagesLock);
                images().push_back(image);
            }
            if (options.runInitializers) {
                loader.image.base = image->base;
                loader.image.slide = image->slide;
                try {
                    loader.runInitializers(options);
                } catch (const LoadError& error) {
                    // Its code ran and may be referenced (a method it added, say): the
                    // image stays mapped, so that such a call faults no worse than now.
                    std::lock_guard guard(imagesLock);
                    std::erase(images(), image);
                    if (why)
                        *why = error.what();
                    return nullptr;
                }
            }
            return image;
        } catch (const LoadError&) {
            if (loader.image.base)
                loader.machine->unmapImage(loader.image.base);
            throw;
        }
    } catch (const LoadError& error) {
        if (why)
            *why = error.what();
        return nullptr;
    } catch (const std::bad_alloc&) {
        if (why)
            *why = "it needs more memory than there is";
        return nullptr;
    }
}

std::shared_ptr<Image> loadImage(const std::string& path, std::string* why, LoadOptions options)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (why)
            *why = std::string("it cannot be opened: ") + std::strerror(errno);
        return nullptr;
    }
    std::shared_ptr<Image> image = loadImage(fd, path, why, options);
    close(fd);
    return image;
}

std::shared_ptr<Image> loadImage(int fd, const std::string& path, std::string* why, LoadOptions options)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        if (why)
            *why = "it is not a file";
        return nullptr;
    }
    if (static_cast<std::uint64_t>(info.st_size) > kMaxFile) {
        if (why)
            *why = "it is larger than an image may be";
        return nullptr;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return loadImage(bytes.data(), bytes.size(), path, why, options);
}

void unloadImage(const std::shared_ptr<Image>& image)
{
    if (!image)
        return;
    {
        std::lock_guard guard(imagesLock);
        if (std::erase(images(), image) == 0)
            return;
    }
    if (Machine* machine = Machine::shared(image->processor))
        machine->unmapImage(image->base);
}

std::vector<std::shared_ptr<Image>> loadedImages()
{
    std::lock_guard guard(imagesLock);
    return images();
}

std::vector<std::pair<std::string, std::string>> loadedSlices()
{
    std::vector<std::pair<std::string, std::string>> slices;
    for (const auto& image : loadedImages()) {
        auto slash = image->path.rfind('/');
        slices.emplace_back(slash == std::string::npos ? image->path : image->path.substr(slash + 1), image->slice);
    }
    return slices;
}

namespace {

// The image whose code a trampoline enters, for the runtime's imp_getImageName.
std::string imageNameOf(IMP imp)
{
    std::uint64_t entry = emulatedEntry(reinterpret_cast<void (*)()>(imp));
    if (!entry)
        return {};
    std::lock_guard guard(imagesLock);
    for (const auto& image : images())
        if (entry >= image->base && entry - image->base < image->size) {
            auto slash = image->path.rfind('/');
            return slash == std::string::npos ? image->path : image->path.substr(slash + 1);
        }
    return {};
}

__attribute__((constructor)) void registerImageNames()
{
    objc_setImageNameResolver(imageNameOf);
}

}  // namespace

std::optional<int> runMain(const Image& image, const std::vector<std::string>& args)
{
    Machine* machine = Machine::shared(image.processor);
    if (!machine || !image.entry)
        return std::nullopt;
    // argv and its strings live on the heap of the machine for the life of the program.
    const std::uint32_t word = machine->pointerSize();
    std::uint64_t argv = machine->calloc(args.size() + 1, word);
    if (!argv)
        return std::nullopt;
    for (std::size_t i = 0; i < args.size(); i++)
        machine->writeWord(argv + word * i, machine->copyString(args[i]));
    Registers regs;
    regs.x[0] = args.size();
    regs.x[1] = argv;
    if (!machine->call(image.entry, regs))
        return std::nullopt;
    return static_cast<int>(regs.x[0]);
}

// For a process that opens this library at run time (the device programs' automation):
// "name=slice" lines of the loaded images, kept until the next call.
extern "C" __attribute__((visibility("default"))) const char* QKDyldLoadedSlices()
{
    static std::mutex lock;
    static std::string text;
    std::lock_guard guard(lock);
    text.clear();
    for (const auto& [name, slice] : loadedSlices())
        text += name + "=" + slice + "\n";
    return text.c_str();
}

bool callFunction(std::uint64_t address, const char* encoding, void* result, void** args)
{
    Machine* machine = Machine::shared();
    const Signature* sig = machine ? signatureFor(encoding) : nullptr;
    if (!sig)
        return false;
    callEmulated(*machine, address, *sig, result, args);
    return true;
}

}  // namespace dyld

// For the injection loader, which opens this library only when it meets a Mach-O file:
// loads one from the file it opened (`path` names the image), running its
// initializers; 0 with the reason in `why` when it cannot.
extern "C" __attribute__((visibility("default"))) int QKDyldLoadImageFile(int fd, const char* path, char* why,
                                                                          std::size_t whySize)
{
    std::string reason;
    if (path && dyld::loadImage(fd, path, &reason))
        return 1;
    if (why && whySize)
        std::snprintf(why, whySize, "%s", path ? reason.c_str() : "no file named");
    return 0;
}

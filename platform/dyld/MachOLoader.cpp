#include <dyld/MachO.h>

#include <dyld/MachOFormat.h>
#include <dyld/MachOReader.h>
#include <dyld/Machine.h>

#include "Calls.h"
#include "ChainedFixups.h"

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

// Whether the process is an arm64e one: on an arm64e device, until a plain arm64
// program is loaded into it (the phone's own programs are arm64e, an App Store app arm64).
bool arm64eProcess()
{
    Machine* machine = deviceCpu() == "arm64e" ? Machine::shared(Processor::Arm64) : nullptr;
    return machine && machine->signsPointers();
}

// The slices the device's dyld takes, best first: an armv7s phone runs armv7s, else
// armv7; an armv7 phone armv7; an arm64 phone arm64, else 32-bit code; an arm64e one
// (no 32-bit code) arm64e in its own processes, arm64 first in an arm64 program's.
std::vector<std::string> preferredSlices(const std::string& cpu)
{
    if (cpu == "armv7s")
        return {"armv7s", "armv7"};
    if (cpu == "armv7")
        return {"armv7"};
    if (cpu == "arm64e")
        return arm64eProcess() ? std::vector<std::string>{"arm64e", "arm64"} : std::vector<std::string>{"arm64", "arm64e"};
    return {"arm64", "armv7s", "armv7"};
}

// Every refusal, the reader's and the loader's own: one printable line.
using LoadError = Refusal;

[[noreturn]] void refuse(const std::string& why)
{
    throw Refusal(why);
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

struct Loader {
    Loader(const unsigned char* bytes, std::size_t size, std::string name) : file(bytes, size), path(std::move(name)) {}

    FileBytes file;  // the slice taken, once the header is read
    std::string path;
    Machine* machine = nullptr;
    Image image;
    bool is64 = true;
    std::uint32_t word = 8;  // a pointer's size in the image
    std::vector<Segment> segments;
    std::vector<Section> sections;
    dyld_info_command dyldInfo{};
    std::optional<LoadCommand> dyldInfoCommand;
    std::optional<LoadCommand> exportsCommand;  // LC_DYLD_EXPORTS_TRIE, beside chained fixups
    std::optional<LoadCommand> chainsCommand;
    linkedit_data_command chains{};
    std::string slices;  // of a universal file, for a refusal
    std::uint64_t mainOffset = 0;
    bool hasMain = false;
    std::uint64_t fixups = 0;
    std::set<std::string> missing;
    std::uint64_t minVm = 0;

    // A run of the dyld information, refused at its command when it lies outside the file.
    Cursor stream(std::uint32_t offset, std::uint32_t size, const char* what)
    {
        const std::string outside = std::string("its ") + what + " lies outside the file";
        return Cursor(dyldInfoCommand->refersTo(file, offset, size, outside), what);
    }

    // A universal file: keeps only the slice the device's dyld would take.
    void pickSlice()
    {
        std::map<std::string, FileBytes> slices;
        std::string names;
        for (const UniversalSlice& slice : readUniversal(file)) {
            slices.emplace(slice.name(), slice.bytes);
            names += (names.empty() ? "" : ", ") + slice.name();
        }
        this->slices = names;
        std::string cpu = deviceCpu();
        for (const std::string& wanted : preferredSlices(cpu))
            if (auto it = slices.find(wanted); it != slices.end()) {
                file = it->second;
                return;
            }
        refuse("it has no slice for this " + cpu + " device; its slices: " + names);
    }

    ThinFile parseHeader()
    {
        if (isUniversal(file))
            pickSlice();
        else if (file.size() >= 4 && file.read<std::uint32_t>(0, "its header") == FAT_MAGIC)
            refuse("its universal header is in the wrong byte order");
        ThinFile thin(file);
        is64 = thin.is64();
        word = thin.pointerSize();
        const mach_header& header = thin.header();
        const std::int32_t cpu = header.cputype;
        image.slice = architectureName(cpu, header.cpusubtype);
        image.fileType = header.filetype;
        if (image.slice == "arm64e" && deviceCpu() != "arm64e")
            refuse("it is built for arm64e, whose pointer authentication this machine does not have");
        // dyld loads into an arm64e process arm64e code alone; a program decides its process.
        if (image.slice == "arm64" && image.fileType != MH_EXECUTE && arm64eProcess())
            refuse("it has no arm64e code, and this arm64e process loads no other (its slices: " +
                   (slices.empty() ? image.slice : slices) + ")");
        if (cpu != (is64 ? CPU_TYPE_ARM64 : CPU_TYPE_ARM))
            refuse(std::string("it is built for ") + cpuName(cpu) + ", not arm64 or 32-bit ARM");
        std::vector<std::string> runs = preferredSlices(deviceCpu());
        if (std::find(runs.begin(), runs.end(), image.slice) == runs.end())
            refuse("it has no slice for this " + deviceCpu() + " device; its slices: " + image.slice);
        image.processor = is64 ? Processor::Arm64 : Processor::Arm32;
        machine = Machine::shared(image.processor);
        if (!machine)
            refuse("the machine for its processor is not available");
        if (image.fileType != MH_EXECUTE && image.fileType != MH_DYLIB && image.fileType != MH_BUNDLE)
            refuse("its file type " + std::to_string(image.fileType) + " is not a program, library or bundle");
        return thin;
    }

    void parseCommands(const ThinFile& thin)
    {
        for (const LoadCommand& command : thin)
            parseCommand(command);
        if (segments.empty())
            refuse("it has no segments");
    }

    std::string dylibName(const LoadCommand& command, const char* tooShort)
    {
        const std::uint32_t nameOffset = command.as<dylib_command>(tooShort).dylib.name.offset;
        return command.string(nameOffset, sizeof(dylib_command), "a library load command names no library",
                              "a library load command's name is not terminated");
    }

    void parseCommand(const LoadCommand& command)
    {
        const std::uint32_t cmd = command.cmd();
        switch (cmd) {
        case LC_SEGMENT_64:
        case LC_SEGMENT:
            if ((cmd == LC_SEGMENT_64) != is64)
                command.refuse(is64 ? "it holds a 32-bit segment command" : "it holds a 64-bit segment command");
            if (is64)
                return parseSegment(command.segment<segment_command_64>(), command);
            return parseSegment(command.segment<segment_command>(), command);
        case LC_DYLD_INFO:
        case LC_DYLD_INFO_ONLY:
            dyldInfo = command.as<dyld_info_command>("its dyld-info command is too short");
            dyldInfoCommand = command;
            return;
        case LC_DYLD_CHAINED_FIXUPS:
            chains = command.as<linkedit_data_command>("its chained fixups command is too short");
            chainsCommand = command;
            return;
        case LC_DYLD_EXPORTS_TRIE: {
            auto trie = command.as<linkedit_data_command>("its exports command is too short");
            dyldInfo.export_off = trie.dataoff;
            dyldInfo.export_size = trie.datasize;
            exportsCommand = command;
            return;
        }
        case LC_LOAD_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
        case LC_REEXPORT_DYLIB:
        case LC_LAZY_LOAD_DYLIB:
        case LC_LOAD_UPWARD_DYLIB:
            image.libraries.push_back(dylibName(command, "a library load command is too short"));
            return;
        case LC_ID_DYLIB:
            image.installName = dylibName(command, "its library identity command is too short");
            return;
        case LC_MAIN:
            mainOffset = command.as<entry_point_command>("its main command is too short").entryoff;
            hasMain = true;
            return;
        case LC_ENCRYPTION_INFO:
        case LC_ENCRYPTION_INFO_64:  // the 64-bit form only pads the 32-bit one
            if (command.as<encryption_info_command>("its encryption command is too short").cryptid)
                command.refuse("it is encrypted");
            return;
        case LC_DYSYMTAB: {
            auto symbols = command.as<dysymtab_command>("its dynamic symbol table command is too short");
            if (symbols.nextrel || symbols.nlocrel)
                command.refuse("it carries old-style relocations, which this loader does not apply");
            return;
        }
        case LC_SYMTAB: return;
        case LC_RPATH: return;
        default:
            if (cmd & LC_REQ_DYLD)
                command.refuse("it needs load command " + hex(cmd) + ", which this loader does not know");
            return;  // information only (UUID, versions, signature, function starts...)
        }
    }

    // A segment command and its sections, of the file's width.
    template <typename SegmentCommand>
    void parseSegment(const SegmentView<SegmentCommand>& view, const LoadCommand& command)
    {
        const SegmentCommand& c = view.command;
        Segment seg{view.name(), c.vmaddr, c.vmsize, c.fileoff, c.filesize, c.initprot};
        bool zeroPage = seg.initprot == 0 && seg.filesize == 0;  // never mapped
        if ((!zeroPage && seg.vmsize > kMaxSpan) || seg.vmaddr > UINT64_MAX - seg.vmsize)
            command.refuse("segment " + seg.name + " is larger than an image may be");
        if (seg.filesize > seg.vmsize)
            command.refuse("segment " + seg.name + " holds more of the file than it has room for");
        if (!file.holds(seg.fileoff, seg.filesize))
            command.refuse("segment " + seg.name + " lies outside the file (the file is truncated?)");
        for (const auto& entry : view.sections) {
            Section sect{entry.addr, entry.size, entry.flags};
            if (sect.addr < seg.vmaddr || sect.size > seg.vmsize || sect.addr - seg.vmaddr > seg.vmsize - sect.size)
                command.refuse("a section of segment " + seg.name + " lies outside it");
            sections.push_back(sect);
        }
        segments.push_back(seg);
    }

    // The machine address of the pointer-sized slot at `offset` into segment `index`, which
    // the opcode at `op` of the run `s` asks for.
    std::uint64_t slot(std::uint64_t index, std::uint64_t offset, const char* what, const Cursor& s, std::uint64_t op)
    {
        if (index >= segments.size())
            s.refuseAt(op, std::string("its ") + what + " names segment " + std::to_string(index) +
                               ", which it does not have");
        const Segment& seg = segments[index];
        if (seg.vmsize < word || offset > seg.vmsize - word)
            s.refuseAt(op, std::string("its ") + what + " writes outside segment " + seg.name);
        if (seg.initprot == 0)
            s.refuseAt(op, std::string("its ") + what + " writes into the inaccessible segment " + seg.name);
        if (++fixups > kMaxFixups)
            s.refuseAt(op, std::string("its ") + what + " asks for more fixups than an image may have");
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
                machine->write(seg.vmaddr + static_cast<std::uint64_t>(image.slide), file.data() + seg.fileoff,
                               seg.filesize);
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
        Cursor s = stream(dyldInfo.rebase_off, dyldInfo.rebase_size, "rebase information");
        std::uint64_t segment = 0, offset = 0, op = 0;  // op: where the opcode lies
        bool haveSegment = false;
        auto apply = [&] {
            if (!haveSegment)
                s.refuseAt(op, "its rebase information rebases before naming a segment");
            std::uint64_t at = slot(segment, offset, "rebase information", s, op);
            std::uint64_t value = *machine->readWord(at);
            machine->writeWord(at, value + static_cast<std::uint64_t>(image.slide));
        };
        while (!s.done()) {
            op = s.position();
            std::uint8_t b = s.byte();
            std::uint8_t opcode = b & REBASE_OPCODE_MASK, imm = b & REBASE_IMMEDIATE_MASK;
            switch (opcode) {
            case REBASE_OPCODE_DONE: return;  // done
            case REBASE_OPCODE_SET_TYPE_IMM:          // set type
                if (imm != REBASE_TYPE_POINTER)
                    s.refuseAt(op, "its rebase information asks for rebase type " + std::to_string(imm) +
                                       ", not a pointer");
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
            default: s.refuseAt(op, "its rebase information holds unknown opcode " + hex(opcode));
            }
        }
    }

    void bind(std::uint32_t off, std::uint32_t size, const char* what, bool lazy)
    {
        Cursor s = stream(off, size, what);
        std::uint64_t segment = 0, offset = 0, op = 0;  // op: where the opcode lies
        bool haveSegment = false;
        std::int64_t ordinal = 0, addend = 0;
        std::string symbol;
        std::uint8_t flags = 0;
        auto apply = [&] {
            if (!haveSegment || symbol.empty())
                s.refuseAt(op, std::string("its ") + what + " binds before naming a segment and a symbol");
            if (ordinal > static_cast<std::int64_t>(image.libraries.size()))
                s.refuseAt(op, std::string("its ") + what + " binds " + symbol + " to library " +
                                   std::to_string(ordinal) + ", which it does not load");
            std::uint64_t at = slot(segment, offset, what, s, op);
            std::optional<std::uint64_t> target = resolve(symbol);
            std::uint64_t value = 0;
            if (target)
                value = *target + static_cast<std::uint64_t>(addend);
            else if (!(flags & BIND_SYMBOL_FLAGS_WEAK_IMPORT))  // a weak import may be missing
                missing.insert(symbol);
            machine->writeWord(at, value);
        };
        while (!s.done()) {
            op = s.position();
            std::uint8_t b = s.byte();
            std::uint8_t opcode = b & BIND_OPCODE_MASK, imm = b & BIND_IMMEDIATE_MASK;
            switch (opcode) {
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
                    s.refuseAt(op, std::string("its ") + what + " asks for bind type " + std::to_string(imm) +
                                       ", not a pointer");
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
            case BIND_OPCODE_THREADED:
                s.refuseAt(op, std::string("its ") + what + " uses threaded binds (chained fixups)");
            default: s.refuseAt(op, std::string("its ") + what + " holds unknown opcode " + hex(opcode));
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
        Cursor s = exportsCommand ? Cursor(exportsCommand->refersTo(file, dyldInfo.export_off, dyldInfo.export_size,
                                                                    "its export trie lies outside the file"),
                                           "export trie")
                                  : stream(dyldInfo.export_off, dyldInfo.export_size, "export trie");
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
            s.seek(at.node, "its export trie has a node out of place");
            std::uint64_t terminal = s.uleb();
            if (terminal > s.remaining())
                s.refuse("its export trie has an entry out of place");
            const std::uint64_t children = s.position() + terminal;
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
            s.seek(children, "its export trie has an entry out of place");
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

    void applyChains()
    {
        if (dyldInfoCommand)
            chainsCommand->refuse("it has both chained fixups and dyld-info rebases and binds");
        FileBytes bytes = chainsCommand->refersTo(file, chains.dataoff, chains.datasize,
                                                  "its chained fixups lie outside the file");
        ChainedImage chained{*machine, minVm + static_cast<std::uint64_t>(image.slide), image.slide, {}, image.libraries.size(),
                             [this](const std::string& symbol) { return resolve(symbol); }};
        for (const Segment& seg : segments)
            chained.segments.push_back({seg.name, seg.vmaddr + static_cast<std::uint64_t>(image.slide), seg.vmsize,
                                        seg.initprot != 0});
        applyChainedFixups(bytes, chained, missing, kMaxFixups);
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
        loader.parseCommands(loader.parseHeader());
        loader.map();
        try {
            if (loader.dyldInfoCommand) {
                loader.rebase();
                loader.readExports();
                const dyld_info_command& info = loader.dyldInfo;
                loader.bind(info.bind_off, info.bind_size, "bind information", false);
                loader.bind(info.lazy_bind_off, info.lazy_bind_size, "lazy bind information", true);
            } else if (loader.exportsCommand) {
                loader.readExports();
            }
            if (loader.chainsCommand)
                loader.applyChains();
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
            // An App Store app makes its process a plain arm64 one: nothing it is handed is signed.
            if (loader.image.fileType == MH_EXECUTE && loader.image.slice == "arm64" && loader.machine->signsPointers())
                loader.machine->endSigning();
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

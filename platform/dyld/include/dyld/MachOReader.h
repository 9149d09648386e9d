// Reading Mach-O files with bounds, for every program here that reads one (the loader,
// the signer, the linker): a universal file's table, a thin file's header, and its load
// commands, each checked once where it is read. Header-only and free of the loader, like
// MachOFormat.h: a host tool includes it alone.
//
// What stops a read is a Refusal: one printable line, "offset 0x1c: load command 0 has a
// bad size (3)", the offset being the file's (a universal file's slice keeps its place),
// and any byte of a name the file holds that is not printable ASCII written as \xNN.
// Whoever reports it names the file.
#pragma once

#include <dyld/MachOFormat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace macho {

// ---- refusals ---------------------------------------------------------------------

// The text as one printable line: every byte outside printable ASCII as \xNN.
inline std::string printable(std::string_view text)
{
    std::string line;
    line.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            line += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            line += escaped;
        }
    }
    return line;
}

inline std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// What a file holds that stops its reading, where it lies when that is one place.
class Refusal : public std::runtime_error {
public:
    explicit Refusal(std::string_view problem) : std::runtime_error(printable(problem)) {}
    Refusal(std::uint64_t offset, std::string_view problem)
        : std::runtime_error("offset " + hex(offset) + ": " + printable(problem)), offset_(offset)
    {
    }

    std::optional<std::uint64_t> offset() const { return offset_; }

private:
    std::optional<std::uint64_t> offset_;
};

// ---- bytes of the file --------------------------------------------------------------

// A run of the file's bytes (the whole file, a slice, a table inside it) that lies at
// `base` in the file: every read is bounded by it, every refusal gives the file's offset.
class FileBytes {
public:
    FileBytes() = default;
    FileBytes(const void* data, std::size_t size, std::uint64_t base = 0)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size), base_(base)
    {
    }

    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint64_t base() const { return base_; }  // where data()[0] lies in the file

    bool holds(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= size_ && length <= size_ - offset;
    }

    // The `length` bytes at `offset`; refused as `problem` when they do not lie inside.
    FileBytes range(std::uint64_t offset, std::uint64_t length, std::string_view problem) const
    {
        if (!holds(offset, length))
            refuse(offset, problem);
        return {data_ + offset, static_cast<std::size_t>(length), base_ + offset};
    }

    // The structure at `offset`; refused as the file ending inside `what`.
    template <typename T>
    T read(std::uint64_t offset, std::string_view what) const
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!holds(offset, sizeof(T)))
            refuse(offset, "the file ends inside " + std::string(what));
        T value;
        std::memcpy(&value, data_ + offset, sizeof(T));
        return value;
    }

    [[noreturn]] void refuse(std::uint64_t offset, std::string_view problem) const
    {
        throw Refusal(base_ + offset, problem);
    }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t base_ = 0;
};

// A run of opcodes or a trie read byte by byte: "its WHAT ends in the middle of an entry".
// `what` names the run ("rebase information") and outlives the cursor.
class Cursor {
public:
    Cursor(FileBytes bytes, std::string_view what) : bytes_(bytes), what_(what) {}

    bool done() const { return at_ >= bytes_.size(); }
    std::uint64_t position() const { return at_; }
    std::uint64_t remaining() const { return bytes_.size() - at_; }
    // To a place inside the run (a trie's node); refused when it lies outside.
    void seek(std::uint64_t position, std::string_view problem)
    {
        if (position > bytes_.size())
            refuse(problem);
        at_ = position;
    }

    std::uint8_t byte()
    {
        if (done())
            refuse("its " + std::string(what_) + " ends in the middle of an entry");
        return bytes_.data()[at_++];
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
                refuseAt(at_ - 1, "its " + std::string(what_) + " holds a number wider than 64 bits");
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
        const std::uint8_t* start = bytes_.data() + at_;
        const void* nul = std::memchr(start, 0, remaining());
        if (!nul)
            refuse("its " + std::string(what_) + " holds a name that is not terminated");
        std::string text(reinterpret_cast<const char*>(start), static_cast<const char*>(nul));
        at_ += text.size() + 1;
        return text;
    }

    // Refused at the byte the cursor has reached, or at an earlier one (an opcode's).
    [[noreturn]] void refuse(std::string_view problem) const { bytes_.refuse(at_, problem); }
    [[noreturn]] void refuseAt(std::uint64_t position, std::string_view problem) const
    {
        bytes_.refuse(position, problem);
    }

private:
    FileBytes bytes_;
    std::string_view what_;
    std::uint64_t at_ = 0;
};

// ---- processors ---------------------------------------------------------------------

// A slice's processor as the device's dyld names it ("armv7s"), or "cpu 7/3".
inline std::string architectureName(std::int32_t cputype, std::uint32_t cpusubtype)
{
    const std::uint32_t subtype = cpusubtype & ~CPU_SUBTYPE_MASK;  // without the capability bits
    switch (cputype) {
    case CPU_TYPE_ARM64: return subtype == CPU_SUBTYPE_ARM64E ? "arm64e" : "arm64";
    case CPU_TYPE_ARM:
        switch (subtype) {
        case CPU_SUBTYPE_ARM_V6: return "armv6";
        case CPU_SUBTYPE_ARM_V7: return "armv7";
        case CPU_SUBTYPE_ARM_V7F: return "armv7f";
        case CPU_SUBTYPE_ARM_V7S: return "armv7s";
        case CPU_SUBTYPE_ARM_V7K: return "armv7k";
        default: return "arm";
        }
    case CPU_TYPE_ARM64_32: return "arm64_32";
    case CPU_TYPE_I386: return "i386";
    case CPU_TYPE_X86_64: return "x86_64";
    case CPU_TYPE_POWERPC: return "ppc";
    case CPU_TYPE_POWERPC64: return "ppc64";
    default: return "cpu " + std::to_string(cputype) + "/" + std::to_string(subtype);
    }
}

// ---- universal files ----------------------------------------------------------------

// More than any file here holds (armv7, armv7s, arm64 and a few more): a longer table is
// damage, not a file.
inline constexpr std::uint32_t kMaxUniversalSlices = 16;

struct UniversalSlice {
    std::int32_t cputype = 0;
    std::uint32_t cpusubtype = 0;
    std::uint32_t align = 0;  // log2 of the slice's alignment in the file
    FileBytes bytes;          // at the slice's place in the file

    std::string name() const { return architectureName(cputype, cpusubtype); }
};

// Whether the bytes start as a universal file (its header is big-endian).
inline bool isUniversal(const FileBytes& file)
{
    if (file.size() < 4)
        return false;
    const std::uint32_t magic = bigEndian(file.read<std::uint32_t>(0, "the universal header"));
    return magic == FAT_MAGIC || magic == FAT_MAGIC_64;
}

// A universal file's slices in its table's order, each checked to lie inside the file.
inline std::vector<UniversalSlice> readUniversal(const FileBytes& file)
{
    const std::uint32_t magic = bigEndian(file.read<std::uint32_t>(0, "its universal header"));
    if (magic == FAT_MAGIC_64)
        file.refuse(0, "it is a universal file with 64-bit offsets, which is not read here");
    const std::uint32_t count = bigEndian(file.read<fat_header>(0, "its universal header").nfat_arch);
    if (count == 0 || count > kMaxUniversalSlices)
        file.refuse(4, "its universal table holds " + std::to_string(count) + " slices (1 to " +
                           std::to_string(kMaxUniversalSlices) + " are read)");
    const FileBytes table = file.range(0, sizeof(fat_header) + std::uint64_t{count} * sizeof(fat_arch),
                                       "the file ends inside its universal table");
    std::vector<UniversalSlice> slices;
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint64_t at = sizeof(fat_header) + std::uint64_t{i} * sizeof(fat_arch);
        const fat_arch arch = table.read<fat_arch>(at, "its universal table");
        UniversalSlice slice;
        slice.cputype = static_cast<std::int32_t>(bigEndian(static_cast<std::uint32_t>(arch.cputype)));
        slice.cpusubtype = bigEndian(arch.cpusubtype);
        slice.align = bigEndian(arch.align);
        const std::uint32_t offset = bigEndian(arch.offset), size = bigEndian(arch.size);
        if (!file.holds(offset, size))  // refused at its entry in the table
            file.refuse(at, "its " + slice.name() + " slice lies outside the file");
        slice.bytes = FileBytes(file.data() + offset, size, file.base() + offset);
        slices.push_back(slice);
    }
    return slices;
}

// ---- thin files and their load commands ----------------------------------------------

// Whether the bytes start as a little-endian Mach-O file of either width.
inline bool isThin(const FileBytes& file)
{
    if (file.size() < 4)
        return false;
    const std::uint32_t magic = file.read<std::uint32_t>(0, "its Mach-O header");
    return magic == MH_MAGIC || magic == MH_MAGIC_64;
}

template <typename SegmentCommand>
struct SectionOf;
template <>
struct SectionOf<segment_command> {
    using type = section;
};
template <>
struct SectionOf<segment_command_64> {
    using type = section_64;
};

// A segment command of either width and its section headers, both inside the command.
template <typename SegmentCommand>
struct SegmentView {
    using SectionHeader = typename SectionOf<SegmentCommand>::type;
    SegmentCommand command;
    std::vector<SectionHeader> sections;

    std::string name() const { return std::string(command.segname, strnlen(command.segname, sizeof command.segname)); }
};

// One load command, inside the load commands' size and the file.
class LoadCommand {
public:
    LoadCommand(FileBytes bytes, std::uint64_t offset, std::uint32_t index, std::uint32_t cmd)
        : bytes_(bytes), offset_(offset), index_(index), cmd_(cmd)
    {
    }

    std::uint32_t index() const { return index_; }
    std::uint32_t cmd() const { return cmd_; }
    std::uint32_t size() const { return static_cast<std::uint32_t>(bytes_.size()); }
    std::uint64_t offset() const { return offset_; }  // from the slice's start
    const FileBytes& bytes() const { return bytes_; }

    // The command as its structure; refused as `tooShort` when its size leaves no room.
    template <typename Command>
    Command as(std::string_view tooShort) const
    {
        if (bytes_.size() < sizeof(Command))
            refuse(tooShort);
        return bytes_.read<Command>(0, "a load command");
    }

    // A segment command and its sections.
    template <typename SegmentCommand>
    SegmentView<SegmentCommand> segment() const
    {
        using SectionHeader = typename SegmentView<SegmentCommand>::SectionHeader;
        SegmentView<SegmentCommand> segment{as<SegmentCommand>("a segment command is too short"), {}};
        const std::uint64_t room = bytes_.size() - sizeof(SegmentCommand);
        if (std::uint64_t{segment.command.nsects} * sizeof(SectionHeader) > room)
            refuse("segment " + segment.name() + " lists more sections than its command holds");
        segment.sections.reserve(segment.command.nsects);
        for (std::uint32_t s = 0; s < segment.command.nsects; s++)
            segment.sections.push_back(bytes_.read<SectionHeader>(
                sizeof(SegmentCommand) + std::uint64_t{s} * sizeof(SectionHeader), "a section header"));
        return segment;
    }

    // The string the command holds at `offset` from its start, past its structure of
    // `fixed` bytes: refused as `missing` when it lies elsewhere, as `unterminated` when
    // the command ends inside it.
    std::string string(std::uint32_t offset, std::size_t fixed, std::string_view missing,
                       std::string_view unterminated) const
    {
        if (offset < fixed || offset >= bytes_.size())
            refuse(missing);
        const char* start = reinterpret_cast<const char*>(bytes_.data() + offset);
        const std::size_t room = bytes_.size() - offset;
        const std::size_t length = strnlen(start, room);
        if (length == room)
            refuse(unterminated);
        return std::string(start, length);
    }

    // The `length` bytes at `offset` in the slice `file` that the command points at (a
    // table, a run of opcodes); refused at the command as `problem` when they lie outside.
    FileBytes refersTo(const FileBytes& file, std::uint64_t offset, std::uint64_t length,
                       std::string_view problem) const
    {
        if (!file.holds(offset, length))
            refuse(problem);
        return file.range(offset, length, problem);
    }

    // Refused at the command's start.
    [[noreturn]] void refuse(std::string_view problem) const { bytes_.refuse(0, problem); }

private:
    FileBytes bytes_;
    std::uint64_t offset_;
    std::uint32_t index_;
    std::uint32_t cmd_;
};

// A thin Mach-O file, or a universal file's slice: its header, and its load commands,
// which iterate each checked against the header's sizeofcmds (so inside the file).
class ThinFile {
public:
    // The file at the start of `bytes`: refused when it is no little-endian Mach-O file,
    // ends inside its header or its load commands run past the file's end.
    explicit ThinFile(const FileBytes& bytes) : bytes_(bytes)
    {
        if (bytes.size() < 4)
            bytes.refuse(0, "it is too short to be a Mach-O file");
        const std::uint32_t magic = bytes.read<std::uint32_t>(0, "its Mach-O header");
        if (magic == MH_CIGAM_64 || magic == MH_CIGAM)
            bytes.refuse(0, "it is a big-endian Mach-O file");
        if (magic != MH_MAGIC_64 && magic != MH_MAGIC)
            bytes.refuse(0, "it is not a Mach-O file");
        is64_ = magic == MH_MAGIC_64;
        if (bytes.size() < headerSize())
            bytes.refuse(0, "it ends inside its Mach-O header");
        header_ = bytes.read<mach_header>(0, "its Mach-O header");
        commands_ = bytes.range(headerSize(), header_.sizeofcmds, "its load commands run past the end of the file");
    }

    // The 32-bit header; the 64-bit one is the same and a reserved word.
    const mach_header& header() const { return header_; }
    bool is64() const { return is64_; }
    std::uint32_t headerSize() const { return is64_ ? sizeof(mach_header_64) : sizeof(mach_header); }
    std::uint32_t pointerSize() const { return is64_ ? 8 : 4; }
    std::uint32_t segmentCommand() const { return is64_ ? LC_SEGMENT_64 : LC_SEGMENT; }
    const FileBytes& bytes() const { return bytes_; }

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = LoadCommand;
        using difference_type = std::ptrdiff_t;
        using pointer = const LoadCommand*;
        using reference = const LoadCommand&;

        Iterator(const ThinFile* file, std::uint32_t index) : file_(file), index_(index) { load(); }

        const LoadCommand& operator*() const { return *command_; }
        const LoadCommand* operator->() const { return &*command_; }
        Iterator& operator++()
        {
            offset_ += command_->size();
            index_++;
            load();
            return *this;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        // The command at the iterator's place, checked: its size is at least a command's
        // header, a multiple of the pointer's size, and inside the load commands.
        void load()
        {
            command_.reset();
            if (index_ >= file_->header_.ncmds)
                return;
            const FileBytes& all = file_->commands_;
            const std::string name = "load command " + std::to_string(index_);
            if (all.size() - offset_ < sizeof(load_command))
                all.refuse(offset_, name + " runs past the load commands' size");
            const auto [cmd, cmdsize] = all.read<load_command>(offset_, "the load commands");
            if (cmdsize < sizeof(load_command) || cmdsize % file_->pointerSize() || cmdsize > all.size() - offset_)
                all.refuse(offset_, name + " has a bad size (" + std::to_string(cmdsize) + ")");
            command_.emplace(all.range(offset_, cmdsize, name + " lies outside the file"),
                             file_->headerSize() + offset_, index_, cmd);
        }

        const ThinFile* file_;
        std::uint32_t index_;
        std::uint64_t offset_ = 0;  // into the load commands
        std::optional<LoadCommand> command_;
    };

    // Each load command in turn; the first bad one is refused when it is reached.
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, header_.ncmds); }

private:
    FileBytes bytes_;
    FileBytes commands_;
    mach_header header_{};
    bool is64_ = false;
};

}  // namespace macho

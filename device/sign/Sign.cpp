#include "Sign.h"

#include "Hash.h"
#include "Universal.h"

#include <dyld/MachOFormat.h>

#include <cstring>
#include <span>

namespace qksign {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kCodeDirectoryVersion = macho::CS_SUPPORTSEXECSEG;
constexpr std::uint32_t kPageShift = 12;
constexpr std::uint32_t kPageSize = 1u << kPageShift;
constexpr std::uint32_t kSpecialSlots = macho::CSSLOT_REQUIREMENTS;  // info (1) and requirements (2)

template <typename T>
T readAt(const Bytes& f, std::size_t at)
{
    if (at > f.size() || sizeof(T) > f.size() - at)
        throw SignError("the file ends inside its load commands");
    T v;
    std::memcpy(&v, f.data() + at, sizeof(T));
    return v;
}

template <typename T>
void writeAt(Bytes& f, std::size_t at, const T& v)
{
    std::memcpy(f.data() + at, &v, sizeof(T));
}

template <typename T>
void appendBig(Bytes& out, const T& record)
{
    std::size_t at = out.size();
    out.resize(at + sizeof(T));
    std::memcpy(out.data() + at, &record, sizeof(T));
}

// What signing reads and rewrites: the same for both widths, as offsets into the file.
struct Layout {
    bool wide = false;                 // a 64-bit file
    std::uint32_t fileType = 0;
    std::size_t signatureCommand = 0;  // offset of LC_CODE_SIGNATURE
    std::uint32_t signatureOffset = 0;
    std::size_t linkeditCommand = 0;   // offset of the __LINKEDIT segment command
    std::uint64_t linkeditFileOffset = 0;
    std::uint64_t textFileOffset = 0;
    std::uint64_t textFileSize = 0;
    bool haveText = false;
};

// The 32-bit file's processor is ARM, the 64-bit file's arm64. The fields both widths
// share are the 32-bit header's.
macho::mach_header readHeader(const Bytes& f, Layout& layout)
{
    std::uint32_t magic = f.size() >= 4 ? readAt<std::uint32_t>(f, 0) : 0;
    if (magic != macho::MH_MAGIC && magic != macho::MH_MAGIC_64)
        throw SignError("not a Mach-O file for the phone (32-bit ARM or arm64)");
    layout.wide = magic == macho::MH_MAGIC_64;
    auto header = readAt<macho::mach_header>(f, 0);
    if (layout.wide && header.cputype != macho::CPU_TYPE_ARM64)
        throw SignError("not an arm64 Mach-O file");
    if (!layout.wide && header.cputype != macho::CPU_TYPE_ARM)
        throw SignError("not a 32-bit ARM Mach-O file");
    layout.fileType = header.filetype;
    return header;
}

void readSegment(const Bytes& f, std::size_t at, std::uint32_t size, Layout& layout)
{
    char name[17] = {};
    std::uint64_t fileoff = 0, filesize = 0;
    auto read = [&]<typename Segment>(Segment) {
        if (size < sizeof(Segment))
            throw SignError("a segment command is too short");
        auto segment = readAt<Segment>(f, at);
        std::memcpy(name, segment.segname, 16);
        fileoff = segment.fileoff;
        filesize = segment.filesize;
    };
    if (layout.wide)
        read(macho::segment_command_64{});
    else
        read(macho::segment_command{});
    if (std::strcmp(name, "__LINKEDIT") == 0) {
        layout.linkeditCommand = at;
        layout.linkeditFileOffset = fileoff;
    } else if (std::strcmp(name, "__TEXT") == 0) {
        layout.haveText = true;
        layout.textFileOffset = fileoff;
        layout.textFileSize = filesize;
    }
}

Layout readLayout(const Bytes& f)
{
    Layout layout;
    const macho::mach_header header = readHeader(f, layout);
    const bool wide = layout.wide;
    std::size_t first = wide ? sizeof(macho::mach_header_64) : sizeof(macho::mach_header);
    if (first + std::uint64_t(header.sizeofcmds) > f.size())
        throw SignError("the load commands run past the end of the file");
    std::uint32_t segmentCommand = wide ? macho::LC_SEGMENT_64 : macho::LC_SEGMENT;
    std::size_t at = first, end = first + header.sizeofcmds;
    for (std::uint32_t i = 0; i < header.ncmds; ++i) {
        auto command = readAt<macho::load_command>(f, at);
        if (command.cmdsize < 8 || command.cmdsize > end - at)
            throw SignError("a load command has a bad size");
        if (command.cmd == segmentCommand) {
            readSegment(f, at, command.cmdsize, layout);
        } else if (command.cmd == macho::LC_CODE_SIGNATURE) {
            if (command.cmdsize < sizeof(macho::linkedit_data_command))
                throw SignError("the code signature command is too short");
            layout.signatureCommand = at;
            layout.signatureOffset = readAt<macho::linkedit_data_command>(f, at).dataoff;
        }
        at += command.cmdsize;
    }
    if (!layout.signatureCommand)
        throw SignError("no code signature command: link with room for a signature (-adhoc_codesign)");
    if (!layout.linkeditCommand || !layout.haveText)
        throw SignError("no __TEXT or __LINKEDIT segment");
    // The signature replaces the file's tail, which must not reach back into the load
    // commands that signing rewrites.
    if (layout.signatureOffset > f.size() || layout.signatureOffset < layout.linkeditFileOffset ||
        layout.signatureOffset < end)
        throw SignError("the code signature is not inside __LINKEDIT");
    return layout;
}

// __LINKEDIT grows to hold the new signature: its file size exactly, its memory size to
// whole pages of the processor (16 KiB on arm64, 4 KiB on 32-bit ARM).
void growLinkedit(Bytes& f, const Layout& layout, std::uint64_t linkeditSize)
{
    if (layout.wide) {
        auto segment = readAt<macho::segment_command_64>(f, layout.linkeditCommand);
        segment.filesize = linkeditSize;
        segment.vmsize = std::max<std::uint64_t>(segment.vmsize, (linkeditSize + 0x3fff) & ~std::uint64_t(0x3fff));
        writeAt(f, layout.linkeditCommand, segment);
    } else {
        auto segment = readAt<macho::segment_command>(f, layout.linkeditCommand);
        segment.filesize = std::uint32_t(linkeditSize);
        segment.vmsize = std::max<std::uint32_t>(segment.vmsize, std::uint32_t((linkeditSize + 0xfff) & ~0xfffu));
        writeAt(f, layout.linkeditCommand, segment);
    }
}

struct HashKind {
    std::uint8_t type;
    std::uint8_t size;
    Bytes (*hash)(std::span<const std::uint8_t>);
};

template <std::size_t N>
Bytes asVector(const std::array<std::uint8_t, N>& a)
{
    return {a.begin(), a.end()};
}

const HashKind kSha1{macho::CS_HASHTYPE_SHA1, macho::CS_SHA1_LEN,
                     [](std::span<const std::uint8_t> d) { return asVector(sha1(d)); }};
const HashKind kSha256{macho::CS_HASHTYPE_SHA256, macho::CS_SHA256_LEN,
                       [](std::span<const std::uint8_t> d) { return asVector(sha256(d)); }};

std::uint32_t codeDirectorySize(const HashKind& kind, const std::string& identifier, std::uint32_t pages)
{
    return std::uint32_t(sizeof(macho::CS_CodeDirectory)) + std::uint32_t(identifier.size() + 1) +
           (kSpecialSlots + pages) * kind.size;
}

macho::CS_CodeDirectory codeDirectoryHeader(const HashKind& kind, const Layout& layout,
                                            const SignOptions& options, std::uint32_t pages)
{
    using macho::bigEndian;
    std::uint32_t identOffset = sizeof(macho::CS_CodeDirectory);
    macho::CS_CodeDirectory cd{};
    cd.magic = bigEndian(std::uint32_t(macho::CSMAGIC_CODEDIRECTORY));
    cd.length = bigEndian(codeDirectorySize(kind, options.identifier, pages));
    cd.version = bigEndian(kCodeDirectoryVersion);
    cd.flags = bigEndian(std::uint32_t(macho::CS_ADHOC));
    cd.hashOffset = bigEndian(identOffset + std::uint32_t(options.identifier.size() + 1) + kSpecialSlots * kind.size);
    cd.identOffset = bigEndian(identOffset);
    cd.nSpecialSlots = bigEndian(kSpecialSlots);
    cd.nCodeSlots = bigEndian(pages);
    cd.codeLimit = bigEndian(layout.signatureOffset);  // the 32-bit code limit serves
    cd.hashSize = kind.size;
    cd.hashType = kind.type;
    cd.pageSize = kPageShift;
    cd.execSegBase = bigEndian(layout.textFileOffset);
    cd.execSegLimit = bigEndian(layout.textFileSize);
    cd.execSegFlags = bigEndian(layout.fileType == macho::MH_EXECUTE ? std::uint64_t(macho::CS_EXECSEG_MAIN_BINARY) : 0);
    return cd;
}

Bytes codeDirectory(const HashKind& kind, const Bytes& code, const Layout& layout, const SignOptions& options,
                    const Bytes& requirements)
{
    std::uint32_t limit = layout.signatureOffset;
    std::uint32_t pages = (limit + kPageSize - 1) / kPageSize;
    Bytes cd;
    cd.reserve(codeDirectorySize(kind, options.identifier, pages));
    appendBig(cd, codeDirectoryHeader(kind, layout, options, pages));
    cd.insert(cd.end(), options.identifier.begin(), options.identifier.end());
    cd.push_back(0);
    // Special slots, highest first: requirements (2), then the Info.plist (1).
    for (std::uint32_t slot = kSpecialSlots; slot >= 1; --slot) {
        Bytes hash(kind.size, 0);
        if (slot == macho::CSSLOT_REQUIREMENTS)
            hash = kind.hash(requirements);
        else if (slot == macho::CSSLOT_INFOSLOT && options.infoPlist)
            hash = kind.hash(*options.infoPlist);
        cd.insert(cd.end(), hash.begin(), hash.end());
    }
    for (std::uint32_t page = 0; page < pages; ++page) {
        std::uint32_t begin = page * kPageSize;
        std::uint32_t end = std::min(limit, begin + kPageSize);
        Bytes hash = kind.hash(std::span(code).subspan(begin, end - begin));
        cd.insert(cd.end(), hash.begin(), hash.end());
    }
    return cd;
}

Bytes emptyRequirements()
{
    using macho::bigEndian;
    Bytes out;
    appendBig(out, macho::CS_SuperBlob{bigEndian(std::uint32_t(macho::CSMAGIC_REQUIREMENTS)),
                                       bigEndian(std::uint32_t(sizeof(macho::CS_SuperBlob))), 0});
    return out;
}

Bytes superBlob(const std::vector<std::pair<std::uint32_t, Bytes>>& blobs, std::uint32_t padded)
{
    using macho::bigEndian;
    std::uint32_t count = std::uint32_t(blobs.size());
    std::uint32_t at = std::uint32_t(sizeof(macho::CS_SuperBlob) + count * sizeof(macho::CS_BlobIndex));
    std::uint32_t size = at;
    for (const auto& blob : blobs)
        size += std::uint32_t(blob.second.size());
    Bytes out;
    appendBig(out, macho::CS_SuperBlob{bigEndian(std::uint32_t(macho::CSMAGIC_EMBEDDED_SIGNATURE)),
                                       bigEndian(size), bigEndian(count)});
    for (const auto& [slot, blob] : blobs) {
        appendBig(out, macho::CS_BlobIndex{bigEndian(slot), bigEndian(at)});
        at += std::uint32_t(blob.size());
    }
    for (const auto& blob : blobs)
        out.insert(out.end(), blob.second.begin(), blob.second.end());
    out.resize(padded, 0);
    return out;
}

}  // namespace

Bytes signThin(Bytes file, const SignOptions& options)
{
    Layout layout = readLayout(file);
    std::uint32_t limit = layout.signatureOffset;
    std::uint32_t pages = (limit + kPageSize - 1) / kPageSize;
    Bytes requirements = emptyRequirements();
    std::uint32_t size = std::uint32_t(sizeof(macho::CS_SuperBlob) + 3 * sizeof(macho::CS_BlobIndex)) +
                         codeDirectorySize(kSha1, options.identifier, pages) + std::uint32_t(requirements.size()) +
                         codeDirectorySize(kSha256, options.identifier, pages);
    std::uint32_t padded = (size + 15) & ~15u;

    // The headers first, as they will be: the hashes cover them.
    file.resize(limit);
    auto command = readAt<macho::linkedit_data_command>(file, layout.signatureCommand);
    command.datasize = padded;
    writeAt(file, layout.signatureCommand, command);
    growLinkedit(file, layout, limit + std::uint64_t(padded) - layout.linkeditFileOffset);

    Bytes blob = superBlob({{macho::CSSLOT_CODEDIRECTORY, codeDirectory(kSha1, file, layout, options, requirements)},
                            {macho::CSSLOT_REQUIREMENTS, requirements},
                            {macho::CSSLOT_ALTERNATE_CODEDIRECTORIES,
                             codeDirectory(kSha256, file, layout, options, requirements)}},
                           padded);
    file.insert(file.end(), blob.begin(), blob.end());
    return file;
}

Bytes sign(const Bytes& file, const SignOptions& options)
{
    if (options.identifier.empty())
        throw SignError("no identifier");
    if (!isUniversal(file))
        return signThin(file, options);
    std::vector<Slice> slices = readUniversal(file);
    for (Slice& slice : slices) {
        try {
            slice.bytes = signThin(std::move(slice.bytes), options);
        } catch (const SignError& e) {
            throw SignError("its " + architectureName(slice.cpuType, slice.cpuSubtype) + " slice: " + e.what());
        }
    }
    return writeUniversal(slices);
}

}  // namespace qksign

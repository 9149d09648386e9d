#include "Sign.h"

#include "Hash.h"
#include "Universal.h"

#include <dyld/MachOFormat.h>
#include <dyld/MachOReader.h>

#include <cstring>
#include <span>

namespace qksign {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kCodeDirectoryVersion = macho::CS_SUPPORTSEXECSEG;
constexpr std::uint32_t kPageShift = 12;
constexpr std::uint32_t kPageSize = 1u << kPageShift;
constexpr std::uint32_t kSpecialSlots = macho::CSSLOT_REQUIREMENTS;  // info (1) and requirements (2)
// lipo aligns ARM slices to 2^14; nothing needs more.
constexpr std::uint32_t kMaxAlign = 15;

template <typename T>
T readAt(const Bytes& f, std::size_t at)
{
    return macho::FileBytes(f.data(), f.size()).read<T>(at, "a load command");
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

// The 32-bit file's processor is ARM, the 64-bit file's arm64.
macho::ThinFile readHeader(const macho::FileBytes& f, Layout& layout)
{
    if (!macho::isThin(f))
        throw SignError("not a Mach-O file for the phone (32-bit ARM or arm64)");
    macho::ThinFile thin(f);
    layout.wide = thin.is64();
    const macho::mach_header& header = thin.header();
    if (layout.wide && header.cputype != macho::CPU_TYPE_ARM64)
        throw SignError("not an arm64 Mach-O file");
    if (!layout.wide && header.cputype != macho::CPU_TYPE_ARM)
        throw SignError("not a 32-bit ARM Mach-O file");
    layout.fileType = header.filetype;
    return thin;
}

template <typename SegmentCommand>
void readSegment(const macho::LoadCommand& command, Layout& layout)
{
    const auto segment = command.segment<SegmentCommand>();
    if (segment.name() == "__LINKEDIT") {
        layout.linkeditCommand = command.offset();
        layout.linkeditFileOffset = segment.command.fileoff;
    } else if (segment.name() == "__TEXT") {
        layout.haveText = true;
        layout.textFileOffset = segment.command.fileoff;
        layout.textFileSize = segment.command.filesize;
    }
}

// The slice `f`, at its place in the file, as signing reads it.
Layout readLayout(const macho::FileBytes& f)
{
    Layout layout;
    const macho::ThinFile thin = readHeader(f, layout);
    for (const macho::LoadCommand& command : thin) {
        if (command.cmd() == thin.segmentCommand()) {
            if (layout.wide)
                readSegment<macho::segment_command_64>(command, layout);
            else
                readSegment<macho::segment_command>(command, layout);
        } else if (command.cmd() == macho::LC_CODE_SIGNATURE) {
            layout.signatureCommand = command.offset();
            layout.signatureOffset =
                command.as<macho::linkedit_data_command>("the code signature command is too short").dataoff;
        }
    }
    if (!layout.signatureCommand)
        throw SignError("no code signature command: link with room for a signature (-adhoc_codesign)");
    if (!layout.linkeditCommand || !layout.haveText)
        throw SignError("no __TEXT or __LINKEDIT segment");
    // The signature replaces the file's tail, which must not reach back into the load
    // commands that signing rewrites.
    const std::uint64_t end = thin.headerSize() + std::uint64_t{thin.header().sizeofcmds};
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

// The file, read as `layout`, signed.
Bytes signLaidOut(Bytes file, const Layout& layout, const SignOptions& options)
{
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

}  // namespace

Bytes signThin(Bytes file, const SignOptions& options)
{
    const Layout layout = readLayout(macho::FileBytes(file.data(), file.size()));
    return signLaidOut(std::move(file), layout, options);
}

Bytes sign(const Bytes& file, const SignOptions& options)
{
    if (options.identifier.empty())
        throw SignError("no identifier");
    const macho::FileBytes bytes(file.data(), file.size());
    if (!macho::isUniversal(bytes))
        return signThin(file, options);
    std::vector<Slice> slices;
    for (const macho::UniversalSlice& entry : macho::readUniversal(bytes)) {
        try {
            if (entry.align > kMaxAlign)
                throw SignError("it asks for an alignment of 2^" + std::to_string(entry.align));
            const Layout layout = readLayout(entry.bytes);
            Bytes thin(entry.bytes.data(), entry.bytes.data() + entry.bytes.size());
            slices.push_back(
                {entry.cputype, entry.cpusubtype, entry.align, signLaidOut(std::move(thin), layout, options)});
        } catch (const std::runtime_error& e) {
            throw SignError("its " + entry.name() + " slice: " + e.what());
        }
    }
    return writeUniversal(slices);
}

}  // namespace qksign

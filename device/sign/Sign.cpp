#include "Sign.h"

#include "Hash.h"

#include <cstring>
#include <span>

namespace qksign {
namespace {

constexpr std::uint32_t kMagic64 = 0xfeedfacf;
constexpr std::uint32_t kCpuArm64 = 0x0100000c;
constexpr std::uint32_t kExecute = 2;
constexpr std::uint32_t kSegment64 = 0x19;
constexpr std::uint32_t kCodeSignature = 0x1d;

constexpr std::uint32_t kSuperBlobMagic = 0xfade0cc0;
constexpr std::uint32_t kCodeDirectoryMagic = 0xfade0c02;
constexpr std::uint32_t kRequirementsMagic = 0xfade0c01;
constexpr std::uint32_t kSlotCodeDirectory = 0;
constexpr std::uint32_t kSlotInfo = 1;
constexpr std::uint32_t kSlotRequirements = 2;
constexpr std::uint32_t kSlotAlternateCodeDirectory = 0x1000;
constexpr std::uint32_t kCodeDirectoryVersion = 0x20400;  // with the executable segment
constexpr std::uint32_t kCodeDirectoryHeader = 88;
constexpr std::uint32_t kFlagAdhoc = 0x2;
constexpr std::uint64_t kExecSegMainBinary = 0x1;
constexpr std::uint32_t kPageShift = 12;
constexpr std::uint32_t kPageSize = 1u << kPageShift;
constexpr std::uint32_t kSpecialSlots = kSlotRequirements;  // info (1) and requirements (2)

std::uint32_t little32(const std::vector<std::uint8_t>& f, std::size_t at)
{
    if (at + 4 > f.size())
        throw SignError("the file ends inside its load commands");
    std::uint32_t v;
    std::memcpy(&v, f.data() + at, 4);
    return v;
}

std::uint64_t little64(const std::vector<std::uint8_t>& f, std::size_t at)
{
    if (at + 8 > f.size())
        throw SignError("the file ends inside its load commands");
    std::uint64_t v;
    std::memcpy(&v, f.data() + at, 8);
    return v;
}

void putLittle32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) { std::memcpy(f.data() + at, &v, 4); }
void putLittle64(std::vector<std::uint8_t>& f, std::size_t at, std::uint64_t v) { std::memcpy(f.data() + at, &v, 8); }

void appendBig32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

void appendBig64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    appendBig32(out, std::uint32_t(v >> 32));
    appendBig32(out, std::uint32_t(v));
}

struct Layout {
    std::uint32_t fileType = 0;
    std::size_t signatureCommand = 0;  // offset of LC_CODE_SIGNATURE
    std::uint32_t signatureOffset = 0;
    std::size_t linkeditCommand = 0;   // offset of the __LINKEDIT segment command
    std::uint64_t linkeditFileOffset = 0;
    std::uint64_t textFileOffset = 0;
    std::uint64_t textFileSize = 0;
};

Layout readLayout(const std::vector<std::uint8_t>& f)
{
    if (f.size() < 32 || little32(f, 0) != kMagic64)
        throw SignError("not a 64-bit Mach-O file");
    if (little32(f, 4) != kCpuArm64)
        throw SignError("not an arm64 Mach-O file");
    Layout layout;
    layout.fileType = little32(f, 12);
    std::uint32_t count = little32(f, 16);
    std::uint32_t commandsSize = little32(f, 20);
    if (32 + std::uint64_t(commandsSize) > f.size())
        throw SignError("the load commands run past the end of the file");
    std::size_t at = 32;
    bool haveText = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t cmd = little32(f, at);
        std::uint32_t size = little32(f, at + 4);
        if (size < 8 || at + size > 32 + std::size_t(commandsSize))
            throw SignError("a load command has a bad size");
        if (cmd == kSegment64) {
            if (size < 72)
                throw SignError("a segment command is too short");
            char name[17] = {};
            std::memcpy(name, f.data() + at + 8, 16);
            if (std::strcmp(name, "__LINKEDIT") == 0) {
                layout.linkeditCommand = at;
                layout.linkeditFileOffset = little64(f, at + 40);
            } else if (std::strcmp(name, "__TEXT") == 0) {
                haveText = true;
                layout.textFileOffset = little64(f, at + 40);
                layout.textFileSize = little64(f, at + 48);
            }
        } else if (cmd == kCodeSignature) {
            if (size < 16)
                throw SignError("the code signature command is too short");
            layout.signatureCommand = at;
            layout.signatureOffset = little32(f, at + 8);
        }
        at += size;
    }
    if (!layout.signatureCommand)
        throw SignError("no code signature command: link with room for a signature (-adhoc_codesign)");
    if (!layout.linkeditCommand || !haveText)
        throw SignError("no __TEXT or __LINKEDIT segment");
    // The signature replaces the file's tail, which must not reach back into the load
    // commands that signing rewrites.
    if (layout.signatureOffset > f.size() || layout.signatureOffset < layout.linkeditFileOffset ||
        layout.signatureOffset < 32 + std::uint64_t(commandsSize))
        throw SignError("the code signature is not inside __LINKEDIT");
    return layout;
}

struct HashKind {
    std::uint8_t type;
    std::uint8_t size;
    std::vector<std::uint8_t> (*hash)(std::span<const std::uint8_t>);
};

template <std::size_t N>
std::vector<std::uint8_t> asVector(const std::array<std::uint8_t, N>& a)
{
    return {a.begin(), a.end()};
}

const HashKind kSha1{1, 20, [](std::span<const std::uint8_t> d) { return asVector(sha1(d)); }};
const HashKind kSha256{2, 32, [](std::span<const std::uint8_t> d) { return asVector(sha256(d)); }};

std::uint32_t codeDirectorySize(const HashKind& kind, const std::string& identifier, std::uint32_t pages)
{
    return kCodeDirectoryHeader + std::uint32_t(identifier.size() + 1) + (kSpecialSlots + pages) * kind.size;
}

std::vector<std::uint8_t> codeDirectory(const HashKind& kind, const std::vector<std::uint8_t>& code,
                                        const Layout& layout, const SignOptions& options,
                                        const std::vector<std::uint8_t>& requirements)
{
    std::uint32_t limit = layout.signatureOffset;
    std::uint32_t pages = (limit + kPageSize - 1) / kPageSize;
    std::uint32_t identOffset = kCodeDirectoryHeader;
    std::uint32_t hashOffset = identOffset + std::uint32_t(options.identifier.size() + 1) + kSpecialSlots * kind.size;
    std::vector<std::uint8_t> cd;
    appendBig32(cd, kCodeDirectoryMagic);
    appendBig32(cd, codeDirectorySize(kind, options.identifier, pages));
    appendBig32(cd, kCodeDirectoryVersion);
    appendBig32(cd, kFlagAdhoc);
    appendBig32(cd, hashOffset);
    appendBig32(cd, identOffset);
    appendBig32(cd, kSpecialSlots);
    appendBig32(cd, pages);
    appendBig32(cd, limit);
    cd.push_back(kind.size);
    cd.push_back(kind.type);
    cd.push_back(0);  // platform
    cd.push_back(kPageShift);
    appendBig32(cd, 0);  // spare
    appendBig32(cd, 0);  // no scatter
    appendBig32(cd, 0);  // no team
    appendBig32(cd, 0);  // spare
    appendBig64(cd, 0);  // the 32-bit code limit serves
    appendBig64(cd, layout.textFileOffset);
    appendBig64(cd, layout.textFileSize);
    appendBig64(cd, layout.fileType == kExecute ? kExecSegMainBinary : 0);
    cd.insert(cd.end(), options.identifier.begin(), options.identifier.end());
    cd.push_back(0);
    // Special slots, highest first: requirements (2), then the Info.plist (1).
    for (std::uint32_t slot = kSpecialSlots; slot >= 1; --slot) {
        std::vector<std::uint8_t> hash(kind.size, 0);
        if (slot == kSlotRequirements)
            hash = kind.hash(requirements);
        else if (slot == kSlotInfo && options.infoPlist)
            hash = kind.hash(*options.infoPlist);
        cd.insert(cd.end(), hash.begin(), hash.end());
    }
    for (std::uint32_t page = 0; page < pages; ++page) {
        std::uint32_t begin = page * kPageSize;
        std::uint32_t end = std::min(limit, begin + kPageSize);
        std::vector<std::uint8_t> hash = kind.hash(std::span(code).subspan(begin, end - begin));
        cd.insert(cd.end(), hash.begin(), hash.end());
    }
    return cd;
}

}  // namespace

std::vector<std::uint8_t> sign(std::vector<std::uint8_t> file, const SignOptions& options)
{
    if (options.identifier.empty())
        throw SignError("no identifier");
    Layout layout = readLayout(file);
    std::uint32_t limit = layout.signatureOffset;
    std::uint32_t pages = (limit + kPageSize - 1) / kPageSize;

    std::vector<std::uint8_t> requirements;
    appendBig32(requirements, kRequirementsMagic);
    appendBig32(requirements, 12);
    appendBig32(requirements, 0);

    const std::uint32_t entries = 3;
    std::uint32_t size = 12 + entries * 8 + codeDirectorySize(kSha1, options.identifier, pages) +
                         std::uint32_t(requirements.size()) + codeDirectorySize(kSha256, options.identifier, pages);
    std::uint32_t padded = (size + 15) & ~15u;

    // The headers first, as they will be: the hashes cover them.
    file.resize(limit);
    putLittle32(file, layout.signatureCommand + 12, padded);
    std::uint64_t linkeditSize = limit + std::uint64_t(padded) - layout.linkeditFileOffset;
    putLittle64(file, layout.linkeditCommand + 48, linkeditSize);  // filesize
    std::uint64_t vmSize = little64(file, layout.linkeditCommand + 32);
    std::uint64_t vmNeeded = (linkeditSize + 0x3fff) & ~std::uint64_t(0x3fff);
    if (vmSize < vmNeeded)
        putLittle64(file, layout.linkeditCommand + 32, vmNeeded);

    std::vector<std::uint8_t> primary = codeDirectory(kSha1, file, layout, options, requirements);
    std::vector<std::uint8_t> alternate = codeDirectory(kSha256, file, layout, options, requirements);

    std::vector<std::uint8_t> blob;
    appendBig32(blob, kSuperBlobMagic);
    appendBig32(blob, size);
    appendBig32(blob, entries);
    std::uint32_t at = 12 + entries * 8;
    appendBig32(blob, kSlotCodeDirectory);
    appendBig32(blob, at);
    at += std::uint32_t(primary.size());
    appendBig32(blob, kSlotRequirements);
    appendBig32(blob, at);
    at += std::uint32_t(requirements.size());
    appendBig32(blob, kSlotAlternateCodeDirectory);
    appendBig32(blob, at);
    blob.insert(blob.end(), primary.begin(), primary.end());
    blob.insert(blob.end(), requirements.begin(), requirements.end());
    blob.insert(blob.end(), alternate.begin(), alternate.end());
    blob.resize(padded, 0);

    file.insert(file.end(), blob.begin(), blob.end());
    return file;
}

}  // namespace qksign

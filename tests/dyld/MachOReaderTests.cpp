// The Mach-O reader on its own: small files of either width, thin and universal, read
// whole and damaged one field at a time; every refusal gives the file's offset of what
// is wrong.
#include <dyld/MachOReader.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Grows the file when the value would end past it and never shrinks it, so fields can be written
// in any order. Bytes skipped over by the growth are zero.
template <typename T>
void put(Bytes& b, std::size_t offset, const T& value)
{
    if (b.size() < offset + sizeof(T))
        b.resize(offset + sizeof(T));
    // Copied rather than assigned through a cast pointer, since an offset in the byte buffer need
    // not be aligned for T.
    std::memcpy(b.data() + offset, &value, sizeof(T));
}

// Does no bounds check: offset + sizeof(T) must lie within the file, so read a field before a
// damage that cuts it off.
template <typename T>
T at(const Bytes& b, std::size_t offset)
{
    T value;
    std::memcpy(&value, b.data() + offset, sizeof(T));
    return value;
}

// A thin file of the width: a segment of one section, then a symbol table command whose
// table lies in the file's last 16 bytes.
template <typename Header, typename SegmentCommand, typename Section>
Bytes thin(std::uint32_t magic, std::uint32_t segmentCmd)
{
    SegmentCommand segment{};
    segment.cmd = segmentCmd;
    // The command's size covers its section too, so the next command starts right after the
    // section: 56 + 68 = 124 bytes in the 32-bit file.
    segment.cmdsize = sizeof(SegmentCommand) + sizeof(Section);
    std::memcpy(segment.segname, "__TEXT", 6);
    segment.nsects = 1;
    Section section{};
    std::memcpy(section.sectname, "__text", 6);
    // The string table's size is set to 16 here; its offset stays 0 until the header's command
    // size is known.
    macho::symtab_command symtab{macho::LC_SYMTAB, sizeof(macho::symtab_command), 0, 0, 0, 16};
    Header header{};
    header.magic = magic;
    header.cputype = macho::CPU_TYPE_ARM;
    header.filetype = macho::MH_OBJECT;
    header.ncmds = 2;
    header.sizeofcmds = segment.cmdsize + symtab.cmdsize;
    Bytes file;
    put(file, 0, header);
    put(file, sizeof header, segment);
    put(file, sizeof header + sizeof segment, section);
    // The strings follow the last command: 28 + 124 + 24 = 176 (0xb0) in the 32-bit file, which is
    // therefore 192 bytes long. The damage cases count on these numbers.
    symtab.stroff = std::uint32_t(sizeof header + header.sizeofcmds);
    put(file, sizeof header + segment.cmdsize, symtab);
    file.resize(symtab.stroff + 16);
    return file;
}

Bytes thin32()
{
    return thin<macho::mach_header, macho::segment_command, macho::section>(macho::MH_MAGIC, macho::LC_SEGMENT);
}
Bytes thin64()
{
    return thin<macho::mach_header_64, macho::segment_command_64, macho::section_64>(macho::MH_MAGIC_64,
                                                                                      macho::LC_SEGMENT_64);
}

// A universal file of these slices, each at a 4 KiB boundary.
Bytes universal(const std::vector<std::pair<std::uint32_t, Bytes>>& slices)
{
    Bytes file;
    // The universal header and its entries are big-endian, unlike the slices, so each number goes
    // through bigEndian before it is stored.
    put(file, 0, macho::fat_header{macho::bigEndian(macho::FAT_MAGIC), macho::bigEndian(std::uint32_t(slices.size()))});
    std::size_t offset = 0x1000;
    for (std::size_t i = 0; i < slices.size(); i++) {
        const auto& [subtype, bytes] = slices[i];
        // The last field is the alignment as a power of two: 12 stands for the 4096-byte
        // boundaries used here.
        const macho::fat_arch arch{static_cast<std::int32_t>(macho::bigEndian(std::uint32_t(macho::CPU_TYPE_ARM))),
                                   macho::bigEndian(subtype), macho::bigEndian(std::uint32_t(offset)),
                                   macho::bigEndian(std::uint32_t(bytes.size())), macho::bigEndian(12u)};
        // The table grows into the padding before the first slice, so it has to end below 0x1000.
        // From the second entry on, this overwrites zeros already there.
        put(file, sizeof(macho::fat_header) + i * sizeof arch, arch);
        file.resize(offset);
        file.insert(file.end(), bytes.begin(), bytes.end());
        // Rounds up to the next 4 KiB boundary: a 192-byte slice at 0x1000 ends at 0x10c0, so the
        // next one starts at 0x2000.
        offset = (file.size() + 0xfff) & ~std::size_t{0xfff};
    }
    return file;
}

// Everything the reader reads of a thin file: each command, a segment's sections and the
// symbol table's strings.
void readAll(const macho::FileBytes& bytes)
{
    // The walk below can refuse as well as this constructor, so callers expecting a refusal wrap
    // the whole of readAll in refusal().
    const macho::ThinFile file(bytes);
    for (const macho::LoadCommand& command : file) {
        if (command.cmd() == macho::LC_SEGMENT)
            command.segment<macho::segment_command>();
        else if (command.cmd() == macho::LC_SEGMENT_64)
            command.segment<macho::segment_command_64>();
        else if (command.cmd() == macho::LC_SYMTAB) {
            // The structure's size is checked before its fields are used; the offset and size read
            // from it are then checked against the same bytes the file was opened on.
            auto symtab = command.as<macho::symtab_command>("its symbol table command is too short");
            command.refersTo(bytes, symtab.stroff, symtab.strsize, "its string table lies outside the file");
        }
    }
}

// The refusal the read gives, or "" when it reads.
std::string refusal(const std::function<void()>& read)
{
    // Another type of exception is not caught and fails the test. A damaged file that reads
    // without complaint gives "", which matches none of the expected messages.
    try {
        read();
    } catch (const macho::Refusal& refused) {
        return refused.what();
    }
    return "";
}

TEST(MachOReader, IteratesEachCommandAtItsOffset)
{
    for (const Bytes& bytes : {thin32(), thin64()}) {
        const macho::ThinFile file(macho::FileBytes(bytes.data(), bytes.size()));
        std::vector<std::pair<std::uint32_t, std::uint64_t>> seen;  // cmd, offset
        for (const macho::LoadCommand& command : file)
            seen.emplace_back(command.cmd(), command.offset());
        // The expected offset comes from the raw cmdsize in the bytes, not from the iterator under
        // test: 28 + 124 = 152 for the 32-bit file, 32 + 152 = 184 for the 64-bit one.
        const std::uint64_t second = file.headerSize() + at<macho::load_command>(bytes, file.headerSize()).cmdsize;
        EXPECT_EQ(seen, (std::vector<std::pair<std::uint32_t, std::uint64_t>>{
                            {file.segmentCommand(), file.headerSize()}, {macho::LC_SYMTAB, second}}));
    }
}

TEST(MachOReader, RefusesADamagedThinFileAtTheOffsetOfTheFault)
{
    constexpr std::size_t kCommands32 = sizeof(macho::mach_header), kCommands64 = sizeof(macho::mach_header_64);
    // Where the 32-bit file's symbol table command starts: 28 + 56 + 68 = 152, the 0x98 in the
    // messages below.
    constexpr std::size_t kSymtab32 = kCommands32 + sizeof(macho::segment_command) + sizeof(macho::section);
    struct Case {
        const char* name;
        // A function rather than a file, so each case damages a newly built one.
        Bytes (*file)();
        std::function<void(Bytes&)> damage;
        std::string refusal;
    };
    // Offsets 16 and 20 are the header's ncmds and sizeofcmds; 4 bytes into a command is its
    // cmdsize. With ncmds 3, the two real commands end at 28 + 148 = 176, so command 2 is refused
    // at 0xb0. With sizeofcmds cut from 148 to 140, the commands end at 168 while the symbol table
    // command ends at 176, still inside the 192-byte file. Sizes 22 and 156 fit in the space left,
    // so it is their alignment that is refused. A strsize of 17 ends at 193, one byte too far.
    const Case cases[] = {
        {"three bytes", thin32, [](Bytes& f) { f.resize(3); }, "offset 0x0: it is too short to be a Mach-O file"},
        {"big-endian", thin32, [](Bytes& f) { put(f, 0, macho::MH_CIGAM); },
         "offset 0x0: it is a big-endian Mach-O file"},
        {"64-bit header cut", thin64, [](Bytes& f) { f.resize(30); }, "offset 0x0: it ends inside its Mach-O header"},
        {"commands past the file", thin32, [](Bytes& f) { f.resize(kSymtab32 + 4); },
         "offset 0x1c: its load commands run past the end of the file"},
        {"one command more than their size holds", thin32, [](Bytes& f) { put<std::uint32_t>(f, 16, 3); },
         "offset 0xb0: load command 2 runs past the load commands' size"},
        {"a command past the commands' size, inside the file", thin32,
         [](Bytes& f) { put<std::uint32_t>(f, 20, at<std::uint32_t>(f, 20) - 8); },
         "offset 0x98: load command 1 has a bad size (24)"},
        {"32-bit command size not a multiple of 4", thin32,
         [](Bytes& f) { put<std::uint32_t>(f, kSymtab32 + 4, 22); }, "offset 0x98: load command 1 has a bad size (22)"},
        {"64-bit command size not a multiple of 8", thin64,
         [](Bytes& f) { put<std::uint32_t>(f, kCommands64 + 4, 156); },
         "offset 0x20: load command 0 has a bad size (156)"},
        {"command size below a command's header", thin32, [](Bytes& f) { put<std::uint32_t>(f, kCommands32 + 4, 4); },
         "offset 0x1c: load command 0 has a bad size (4)"},
        {"a section more than the segment holds", thin32,
         [](Bytes& f) { put<std::uint32_t>(f, kCommands32 + offsetof(macho::segment_command, nsects), 2); },
         "offset 0x1c: segment __TEXT lists more sections than its command holds"},
        {"segment shorter than its structure", thin64,
         [](Bytes& f) {
             // 64 is a multiple of 8 and passes as a command size, but is less than the 72 bytes
             // of the segment structure, so the refusal has to come from reading the segment.
             put<std::uint32_t>(f, kCommands64 + 4, 64);
             put<std::uint32_t>(f, kCommands64 + 64, macho::LC_UUID);  // the rest a command of its own
             // 72 + 80 - 64 = 88 bytes, so the symbol table command still starts at 184 and the
             // sizes still add up to sizeofcmds. The count becomes 3 to match.
             put<std::uint32_t>(f, kCommands64 + 68,
                                sizeof(macho::segment_command_64) + sizeof(macho::section_64) - 64);
             put<std::uint32_t>(f, 16, 3);
         },
         "offset 0x20: a segment command is too short"},
        {"string table past the file", thin32,
         [](Bytes& f) { put<std::uint32_t>(f, kSymtab32 + offsetof(macho::symtab_command, strsize), 17); },
         "offset 0x98: its string table lies outside the file"},
        {"unprintable segment name", thin32,
         [](Bytes& f) {
             // Replaces the first five letters of __TEXT and leaves the final T, which is why the
             // message ends in T after the two escaped bytes.
             std::memcpy(&f[kCommands32 + 8], "__T\n\xf1", 5);
             // The name alone causes no refusal; one section too many brings out a message that
             // quotes it.
             put<std::uint32_t>(f, kCommands32 + offsetof(macho::segment_command, nsects), 2);
         },
         "offset 0x1c: segment __T\\x0a\\xf1T lists more sections than its command holds"},
    };
    for (const Case& c : cases) {
        Bytes file = c.file();
        c.damage(file);
        EXPECT_EQ(refusal([&] { readAll(macho::FileBytes(file.data(), file.size())); }), c.refusal) << c.name;
    }
}

TEST(MachOReader, ReadsAUniversalTableOnceAndRefusesItsFaultsWhereTheyLie)
{
    // Both slices hold identical bytes with a zero subtype in their own headers, so the names
    // checked below can come only from the table's entries.
    const Bytes good = universal({{macho::CPU_SUBTYPE_ARM_V7, thin32()}, {macho::CPU_SUBTYPE_ARM_V7S, thin32()}});
    const macho::FileBytes bytes(good.data(), good.size());
    ASSERT_TRUE(macho::isUniversal(bytes));
    const auto slices = macho::readUniversal(bytes);
    // Stops the test here on a wrong count, since the lines below index both slices.
    ASSERT_EQ(slices.size(), 2u);
    EXPECT_EQ(slices[0].name(), "armv7");
    EXPECT_EQ(slices[1].name(), "armv7s");
    EXPECT_EQ(slices[1].bytes.base(), 0x2000u);
    EXPECT_EQ(slices[1].align, 12u);

    // A slice's refusals give the file's offset, not the slice's.
    Bytes damaged = good;
    put<std::uint32_t>(damaged, 0x2000 + sizeof(macho::mach_header) + 4, 3);
    // This call is outside refusal(), so the test also needs the table to read although a slice's
    // contents are broken; the bad size shows when that slice is read.
    const macho::FileBytes second = macho::readUniversal(macho::FileBytes(damaged.data(), damaged.size()))[1].bytes;
    EXPECT_EQ(refusal([&] { readAll(second); }), "offset 0x201c: load command 0 has a bad size (3)");

    // The second entry starts at 8 + 20 = 28, the 0x1c where its out-of-range slice is reported.
    constexpr std::size_t kSecondEntry = sizeof(macho::fat_header) + sizeof(macho::fat_arch);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        const char* refusal;
    };
    // Seventeen entries would end at 348, well inside the padding, so the limit on the count is
    // what refuses them. Cutting the file at 32 leaves 4 of the second entry's 20 bytes. A size of
    // 0x2000 from 0x2000 ends at 0x4000, past the file's end at 0x20c0.
    const Case cases[] = {
        {"no slices", [](Bytes& f) { put(f, 4, macho::bigEndian(0u)); },
         "offset 0x4: its universal table holds 0 slices (1 to 16 are read)"},
        {"seventeen slices", [](Bytes& f) { put(f, 4, macho::bigEndian(17u)); },
         "offset 0x4: its universal table holds 17 slices (1 to 16 are read)"},
        {"table cut short", [](Bytes& f) { f.resize(kSecondEntry + 4); },
         "offset 0x0: the file ends inside its universal table"},
        {"second slice past the end",
         [](Bytes& f) { put(f, kSecondEntry + offsetof(macho::fat_arch, size), macho::bigEndian(0x2000u)); },
         "offset 0x1c: its armv7s slice lies outside the file"},
        {"64-bit table", [](Bytes& f) { put(f, 0, macho::bigEndian(macho::FAT_MAGIC_64)); },
         "offset 0x0: it is a universal file with 64-bit offsets, which is not read here"},
    };
    for (const Case& c : cases) {
        Bytes file = good;
        c.damage(file);
        EXPECT_EQ(refusal([&] { macho::readUniversal(macho::FileBytes(file.data(), file.size())); }), c.refusal)
            << c.name;
    }
}

TEST(MachOReader, CursorReadsNumbersAndNamesAndRefusesWhereTheRunEnds)
{
    // 0x65 + (0x0e << 7) + (0x26 << 14) = 624485; 0x7f is a single group with its sign bit set,
    // hence -1. The run's base is 0x100, so "c" lies at 0x107.
    const Bytes run = {0xe5, 0x8e, 0x26, 0x7f, 'a', 'b', 0, 'c'};  // 624485, -1, "ab", an unterminated "c"
    macho::Cursor cursor(macho::FileBytes(run.data(), run.size(), 0x100), "rebase information");
    EXPECT_EQ(cursor.uleb(), 624485u);
    EXPECT_EQ(cursor.sleb(), -1);
    EXPECT_EQ(cursor.cstring(), "ab");
    EXPECT_EQ(refusal([&] { cursor.cstring(); }),
              "offset 0x107: its rebase information holds a name that is not terminated");
    // The refused name must leave the cursor on "c": this read takes it, and the next one fails at
    // the run's end, 0x108. Had the cursor moved on, this line would throw outside refusal().
    cursor.byte();
    EXPECT_EQ(refusal([&] { cursor.byte(); }), "offset 0x108: its rebase information ends in the middle of an entry");

    // Nine groups of seven bits fill 63 bits. The refusal is expected at 0xa, the eleventh byte,
    // which is still inside the run, so it reports the width and not the run's end.
    const Bytes wide(11, 0xff);  // eleven continued groups: past 64 bits
    macho::Cursor number(macho::FileBytes(wide.data(), wide.size()), "bind information");
    EXPECT_EQ(refusal([&] { number.uleb(); }), "offset 0xa: its bind information holds a number wider than 64 bits");
}

}  // namespace

// Chained fixups laid out by hand, in both pointer formats: what each kind of pointer
// becomes (the arm64e ones' signatures checked by the machine that signed them), and
// the chains that are refused. The linked fixtures (DyldTests) carry no authenticated
// pointer: these do.
#include "ChainedFixups.h"

#include <dyld/Machine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using dyld::Machine;
using Key = Machine::Key;

// The two values of the blob's pointer format field; a chain step counts 4 bytes in the plain
// 64-bit format and 8 in the arm64e one.
constexpr std::uint16_t kArm64e = 1, kPlain64 = 2;
constexpr std::uint64_t kLinkedData = 0x4000;  // where __DATA was linked (__TEXT at 0)

// Pointers as a linker writes them into the chains.
std::uint64_t rebase64(std::uint64_t target, std::uint64_t high8, std::uint64_t next)
{
    // Nothing is masked, so an argument wider than its field would spill into its neighbour:
    // target has bits 0 to 35, the top byte 36 to 43, and next starts at 51. Bit 63 left clear
    // marks a rebase.
    return target | high8 << 36 | next << 51;
}
std::uint64_t bind64(std::uint64_t import, std::uint64_t addend, std::uint64_t next)
{
    return import | addend << 24 | next << 51 | 1ull << 63;
}
std::uint64_t rebaseE(std::uint64_t target, std::uint64_t high8, std::uint64_t next)
{
    return target | high8 << 43 | next << 51;
}
std::uint64_t bindE(std::uint64_t import, std::int64_t addend, std::uint64_t next)
{
    // The addend is signed and 19 bits wide; without the mask a negative one would also set next
    // and the flag bits above it.
    return import | (static_cast<std::uint64_t>(addend) & 0x7ffff) << 32 | next << 51 | 1ull << 62;
}
std::uint64_t authE(bool bind, std::uint64_t targetOrImport, std::uint64_t diversity, bool addressed, Key key,
                    std::uint64_t next)
{
    // Bit 63 marks an authenticated pointer and bit 62 tells a bind from a rebase. The key goes in
    // as its enumerator's number, so Key has to count IA, IB, DA, DB from 0 as the format does.
    return targetOrImport | diversity << 32 | std::uint64_t{addressed} << 48 | std::uint64_t(key) << 49 | next << 51 |
           std::uint64_t{bind} << 62 | 1ull << 63;
}

template <typename T>
void put(std::vector<std::uint8_t>& bytes, std::size_t at, T value)
{
    // Growing fills the gap with zeros, so padding between the tables needs no writes of its own.
    if (bytes.size() < at + sizeof(T))
        bytes.resize(at + sizeof(T));
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}

// A fixups blob: two imports (_present, _absent, the second weak when asked), chains
// starting on __DATA's first page at `start`, none on __TEXT.
std::vector<std::uint8_t> fixupsBlob(std::uint16_t format, std::uint16_t start = 0, bool weakAbsent = true,
                                     std::uint32_t importsCount = 2)
{
    std::vector<std::uint8_t> b;
    // The tables must not overlap: the segment's record takes 44 to 68, the two imports 80 to 88,
    // and the names start at 96. Making a table longer means moving those after it.
    const std::uint32_t starts = 32, segment = starts + 12, imports = 80, symbols = 96;
    put<std::uint32_t>(b, 0, 0);  // version
    put<std::uint32_t>(b, 4, starts);
    put<std::uint32_t>(b, 8, imports);
    put<std::uint32_t>(b, 12, symbols);
    put<std::uint32_t>(b, 16, importsCount);
    put<std::uint32_t>(b, 20, 1);  // DYLD_CHAINED_IMPORT
    put<std::uint32_t>(b, 24, 0);  // names uncompressed
    put<std::uint32_t>(b, starts, 2);
    put<std::uint32_t>(b, starts + 4, 0);  // __TEXT: no chains
    // This offset counts from the starts table, not from the blob, so it is 12 rather than 44. A
    // zero in the same place means the segment has no chains.
    put<std::uint32_t>(b, starts + 8, segment - starts);
    put<std::uint32_t>(b, segment, 24);
    put<std::uint16_t>(b, segment + 4, 0x4000);
    put<std::uint16_t>(b, segment + 6, format);
    put<std::uint64_t>(b, segment + 8, kLinkedData);
    put<std::uint32_t>(b, segment + 16, 0);
    put<std::uint16_t>(b, segment + 20, 1);
    put<std::uint16_t>(b, segment + 22, start);
    const char names[] = "\0_present\0_absent";
    // Name offsets count from the symbols table, whose first byte is a NUL: _present is at 1 and,
    // after its 8 letters and a NUL, _absent at 10. Both entries are written even when
    // importsCount announces just one.
    put<std::uint32_t>(b, imports, 1u | 1u << 9);  // library 1, name at 1
    put<std::uint32_t>(b, imports + 4, 1u | std::uint32_t{weakAbsent} << 8 | 10u << 9);
    b.resize(symbols);
    b.insert(b.end(), names, names + sizeof names);
    return b;
}

// An address that is compared and not read; its top 16 bits are clear, which leaves them free for
// a signature.
constexpr std::uint64_t kPresent = 0x7000'1234'5000;

class ChainedFixups : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QKT_DEVICE_CPU", "arm64e", 1);  // before the process's machine starts
        m = Machine::shared();
        ASSERT_NE(m, nullptr);
        if (!m->checksPointers())
            GTEST_SKIP() << "the machine started on another device: this test needs a process of its own";
        base = m->mapImage(0x8000);
        ASSERT_NE(base, 0u);
    }
    void TearDown() override
    {
        // The fixture is torn down even when SetUp skipped or failed, and then base is still 0.
        if (base)
            m->unmapImage(base);
    }

    std::uint64_t data(std::uint64_t offset) const { return base + kLinkedData + offset; }
    // Writes raw chain entries into the mapped __DATA. The blob says where a chain starts; the
    // entries themselves live in the image, so this must run before apply().
    void chain(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> slots)
    {
        for (auto [offset, raw] : slots)
            m->write(data(offset), &raw, 8);
    }
    dyld::ChainedCounts apply(const std::vector<std::uint8_t>& blob, std::uint64_t limit = 1000)
    {
        // __TEXT was linked at 0, so the distance from linked to mapped addresses is base itself.
        // The segments are in the order of the blob's starts table: __TEXT, then __DATA.
        dyld::ChainedImage image{*m,
                                 base,
                                 static_cast<std::int64_t>(base),
                                 {{"__TEXT", base, 0x4000, true}, {"__DATA", base + kLinkedData, 0x4000, true}},
                                 1,
                                 [](const std::string& name) -> std::optional<std::uint64_t> {
                                     if (name == "_present")
                                         return kPresent;
                                     return std::nullopt;
                                 }};
        return dyld::applyChainedFixups(macho::FileBytes(blob.data(), blob.size()), image, missing, limit);
    }

    Machine* m = nullptr;
    std::uint64_t base = 0;
    std::set<std::string> missing;
};

TEST_F(ChainedFixups, PlainPointersBecomeAddressesAndImports)
{
    struct Case {
        const char* title;
        std::uint16_t format;
        std::uint64_t stride;
        std::uint64_t (*rebase)(std::uint64_t, std::uint64_t, std::uint64_t);
        std::uint64_t bindAddend;
    } cases[] = {{"64", kPlain64, 4, rebase64, 9}, {"arm64e", kArm64e, 8, rebaseE, 9}};
    for (const Case& c : cases) {
        // The set belongs to the fixture and outlives one apply(), so names from an earlier case
        // must not count here.
        missing.clear();
        // The slots lie 16 bytes apart, which is 4 steps of 4 bytes in one format and 2 steps of 8
        // in the other.
        const std::uint64_t step = 16 / c.stride;
        std::uint64_t bind = c.format == kPlain64 ? bind64(0, c.bindAddend, step) : bindE(0, 9, step);
        std::uint64_t absent = c.format == kPlain64 ? bind64(1, 0, 0) : bindE(1, 0, 0);
        chain({{0, c.rebase(0x1230, 0x5a, step)}, {16, bind}, {32, absent}});
        dyld::ChainedCounts counts = apply(fixupsBlob(c.format));
        EXPECT_EQ(counts.rebases, 1u) << c.title;
        EXPECT_EQ(counts.binds, 2u) << c.title;
        // The top byte travels apart from the target and returns to bits 56 to 63, over the
        // address moved by base.
        EXPECT_EQ(*m->read64(data(0)), (0x5aull << 56 | (base + 0x1230))) << c.title;
        EXPECT_EQ(*m->read64(data(16)), kPresent + 9) << c.title;
        EXPECT_EQ(*m->read64(data(32)), 0u) << c.title << ": a weak import that is missing";
        EXPECT_TRUE(missing.empty()) << c.title;
    }
    // Not weak, a missing import is named.
    chain({{0, bindE(1, 0, 0)}});
    // The call is expected to return rather than throw: an unresolved import is reported through
    // the set, which the loop left empty.
    apply(fixupsBlob(kArm64e, 0, false));
    EXPECT_EQ(missing, std::set<std::string>{"_absent"});
}

TEST_F(ChainedFixups, AuthenticatedPointersAreSignedWithTheMachinesKeys)
{
    struct Case {
        const char* title;
        bool bind;
        std::uint64_t target;  // an offset from the header, or the import
        std::uint64_t diversity;
        bool addressed;
        Key key;
        std::uint64_t expected;  // unsigned
    } cases[] = {
        {"a rebase, address-diversified, key DA", false, 0x2000, 0x1234, true, Key::DA, 0},
        {"a rebase, key IB", false, 0x10, 0xbeef, false, Key::IB, 0},
        {"a bind, key IA, discriminator 0", true, 0, 0, false, Key::IA, kPresent},
        {"a bind, address-diversified, key DB", true, 0, 7, true, Key::DB, kPresent},
    };
    std::uint64_t offset = 0;
    for (const Case& c : cases) {
        bool last = &c == &cases[std::size(cases) - 1];
        // A step of 1 is 8 bytes, so the four slots form a single chain, and the last one ends it
        // with 0. One apply() therefore signs them all.
        chain({{offset, authE(c.bind, c.target, c.diversity, c.addressed, c.key, last ? 0 : 1)}});
        offset += 8;
    }
    dyld::ChainedCounts counts = apply(fixupsBlob(kArm64e));
    EXPECT_EQ(counts.authenticated, std::size(cases));
    offset = 0;
    for (const Case& c : cases) {
        const std::uint64_t at = data(offset), value = *m->read64(at);
        offset += 8;
        // A rebase's address depends on where the image was mapped, so it is worked out here and
        // the table holds 0 for it.
        const std::uint64_t expected = c.bind ? c.expected : base + c.target;
        // Address diversity puts the discriminator in the top 16 bits over the slot's own address,
        // so the same pointer signed for another slot would not pass.
        const std::uint64_t modifier = c.addressed ? (at | c.diversity << 48) : c.diversity;
        EXPECT_NE(value, expected) << c.title << ": it is signed";
        EXPECT_EQ(m->authenticate(value, c.key, modifier), expected) << c.title;
        EXPECT_EQ(m->authenticate(value, c.key, modifier ^ 1), std::nullopt) << c.title;
        // Yields a key that differs from the case's: IB for IA, and IA for the others.
        Key other = c.key == Key::IA ? Key::IB : Key::IA;
        EXPECT_EQ(m->authenticate(value, other, modifier), std::nullopt) << c.title;
    }
}

TEST_F(ChainedFixups, MalformedChainsAreRefusedWithTheirReason)
{
    // The first row starts at 0x3ff8 and steps 8 bytes, to 0x4000, just past the segment's end.
    // The second names import 1 where the count is 1, so 0 is the highest index.
    struct Case {
        const char* title;
        std::vector<std::uint8_t> blob;
        std::uint64_t firstAt;  // in __DATA
        std::uint64_t first;
        std::uint64_t limit;
        const char* reason;
    } cases[] = {
        {"a chain leaves its segment", fixupsBlob(kArm64e, 0x3ff8), 0x3ff8, rebaseE(0, 0, 1), 1000,
         "leaves segment __DATA"},
        {"a bind names an import it does not have", fixupsBlob(kArm64e, 0, true, 1), 0, bindE(1, 0, 0), 1000,
         "to import 1 of 1"},
        {"an unknown pointer format", fixupsBlob(3), 0, rebaseE(0, 0, 0), 1000, "pointer format 3"},
        {"more fixups than an image may have", fixupsBlob(kArm64e), 0, rebaseE(0, 0, 1), 1, "more than an image may have"},
        {"a truncated header", std::vector<std::uint8_t>(12), 0, 0, 1000, "header"},
    };
    for (Case& c : cases) {
        // The terminator at 8 serves the row with a limit of 1: its chain runs from 0 to 8 and so
        // holds two fixups.
        chain({{c.firstAt, c.first}, {8, rebaseE(0, 0, 0)}});
        try {
            apply(c.blob, c.limit);
            ADD_FAILURE() << c.title << ": not refused";
        } catch (const macho::Refusal& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.reason), std::string::npos) << c.title << ": " << refusal.what();
        }
    }
}

}  // namespace

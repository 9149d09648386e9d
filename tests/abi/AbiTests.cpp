// The machines' calling boundary against the compiler: generated signatures (abi_rows.cpp,
// abi_guest.c) whose guest side clang compiled for each processor. Each row crosses both
// ways on each path (by encoding, as the platform's C functions and messages cross, and
// through the typed boundary), and each value is compared on its own.
//
// Rows that cross wrongly today are listed by the fault that breaks them (kKnownFaults):
// they run in tests of their own, which are skipped naming them; one that crosses right
// fails there, so the list shrinks as each fault is mended.
#include "AbiSupport.h"

#include <Foundation/Foundation.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace abitest {

namespace {

struct Target {
    dyld::Machine* machine = nullptr;
    std::shared_ptr<dyld::Image> image;
};
Target current;
Words saw, got;

}  // namespace

dyld::Machine& machine() { return *current.machine; }
std::uint64_t entry(const char* symbol)
{
    auto address = current.image->symbol(symbol);
    if (!address)
        throw std::runtime_error(std::string(symbol) + " is not in the fixture");
    return *address;
}
std::uint64_t arena() { return entry("_abi_arena"); }
void (*trampoline(const char* symbol, const char* encoding, const char* encoding32))()
{
    const dyld::Signature* sig = current.image->processor == dyld::Processor::Arm32
                                     ? dyld::signatureFor(dyld::Processor::Arm32, encoding, encoding32)
                                     : dyld::signatureFor(encoding);
    if (!sig)
        throw std::runtime_error(std::string(encoding) + " is not an encoding");
    return dyld::hostTrampoline(entry(symbol), *sig, current.image->processor);
}
Words& hostSaw() { return saw; }
Words& hostGot() { return got; }

}  // namespace abitest

namespace {

using abitest::Row;
using abitest::VariadicRow;
using abitest::Words;

enum class Path { HostCallsGuestByEncoding, HostCallsGuestTyped, GuestCallsHostByEncoding, GuestCallsHostTyped, Variadic };

const char* pathName(Path p)
{
    switch (p) {
    case Path::HostCallsGuestByEncoding: return "HostCallsGuestByEncoding";
    case Path::HostCallsGuestTyped: return "HostCallsGuestTyped";
    case Path::GuestCallsHostByEncoding: return "GuestCallsHostByEncoding";
    case Path::GuestCallsHostTyped: return "GuestCallsHostTyped";
    case Path::Variadic: return "Variadic";
    }
    return "";
}

bool typed(Path p) { return p == Path::HostCallsGuestTyped || p == Path::GuestCallsHostTyped; }

// The faults the table shows today, each with the rows it breaks.
struct KnownFault {
    const char* what;
    bool (*breaks)(bool arm32, Path path, unsigned flags);
};

// None today: every row crosses as clang's code does. A fault found later is listed
// here with the rows it breaks until it is mended.
const std::vector<KnownFault> kKnownFaults = {};

const KnownFault* knownFault(bool arm32, Path path, unsigned flags)
{
    for (const KnownFault& fault : kKnownFaults)
        if (fault.breaks(arm32, path, flags))
            return &fault;
    return nullptr;
}

// ---- the guest's records ------------------------------------------------------------------
Words guestWords(const char* words, const char* count)
{
    dyld::Machine& m = abitest::machine();
    std::uint32_t n = 0;
    m.read(abitest::entry(count), &n, 4);
    Words out(std::min<std::uint32_t>(n, 64));
    if (!out.empty())
        m.read(abitest::entry(words), out.data(), out.size() * 8);
    return out;
}

void clearGuestWords(const char* words, const char* count)
{
    dyld::Machine& m = abitest::machine();
    const Words junk(64, 0xdeadbeefdeadbeefull);
    const std::uint32_t none = 0xffffffffu;
    m.write(abitest::entry(words), junk.data(), junk.size() * 8);
    m.write(abitest::entry(count), &none, 4);
}

// What differs between the words one side saw and the row's, one value at a time.
void compare(std::ostringstream& out, const char* what, const Words& saw, const Words& want)
{
    if (saw.size() != want.size())
        out << " " << what << ": " << saw.size() << " words where " << want.size() << " were sent;";
    for (std::size_t i = 0; i < std::min(saw.size(), want.size()); i++)
        if (saw[i] != want[i])
            out << " " << what << " word " << i << ": 0x" << std::hex << saw[i] << " where 0x" << want[i] << std::dec
                << " was sent;";
}

// Runs one row on one path; empty when every value crossed as it should.
std::string crossOnce(const Row& row, Path path)
{
    std::ostringstream out;
    if (path == Path::HostCallsGuestByEncoding || path == Path::HostCallsGuestTyped) {
        clearGuestWords("_abi_seen", "_abi_seen_count");
        abitest::hostGot().clear();
        (path == Path::HostCallsGuestTyped ? row.callTyped : row.callEncoded)();
        compare(out, "argument", guestWords("_abi_seen", "_abi_seen_count"), row.arguments);
        compare(out, "result", abitest::hostGot(), row.result);
    } else {
        clearGuestWords("_abi_got", "_abi_got_count");
        abitest::hostSaw().clear();
        std::string caller = std::string("_abi_caller_") + (typed(path) ? "typed_" : "encoded_") + row.name;
        dyld::callGuest<void>(abitest::machine(), abitest::entry(caller.c_str()));
        compare(out, "argument", abitest::hostSaw(), row.arguments);
        compare(out, "result", guestWords("_abi_got", "_abi_got_count"), row.result);
    }
    return out.str();
}

// A row whose values crossed so wrongly that the boundary refused one (a word taken for
// an address outside the machine) fails alone.
std::string cross(const Row& row, Path path)
{
    try {
        return crossOnce(row, path);
    } catch (const std::exception& e) {
        return std::string(" the call threw: ") + e.what();
    }
}

std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        n++;
    return n;
}

// A variadic call at each of four stack alignments, its text as the host formats it.
std::string crossVariadic(const VariadicRow& row)
{
    dyld::Machine& m = abitest::machine();
    std::ostringstream out;
    const std::string function = std::string("_abi_variadic_") + row.name;
    for (int pad = 0; pad < 4; pad++) {
        AutoreleasePool pool;
        std::uint32_t before = 0, after = 0;
        m.read(abitest::entry("_abi_descriptions"), &before, 4);
        std::string text;
        if (row.nslog) {
            testing::internal::CaptureStderr();
            dyld::callGuest<void>(m, abitest::entry(function.c_str()), pad);
            std::string err = testing::internal::GetCapturedStderr();
            std::size_t at = err.find("] ");
            text = at == std::string::npos ? err : err.substr(at + 2);
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
        } else {
            char buffer[512] = {};
            dyld::callGuest<void>(m, abitest::entry(function.c_str()), pad);
            m.read(abitest::entry("_abi_text"), buffer, sizeof buffer - 1);
            text = buffer;
            std::uint64_t length = 0;
            m.read(abitest::entry("_abi_got"), &length, 8);
            if (length != std::strlen(row.expected))
                out << " pad " << pad << ": snprintf answered " << length << ";";
        }
        m.read(abitest::entry("_abi_descriptions"), &after, 4);
        if (text != row.expected)
            out << " pad " << pad << ": \"" << text << "\";";
        if (after - before != count(row.format, "%@"))
            out << " pad " << pad << ": " << after - before << " descriptions ran;";
    }
    return out.str();
}

struct Cpu {
    const char* name;
    dyld::Processor processor;
};
const Cpu kCpus[] = {{"arm64", dyld::Processor::Arm64}, {"armv7", dyld::Processor::Arm32}, {"armv7s", dyld::Processor::Arm32}};

// The fixture for a processor, loaded once for the process.
std::shared_ptr<dyld::Image> fixture(const Cpu& cpu)
{
    static std::map<std::string, std::shared_ptr<dyld::Image>> images;
    static bool imported = [] {
        dyld::addImports(abitest::hostFunctions());
        return true;
    }();
    (void)imported;
    auto& image = images[cpu.name];
    if (!image) {
        setenv("QKT_DEVICE_CPU", cpu.name, 1);
        std::string why;
        image = dyld::loadImage(std::string(QKT_ABI_FIXTURES) + "/abi_" + cpu.name + ".dylib", &why);
        unsetenv("QKT_DEVICE_CPU");
        EXPECT_TRUE(image) << why;
    }
    return image;
}

void PrintTo(const Cpu& cpu, std::ostream* out) { *out << cpu.name; }
void PrintTo(Path path, std::ostream* out) { *out << pathName(path); }

using Param = std::tuple<Cpu, Path, bool>;

class Boundary : public testing::TestWithParam<Param> {};

// Every row of the path: those of no known fault cross as they should; those of one
// do not (the test is then skipped naming them).
TEST_P(Boundary, CrossesAsTheCompilerDoes)
{
    // named, not bound: a lambda below takes them, which clang 14 allows only so
    const Cpu& cpu = std::get<0>(GetParam());
    const Path path = std::get<1>(GetParam());
    const bool knownOnly = std::get<2>(GetParam());
    abitest::current.image = fixture(cpu);
    ASSERT_TRUE(abitest::current.image);
    abitest::current.machine = dyld::Machine::shared(cpu.processor);
    ASSERT_TRUE(abitest::current.machine);
    EXPECT_EQ(abitest::current.image->slice, cpu.name);
    const bool arm32 = cpu.processor == dyld::Processor::Arm32;

    std::map<std::string, std::string> broken;  // fault -> its rows
    std::size_t ran = 0;
    auto check = [&](const char* name, const char* what, unsigned flags, const std::string& diff) {
        const KnownFault* fault = knownFault(arm32, path, flags);
        ran++;
        if (!fault) {
            EXPECT_EQ(diff, "") << cpu.name << " row " << name << ": " << what;
        } else if (diff.empty()) {
            ADD_FAILURE() << cpu.name << " row " << name << " (" << what << ") crosses as it should now: "
                          << "take it off the known fault \"" << fault->what << "\"";
        } else {
            broken[fault->what] += std::string(" ") + name;
        }
    };
    if (path == Path::Variadic) {
        for (const VariadicRow& row : abitest::variadicRows())
            if (knownOnly == (knownFault(arm32, path, row.flags) != nullptr))
                check(row.name, row.format, row.flags, crossVariadic(row));
    } else {
        for (const Row& row : abitest::rows()) {
            if (typed(path) && !row.callTyped)
                continue;
            if (knownOnly == (knownFault(arm32, path, row.flags) != nullptr))
                check(row.name, row.prototype, row.flags, cross(row, path));
        }
    }
    if (!knownOnly) {
        EXPECT_GT(ran, 0u) << "no row ran";
    } else if (ran == 0) {
        GTEST_SKIP() << "no row of this path is a known fault";
    }
    if (!broken.empty() && !HasFailure()) {
        std::string list;
        for (const auto& [fault, names] : broken)
            list += "\n  " + fault + ":" + names;
        GTEST_SKIP() << "rows that cross wrongly today, by known fault:" << list;
    }
}

std::string paramName(const testing::TestParamInfo<Param>& info)
{
    const auto& [cpu, path, knownOnly] = info.param;
    return std::string(cpu.name) + "_" + pathName(path) + (knownOnly ? "_KnownFaults" : "");
}

INSTANTIATE_TEST_SUITE_P(Abi, Boundary,
                         testing::Combine(testing::ValuesIn(kCpus),
                                          testing::Values(Path::HostCallsGuestByEncoding, Path::HostCallsGuestTyped,
                                                          Path::GuestCallsHostByEncoding, Path::GuestCallsHostTyped,
                                                          Path::Variadic),
                                          testing::Bool()),
                         paramName);

}  // namespace

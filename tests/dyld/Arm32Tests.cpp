// The 32-bit ARM machine: libraries linked by qkld from clang's armv7 and armv7s
// objects, calls both ways by iOS's 32-bit rules, and the slice a universal file gives
// each device.
#include <dyld/MachO.h>
#include <dyld/MachOFormat.h>
#include <dyld/Machine.h>

#include "Guest.h"

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <objc/runtime.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

template <typename T>
T at(const Bytes& b, std::size_t offset)
{
    T value;
    std::memcpy(&value, b.data() + offset, sizeof(T));
    return value;
}

template <typename T>
void put(Bytes& b, std::size_t offset, T value)
{
    if (b.size() < offset + sizeof(T))
        b.resize(offset + sizeof(T));
    std::memcpy(b.data() + offset, &value, sizeof(T));
}

// The fixture library as qkld links it for a processor (CPU_SUBTYPE_ARM_V7 or _V7S).
Bytes arm32Image(std::uint32_t subtype)
{
    return readFile(std::string(QKT_DYLD_FIXTURES) + (subtype == 11 ? "/arm32_armv7s.dylib" : "/arm32_armv7.dylib"));
}

// A universal file of the slices (cputype, subtype, bytes), as lipo lays one out.
Bytes universal(const std::vector<std::tuple<std::uint32_t, std::uint32_t, Bytes>>& slices)
{
    Bytes file;
    put(file, 0, macho::fat_header{macho::bigEndian(macho::FAT_MAGIC), macho::bigEndian(std::uint32_t(slices.size()))});
    std::size_t offset = 0x4000;
    for (std::size_t i = 0; i < slices.size(); i++) {
        const auto& [cpu, subtype, bytes] = slices[i];
        const macho::fat_arch arch = {static_cast<std::int32_t>(macho::bigEndian(cpu)), macho::bigEndian(subtype),
                                      macho::bigEndian(std::uint32_t(offset)),
                                      macho::bigEndian(std::uint32_t(bytes.size())), macho::bigEndian(14u)};
        put(file, sizeof(macho::fat_header) + i * sizeof arch, arch);
        file.resize(offset + bytes.size());
        std::memcpy(file.data() + offset, bytes.data(), bytes.size());
        offset = (offset + bytes.size() + 0x3fff) & ~std::size_t{0x3fff};
    }
    return file;
}

struct DeviceCpu {
    explicit DeviceCpu(const char* cpu) { setenv("QKT_DEVICE_CPU", cpu, 1); }
    ~DeviceCpu() { unsetenv("QKT_DEVICE_CPU"); }
};

struct Rect {
    float x, y, width, height;
};

// An import of the 32-bit machine, by its symbol.
std::uint64_t import32(const char* name)
{
    return *dyld::resolveImport(name, dyld::Processor::Arm32);
}

// The fixture library laid out for the subtype's processor and loaded as the device's
// dyld loads it.
std::shared_ptr<dyld::Image> loadFixture(std::uint32_t subtype, std::string& why, dyld::LoadOptions options = {})
{
    Bytes file = arm32Image(subtype);
    return dyld::loadImage(file.data(), file.size(), "/usr/lib/arm32_test.dylib", &why, options);
}

TEST(Arm32Machine, CallsBothWaysByTheIosRules)
{
    DeviceCpu cpu("armv7s");
    std::string why;
    auto image = loadFixture(11, why);
    ASSERT_TRUE(image) << why;
    EXPECT_EQ(image->slice, "armv7s");
    dyld::Machine& m = *dyld::Machine::shared(dyld::Processor::Arm32);
    auto fn = [&](const char* name) { return *image->symbol(name); };
    EXPECT_EQ(fn("_add3") & 1, 1u) << "a Thumb entry keeps its low bit";
    EXPECT_EQ(fn("_armSubtract") & 1, 0u);

    EXPECT_EQ(dyld::callGuest<int>(m, fn("_add3"), 1, 2, 3), 6);
    // A 64-bit value takes an odd/even pair (r1:r2); the last one, with r3 taken, the stack.
    EXPECT_EQ(dyld::callGuest<long long>(m, fn("_mix"), 1, 1LL << 33, 3, 5LL), 1 + (1LL << 34) + 9 + 20);
    // Small structure results as clang returns them: one integer of a word in r0, two
    // chars or one float through memory whose address comes first.
    struct One {
        int value;
    };
    struct Two {
        signed char a, b;
    };
    struct Real {
        float value;
    };
    auto trampoline = [&](const char* name, const char* types) {
        return dyld::hostTrampoline(fn(name), *dyld::signatureFor(dyld::Processor::Arm32, types, types),
                                    dyld::Processor::Arm32);
    };
    EXPECT_EQ(reinterpret_cast<One (*)(int, int)>(trampoline("_oneOf", "{One=i}ii"))(4, 2).value, 42);
    Two two = reinterpret_cast<Two (*)(signed char, signed char)>(trampoline("_twoOf", "{Two=cc}cc"))(3, -5);
    EXPECT_EQ(two.a, 3);
    EXPECT_EQ(two.b, -8);
    EXPECT_EQ(reinterpret_cast<Real (*)(float, float)>(trampoline("_realOf", "{Real=f}ff"))(5.5f, 2.0f).value, 3.5f);
    // Floating point in core registers: a float in one, a double in two.
    EXPECT_FLOAT_EQ(dyld::callGuest<float>(m, fn("_scale"), 1.5f, 2.0), 3.0f);
    EXPECT_DOUBLE_EQ(dyld::callGuest<double>(m, fn("_half"), 5.0), 2.5);
    // A 64-bit value that starts at r3 is split: its low word in r3, its high one on
    // the stack, as clang passes it.
    EXPECT_EQ(dyld::callGuest<long long>(m, fn("_wideAtR3"), 1, 2, 3, 0x1122334455667788LL), 0x1122334455667788LL - 123);
    EXPECT_DOUBLE_EQ(dyld::callGuest<double>(m, fn("_doubleAtR3"), 1, 2, 3, 1000.5), 1000.5 - 123);
    Rect r = dyld::callGuest<Rect>(m, fn("_doubled"), 1.0f, 2.0f, 3.0f, 4.0f);
    EXPECT_EQ(r.x, 1.0f);
    EXPECT_EQ(r.y, 2.0f);
    EXPECT_EQ(r.width, 6.0f);
    EXPECT_EQ(r.height, 8.0f);
    // A signed char (BOOL) both ways, each of its values unchanged.
    for (int value : {2, -1, 127, -128, 0})
        EXPECT_EQ(dyld::callGuest<signed char>(m, fn("_negate"), static_cast<signed char>(value)),
                  static_cast<signed char>(-value))
            << value;
    EXPECT_EQ(dyld::callGuest<int>(m, fn("_armSubtract"), 10, 3), 7) << "an ARM-state entry";
    // Emulated code calling the host: strings, and the compiler's divide helper.
    std::uint64_t strcmpStub = import32("_strcmp");
    dyld::GuestPtr<char> a{m.copyString("apple")}, b{m.copyString("banana")};
    EXPECT_EQ(dyld::callGuest<int>(m, fn("_compareBothWays"), dyld::GuestPtr<void>{strcmpStub}, a, b), -10 + 1);
    std::uint64_t divide = import32("___divsi3");
    EXPECT_EQ(dyld::callGuest<int>(m, fn("_divideThrough"), dyld::GuestPtr<void>{divide}, -7, 2), -3);
    // A variadic call: its anonymous arguments in the registers left, then on the stack.
    dyld::GuestPtr<char> buffer{m.malloc(64)}, format{m.copyString("%d %.1f %s %lld %ld")};
    std::uint64_t snprintfStub = import32("_snprintf");
    EXPECT_EQ(dyld::callGuest<int>(m, snprintfStub, buffer, 64u, format, 7, 2.5, a, -3LL, -4), 17);
    EXPECT_STREQ(buffer.view(m, 64), "7 2.5 apple -3 -4");
    // A 64-bit variadic argument that starts at r3: split, as the fixed ones are.
    dyld::GuestPtr<char> wideFormat{m.copyString("%lld|%d")};
    EXPECT_EQ(dyld::callGuest<int>(m, snprintfStub, buffer, 64u, wideFormat, 0x1122334455667788LL, 9), 21);
    EXPECT_STREQ(buffer.view(m, 64), "1234605616436508552|9");
    testing::internal::CaptureStderr();
    EXPECT_EQ(dyld::callGuest<int>(m, fn("_divideThrough"), dyld::GuestPtr<void>{divide}, 1, 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("divided by zero"), std::string::npos);
    dyld::unloadImage(image);
}

TEST(Arm32Machine, BindsRebasesAndHandsHostPointersAsHandles)
{
    DeviceCpu cpu("armv7");
    std::string why;
    auto image = loadFixture(9, why, {false});
    ASSERT_TRUE(image) << why;
    dyld::Machine& m = *dyld::Machine::shared(dyld::Processor::Arm32);
    EXPECT_LT(image->base + image->size, std::uint64_t{1} << 32);
    EXPECT_EQ(m.readWord(*image->symbol("_boundStrlen")), dyld::resolveImport("_strlen", dyld::Processor::Arm32));
    EXPECT_EQ(m.readWord(*image->symbol("_rebasedAdd3")), *image->symbol("_add3"));
    EXPECT_EQ(*image->symbol("_add3") & 1, 1u);
    int object = 0;
    std::uint64_t handle = m.guestWord(&object);
    EXPECT_LT(handle, std::uint64_t{1} << 32);
    EXPECT_EQ(m.guestWord(&object), handle);
    EXPECT_EQ(m.hostPointer(handle), &object);
    EXPECT_EQ(m.hostPointer(handle + 16 * 1000), nullptr);
    // A weak reference: the slot holds the object's handle, and none once it is gone.
    dyld::GuestPtr<std::uint32_t> slot{m.calloc(1, 8)};
    id target = class_createInstance(objc_getClass("NSObject"));
    const std::uint64_t targetHandle = m.guestWord(target);
    EXPECT_EQ(dyld::callGuest<std::uint32_t>(m, import32("_objc_storeWeak"), slot, target), targetHandle);
    EXPECT_EQ(slot.view(m, 2)[0], targetHandle);
    EXPECT_EQ(slot.view(m, 2)[1], 0u) << "the slot's neighbour is untouched";
    EXPECT_EQ(dyld::callGuest<std::uint32_t>(m, import32("_objc_loadWeakRetained"), slot), targetHandle);
    objc_release(target);
    objc_release(target);
    EXPECT_EQ(dyld::callGuest<std::uint32_t>(m, import32("_objc_loadWeakRetained"), slot), 0u);
    EXPECT_EQ(slot.view(m)[0], 0u);
    dyld::callGuest<void>(m, import32("_objc_destroyWeak"), slot);
    dyld::unloadImage(image);
}

// What the linker joins: calls from one object into another (Thumb to Thumb, Thumb to
// ARM), a call to an import through its stub, and pointers in data to strings.
TEST(Arm32Machine, LinkedCodeCallsAndPointsAcrossItsObjects)
{
    DeviceCpu cpu("armv7");
    std::string why;
    auto image = loadFixture(9, why);
    ASSERT_TRUE(image) << why;
    dyld::Machine& m = *dyld::Machine::shared(dyld::Processor::Arm32);
    auto fn = [&](const char* name) { return *image->symbol(name); };
    EXPECT_EQ(dyld::callGuest<int>(m, fn("_callsBetween"), 5, 3), 9 * 100 + 2);
    EXPECT_EQ(dyld::callGuest<std::uint32_t>(m, fn("_greetingLength")), 10u);
    for (auto [index, text] : {std::pair{0, "first"}, {1, "second"}, {2, "hello, arm"}}) {
        dyld::GuestPtr<char> s{dyld::callGuest<std::uint32_t>(m, fn("_message"), index)};
        EXPECT_STREQ(s.view(m, std::strlen(text) + 1), text) << index;
    }
}

// Ordinary C++: a static object's constructor runs when the library loads, and its
// destructor, and a function-local static's, are registered with __cxa_atexit for the
// library, which the linker names by its Mach header.
TEST(Arm32Machine, CxxStaticsAreConstructedAndTheirDestructorsRegistered)
{
    DeviceCpu cpu("armv7");
    std::string why;
    const std::size_t before = dyld::exitHandlers().size();
    auto image = loadFixture(9, why);
    ASSERT_TRUE(image) << why;
    dyld::Machine& m = *dyld::Machine::shared(dyld::Processor::Arm32);
    auto fn = [&](const char* name) { return *image->symbol(name); };
    EXPECT_EQ(dyld::callGuest<int>(m, fn("_aliveCounters")), 1) << "the static object's constructor ran";
    EXPECT_EQ(dyld::callGuest<int>(m, fn("_globalValue")), 42);
    auto registered = [&] {
        std::vector<dyld::ExitHandler> all = dyld::exitHandlers(), mine;
        for (std::size_t i = before; i < all.size(); ++i)
            if (all[i].image == image->base)
                mine.push_back(all[i]);
        return mine;
    };
    EXPECT_EQ(dyld::exitHandlers().size(), before + 1);
    ASSERT_EQ(registered().size(), 1u) << "registered for the image its header names";
    for (int call = 0; call < 2; ++call)
        EXPECT_EQ(dyld::callGuest<int>(m, fn("_localValue")), 42);
    EXPECT_EQ(dyld::callGuest<int>(m, fn("_aliveCounters")), 2) << "the local one is constructed once";
    auto handlers = registered();
    ASSERT_EQ(handlers.size(), 2u);
    EXPECT_EQ(handlers[0].function, handlers[1].function) << "both are the one destructor";
    EXPECT_NE(handlers[0].argument, handlers[1].argument);
}

TEST(Arm32Machine, UniversalFileGivesEachDeviceTheSliceItsDyldTakes)
{
    Bytes armv7 = arm32Image(9), armv7s = arm32Image(11);
    Bytes arm64 = readFile(std::string(QKT_DYLD_FIXTURES) + "/machine_test.dylib");
    Bytes all = universal({{12, 9, armv7}, {12, 11, armv7s}, {0x0100000c, 0, arm64}});
    Bytes thirtyTwo = universal({{12, 9, armv7}, {12, 11, armv7s}});
    Bytes onlyV7s = universal({{12, 11, armv7s}});
    Bytes onlyArm64 = universal({{0x0100000c, 0, arm64}});
    struct Case {
        const char* cpu;
        const Bytes* file;
        const char* slice;  // or, refused, what the one line says
    } cases[] = {
        {"arm64", &all, "arm64"},
        {"armv7s", &all, "armv7s"},
        {"armv7", &all, "armv7"},
        {"arm64", &thirtyTwo, "armv7s"},
        {"armv7s", &thirtyTwo, "armv7s"},
        {"armv7", &onlyV7s, "it has no slice for this armv7 device; its slices: armv7s"},
        {"armv7s", &onlyArm64, "it has no slice for this armv7s device; its slices: arm64"},
        {"armv7", &arm64, "it has no slice for this armv7 device; its slices: arm64"},
    };
    for (const Case& c : cases) {
        DeviceCpu cpu(c.cpu);
        std::string why;
        auto image = dyld::loadImage(c.file->data(), c.file->size(), "/usr/lib/universal.dylib", &why, {false});
        if (image) {
            EXPECT_EQ(image->slice, c.slice) << c.cpu;
            auto slices = dyld::loadedSlices();
            EXPECT_NE(std::find(slices.begin(), slices.end(), std::make_pair(std::string("universal.dylib"),
                                                                                std::string(c.slice))),
                      slices.end());
            dyld::unloadImage(image);
        } else {
            EXPECT_EQ(why, c.slice) << c.cpu;
        }
    }
}

// An arm64e device's own processes take the arm64e slice and load nothing else, as
// dyld refuses an arm64 library there; a 32-bit one it cannot run at all. An arm64 app's
// process loads arm64 code.
TEST(Arm64eDevice, ItsProcessesTakeTheSliceTheirProgramRuns)
{
    DeviceCpu cpu("arm64e");
    if (!dyld::Machine::shared()->checksPointers())
        GTEST_SKIP() << "the machine started on another device: this test needs a process of its own";
    Bytes armv7 = arm32Image(9);
    Bytes arm64 = readFile(std::string(QKT_DYLD_FIXTURES) + "/machine_test.dylib");
    Bytes arm64e = readFile(std::string(QKT_DYLD_FIXTURES) + "/machine_test_arm64e.dylib");
    Bytes both = universal({{0x0100000c, 0, arm64}, {0x0100000c, 0x80000002, arm64e}});
    Bytes older = universal({{12, 9, armv7}, {0x0100000c, 0, arm64}});
    const std::string noArm64e = "it has no arm64e code, and this arm64e process loads no other (its slices: ";
    struct Case {
        const Bytes* file;
        std::string slice;  // or, refused, what the one line says
    } cases[] = {
        {&both, "arm64e"},
        {&arm64e, "arm64e"},
        {&arm64, noArm64e + "arm64)"},
        {&older, noArm64e + "armv7, arm64)"},
        {&armv7, "it has no slice for this arm64e device; its slices: armv7"},
    };
    for (const Case& c : cases) {
        std::string why;
        auto image = dyld::loadImage(c.file->data(), c.file->size(), "/usr/lib/universal.dylib", &why, {false});
        if (image) {
            EXPECT_EQ(image->slice, c.slice);
            dyld::unloadImage(image);
        } else {
            EXPECT_EQ(why, c.slice);
        }
    }
    // An arm64 program (an App Store app) makes its process an arm64 one, which signs
    // nothing it hands over and takes a universal library's arm64 slice.
    std::string why;
    auto app = dyld::loadImage(std::string(QKT_DYLD_FIXTURES) + "/app_main", &why, {false});
    ASSERT_TRUE(app) << why;
    EXPECT_FALSE(dyld::Machine::shared()->signsPointers());
    auto library = dyld::loadImage(both.data(), both.size(), "/usr/lib/universal.dylib", &why, {false});
    ASSERT_TRUE(library) << why;
    EXPECT_EQ(library->slice, "arm64");
    dyld::unloadImage(library);
    dyld::unloadImage(app);
}

// The offset of the first load command `cmd` in a file of either width.
std::size_t findCommand(const Bytes& file, std::uint32_t cmd)
{
    const auto header = at<macho::mach_header>(file, 0);
    std::size_t offset =
        header.magic == macho::MH_MAGIC_64 ? sizeof(macho::mach_header_64) : sizeof(macho::mach_header);
    for (std::uint32_t i = 0; i < header.ncmds; i++) {
        const auto command = at<macho::load_command>(file, offset);
        if (command.cmd == cmd)
            return offset;
        offset += command.cmdsize;
    }
    ADD_FAILURE() << "no load command " << cmd;
    return 0;
}

// A 32-bit segment of one module-initializer section, added after the load commands
// and placed after the image's last segment: its one pointer lies in memory the file
// leaves zero.
void addInitializerSegment(Bytes& file)
{
    auto header = at<macho::mach_header>(file, 0);
    std::uint32_t last = 0;
    for (std::size_t i = 0, offset = sizeof header; i < header.ncmds; i++) {
        const auto command = at<macho::segment_command>(file, offset);
        if (command.cmd == macho::LC_SEGMENT)
            last = std::max(last, command.vmaddr + command.vmsize);
        offset += command.cmdsize;
    }
    macho::segment_command segment{};
    segment.cmd = macho::LC_SEGMENT;
    segment.cmdsize = sizeof(macho::segment_command) + sizeof(macho::section);
    std::memcpy(segment.segname, "__INIT", 6);
    segment.vmaddr = last;
    segment.vmsize = 0x1000;
    segment.initprot = segment.maxprot = macho::VM_PROT_READ | macho::VM_PROT_WRITE;
    segment.nsects = 1;
    macho::section section{};
    std::memcpy(section.sectname, "__mod_init_func", 15);
    std::memcpy(section.segname, "__INIT", 6);
    section.addr = last;
    section.size = 4;
    section.flags = macho::S_MOD_INIT_FUNC_POINTERS;
    const std::size_t end = sizeof(macho::mach_header) + header.sizeofcmds;
    put(file, end, segment);
    put(file, end + sizeof segment, section);
    header.ncmds++;
    header.sizeofcmds += segment.cmdsize;
    put(file, 0, header);
}

TEST(MachOLoader, RefusesDamagedCommandsOfEitherWidth)
{
    using macho::segment_command, macho::segment_command_64;
    const Bytes armv7 = arm32Image(9);
    const Bytes arm64 = readFile(std::string(QKT_DYLD_FIXTURES) + "/machine_test.dylib");
    const Bytes both = universal({{12, 9, armv7}, {0x0100000c, 0, arm64}});
    struct Case {
        const char* name;
        const Bytes* file;
        void (*damage)(Bytes&);
        const char* reason;
        bool initialize = false;
    } cases[] = {
        {"segment command short of its structure, arm64", &arm64,
         [](Bytes& f) { put<std::uint32_t>(f, findCommand(f, macho::LC_SEGMENT_64) + 4, 64); },
         "a segment command is too short"},
        {"segment command short of its structure, armv7", &armv7,
         [](Bytes& f) { put<std::uint32_t>(f, findCommand(f, macho::LC_SEGMENT) + 4, 52); },
         "a segment command is too short"},
        {"one section more than the command holds, arm64", &arm64,
         [](Bytes& f) {
             std::size_t nsects = findCommand(f, macho::LC_SEGMENT_64) + offsetof(segment_command_64, nsects);
             put<std::uint32_t>(f, nsects, at<std::uint32_t>(f, nsects) + 1);
         },
         "segment __TEXT lists more sections than its command holds"},
        {"one section more than the command holds, armv7", &armv7,
         [](Bytes& f) {
             std::size_t nsects = findCommand(f, macho::LC_SEGMENT) + offsetof(segment_command, nsects);
             put<std::uint32_t>(f, nsects, at<std::uint32_t>(f, nsects) + 1);
         },
         "segment __TEXT lists more sections than its command holds"},
        {"32-bit segment in a 64-bit file", &arm64,
         [](Bytes& f) { put<std::uint32_t>(f, findCommand(f, macho::LC_SEGMENT_64), macho::LC_SEGMENT); },
         "it holds a 32-bit segment command"},
        {"64-bit segment in a 32-bit file", &armv7,
         [](Bytes& f) { put<std::uint32_t>(f, findCommand(f, macho::LC_SEGMENT), macho::LC_SEGMENT_64); },
         "it holds a 64-bit segment command"},
        {"dyld information short of its structure", &armv7,
         [](Bytes& f) { put<std::uint32_t>(f, findCommand(f, macho::LC_DYLD_INFO_ONLY) + 4, 44); },
         "its dyld-info command is too short"},
        {"library name inside the command's structure", &armv7,
         [](Bytes& f) { put<std::uint32_t>(f, findCommand(f, macho::LC_LOAD_DYLIB) + 8, 20); },
         "a library load command names no library"},
        {"32-bit initializer section read", &armv7, addInitializerSegment,
         "its initializers lie outside its memory", true},
        {"universal table cut short", &both, [](Bytes& f) { f.resize(20); },
         "the file ends inside its universal table"},
        {"universal slice beyond the file", &both,
         [](Bytes& f) {
             std::size_t size = sizeof(macho::fat_header) + offsetof(macho::fat_arch, size);
             put<std::uint32_t>(f, size, macho::bigEndian(0x7fffffffu));
         },
         "its armv7 slice lies outside the file"},
    };
    for (const Case& c : cases) {
        Bytes file = *c.file;
        c.damage(file);
        std::string why;
        EXPECT_EQ(dyld::loadImage(file.data(), file.size(), c.name, &why, {c.initialize}), nullptr) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
}

// ---- messages both ways ---------------------------------------------------------------
CGRect Probe_rectOffsetBy(id, SEL, CGRect r, CGFloat by)
{
    return CGRectMake(r.origin.x + by, r.origin.y + by, r.size.width * 2, r.size.height * 2);
}
BOOL Probe_isEven(id, SEL, NSInteger n) { return n % 2 == 0; }
BOOL Probe_components(id, SEL, CGFloat* half, NSUInteger* twice)
{
    *half /= 2;
    *twice *= 2;
    return YES;
}
CGFloat Probe_half(id, SEL, CGFloat x) { return x / 2; }
// Widths only their definitions know: a long long beside a real double, and beside a
// CGFloat.
double Probe_interval(id, SEL, long long ticks, double seconds) { return static_cast<double>(ticks) + seconds / 8; }
CGFloat Probe_stride(id, SEL, long long count, CGFloat step)
{
    return static_cast<CGFloat>((count >> 32) * 10 + (count & 0xff)) + step;
}

TEST(Arm32Machine, MessagesCrossByTheirTypesWidths)
{
    DeviceCpu cpu("armv7");
    std::string why;
    auto image = loadFixture(9, why);
    ASSERT_TRUE(image) << why;
    dyld::Machine& m = *dyld::Machine::shared(dyld::Processor::Arm32);
    auto fn = [&](const char* name) { return *image->symbol(name); };
    auto stub = [](const char* name) { return dyld::GuestPtr<void>{import32(name)}; };
    Class cls = objc_registerClass("Arm32Probe", objc_getClass("NSObject"), nullptr);
    class_addMethod(cls, SELECTOR("rect:offsetBy:"), Probe_rectOffsetBy);
    class_addMethod(cls, SELECTOR("isEven:"), Probe_isEven);
    class_addMethod(cls, SELECTOR("half:"), Probe_half);
    class_addMethod(cls, SELECTOR("components:twice:"), Probe_components);
    id obj = class_createInstance(cls);

    // 32-bit code -> host: a CGRect (floats there, doubles here) through memory, an
    // NSInteger of 32 bits, a BOOL as a signed char, a CGFloat as a float.
    Rect r = dyld::callGuest<Rect>(m, fn("_sendRectOffset"), stub("_objc_msgSend_stret"), obj,
                                   SELECTOR("rect:offsetBy:"), 10.0f, 20.0f, 30.0f, 40.0f, 1.5f);
    EXPECT_EQ(r.x, 11.5f);
    EXPECT_EQ(r.y, 21.5f);
    EXPECT_EQ(r.width, 60.0f);
    EXPECT_EQ(r.height, 80.0f);
    EXPECT_EQ(dyld::callGuest<signed char>(m, fn("_sendIsEven"), stub("_objc_msgSend"), obj, SELECTOR("isEven:"), 4), 1);
    EXPECT_EQ(dyld::callGuest<signed char>(m, fn("_sendIsEven"), stub("_objc_msgSend"), obj, SELECTOR("isEven:"), -3), 0);
    EXPECT_FLOAT_EQ(dyld::callGuest<float>(m, fn("_sendHalf"), stub("_objc_msgSend"), obj, SELECTOR("half:"), 5.0f), 2.5f);

    // Host -> 32-bit code: methods it adds with its own encodings, a Thumb entry each.
    struct Added {
        const char* selector;
        const char* function;
        const char* types;
    };
    for (const Added& added : {Added{"isOpen", "_isOpen", "c@:"}, Added{"scaled:times:", "_scaled", "f@:fi"},
                               Added{"widened:", "_widened", "i@:c"}}) {
        dyld::GuestPtr<char> types{m.copyString(added.types)};
        EXPECT_EQ(dyld::callGuest<signed char>(m, stub("_class_addMethod").address, cls,
                                               sel_registerName(added.selector),
                                               dyld::GuestPtr<void>{fn(added.function)}, types),
                  1)
            << added.selector;
    }
    EXPECT_EQ(msgSend<signed char>(obj, SELECTOR("isOpen")), 2) << "a signed char passes unchanged";
    // The callee takes a signed char argument as its caller extended it, to 32 bits.
    for (int flag : {2, -1, -128, 127, 0})
        EXPECT_EQ(msgSend<NSInteger>(obj, SELECTOR("widened:"), static_cast<signed char>(flag)), flag) << flag;
    EXPECT_DOUBLE_EQ(msgSend<double>(obj, SELECTOR("scaled:times:"), 1.25, NSInteger{3}), 3.75);
    EXPECT_EQ(class_getMethodTypes(cls, SELECTOR("isOpen")), "c@:");

    // Doubles and 64-bit integers keep their 8 bytes both ways, a platform method's as
    // much as a method 32-bit code adds with "d" or "q" in its types.
    const long long wide = 0x1122334455667788LL;
    auto object = [&](std::uint32_t handle) { return static_cast<id>(m.hostPointer(handle)); };
    Class number = objc_getClass("NSNumber");
    id twoAndAHalf = object(dyld::callGuest<std::uint32_t>(m, fn("_sendDouble"), stub("_objc_msgSend"), number,
                                                           SELECTOR("numberWithDouble:"), 2.5));
    EXPECT_DOUBLE_EQ(msgSend<double>(twoAndAHalf, SELECTOR("doubleValue")), 2.5);
    EXPECT_DOUBLE_EQ(dyld::callGuest<double>(m, fn("_sendForDouble"), stub("_objc_msgSend"), twoAndAHalf,
                                             SELECTOR("doubleValue")),
                     2.5);
    id big = object(dyld::callGuest<std::uint32_t>(m, fn("_sendLongLong"), stub("_objc_msgSend"), number,
                                                   SELECTOR("numberWithLongLong:"), wide));
    EXPECT_EQ(msgSend<long long>(big, SELECTOR("longLongValue")), wide);
    EXPECT_EQ(dyld::callGuest<long long>(m, fn("_sendForLongLong"), stub("_objc_msgSend"), big,
                                         SELECTOR("longLongValue")),
              wide);
    Ref<NSString> tenth = NSString::make("0.1");
    EXPECT_DOUBLE_EQ(dyld::callGuest<double>(m, fn("_sendForDouble"), stub("_objc_msgSend"), tenth.get(),
                                             SELECTOR("doubleValue")),
                     0.1);
    // A host method's 32-bit widths come from where it is defined, whatever its
    // selector: sent, and called through the implementation method_getImplementation
    // hands over (a long long in r2:r3, the double or float after it on the stack).
    class_addMethod(cls, SELECTOR("interval:seconds:"), Probe_interval, objc::realDoubles);
    class_addMethod(cls, SELECTOR("stride:step:"), Probe_stride);
    const long long ticks = (3LL << 32) | 5;
    auto impOf = [&](const char* selector) {
        Method method = class_getInstanceMethod(cls, sel_registerName(selector));
        return dyld::GuestPtr<void>{dyld::callGuest<std::uint32_t>(m, import32("_method_getImplementation"), method)};
    };
    for (dyld::GuestPtr<void> through : {stub("_objc_msgSend"), impOf("interval:seconds:")})
        EXPECT_DOUBLE_EQ(dyld::callGuest<double>(m, fn("_sendWideAndDouble"), through, obj,
                                                 SELECTOR("interval:seconds:"), ticks, 2.5),
                         12884901893.3125)
            << through.address;
    for (dyld::GuestPtr<void> through : {stub("_objc_msgSend"), impOf("stride:step:")})
        EXPECT_FLOAT_EQ(dyld::callGuest<float>(m, fn("_sendWideAndFloat"), through, obj, SELECTOR("stride:step:"),
                                               ticks, 0.5f),
                        35.5f)
            << through.address;
    for (const Added& added : {Added{"weigh:by:", "_weigh", "d@:dq"}, Added{"offset:wide:", "_offsetWide", "q@:iq"}}) {
        dyld::GuestPtr<char> types{m.copyString(added.types)};
        EXPECT_EQ(dyld::callGuest<signed char>(m, stub("_class_addMethod").address, cls,
                                               sel_registerName(added.selector),
                                               dyld::GuestPtr<void>{fn(added.function)}, types),
                  1)
            << added.selector;
    }
    EXPECT_DOUBLE_EQ(msgSend<double>(obj, SELECTOR("weigh:by:"), 2.5, (3LL << 32) | 5), 10.0 - 30 - 5);
    EXPECT_EQ(msgSend<long long>(obj, SELECTOR("offset:wide:"), NSInteger{7}, wide), wide - 7);
    EXPECT_EQ(class_getMethodTypes(cls, SELECTOR("scaled:times:")), "d@:dq") << "the types the host sends with";
    objc_release(obj);
}

struct Size {
    float width, height;
};

// Messages of every width both ways: 32-bit code to the platform's objects, and the
// platform to methods 32-bit code adds with its own types. Each answer depends on
// every argument, so that a lost or moved word shows.
TEST(Arm32Machine, MessagesOfEveryWidthCrossBothWays)
{
    DeviceCpu cpu("armv7");
    std::string why;
    auto image = loadFixture(9, why);
    ASSERT_TRUE(image) << why;
    dyld::Machine& m = *dyld::Machine::shared(dyld::Processor::Arm32);
    auto fn = [&](const char* name) { return *image->symbol(name); };
    const dyld::GuestPtr<void> send{import32("_objc_msgSend")}, sendStret{import32("_objc_msgSend_stret")};
    auto object = [&](std::uint32_t handle) { return static_cast<id>(m.hostPointer(handle)); };
    Class number = objc_getClass("NSNumber");

    id third = object(dyld::callGuest<std::uint32_t>(m, fn("_sendFloat"), send, number, SELECTOR("numberWithFloat:"), 1.5f));
    EXPECT_FLOAT_EQ(msgSend<float>(third, SELECTOR("floatValue")), 1.5f);
    EXPECT_FLOAT_EQ(dyld::callGuest<float>(m, fn("_sendForFloat"), send, third, SELECTOR("floatValue")), 1.5f);
    id yes = object(dyld::callGuest<std::uint32_t>(m, fn("_sendBool"), send, number, SELECTOR("numberWithBool:"), true));
    EXPECT_TRUE(msgSend<BOOL>(yes, SELECTOR("boolValue")));
    EXPECT_EQ(dyld::callGuest<signed char>(m, fn("_sendForBool"), send, yes, SELECTOR("boolValue")), 1);
    const unsigned long long wide = 0xfedcba9876543210ULL;
    id big = object(dyld::callGuest<std::uint32_t>(m, fn("_sendWide"), send, number,
                                                   SELECTOR("numberWithUnsignedLongLong:"), wide));
    EXPECT_EQ(static_cast<unsigned long long>(msgSend<long long>(big, SELECTOR("longLongValue"))), wide);

    id view = class_createInstance(objc_getClass("UIView"));
    dyld::callGuest<void>(m, fn("_sendRect"), send, view, SELECTOR("setFrame:"), 1.5f, 2.5f, 30.0f, 40.0f);
    EXPECT_EQ(msgSend<CGRect>(view, SELECTOR("frame")), CGRectMake(1.5, 2.5, 30, 40));
    Rect frame = dyld::callGuest<Rect>(m, fn("_sendForRect"), sendStret, view, SELECTOR("frame"));
    EXPECT_EQ(frame.x, 1.5f);
    EXPECT_EQ(frame.y, 2.5f);
    EXPECT_EQ(frame.width, 30.0f);
    EXPECT_EQ(frame.height, 40.0f);
    id controller = class_createInstance(objc_getClass("UIViewController"));
    Size size = dyld::callGuest<Size>(m, fn("_sendForSize"), sendStret, controller,
                                      SELECTOR("contentSizeForViewInPopover"));
    EXPECT_EQ(size.width, 320.0f);
    EXPECT_EQ(size.height, 1100.0f);

    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "Arm32EveryWidth", 0);
    objc_registerClassPair(cls);
    const struct {
        const char* selector;
        const char* function;
        const char* types;
    } added[] = {
        {"third:plus:", "_thirdOf", "f@:fi"},
        {"next:", "_nextChar", "c@:c"},
        {"both:notThis:", "_both", "B@:BB"},
        {"flip:", "_flipWide", "Q@:Q"},
        {"move:by:", "_moveRect", "{CGRect={CGPoint=ff}{CGSize=ff}}@:{CGRect={CGPoint=ff}{CGSize=ff}}f"},
        {"turn:", "_turnSize", "{CGSize=ff}@:{CGSize=ff}"},
    };
    for (const auto& row : added) {
        dyld::GuestPtr<char> types{m.copyString(row.types)};
        EXPECT_EQ(dyld::callGuest<signed char>(m, import32("_class_addMethod"), cls, sel_registerName(row.selector),
                                               dyld::GuestPtr<void>{fn(row.function)}, types),
                  1)
            << row.selector;
    }
    id obj = class_createInstance(cls);
    EXPECT_DOUBLE_EQ(msgSend<double>(obj, SELECTOR("third:plus:"), 1.5, NSInteger{2}), 2.5);
    EXPECT_EQ(msgSend<signed char>(obj, SELECTOR("next:"), static_cast<signed char>(-2)), -1);
    EXPECT_TRUE(msgSend<bool>(obj, SELECTOR("both:notThis:"), true, false));
    EXPECT_FALSE(msgSend<bool>(obj, SELECTOR("both:notThis:"), false, true));
    EXPECT_EQ(msgSend<unsigned long long>(obj, SELECTOR("flip:"), wide), ~wide);
    EXPECT_EQ(msgSend<CGRect>(obj, SELECTOR("move:by:"), CGRectMake(10, 20, 30, 40), 0.5), CGRectMake(10.5, 19.5, 60, 20));
    EXPECT_EQ(msgSend<CGSize>(obj, SELECTOR("turn:"), CGSize{3, 7}), (CGSize{7, 4}));

    // A platform method (a CGFloat, a float here) hooked by 32-bit code; the original
    // it is handed answers it as before.
    Class hooked = objc_allocateClassPair(objc_getClass("NSObject"), "Arm32Hooked", 0);
    class_addMethod(hooked, SELECTOR("half:"), Probe_half);
    objc_registerClassPair(hooked);
    dyld::GuestPtr<std::uint32_t> original{m.calloc(1, 4)};
    dyld::callGuest<void>(m, import32("_MSHookMessageEx"), hooked, SELECTOR("half:"), dyld::GuestPtr<void>{fn("_quarterOf")},
                          original);
    id target = class_createInstance(hooked);
    EXPECT_DOUBLE_EQ(msgSend<double>(target, SELECTOR("half:"), 5.0), 1.25);
    ASSERT_NE(*original.view(m), 0u);
    EXPECT_FLOAT_EQ(dyld::callGuest<float>(m, *original.view(m), target, SELECTOR("half:"), 5.0f), 2.5f);
    objc_release(target);
    objc_release(obj);
    objc_release(view);
    objc_release(controller);
    dyld::unloadImage(image);
}

// A variadic call's arguments stay where its caller put them while the host formats
// them, though the formatting runs emulated code (an -description) meanwhile: at each
// alignment of the caller's stack pointer, through NSLog and snprintf.
TEST(Arm32Machine, VariadicArgumentsOutliveNestedEmulatedCalls)
{
    DeviceCpu cpu("armv7");
    std::string why;
    auto image = loadFixture(9, why);
    ASSERT_TRUE(image) << why;
    dyld::Machine& m = *dyld::Machine::shared(dyld::Processor::Arm32);
    auto fn = [&](const char* name) { return *image->symbol(name); };
    Ref<NSString> probe = NSString::make("probe");
    Class described = objc_allocateClassPair(probe->isa, "Arm32Described", 0);
    ASSERT_TRUE(described);
    objc_registerClassPair(described);
    dyld::GuestPtr<char> types{m.copyString("@@:")};
    ASSERT_EQ(dyld::callGuest<signed char>(m, import32("_class_addMethod"), described, SELECTOR("description"),
                                           dyld::GuestPtr<void>{fn("_describeSelf")}, types),
              1);
    probe->isa = described;
    Ref<NSString> format = NSString::make("[%@] %d %d");
    dyld::GuestPtr<char> buffer{m.malloc(64)}, printFormat{m.copyString("%@ %lld %d")};
    for (int pad = 0; pad < 4; pad++) {
        testing::internal::CaptureStderr();
        dyld::callGuest<void>(m, fn("_logAtDepth"), dyld::GuestPtr<void>{import32("_NSLog")}, format.get(),
                              probe.get(), 42, 43, pad);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("[probe] 42 43"), std::string::npos) << pad;
        EXPECT_EQ(dyld::callGuest<int>(m, fn("_printAtDepth"), dyld::GuestPtr<void>{import32("_snprintf")}, buffer,
                                       printFormat, probe.get(), 0x1122334455667788LL, pad),
                  28)
            << pad;
        EXPECT_STREQ(buffer.view(m, 64), "probe 1234605616436508552 43") << pad;
    }
    m.free(buffer.address);
    dyld::unloadImage(image);
}

// A bitmap context's pixels lent to the 32-bit machine: written by emulated code and by
// the host into the same memory, taken back at release, and lent again as often as
// contexts come and go.
TEST(Arm32Machine, BitmapContextDataIsTheContextsOwnMemory)
{
    DeviceCpu cpu("armv7");
    std::string why;
    auto image = loadFixture(9, why);
    ASSERT_TRUE(image) << why;
    dyld::Machine& m = *dyld::Machine::shared(dyld::Processor::Arm32);
    auto fn = [&](const char* name) { return *image->symbol(name); };
    const dyld::GuestPtr<void> getData{import32("_CGBitmapContextGetData")};
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    const CGBitmapInfo info = kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little;
    auto create = [&](std::uint32_t side) {
        return static_cast<CGContextRef>(m.hostPointer(dyld::callGuest<std::uint32_t>(
            m, import32("_CGBitmapContextCreate"), dyld::GuestPtr<void>{}, side, side, 8u, 0u, space, info)));
    };

    CGContextRef context = create(8);
    ASSERT_NE(context, nullptr);
    const std::uint32_t pixels = dyld::callGuest<std::uint32_t>(m, fn("_paintPixel"), getData, context, 9, 0xff112233u);
    ASSERT_NE(pixels, 0u);
    auto* own = static_cast<std::uint32_t*>(CGBitmapContextGetData(context));
    EXPECT_EQ(own[9], 0xff112233u);
    CGContextSetRGBFillColor(context, 0, 1, 0, 1);
    CGContextFillRect(context, CGRectMake(0, 0, 8, 8));
    EXPECT_EQ(dyld::callGuest<std::uint32_t>(m, fn("_peekPixel"), dyld::GuestPtr<void>{pixels}, 9), 0xff00ff00u);
    dyld::callGuest<void>(m, import32("_CGContextRelease"), context);
    EXPECT_EQ(m.host(pixels, 4), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dyld::callGuest<std::uint32_t>(m, fn("_peekPixel"), dyld::GuestPtr<void>{pixels}, 9), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("faulted"), std::string::npos);

    // More pixels in all than the machine has room to lend at once (4 MiB a context).
    for (int i = 0; i < 100; i++) {
        CGContextRef big = create(1024);
        ASSERT_NE(big, nullptr);
        ASSERT_NE(dyld::callGuest<std::uint32_t>(m, getData.address, big), 0u) << "context " << i;
        dyld::callGuest<void>(m, import32("_CGContextRelease"), big);
    }
    // Memory of the caller's own is refused, as the platform refuses it.
    dyld::GuestPtr<void> theirs{m.malloc(8 * 8 * 4)};
    EXPECT_EQ(dyld::callGuest<std::uint32_t>(m, import32("_CGBitmapContextCreate"), theirs, 8u, 8u, 8u, 32u, space, info), 0u);
    m.free(theirs.address);
    CGColorSpaceRelease(space);
    dyld::unloadImage(image);
}

struct Pair {
    double sine, cosine;
};

// What 32-bit code hands the host by address or keeps in an object: out-parameters
// that are wider on the host, a pair through memory, instance variables it declares.
TEST(Arm32Machine, HostImportsKeepTheGuestsWidths)
{
    DeviceCpu cpu("armv7");
    dyld::Machine& m = *dyld::Machine::shared(dyld::Processor::Arm32);
    Class cls = objc_allocateClassPair(objc_getClass("NSObject"), "Arm32Widths", 0);
    ASSERT_TRUE(cls);
    class_addMethod(cls, SELECTOR("components:twice:"), Probe_components);

    // The host writes a double and a 64-bit integer; the guest's float and int beside
    // their neighbours take them, and the neighbours stay.
    dyld::GuestPtr<std::uint32_t> words{m.calloc(4, 4)};
    float quarter = 0.75f;
    std::memcpy(words.view(m, 4), &quarter, 4);
    words.view(m, 4)[2] = 0x80000001u;
    words.view(m, 4)[1] = words.view(m, 4)[3] = 0xabababab;
    dyld::GuestPtr<float> half{words.address};
    dyld::GuestPtr<std::uint32_t> twice{words.address + 8};
    struct Ivars {
        const char* types;
        bool object;
    };
    for (const Ivars& row : {Ivars{"@", true}, Ivars{"^v", false}}) {
        dyld::GuestPtr<char> name{m.copyString(row.object ? "object" : "state")}, types{m.copyString(row.types)};
        EXPECT_EQ(dyld::callGuest<signed char>(m, import32("_class_addIvar"), cls, name, 4u, std::uint8_t{2}, types), 1)
            << row.types;
    }
    objc_registerClassPair(cls);
    id obj = class_createInstance(cls);
    EXPECT_EQ(dyld::callGuest<signed char>(m, import32("_objc_msgSend"), obj, SELECTOR("components:twice:"), half, twice), 1);
    EXPECT_FLOAT_EQ(*half.view(m), 0.375f);
    EXPECT_EQ(*twice.view(m), 2u) << "the host's 64 bits, narrowed back to 32";
    EXPECT_EQ(words.view(m, 4)[1], 0xababababu);
    EXPECT_EQ(words.view(m, 4)[3], 0xababababu);

    Pair pair = dyld::callGuest<Pair>(m, import32("___sincos_stret"), 0.5);
    EXPECT_DOUBLE_EQ(pair.sine, std::sin(0.5));
    EXPECT_DOUBLE_EQ(pair.cosine, std::cos(0.5));

    // An object variable holds the object; any other pointer, the guest's own word.
    for (const Ivars& row : {Ivars{"@", true}, Ivars{"^v", false}}) {
        dyld::GuestPtr<char> name{m.copyString(row.object ? "object" : "state")};
        auto ivar = dyld::callGuest<std::uint32_t>(m, import32("_class_getInstanceVariable"), cls, name);
        const std::uint32_t value = row.object ? static_cast<std::uint32_t>(m.guestWord(obj)) : words.address;
        dyld::callGuest<void>(m, import32("_object_setIvar"), obj, dyld::GuestPtr<void>{ivar}, dyld::GuestPtr<void>{value});
        EXPECT_EQ(dyld::callGuest<std::uint32_t>(m, import32("_object_getIvar"), obj, dyld::GuestPtr<void>{ivar}), value)
            << row.types;
    }
    objc_release(obj);
}

// ---- the compiler's helpers and the mathematics, on each processor ------------------
// Each import called alone, with arguments whose swap or loss changes the answer.
template <typename R, typename... A>
R callImport(dyld::Processor processor, const char* symbol, A... args)
{
    dyld::Machine& m = *dyld::Machine::shared(processor);
    return dyld::callGuest<R>(m, *dyld::resolveImport(symbol, processor), args...);
}

TEST(MachineImports, EachHelperAndMathematicsTakesItsArgumentsInOrder)
{
    const long long big = -((1LL << 40) + 7);
    for (dyld::Processor processor : {dyld::Processor::Arm64, dyld::Processor::Arm32}) {
        const char* name = processor == dyld::Processor::Arm64 ? "arm64" : "armv7";
        const struct {
            const char* symbol;
            long long got, want;
        } integers[] = {
            {"___divsi3", callImport<int>(processor, "___divsi3", -7, 2), -3},
            {"___modsi3", callImport<int>(processor, "___modsi3", -7, 2), -1},
            {"___udivsi3", callImport<unsigned>(processor, "___udivsi3", 0xfffffff0u, 16u), 0x0fffffff},
            {"___umodsi3", callImport<unsigned>(processor, "___umodsi3", 0xfffffff7u, 16u), 7},
            {"___divdi3", callImport<long long>(processor, "___divdi3", big, 3LL), big / 3},
            {"___moddi3", callImport<long long>(processor, "___moddi3", big, 3LL), big % 3},
            {"___udivdi3", static_cast<long long>(callImport<unsigned long long>(processor, "___udivdi3", 0x123456789abcdef0ULL, 0x10000ULL)),
             static_cast<long long>(0x123456789abcdef0ULL / 0x10000)},
            {"___umoddi3", static_cast<long long>(callImport<unsigned long long>(processor, "___umoddi3", 0x123456789abcdef0ULL, 0x10000ULL)),
             0xdef0},
            {"___aeabi_idiv", callImport<int>(processor, "___aeabi_idiv", -9, 4), -2},
            {"___aeabi_uidiv", callImport<unsigned>(processor, "___aeabi_uidiv", 9u, 4u), 2},
            {"_lroundf", callImport<std::int32_t>(processor, "_lroundf", -2.5f), -3},
        };
        for (const auto& row : integers)
            EXPECT_EQ(row.got, row.want) << name << " " << row.symbol;
        const struct {
            const char* symbol;
            double got, want;
        } reals[] = {
            {"_atan2", callImport<double>(processor, "_atan2", 1.0, 2.0), std::atan2(1.0, 2.0)},
            {"_fmod", callImport<double>(processor, "_fmod", 7.5, 2.0), 1.5},
            {"_hypot", callImport<double>(processor, "_hypot", 5.0, 12.0), 13},
            {"_sin", callImport<double>(processor, "_sin", 0.5), std::sin(0.5)},
            {"_cos", callImport<double>(processor, "_cos", 0.5), std::cos(0.5)},
            {"_sqrt", callImport<double>(processor, "_sqrt", 2.0), std::sqrt(2.0)},
            {"_floor", callImport<double>(processor, "_floor", -1.5), -2},
            {"_round", callImport<double>(processor, "_round", 2.5), 3},
            {"_ceilf", callImport<float>(processor, "_ceilf", 1.25f), 2},
            {"_floorf", callImport<float>(processor, "_floorf", -1.25f), -2},
            {"_fmodf", callImport<float>(processor, "_fmodf", 7.5f, 2.0f), 1.5},
            {"_hypotf", callImport<float>(processor, "_hypotf", 5.0f, 12.0f), 13},
        };
        for (const auto& row : reals)
            EXPECT_DOUBLE_EQ(row.got, row.want) << name << " " << row.symbol;
        // A 64-bit argument after a 32-bit one (r1:r2 on 32-bit ARM) and a 64-bit result.
        Pair pair = processor == dyld::Processor::Arm32
                        ? callImport<Pair>(processor, "___sincos_stret", 0.5)
                        : Pair{callImport<double>(processor, "_sin", 0.5), callImport<double>(processor, "_cos", 0.5)};
        EXPECT_DOUBLE_EQ(pair.sine, std::sin(0.5)) << name;
        EXPECT_DOUBLE_EQ(pair.cosine, std::cos(0.5)) << name;
        // Registering an exception context does nothing, in the machine: no crossing.
        dyld::Machine& m = *dyld::Machine::shared(processor);
        const std::uint64_t crossings = m.hostCalls();
        for (const char* symbol : {"__Unwind_SjLj_Register", "__Unwind_SjLj_Unregister"})
            dyld::callGuest<void>(m, *dyld::resolveImport(symbol, processor), dyld::GuestPtr<void>{0x1000});
        EXPECT_EQ(m.hostCalls(), crossings) << name;
    }
}

// ---- the C library's file calls on each processor ------------------------------------
// Where the device's `struct stat` keeps what the test reads, per processor.
struct StatLayout {
    dyld::Processor processor;
    const char* name;
    std::size_t size, mtime, fileSize, blockSize;
};

class DeviceFiles {
public:
    DeviceFiles(dyld::Processor processor)
        : m(*dyld::Machine::shared(processor)), processor(processor),
          root(std::filesystem::temp_directory_path() / ("qkt-file-calls-" + std::to_string(getpid())))
    {
        std::filesystem::create_directories(root / "var/mobile");
        const char* saved = std::getenv("QKT_DEVICE_ROOT");
        savedRoot = saved ? std::optional<std::string>(saved) : std::nullopt;
        setenv("QKT_DEVICE_ROOT", root.c_str(), 1);
    }
    ~DeviceFiles()
    {
        if (savedRoot)
            setenv("QKT_DEVICE_ROOT", savedRoot->c_str(), 1);
        else
            unsetenv("QKT_DEVICE_ROOT");
        std::filesystem::remove_all(root);
    }

    dyld::GuestPtr<char> text(const std::string& value) { return {m.copyString(value)}; }
    std::uint64_t stub(const char* name) { return *dyld::resolveImport(name, processor); }
    template <typename... A>
    int call(const char* name, A... args)
    {
        return dyld::callGuest<int>(m, stub(name), args...);
    }
    // The device's errno after the last call.
    std::int32_t error()
    {
        std::int32_t value = 0;
        m.read(dyld::callGuest<dyld::GuestWord>(m, stub("___error")), &value, sizeof value);
        return value;
    }

    dyld::Machine& m;
    dyld::Processor processor;
    std::filesystem::path root;
    std::optional<std::string> savedRoot;
};

template <typename T>
T field(const unsigned char* bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes + offset, sizeof value);
    return value;
}

TEST(DeviceFileCalls, StatLaysTheStructureOutAsEachProcessorHasIt)
{
    const StatLayout layouts[] = {
        {dyld::Processor::Arm64, "arm64", 144, 48, 96, 112},
        {dyld::Processor::Arm32, "armv7", 108, 36, 60, 76},
    };
    for (const StatLayout& layout : layouts) {
        DeviceFiles files(layout.processor);
        std::ofstream(files.root / "var/mobile/known") << std::string(1234, 'x');
        chmod((files.root / "var/mobile/known").c_str(), 0640);
        struct stat host{};
        ASSERT_EQ(::stat((files.root / "var/mobile/known").c_str(), &host), 0);

        dyld::GuestPtr<unsigned char> out{files.m.malloc(160)};
        std::memset(out.view(files.m, 160), 0xab, 160);
        for (const char* call : {"_stat", "_lstat"}) {
            ASSERT_EQ(files.call(call, files.text("/var/mobile/known"), out), 0) << layout.name << call;
            const unsigned char* st = out.view(files.m, 160);
            EXPECT_EQ(field<std::uint16_t>(st, 4), S_IFREG | 0640) << layout.name;
            EXPECT_EQ(field<std::uint16_t>(st, 6), 1) << layout.name;
            EXPECT_EQ(field<std::uint64_t>(st, 8), host.st_ino) << layout.name;
            EXPECT_EQ(field<std::int32_t>(st, layout.mtime), static_cast<std::int32_t>(host.st_mtim.tv_sec)) << layout.name;
            EXPECT_EQ(field<std::int64_t>(st, layout.fileSize), 1234) << layout.name;
            EXPECT_EQ(field<std::int32_t>(st, layout.blockSize), host.st_blksize) << layout.name;
            EXPECT_EQ(field<std::int64_t>(st, layout.size - 8), 0) << layout.name << ": the last spare";
            EXPECT_EQ(st[layout.size], 0xab) << layout.name << ": nothing written past the structure";
        }
        int fd = files.call("_open", files.text("var/mobile/known"), 0);
        ASSERT_GE(fd, 0) << layout.name;
        EXPECT_EQ(files.call("_fstat", fd, out), 0) << layout.name;
        EXPECT_EQ(field<std::int64_t>(out.view(files.m, 160), layout.fileSize), 1234) << layout.name;
        files.call("_close", fd);
        files.m.free(out.address);
    }
}

// lseek's offset and result are 64 bits on every processor: 32-bit ARM passes the
// offset in r1:r2 and the whence in r3.
TEST(DeviceFileCalls, SeekTakesAndGivesSixtyFourBitOffsets)
{
    constexpr int create = 0x200 | 0x2;  // O_CREAT | O_RDWR, the device's
    const long long far = (1LL << 32) + 5;
    for (dyld::Processor processor : {dyld::Processor::Arm64, dyld::Processor::Arm32}) {
        DeviceFiles files(processor);
        int fd = processor == dyld::Processor::Arm64
                     ? files.call("_open", files.text("/var/mobile/sparse"), create, 0, 0, 0, 0, 0, 0, 0600)
                     : files.call("_open", files.text("/var/mobile/sparse"), create, 0600);
        ASSERT_GE(fd, 0);
        dyld::Machine& m = files.m;
        EXPECT_EQ(dyld::callGuest<long long>(m, files.stub("_lseek"), fd, far, 0), far) << "SEEK_SET";
        EXPECT_EQ(dyld::callGuest<long long>(m, files.stub("_lseek"), fd, -3LL, 1), far - 3) << "SEEK_CUR";
        EXPECT_EQ(dyld::callGuest<long long>(m, files.stub("_lseek"), fd, 0LL, 2), 0) << "SEEK_END, nothing written";
        EXPECT_EQ(dyld::callGuest<long long>(m, files.stub("_lseek"), fd, -1LL, 0), -1);
        EXPECT_EQ(files.error(), 22) << "EINVAL";
        files.call("_close", fd);
    }
}

// open's mode is variadic: arm64 passes it on the stack (after eight arguments in
// registers, as here), 32-bit ARM in the register after the flags.
TEST(DeviceFileCalls, OpenCreatesWithTheModeWhereEachProcessorPassesIt)
{
    constexpr int create = 0x200 | 0x800 | 0x1;  // O_CREAT | O_EXCL | O_WRONLY, the device's
    for (dyld::Processor processor : {dyld::Processor::Arm64, dyld::Processor::Arm32}) {
        DeviceFiles files(processor);
        auto path = files.text("/var/mobile/made");
        int fd = processor == dyld::Processor::Arm64 ? files.call("_open", path, create, 0, 0, 0, 0, 0, 0, 0604)
                                                     : files.call("_open", path, create, 0604);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(files.call("_close", fd), 0);
        EXPECT_EQ(std::filesystem::status(files.root / "var/mobile/made").permissions(),
                  std::filesystem::perms(0604));
        EXPECT_EQ(processor == dyld::Processor::Arm64 ? files.call("_open", path, create, 0, 0, 0, 0, 0, 0, 0604)
                                                      : files.call("_open", path, create, 0604),
                  -1);
        EXPECT_EQ(files.error(), 17) << "EEXIST";
    }
}

// Calls that act on a name act on a link itself, and each failure reports its own
// errno in the device's numbers.
TEST(DeviceFileCalls, NamesAreLinksThemselvesAndErrorsAreTheirOwn)
{
    namespace fs = std::filesystem;
    for (dyld::Processor processor : {dyld::Processor::Arm64, dyld::Processor::Arm32}) {
        DeviceFiles files(processor);
        std::ofstream(files.root / "var/mobile/target") << "kept\n";
        fs::create_symlink("/var/mobile/target", files.root / "var/mobile/link");
        fs::create_symlink("/var/mobile/gone", files.root / "var/mobile/dangling");
        fs::create_symlink("loop", files.root / "var/mobile/loop");

        EXPECT_EQ(files.call("_rename", files.text("/var/mobile/link"), files.text("/var/mobile/moved")), 0);
        EXPECT_TRUE(fs::is_symlink(files.root / "var/mobile/moved"));
        EXPECT_EQ(files.call("_unlink", files.text("/var/mobile/moved")), 0);
        EXPECT_EQ(files.call("_unlink", files.text("/var/mobile/dangling")), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(files.root / "var/mobile/dangling")));
        EXPECT_TRUE(fs::exists(files.root / "var/mobile/target"));

        dyld::GuestPtr<unsigned char> out{files.m.malloc(160)};
        auto path = [&](const char* device) { return files.text(device); };
        const struct {
            const char* call;
            const char* path;
            std::int32_t error;
        } rows[] = {
            {"_stat", "/var/mobile/target/x", 20},  // ENOTDIR
            {"_stat", "/var/mobile/loop", 62},      // ELOOP
            {"_open", "/var/mobile/none", 2},       // ENOENT
            {"_mkdir", "/", 17},                    // EEXIST
            {"_rmdir", "/var/mobile/target", 20},   // ENOTDIR
            {"_unlink", "/var/mobile", 1},          // EPERM: a folder, as the device says
            {"_access", "/var/mobile/none/x", 2},   // ENOENT
        };
        for (const auto& row : rows) {
            const std::string call = row.call;
            int result = call == "_stat" ? files.call(row.call, path(row.path), out)
                                         : files.call(row.call, path(row.path), call == "_mkdir" ? 0755 : 0);
            EXPECT_EQ(result, -1) << row.call << " " << row.path;
            EXPECT_EQ(files.error(), row.error) << row.call << " " << row.path;
        }
        files.m.free(out.address);
    }
}

}  // namespace

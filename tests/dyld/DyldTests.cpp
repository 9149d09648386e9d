/*
 * Loads compiled Mach-O fixtures into the emulated machine and tests both the loader and the calls
 * that cross between emulated code and the host. The parameterized tests share one image per
 * process, loaded by the first SetUp, and call its exported functions through a type encoding and
 * an array of argument addresses. Emulated code sends messages to classes registered here, and
 * adds methods that the host then calls with msgSend. Faults and host exceptions are expected to
 * answer zero with one line on stderr, after which the machine must still work. The MachOLoader
 * tests load images of their own, or damaged copies of a good file held in memory.
 */
#include <dyld/MachO.h>
#include <dyld/Machine.h>

#include "Guest.h"

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>
#include <objc/runtime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

std::string fixture(const char* name)
{
    return std::string(QKT_DYLD_FIXTURES) + "/" + name;
}

// A file that cannot be opened gives an empty vector, not an error, so a caller that depends on
// the contents has to check the size.
std::vector<unsigned char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- the host's side: a class whose methods emulated code sends to ------------------
CGRect Probe_rectOffsetBy(id, SEL, CGRect r, CGFloat by)
{
    // The origin and the size change in different ways, so a field lost or swapped on the way
    // shows: (1, 2, 3, 4) by 0.5 becomes (1.5, 2.5, 6, 8).
    return CGRectMake(r.origin.x + by, r.origin.y + by, r.size.width * 2, r.size.height * 2);
}
BOOL Probe_isEven(id, SEL, NSInteger n) { return n % 2 == 0; }
double Probe_sum(id, SEL, double a, double b, double c, double d, double e, double f, double g, double h, double i,
                 int k, BOOL flag)
{
    // Each argument has a weight of its own, so two that change places change the sum.
    return a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h + 9 * i + 100 * k + (flag ? 1000 : 0);
}
id Probe_echo(id, SEL, id value) { return value; }
NSInteger Probe_fail(id, SEL) { throw std::runtime_error("the probe fails on purpose"); }
NSInteger Probe_value(id, SEL, NSInteger n) { return n * 10; }
// Differs from anything Probe_value gives for the numbers used here, so a super send that wrongly
// lands on the child shows as -1 instead of 30.
NSInteger Child_value(id, SEL, NSInteger) { return -1; }
NSInteger Probe_up(id self, SEL, NSInteger n)
{
    // Recurses through down:, which DyldProbe itself lacks: the receiver's class must have got it
    // from emulated code. Each level adds one, and n at or below zero ends the descent.
    return n <= 0 ? 0 : 1 + msgSend<NSInteger>(self, SELECTOR("down:"), n - 1);
}

Class probeClass()
{
    // The static runs the registration once per process, however many tests ask for the class.
    static Class cls = [] {
        Class c = objc_registerClass("DyldProbe", objc_getClass("NSObject"), nullptr);
        class_addMethod(c, SELECTOR("rect:offsetBy:"), Probe_rectOffsetBy);
        class_addMethod(c, SELECTOR("isEven:"), Probe_isEven);
        class_addMethod(c, SELECTOR("sum:::::::::flag:"), Probe_sum);
        class_addMethod(c, SELECTOR("echo:"), Probe_echo);
        class_addMethod(c, SELECTOR("fail"), Probe_fail);
        class_addMethod(c, SELECTOR("value:"), Probe_value);
        class_addMethod(c, SELECTOR("up:"), Probe_up);
        Class child = objc_registerClass("DyldProbeChild", c, nullptr);
        class_addMethod(child, SELECTOR("value:"), Child_value);
        return c;
    }();
    return cls;
}

// At 24 bytes this is over the 16 that arm64 passes in registers, so it travels by reference as an
// argument and comes back through memory the caller provides.
struct Big {
    long a, b, c;
};

// The library as each of its builds gives it to the loader: its fixups as dyld-info
// opcodes, as chains of the plain 64-bit format, and compiled for arm64e with chains of
// the arm64e format, on an arm64e device whose machine checks every signed pointer.
struct Build {
    const char* title;
    const char* file;
    const char* cpu;
};
// GoogleTest finds this by argument-dependent lookup and prints the title in place of the struct's
// raw bytes.
void PrintTo(const Build& build, std::ostream* out)
{
    *out << build.title;
}
// CheckingMachine takes the arm64e build by its index, 2, so the order matters.
const Build builds[] = {
    {"DyldInfo", "machine_test.dylib", "arm64"},
    {"Chained", "machine_test_chained.dylib", "arm64"},
    {"Arm64e", "machine_test_arm64e.dylib", "arm64e"},
};

// Inside the tests this name hides the emulator's class, which is why they spell out
// dyld::Machine. The image and its variables are shared by the tests of a process, so a test that
// changes one has to put it back.
class Machine : public ::testing::TestWithParam<Build> {
protected:
    // One build per process (the device's processor is the process's): ctest runs each
    // test alone; a run of them all in one process tries the first build it meets.
    void SetUp() override
    {
        // The processor must be set before the load starts the machine, and the host's classes
        // exist before any library code runs. After a failed load image stays null, so the next
        // test tries again.
        if (!image) {
            setenv("QKT_DEVICE_CPU", GetParam().cpu, 1);
            probeClass();
            std::string why;
            image = dyld::loadImage(fixture(GetParam().file), &why).get();
            ASSERT_NE(image, nullptr) << why;
            loaded = GetParam().file;
        }
        if (loaded != GetParam().file)
            GTEST_SKIP() << "this process runs " << loaded << "; " << GetParam().file << " needs one of its own";
    }

    static std::uint64_t address(const char* symbol)
    {
        // A missing symbol fails the test but does not stop it; the caller goes on with address 0.
        auto at = image->symbol(symbol);
        EXPECT_TRUE(at) << symbol << " is not exported";
        return at.value_or(0);
    }

    template <typename T>
    static T* datum(const char* symbol)
    {
        // This is the library's own variable, not a copy: writing through it changes what emulated
        // code reads next.
        return dyld::Machine::shared()->hostAs<T>(address(symbol));
    }

    // Calls an emulated function by its C type's encoding.
    template <typename R, typename... A>
    static R call(const char* symbol, const char* encoding, A... args)
    {
        // The extra element keeps the array from having length zero when there are no arguments.
        // The pointers lead to this function's own copies, which live until the call returns.
        void* pointers[sizeof...(A) + 1] = {static_cast<void*>(&args)...};
        // R has to fit in 64 bytes and be trivially copyable. The buffer starts zeroed, so a void
        // function may be called as call<int>, as some tests do.
        alignas(16) unsigned char result[64] = {};
        EXPECT_TRUE(dyld::callFunction(address(symbol), encoding, result, pointers)) << encoding;
        R value;
        std::memcpy(&value, result, sizeof(R));
        return value;
    }

    static id probe(const char* cls = "DyldProbe")
    {
        id obj = class_createInstance(objc_getClass(cls));
        // The new object's reference goes to the current autorelease pool, so tests that use
        // probe() open an AutoreleasePool first.
        objc_autorelease(obj);
        return obj;
    }

    static inline dyld::Image* image = nullptr;
    static inline std::string loaded;
};

// The title becomes the end of the test's name, where GoogleTest accepts letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Builds, Machine, ::testing::ValuesIn(builds),
                         [](const ::testing::TestParamInfo<Build>& info) { return std::string(info.param.title); });

TEST_P(Machine, MapsFixesUpAndInitializes)
{
    // 6 is MH_DYLIB, a dynamic library.
    EXPECT_EQ(image->fileType, 6u);
    EXPECT_EQ(image->installName, "/usr/lib/machine_test.dylib");
    EXPECT_EQ(*datum<int>("_counter"), 5);
    // A rebased pointer points at the datum where the image lies now.
    EXPECT_EQ(*datum<std::uint64_t>("_counterPointer"), address("_counter"));
    EXPECT_STREQ(call<const char*>("_nameAt", "*i", 2), "two");
    // The initializer ran once, through a bound import.
    EXPECT_EQ(*datum<int>("_initializerRuns"), 1);
    EXPECT_EQ(*datum<Class>("_initializerSawClass"), objc_getClass("NSObject"));
    EXPECT_TRUE(image->symbol("_keyboardBackImage"));
    EXPECT_FALSE(image->symbol("_setUp"));  // static: not exported
}

TEST_P(Machine, HostCallsEmulatedFunctions)
{
    EXPECT_EQ(call<int>("_addInts", "iii", 40, 2), 42);
    EXPECT_EQ(call<int>("_addInts", "iii", -40, 2), -38);
    EXPECT_TRUE(call<bool>("_isNegative", "Bq", -5L));
    EXPECT_FALSE(call<bool>("_isNegative", "Bq", 5L));
    // An encoding gives the result first and then the arguments: a double from a double, an int
    // and a double. The int sits between the doubles but is counted in other registers.
    EXPECT_DOUBLE_EQ(call<double>("_mix", "ddid", 1.5, 4, 0.25), 6.25);
    CGRect r = call<CGRect>("_insetRect", "{CGRect={CGPoint=dd}{CGSize=dd}}{CGRect={CGPoint=dd}{CGSize=dd}}d",
                            CGRectMake(10, 20, 100, 50), 5.0);
    EXPECT_EQ(r, CGRectMake(15, 25, 90, 40));
    // The first eight arguments fill the integer registers and the last two go on the stack. With
    // weights 1 to 10, the eight ones give 36, then 9 * 2 is 18 and 10 * 3 is 30.
    EXPECT_EQ(call<long>("_manyInts", "qqqqqqqqqqq", 1L, 1L, 1L, 1L, 1L, 1L, 1L, 1L, 2L, 3L), 36 + 18 + 30);
    EXPECT_DOUBLE_EQ(call<double>("_manyDoubles", "ddddddddddd", 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 2.0, 3.0),
                     36 + 18 + 30);
    // Apple's arm64 convention packs stack arguments at their natural size and alignment: the char
    // at 0, the short at 2, the int at 4. Slots of eight bytes each, as on other arm64 systems,
    // would lose the last two.
    EXPECT_EQ(call<long>("_packed", "qqqqqqqqqcsi", 1L, 1L, 1L, 1L, 1L, 1L, 1L, 1L, char{2}, short{3}, 4),
              8 + 200 + 3000 + 40000);
    Big big = call<Big>("_makeBig", "{Big=qqq}q", 7L);
    EXPECT_EQ(big.a + big.b + big.c, 42);
    EXPECT_EQ(big.a, 7);
    EXPECT_EQ(big.b, 14);
    EXPECT_EQ(big.c, 21);
    // One decimal digit per value, so 4321 shows that each field and the argument after the
    // structure arrived in place.
    EXPECT_EQ(call<long>("_sumBig", "q{Big=qqq}q", Big{1, 2, 3}, 4L), 1 + 20 + 300 + 4000);
}

TEST_P(Machine, EmulatedCodeSendsToTheHost)
{
    AutoreleasePool pool;
    id p = probe();
    // The receiver takes an integer register, while the rectangle's four doubles and the offset
    // take five floating-point ones.
    CGRect r = call<CGRect>("_sendRect", "{CGRect={CGPoint=dd}{CGSize=dd}}@{CGRect={CGPoint=dd}{CGSize=dd}}d", p,
                            CGRectMake(1, 2, 3, 4), 0.5);
    EXPECT_EQ(r, CGRectMake(1.5, 2.5, 6, 8));
    EXPECT_TRUE(call<bool>("_sendIsEven", "B@q", p, NSInteger{4}));
    EXPECT_FALSE(call<bool>("_sendIsEven", "B@q", p, NSInteger{5}));
    // Nine doubles (the ninth on the stack), then an int and a BOOL on the stack.
    EXPECT_DOUBLE_EQ(call<double>("_sendSum", "d@", p), 1 + 4 + 9 + 16 + 25 + 36 + 49 + 64 + 81 + 1000 + 1000);
    EXPECT_EQ(call<id>("_sendEcho", "@@@", p, p), p);
    EXPECT_EQ(call<NSInteger>("_sendToNobody", "q"), 7);
    // A super send starts at the superclass of the class given.
    EXPECT_EQ(call<NSInteger>("_superValue", "q@#q", probe("DyldProbeChild"), objc_getClass("DyldProbeChild"),
                              NSInteger{3}),
              30);
}

TEST_P(Machine, MethodsAddedByEmulatedCodeAnswerTheHost)
{
    Class cls = objc_registerClass("DyldAdded", objc_getClass("NSObject"), nullptr);
    ASSERT_TRUE(call<bool>("_installMethods", "B#", cls));
    id obj = class_createInstance(cls);
    EXPECT_EQ(msgSend<NSInteger>(obj, SELECTOR("twice:"), NSInteger{21}), 42);
    EXPECT_DOUBLE_EQ(msgSend<double>(obj, SELECTOR("half:"), 5.0), 2.5);
    EXPECT_TRUE(msgSend<BOOL>(obj, SELECTOR("isOdd:"), NSInteger{3}));
    // Growing by 2 moves the origin back by 2 and widens by 4, so both the rectangle and the
    // distance must arrive.
    EXPECT_EQ(msgSend<CGRect>(obj, SELECTOR("grow:by:"), CGRectMake(10, 10, 20, 20), 2.0), CGRectMake(8, 8, 24, 24));
    // The string is the one emulated code gave when it added the method: a double result, then
    // self, the selector and a double.
    EXPECT_EQ(class_getMethodTypes(cls, SELECTOR("half:")), "d@:d");
    objc_release(obj);
}

// Messages of every width both ways: emulated code to the platform's objects, and the
// platform to methods emulated code adds. Each answer depends on every argument.
TEST_P(Machine, MessagesOfEveryWidthCrossBothWays)
{
    AutoreleasePool pool;
    EXPECT_DOUBLE_EQ(call<double>("_doubleThroughNumber", "dd", 2.5), 2.5);
    EXPECT_FLOAT_EQ(call<float>("_floatThroughNumber", "ff", 1.5f), 1.5f);
    // The two halves differ, so a value cut to 32 bits on either crossing would not compare equal.
    EXPECT_EQ(call<long long>("_longLongThroughNumber", "qq", -0x1122334455667788LL), -0x1122334455667788LL);
    // The top bit is set, so this would also show a detour through a signed or floating-point
    // number.
    EXPECT_EQ(call<unsigned long long>("_wideThroughNumber", "QQ", 0xfedcba9876543210ULL), 0xfedcba9876543210ULL);
    EXPECT_TRUE(call<bool>("_boolThroughNumber", "BB", true));
    EXPECT_FALSE(call<bool>("_boolThroughNumber", "BB", false));
    const char* rect = "{CGRect={CGPoint=dd}{CGSize=dd}}";
    // The same rectangle encoding twice: once for the result, once for the argument. The temporary
    // string lives until the whole expression ends, which covers the call.
    EXPECT_EQ(call<CGRect>("_frameThroughView", (std::string(rect) + rect).c_str(), CGRectMake(1.5, 2.5, 30, 40)),
              CGRectMake(1.5, 2.5, 30, 40));
    EXPECT_EQ(call<CGSize>("_popoverSize", "{CGSize=dd}"), (CGSize{320, 1100}));

    Class cls = objc_registerClass("DyldEveryWidth", objc_getClass("NSObject"), nullptr);
    ASSERT_TRUE(call<bool>("_installEveryWidth", "B#", cls));
    id obj = class_createInstance(cls);
    EXPECT_FLOAT_EQ(msgSend<float>(obj, SELECTOR("third:plus:"), 1.5f, 2), 2.5f);
    // A negative value checks that a narrow argument and a narrow result both keep their sign.
    EXPECT_EQ(msgSend<signed char>(obj, SELECTOR("next:"), static_cast<signed char>(-2)), -1);
    EXPECT_TRUE(msgSend<bool>(obj, SELECTOR("both:notThis:"), true, false));
    EXPECT_FALSE(msgSend<bool>(obj, SELECTOR("both:notThis:"), false, true));
    EXPECT_EQ(msgSend<unsigned long long>(obj, SELECTOR("flip:"), 0xfedcba9876543210ULL), ~0xfedcba9876543210ULL);
    // Each field changes in its own way: x gains 0.5, y loses 0.5, the width doubles and the
    // height halves.
    EXPECT_EQ(msgSend<CGRect>(obj, SELECTOR("move:by:"), CGRectMake(10, 20, 30, 40), 0.5), CGRectMake(10.5, 19.5, 60, 20));
    // The fields trade places and the old width gains 1, so neither an untouched copy nor a plain
    // swap passes.
    EXPECT_EQ(msgSend<CGSize>(obj, SELECTOR("turn:"), CGSize{3, 7}), (CGSize{7, 4}));
    objc_release(obj);
}

TEST_P(Machine, HookFromEmulatedCodeCallsItsOriginal)
{
    Class cls = objc_registerClass("DyldHooked", probeClass(), nullptr);
    call<int>("_installHook", "v#", cls);
    id obj = class_createInstance(cls);
    // The original gives 4 * 10 and the hook adds 1, so 41 needs both to have run.
    EXPECT_EQ(msgSend<NSInteger>(obj, SELECTOR("value:"), NSInteger{4}), 41);
    objc_release(obj);
    // The class it inherits from is untouched.
    id plain = class_createInstance(probeClass());
    EXPECT_EQ(msgSend<NSInteger>(plain, SELECTOR("value:"), NSInteger{4}), 40);
    objc_release(plain);
}

std::string hexOf(std::uint64_t value)
{
    char text[24];
    // Lower case without padding, as the machine's messages print addresses, since the tests
    // search for this text. The cast fits %llx wherever std::uint64_t is another type of the same
    // width.
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// An arm64e library's pointers are checked where the processor checks them: a slot of
// replaced implementations that holds a pointer not signed as the library's code
// expects faults at the call, and an implementation handed to the platform unsigned
// or signed otherwise is refused as it crosses; each says so in one line naming it.
class CheckingMachine : public Machine {};
// The inherited SetUp still applies: in a process that already runs another build these tests
// skip.
INSTANTIATE_TEST_SUITE_P(Arm64e, CheckingMachine, ::testing::Values(builds[2]),
                         [](const ::testing::TestParamInfo<Build>& info) { return std::string(info.param.title); });

TEST_P(CheckingMachine, PointersThatFailAuthenticationFaultAtTheCall)
{
    dyld::Machine& m = *dyld::Machine::shared();
    ASSERT_TRUE(m.checksPointers());
    using Key = dyld::Machine::Key;
    Class cls = objc_registerClass("DyldTampered", probeClass(), nullptr);
    call<int>("_installHook", "v#", cls);
    // After the hook is installed this library variable holds the implementation it replaced,
    // which the hook calls through. Overwriting it from the host therefore changes the hook's next
    // call.
    auto* slot = datum<std::uint64_t>("_originalValue");
    const std::uint64_t good = *slot, bare = m.strip(good);
    ASSERT_NE(good, bare) << "the replaced implementation comes back signed";
    // Fixes what a good pointer is here: key IA with modifier 0. The cases below each break one
    // part of that.
    ASSERT_EQ(m.authenticate(good, Key::IA, 0), bare);
    struct Case {
        const char* title;
        std::uint64_t pointer;
    };
    const Case tampered[] = {
        {"unsigned", bare},
        {"another modifier", m.sign(bare, Key::IA, 0x1234)},
        {"another key", m.sign(bare, Key::IB, 0)},
    };
    id obj = class_createInstance(cls);
    for (const Case& c : tampered) {
        *slot = c.pointer;
        testing::internal::CaptureStderr();
        // The hook's call faults, and a faulted call answers zero, not 41.
        EXPECT_EQ(msgSend<NSInteger>(obj, SELECTOR("value:"), NSInteger{4}), 0) << c.title;
        std::string err = testing::internal::GetCapturedStderr();
        // The report gives the stripped address, so the same text fits all three cases however the
        // pointer was signed.
        EXPECT_NE(err.find("failed authentication (" + hexOf(bare) + " unsigned)"), std::string::npos)
            << c.title << ": " << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.title << ": " << err;
    }
    *slot = good;
    // With the good pointer back the hook works again, which shows the faults left nothing broken.
    EXPECT_EQ(msgSend<NSInteger>(obj, SELECTOR("value:"), NSInteger{4}), 41);
    objc_release(obj);

    // Stripped first, so that the signatures below are made from the bare address.
    const std::uint64_t twice = m.strip(call<std::uint64_t>("_twiceFunction", "^v"));
    Class given = objc_registerClass("DyldGiven", objc_getClass("NSObject"), nullptr);
    // No signature, the right key with a wrong modifier, and a data key in place of an instruction
    // key. Unlike the fault above, this report names the pointer exactly as it was given.
    for (std::uint64_t refused : {twice, m.sign(twice, Key::IA, 7), m.sign(twice, Key::DA, 0)}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(call<bool>("_addGivenMethod", "B#^v", given, refused));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(hexOf(refused) + " fails authentication"), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    // The one signature the platform accepts for an implementation: key IA, modifier 0. Calling
    // the method then proves the pointer leads to the right function, with 21 doubled to 42.
    ASSERT_TRUE(call<bool>("_addGivenMethod", "B#^v", given, m.sign(twice, Key::IA, 0)));
    id added = class_createInstance(given);
    EXPECT_EQ(msgSend<NSInteger>(added, SELECTOR("given:"), NSInteger{21}), 42);
    objc_release(added);
}

TEST_P(Machine, CallsNestDeeply)
{
    // Host -> emulated (down:) -> host (up:) -> emulated ..., a thousand levels.
    Class cls = objc_registerClass("DyldNested", probeClass(), nullptr);
    // Adds down:, while up: is inherited from DyldProbe; the recursion needs both.
    ASSERT_TRUE(call<bool>("_installMethods", "B#", cls));
    id obj = class_createInstance(cls);
    std::uint64_t before = dyld::Machine::shared()->emulatedCalls();
    EXPECT_EQ(msgSend<NSInteger>(obj, SELECTOR("down:"), NSInteger{1000}), 1000);
    // The levels alternate between the two sides, so about half of the thousand run in emulated
    // code.
    EXPECT_GE(dyld::Machine::shared()->emulatedCalls() - before, 500u);
    // Zero means every nested entry was left again; a level not unwound would still count here.
    EXPECT_EQ(dyld::Machine::shared()->depth(), 0);
    objc_release(obj);
}

TEST_P(Machine, ExceptionInHostCodeAnswersZero)
{
    AutoreleasePool pool;
    id p = probe();
    testing::internal::CaptureStderr();
    EXPECT_EQ(call<NSInteger>("_sendFailing", "q@", p), 1);  // zero from the host, plus one
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("the probe fails on purpose"), std::string::npos) << err;
    // One newline means the failure was reported once, in a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The machine goes on.
    EXPECT_EQ(call<int>("_addInts", "iii", 1, 2), 3);
}

TEST_P(Machine, FaultInEmulatedCodeAnswersZero)
{
    struct Case {
        const char* function;
        const char* report;
    };
    // Two ways for emulated code to stop: a bad memory access and a trap instruction, each
    // reported in its own words.
    for (Case c : {Case{"_readNowhere", "faulted"}, Case{"_trap", "trapped"}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(call<int>(c.function, "i"), 0) << c.function;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.report), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_EQ(call<int>("_addInts", "iii", 2, 2), 4);
    // A call cut short by a fault must also give its level back.
    EXPECT_EQ(dyld::Machine::shared()->depth(), 0);
}

TEST_P(Machine, CLibraryAndVariadicCalls)
{
    EXPECT_STREQ(call<const char*>("_formatted", "*i*d", 7, "seven", 2.5), "7|seven|2.50|   ab|ff|-4000000000");
    EXPECT_EQ(call<std::uint64_t>("_heapRoundTrip", "Q"), 5u);
    EXPECT_NEAR(call<double>("_arithmetic", "dd", 0.7), 3.14159265358979 + 15 + 500 + 1, 1e-9);
    // Each alone, with arguments whose swap or loss changes the answer.
    const struct {
        const char* function;
        const char* encoding;
        double x, y, want;
    } maths[] = {
        {"_callAtan2", "ddd", 1, 2, std::atan2(1.0, 2.0)},
        {"_callFmod", "ddd", 7.5, 2, 1.5},
        {"_callHypot", "ddd", 5, 12, 13},
        {"_callSin", "dd", 0.5, 0, std::sin(0.5)},
        {"_callCos", "dd", 0.5, 0, std::cos(0.5)},
    };
    // The encoding decides how many arguments are passed; the rows with "dd" leave y unused.
    for (const auto& row : maths)
        EXPECT_DOUBLE_EQ(std::string(row.encoding) == "dd" ? call<double>(row.function, row.encoding, row.x)
                                                           : call<double>(row.function, row.encoding, row.x, row.y),
                         row.want)
            << row.function;
    // The two arguments that count are the eighth and ninth doubles, so one comes in the last
    // floating-point register and the other on the stack. The int uses no floating-point register
    // and adds 3 * 1000.
    EXPECT_DOUBLE_EQ(call<double>("_callAtan2Late", "diddddddddd", 3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 2.0),
                     3000 + std::atan2(1.0, 2.0));
    EXPECT_EQ(call<long>("_textSearch", "q"), 3 + 10 * 8);
    EXPECT_EQ(call<int>("_guarded", "i*", "guard"), 0);
    EXPECT_NE(call<int>("_guarded", "i*", "other"), 0);

    AutoreleasePool pool;
    testing::internal::CaptureStderr();
    call<int>("_logSomething", "v@", probe());
    std::string err = testing::internal::GetCapturedStderr();
    // The match stops at the class name because the rest of an object's description varies from
    // run to run.
    EXPECT_NE(err.find("value 7, 2.5, text, <DyldProbe"), std::string::npos) << err;
}

TEST_P(Machine, StackReservedForACallComesBackWithIt)
{
    dyld::Machine* m = dyld::Machine::shared();
    std::uint64_t first = 0;
    // Nothing here releases the reservation; the call that follows takes it back. If it did not,
    // the next round would get a different address.
    for (int round = 0; round < 3; round++) {
        std::uint64_t at = m->reserveStack(4096);
        if (round == 0)
            first = at;
        EXPECT_EQ(at, first) << "round " << round;
        EXPECT_EQ(call<int>("_addInts", "iii", 2, 3), 5);
    }
}

// Encodings come from the file (class_addMethod's types): an array is an address as an
// argument and its elements inside a structure, however it nests, and a huge one is refused.
TEST_P(Machine, ArrayEncodingsAreBoundedAndPassedByAddress)
{
    long values[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    int array[200] = {};
    // callFunction takes the address of each argument's value, and an array argument's value is
    // its address, so a variable has to hold it.
    int* arrayAddress = array;
    void* args[11];
    for (int i = 0; i < 10; i++)
        args[i] = &values[i];
    args[10] = &arrayAddress;  // beyond the registers: one stack slot, not 800 bytes
    alignas(16) unsigned char result[64] = {};
    // The array is an eleventh argument to a function that reads ten. The sum of the weights 1 to
    // 10, 55, shows that it did not displace the two already on the stack.
    ASSERT_TRUE(dyld::callFunction(address("_manyInts"), "qqqqqqqqqqq[200i]", result, args));
    long sum;
    std::memcpy(&sum, result, sizeof sum);
    EXPECT_EQ(sum, 55);

    // The first nests to 4095 cubed, over 68 billion bytes, and is refused although an array
    // argument is passed as an address. The second is a structure of over 16 million bytes, and
    // the third holds an array of no elements.
    for (const char* refused : {"v[4095[4095[4095c]]]", "v{S=[4095[4095c]]}", "v{S=[0c]}"})
        EXPECT_FALSE(dyld::callFunction(address("_addInts"), refused, result, args)) << refused;
}

TEST_P(Machine, FileCallsWorkInTheDeviceRoot)
{
    namespace fs = std::filesystem;
    // The process number keeps tests that run at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("qkt-dyld-files-" + std::to_string(getpid()));
    fs::create_directories(root / "var/mobile");
    const char* saved = std::getenv("QKT_DEVICE_ROOT");
    // Copied because setenv may invalidate the pointer getenv returned.
    const std::string savedRoot = saved ? saved : "";
    setenv("QKT_DEVICE_ROOT", root.c_str(), 1);

    EXPECT_STREQ(call<const char*>("_streamRoundTrip", "**", "/var/mobile/stream.txt"), "written 42\nsecond line\n");
    // Read back through the host's path: 11 bytes for the first line and 12 for the second,
    // newlines included.
    EXPECT_EQ(readFile((root / "var/mobile/stream.txt").string()).size(), 23u);
    // Two answers in one number: 5 in the ten thousands, and the octal mode 0640, which is 416,
    // below them, making 50416.
    EXPECT_EQ(call<long long>("_descriptorRoundTrip", "q*", "/var/mobile/fd.txt"), 5 * 10000 + 0640);
    // The second path has no leading slash and must still resolve under the device root.
    EXPECT_EQ(call<int>("_fileSystem", "i***", "/var/mobile/fd.txt", "var/mobile/moved.txt", "/var/mobile/folder"), 0);
    EXPECT_FALSE(fs::exists(root / "var/mobile/moved.txt"));
    // Three error numbers in one: 2 is ENOENT, 9 is EBADF and 17 is EEXIST, making 20917.
    EXPECT_EQ(call<int>("_fileErrors", "i*", "/var/mobile/missing"), 2 * 10000 + 9 * 100 + 17);

    testing::internal::CaptureStderr();
    // 20 is the length of the line checked below, with its newline.
    EXPECT_EQ(call<int>("_toStandardError", "i"), 20);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "from the machine: 7\n");

    // Setting an empty string is not the same as leaving the variable unset, so the two cases are
    // restored differently.
    if (saved)
        setenv("QKT_DEVICE_ROOT", savedRoot.c_str(), 1);
    else
        unsetenv("QKT_DEVICE_ROOT");
    fs::remove_all(root);
}

// Emulated code reaches only the descriptors it opened: the host's own (a pipe to a
// driver, a file it holds) answer EBADF to every call and stay open and untouched.
TEST_P(Machine, DescriptorCallsReachOnlyWhatEmulatedCodeOpened)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("qkt-dyld-fds-" + std::to_string(getpid()));
    fs::create_directories(root / "var/mobile");
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before it is opened below.
    std::ofstream(root / "host.txt") << "host's";
    int pipe[2];
    // Non-blocking, so the read further down returns -1 at once from an empty pipe instead of
    // hanging the test.
    ASSERT_EQ(::pipe2(pipe, O_NONBLOCK), 0);
    const int file = ::open((root / "host.txt").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    for (int fd : {pipe[0], pipe[1], file, 1000})
        EXPECT_EQ(call<int>("_foreignDescriptor", "ii", fd), 0) << "descriptor " << fd;
    // Leaves out 1000, which this test never opened. F_GETFD answers -1 for a closed descriptor,
    // so this catches a close that got through.
    for (int fd : {pipe[0], pipe[1], file})
        EXPECT_NE(::fcntl(fd, F_GETFD), -1) << "descriptor " << fd << " is still open";
    char byte;
    EXPECT_EQ(::read(pipe[0], &byte, 1), -1) << "nothing reached the pipe";
    // A read or seek that reached the host's descriptor would have moved this position from 0.
    EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 0) << "the host's file is where it was";

    const char* saved = std::getenv("QKT_DEVICE_ROOT");
    const std::string savedRoot = saved ? saved : "";
    setenv("QKT_DEVICE_ROOT", root.c_str(), 1);
    EXPECT_EQ(call<long long>("_ownDescriptor", "q*", "/var/mobile/own.txt"), 3);
    const auto written = readFile((root / "var/mobile/own.txt").string());
    EXPECT_EQ(std::string(written.begin(), written.end()), "aZc");
    if (saved)
        setenv("QKT_DEVICE_ROOT", savedRoot.c_str(), 1);
    else
        unsetenv("QKT_DEVICE_ROOT");
    ::close(pipe[0]);
    ::close(pipe[1]);
    ::close(file);
    fs::remove_all(root);
}

// The device root is the device's `/`: neither `..` nor a symbolic link leads out of it.
TEST_P(Machine, FileCallsStayInTheDeviceRoot)
{
    namespace fs = std::filesystem;
    const fs::path scratch = fs::temp_directory_path() / ("qkt-dyld-jail-" + std::to_string(getpid()));
    // The folder to keep out of lies beside the root, so anything that escapes lands where the
    // test can look for it.
    const fs::path root = scratch / "root", outside = scratch / "outside";
    fs::create_directories(root / "etc");
    fs::create_directories(root / "var/mobile");
    fs::create_directories(outside);
    std::ofstream(root / "etc/hostname") << "device\n";
    std::ofstream(outside / "secret") << "host\n";
    fs::create_directory_symlink("/etc", root / "link");
    // More .. than the path has levels: the climb must stop at the device root and then enter its
    // etc.
    fs::create_directory_symlink("../../../../../../../../etc", root / "var/up");
    // The root has no etc/passwd, so a path that answers with text here has read the host's file.
    fs::create_symlink("/etc/passwd", root / "passwd");
    // The link holds an absolute host path, which inside the device must be read from the device
    // root.
    fs::create_directory_symlink(outside, root / "out");
    fs::create_directories(root / outside.relative_path());  // where that link leads in the root
    const char* saved = std::getenv("QKT_DEVICE_ROOT");
    const std::string savedRoot = saved ? saved : "";
    setenv("QKT_DEVICE_ROOT", root.c_str(), 1);

    const std::string outsideInDevice = outside.string();
    const struct {
        std::string path;
        const char* found;
    } rows[] = {
        {"/../../etc/hostname", "device\n"},
        {"/link/hostname", "device\n"},
        {"/var/up/hostname", "device\n"},
        {"var/mobile/../../../etc/hostname", "device\n"},
        {"/../../etc/passwd", "none"},
        {"/passwd", "none"},
        {"/out/secret", "none"},
        {outsideInDevice + "/secret", "none"},
        {"/../../../" + outsideInDevice + "/secret", "none"},
    };
    // The rows with "none" name files that exist outside but not in the root, so both a wrong path
    // and an escape would show.
    for (const auto& row : rows)
        EXPECT_STREQ(call<const char*>("_readEachWay", "**", row.path.c_str()), row.found) << row.path;

    // Files made, moved and folders made through `..` and links land in the root.
    EXPECT_EQ(call<int>("_writeEachWay", "i****", "/../../made", "/link/descriptor", "/../../../moved", "/out/folder"), 0);
    EXPECT_TRUE(fs::exists(root / "made"));
    EXPECT_TRUE(fs::exists(root / "moved"));
    EXPECT_TRUE(fs::is_directory(root / outside.relative_path() / "folder"));
    EXPECT_FALSE(fs::exists(scratch / "made"));
    EXPECT_FALSE(fs::exists(outside / "folder"));
    // Just the file called secret may be there; a second entry would be something emulated code
    // wrote outside.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);

    if (saved)
        setenv("QKT_DEVICE_ROOT", savedRoot.c_str(), 1);
    else
        unsetenv("QKT_DEVICE_ROOT");
    // The links themselves are deleted and not followed, so the host folders they point to are
    // left alone.
    fs::remove_all(scratch);
}

TEST_P(Machine, ClassBuiltAtRunTimeKeepsItsVariable)
{
    ASSERT_TRUE(call<bool>("_buildClass", "B"));
    id obj = class_createInstance(objc_getClass("DyldBuilt"));
    msgSend<void>(obj, SELECTOR("remember:"), NSInteger{1234});
    EXPECT_EQ(msgSend<NSInteger>(obj, SELECTOR("recall")), 1234);
    // A second object reads 0: the variable belongs to each instance, at an offset of its own, and
    // new instances start zeroed.
    id other = class_createInstance(objc_getClass("DyldBuilt"));
    EXPECT_EQ(msgSend<NSInteger>(other, SELECTOR("recall")), 0);
    objc_release(other);
    objc_release(obj);
}

TEST(MachOLoader, UIKitImportsDrawIntoTheSimulatedPlatform)
{
    std::string why;
    auto image = dyld::loadImage(fixture("drawing.dylib"), &why);
    ASSERT_NE(image, nullptr) << why;
    AutoreleasePool pool;
    double side = 10, scale = 2;
    // callFunction wants the address of each argument's value, so the doubles need variables to
    // live in.
    void* args[] = {&side, &scale};
    alignas(16) unsigned char result[16] = {};
    ASSERT_TRUE(dyld::callFunction(*image->symbol("_drawSquare"), "@dd", result, args));
    id drawn;
    std::memcpy(&drawn, result, sizeof drawn);
    auto* picture = objc_cast<UIImage>(drawn);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->size(), (CGSize{10, 10}));
    // The size is in points and the width in pixels: 10 points at scale 2 are 20 pixels.
    EXPECT_EQ(picture->pixelWidth(), 20);
    // pixelAt takes points, so the halves meet at x = 5 and the two probes fall well inside each.
    EXPECT_EQ(picture->pixelAt({2, 5}).red, 255);  // the left half is red
    EXPECT_EQ(picture->pixelAt({8, 5}).alpha, 0);  // the right half untouched
}

// The pointer CGBitmapContextGetData gives emulated code is the context's own memory:
// no image taken, no copy either way, and gone from the machine with the context.
TEST(MachOLoader, BitmapContextDataIsTheContextsOwnMemory)
{
    std::string why;
    auto image = dyld::loadImage(fixture("drawing.dylib"), &why);
    ASSERT_NE(image, nullptr) << why;
    dyld::Machine& m = *dyld::Machine::shared();
    const std::uint64_t paint = *image->symbol("_paintPixel"), peek = *image->symbol("_peekPixel");
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    // With a null buffer the context allocates its own pixels. Alpha first in little-endian 32-bit
    // order makes each pixel a plain 0xAARRGGBB number, which the constants below rely on.
    CGContextRef context =
        CGBitmapContextCreate(nullptr, 8, 4, 8, 0, space, kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    CGColorSpaceRelease(space);
    ASSERT_NE(context, nullptr);

    const std::uint64_t pixels = dyld::callGuest<dyld::GuestWord>(m, paint, context, dyld::GuestWord{9}, 0xff112233u);
    ASSERT_NE(pixels, 0u);
    auto* own = static_cast<std::uint32_t*>(CGBitmapContextGetData(context));
    EXPECT_EQ(own[9], 0xff112233u) << "the emulated write is in the context's pixels";
    // Translating the emulated address gives the very pointer the host's function returns, so
    // there is no second buffer to keep in step.
    EXPECT_EQ(m.host(pixels, 4), own);
    EXPECT_EQ(dyld::callGuest<dyld::GuestWord>(m, paint, context, dyld::GuestWord{0}, 0xff000000u).value, pixels)
        << "the same memory at every call";

    CGContextSetRGBFillColor(context, 0, 0, 1, 1);
    CGContextFillRect(context, CGRectMake(0, 0, 8, 4));
    // Opaque blue, drawn by the host over the whole context including the pixel emulated code
    // painted earlier.
    EXPECT_EQ(dyld::callGuest<std::uint32_t>(m, peek, dyld::GuestPtr<void>{pixels}, dyld::GuestWord{9}), 0xff0000ffu)
        << "the host's drawing is seen through the same pointer";

    CGContextRelease(context);
    // Releasing the last reference frees the pixels, so the address must stop translating before
    // the memory can be used for something else.
    EXPECT_EQ(m.host(pixels, 4), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dyld::callGuest<std::uint32_t>(m, peek, dyld::GuestPtr<void>{pixels}, dyld::GuestWord{9}), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("faulted"), std::string::npos)
        << "a released context's memory is the machine's no more";
}

TEST(MachOLoader, ProgramsMainRunsWithItsArguments)
{
    std::string why;
    auto image = dyld::loadImage(fixture("app_main"), &why);
    ASSERT_NE(image, nullptr) << why;
    // 2 is MH_EXECUTE, a program.
    EXPECT_EQ(image->fileType, 2u);
    ASSERT_NE(image->entry, 0u);
    // With no host for applications, UIApplicationMain returns 0 at once.
    EXPECT_EQ(dyld::runMain(*image, {"app_main", "--script", "last argument"}), 40);
    auto* machine = dyld::Machine::shared();
    // The count includes the program's name, and the last argument contains a space, so it must
    // not have been split.
    EXPECT_EQ(*machine->hostAs<int>(*image->symbol("_seenArgc")), 3);
    EXPECT_EQ(machine->readString(*image->symbol("_seenLast")), "last argument");
}

TEST(MachOLoader, DeviceToolRunsAPhoneApplicationInTheAppHost)
{
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("qkt-dyld-app-" + std::to_string(getpid()));
    fs::create_directories(root / "Applications/quartzkeytints.app");
    fs::copy_file(fixture("app_main"), root / "Applications/quartzkeytints.app/quartzkeytints");
    // The script comes in through standard input. Standard error is merged into the output, so any
    // stray message would break the exact comparison below.
    std::string command = "printf 'screen\\n' | '" QKT_TINTSIM "' --root '" + root.string() +
                          "' run quartzkeytints --script - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    // Waits for the tool to finish, so this must come before its files are removed. The status is
    // that of the pipeline's last command, the tool itself.
    int status = pclose(pipe);
    fs::remove_all(root);
    // The automation protocol answered, from the host's main loop that the arm64
    // main entered through UIApplicationMain; main's own result is the exit status.
    EXPECT_EQ(output, "{\"alert\":null,\"left\":null,\"right\":null,\"title\":null,\"window\":false}\n");
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 40);
}

TEST(MachOLoader, MissingImportFailsTheLoadNamingIt)
{
    std::string why;
    EXPECT_EQ(dyld::loadImage(fixture("missing_import.dylib"), &why), nullptr);
    EXPECT_NE(why.find("_objc_copyClassList"), std::string::npos) << why;
}

// Offset of the first load command with `cmd`, or 0.
std::size_t findCommand(const std::vector<unsigned char>& file, std::uint32_t cmd)
{
    std::uint32_t ncmds;
    std::memcpy(&ncmds, &file[16], 4);
    // The commands follow the 64-bit header of 32 bytes, and each gives its own length four bytes
    // in. Nothing is checked against the file's end, so this is for well-formed files. Zero can
    // stand for none because the header is there.
    std::size_t at = 32;
    for (std::uint32_t i = 0; i < ncmds; i++) {
        std::uint32_t c, size;
        std::memcpy(&c, &file[at], 4);
        std::memcpy(&size, &file[at + 4], 4);
        if (c == cmd)
            return at;
        at += size;
    }
    return 0;
}

template <typename T>
void poke(std::vector<unsigned char>& file, std::size_t at, T value)
{
    // Overwrites in place and never grows the file: the whole value must lie inside it.
    std::memcpy(&file[at], &value, sizeof value);
}

TEST(MachOLoader, RefusesMalformedAndForeignFilesWithOneReason)
{
    const std::vector<unsigned char> good = readFile(fixture("machine_test.dylib"));
    // Guards against a fixture that could not be read, since the cases below write at fixed
    // offsets.
    ASSERT_GT(good.size(), 4096u);
    // LC_DYLD_INFO_ONLY and LC_SEGMENT_64.
    constexpr std::uint32_t kDyldInfoOnly = 0x80000022, kSegment = 0x19;
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*damage)(std::vector<unsigned char>&);
        const char* reason;
    };
    // Header offsets used here: the magic at 0, the processor at 4 and its subtype at 8, the file
    // type at 12, the number of commands at 16. The first command starts at 32, so its length is
    // at 36. A segment's file offset is 40 bytes into its command.
    const Case cases[] = {
        {"empty", [](auto& f) { f.clear(); }, "too short"},
        {"truncated header", [](auto& f) { f.resize(20); }, "header"},
        {"truncated commands", [](auto& f) { f.resize(200); }, "past the end"},
        {"truncated segments", [](auto& f) { f.resize(f.size() / 2); }, "outside the file"},
        {"ELF", [](auto& f) { std::memcpy(f.data(), "\x7f" "ELF", 4); }, "not a Mach-O file"},
        {"32-bit", [](auto& f) { poke<std::uint32_t>(f, 0, 0xfeedface); }, "32-bit"},
        {"universal", [](auto& f) { poke<std::uint32_t>(f, 0, 0xbebafeca); }, "universal"},
        {"x86_64", [](auto& f) { poke<std::uint32_t>(f, 4, 0x01000007); }, "x86_64"},
        {"arm64e", [](auto& f) { poke<std::uint32_t>(f, 8, 2); }, "arm64e"},
        {"object file", [](auto& f) { poke<std::uint32_t>(f, 12, 1); }, "file type"},
        {"command size", [](auto& f) { poke<std::uint32_t>(f, 36, 3); }, "bad size"},
        {"too many commands", [](auto& f) { poke<std::uint32_t>(f, 16, 10000); }, "runs past"},
        {"chained fixups",
         [](auto& f) { poke<std::uint32_t>(f, findCommand(f, kDyldInfoOnly), 0x80000034); }, "chained fixups"},
        {"unknown required command",
         [](auto& f) { poke<std::uint32_t>(f, findCommand(f, kDyldInfoOnly), 0x800000ff); }, "0x800000ff"},
        {"segment beyond the file",
         [](auto& f) { poke<std::uint64_t>(f, findCommand(f, kSegment) + 40, std::uint64_t{1} << 40); },
         "outside the file"},
        {"unprintable segment name",
         [](auto& f) {
             // Eight bytes with a newline and a non-ASCII byte: the reason must print them as \x0a
             // and \xf1, or a file could break the message into several lines.
             std::memcpy(&f[findCommand(f, kSegment) + 8], "__TE\nXT\xf1", 8);
             poke<std::uint64_t>(f, findCommand(f, kSegment) + 40, std::uint64_t{1} << 40);
         },
         "segment __TE\\x0aXT\\xf1 lies outside the file"},
        {"rebases beyond the file",
         [](auto& f) { poke<std::uint32_t>(f, findCommand(f, kDyldInfoOnly) + 8, 0xfffffff0); }, "outside the file"},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so one does not add to another.
        std::vector<unsigned char> file = good;
        c.damage(file);
        std::string why;
        EXPECT_EQ(dyld::loadImage(file.data(), file.size(), c.name, &why), nullptr) << c.name;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << c.name;
    }
}

TEST(MachOLoader, RecognisesMachOMagic)
{
    // The 64-bit magic 0xfeedfacf as it lies in a little-endian file.
    const unsigned char arm64[] = {0xcf, 0xfa, 0xed, 0xfe};
    const unsigned char elf[] = {0x7f, 'E', 'L', 'F'};
    EXPECT_TRUE(dyld::isMachO(arm64, 4));
    EXPECT_FALSE(dyld::isMachO(elf, 4));
    // The right bytes, but one short of a whole magic number.
    EXPECT_FALSE(dyld::isMachO(arm64, 3));
}

}  // namespace

#include <objc/runtime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// A C++ type behind test classes that counts its destructions.
struct Counted : NSObject {
    static inline int destroyed = 0;
    long payload = 0;
    ~Counted() override { destroyed++; }
};

Class makeClass(const std::string& name, Class superclass = objc_getClass("NSObject"))
{
    Class cls = objc_registerClass(name.c_str(), superclass, superclass == objc_getClass("NSObject") ? objc_makeInstance<Counted> : nullptr);
    EXPECT_NE(cls, nullptr) << name;
    return cls;
}

Ref<NSObject> make(Class cls)
{
    return adopt(class_createInstance(cls));
}

long answerA(id, SEL) { return 1; }
long answerB(id, SEL) { return 2; }
long answerC(id, SEL) { return 3; }

std::string uniqueName(const char* base)
{
    static int counter = 0;
    return std::string(base) + std::to_string(++counter);
}

TEST(Runtime, ClassesAreFoundByNameAndNamesAreUnique)
{
    Class cls = makeClass(uniqueName("Registered"));
    EXPECT_EQ(objc_getClass(class_getName(cls)), cls);
    EXPECT_EQ(objc_getClass("NoSuchClassAnywhere"), nullptr);
    EXPECT_EQ(objc_registerClass(class_getName(cls), nullptr, nullptr), nullptr);
    EXPECT_EQ(objc_registerClass("", nullptr, nullptr), nullptr);
    EXPECT_EQ(class_getSuperclass(cls), objc_getClass("NSObject"));
}

TEST(Runtime, SelectorsAreInternedAndComparedByIdentity)
{
    std::string name = "some:selector:";
    SEL a = sel_registerName(name);
    SEL b = sel_registerName(std::string_view("some:selector:xyz", 14));
    EXPECT_EQ(a, b);
    EXPECT_NE(a, sel_registerName("some:selector"));
    EXPECT_STREQ(sel_getName(a), "some:selector:");
    EXPECT_EQ(SELECTOR("some:selector:"), a);
}

// Own and inherited methods, what class_addMethod refuses and what it overrides.
TEST(Runtime, AddMethodOverridesInheritedButNeverOwn)
{
    Class base = makeClass(uniqueName("Base"));
    Class derived = makeClass(uniqueName("Derived"), base);
    Class grandchild = makeClass(uniqueName("Grandchild"), derived);
    SEL answer = sel_registerName("answer");
    auto child = make(derived);
    auto leaf = make(grandchild);

    EXPECT_EQ(msgSend<long>(child, answer), 0) << "nothing answers yet";
    ASSERT_TRUE(class_addMethod(base, answer, answerA));
    EXPECT_EQ(msgSend<long>(child, answer), 1) << "inherited";
    EXPECT_FALSE(class_addMethod(base, answer, answerB)) << "the class itself defines it";
    EXPECT_EQ(msgSend<long>(make(base), answer), 1) << "a refused add changes nothing";
    ASSERT_TRUE(class_addMethod(derived, answer, answerC)) << "overriding an inherited method";
    EXPECT_EQ(msgSend<long>(child, answer), 3);
    EXPECT_EQ(msgSend<long>(leaf, answer), 3) << "subclasses see the override";
    EXPECT_EQ(msgSend<long>(make(base), answer), 1) << "the superclass keeps its own";
}

TEST(Runtime, ReplaceMethodSwapsOwnOrAdds)
{
    Class base = makeClass(uniqueName("ReplaceBase"));
    Class derived = makeClass(uniqueName("ReplaceDerived"), base);
    SEL answer = sel_registerName("answer");
    class_addMethod(base, answer, answerA);
    auto child = make(derived);
    EXPECT_EQ(msgSend<long>(child, answer), 1);  // fills the cache

    EXPECT_EQ(class_replaceMethod(base, answer, reinterpret_cast<IMP>(answerB), "q@:"), reinterpret_cast<IMP>(answerA));
    EXPECT_EQ(msgSend<long>(child, answer), 2) << "a cached implementation is not used after a replace";
    EXPECT_EQ(class_replaceMethod(derived, answer, reinterpret_cast<IMP>(answerC), "q@:"), nullptr);
    EXPECT_EQ(msgSend<long>(child, answer), 3);
    EXPECT_EQ(msgSend<long>(make(base), answer), 2);
}

struct Point3 {
    double x, y, z;
};

TEST(Runtime, SendsToNoObjectYieldZeroOfEveryKind)
{
    SEL any = sel_registerName("anything");
    msgSend<void>(nullptr, any);
    EXPECT_EQ(msgSend<id>(nullptr, any), nullptr);
    EXPECT_EQ(msgSend<BOOL>(nullptr, any), NO);
    EXPECT_EQ(msgSend<NSInteger>(nullptr, any, 5L), 0);
    EXPECT_EQ(msgSend<double>(nullptr, any), 0.0);
    EXPECT_EQ(msgSend<float>(nullptr, any), 0.0f);
    EXPECT_EQ(msgSend<CGRect>(nullptr, any), CGRect{});
    EXPECT_EQ(msgSend<SEL>(nullptr, any), nullptr);
}

TEST(Runtime, UnansweredSendYieldsZero)
{
    auto obj = make(makeClass(uniqueName("Silent")));
    EXPECT_EQ(msgSend<CGRect>(obj, sel_registerName("noSuchMethod")), CGRect{});
    EXPECT_EQ(msgSend<NSInteger>(obj, sel_registerName("noSuchMethod")), 0);
}

TEST(Runtime, EncodingsComeFromTheCppTypes)
{
    struct Row {
        std::string encoding;
        std::string expected;
    };
    const Row rows[] = {
        {objc::signatureEncoding<void, id>(), "v@:@"},
        {objc::signatureEncoding<id, id>(), "@@:@"},
        {objc::signatureEncoding<bool>(), "B@:"},
        {objc::signatureEncoding<signed char>(), "c@:"},
        {objc::signatureEncoding<BOOL>(), sizeof(void*) == 8 ? "B@:" : "c@:"},
        {objc::signatureEncoding<NSInteger>(), sizeof(void*) == 8 ? "q@:" : "i@:"},
        {objc::signatureEncoding<void, CGFloat, CGFloat, CGFloat, CGFloat>(), "v@:dddd"},
        {objc::signatureEncoding<CGRect>(), "{CGRect={CGPoint=dd}{CGSize=dd}}@:"},
        {objc::signatureEncoding<void, SEL, Class>(), "v@::@"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.encoding, row.expected);
}

// 32-bit processors' encodings come with a method from its C++ definition: long and
// long long differ there, pointers are a word and a double is a CGFloat (a float)
// unless the method says its doubles are real. A hook added for an inherited method
// keeps them, and a method defined by its host encoding alone has none.
TEST(Runtime, TypedMethodsRecordTheir32BitEncodings)
{
    Class cls = makeClass(uniqueName("Widths"));
    SEL wide = sel_registerName("wide:count:in:"), half = sel_registerName("half:"),
        interval = sel_registerName("interval:into:"), plain = sel_registerName("plain");
    class_addMethod(cls, wide, +[](id, SEL, long, unsigned long, CGRect) -> long long { return 0; });
    class_addMethod(cls, half, +[](id, SEL, CGFloat x, CGFloat*, void*) -> CGFloat { return x; });
    class_addMethod(cls, interval, +[](id, SEL, double x, double*) -> double { return x; }, objc::realDoubles);
    class_addMethod(cls, plain, reinterpret_cast<IMP>(answerA), "q@:");
    Class sub = makeClass(uniqueName("WidthsHooked"), cls);
    IMP original = nullptr;
    ASSERT_TRUE(objc_hookMessage(sub, interval, reinterpret_cast<IMP>(answerB), &original));
    struct Row {
        Class cls;
        SEL sel;
        const char* host;
        const char* arm32;  // none for none
    };
    const Row rows[] = {
        {cls, wide, "q@:qQ{CGRect={CGPoint=dd}{CGSize=dd}}", "q@:lL{CGRect={CGPoint=ff}{CGSize=ff}}"},
        {cls, half, "d@:d^d^v", "f@:f^f^v"},
        {cls, interval, "d@:d^d", "d@:d^d"},
        {sub, interval, "d@:d^d", "d@:d^d"},
        {cls, plain, "q@:", nullptr},
    };
    for (const Row& row : rows) {
        Method method = class_getInstanceMethod(row.cls, row.sel);
        ASSERT_NE(method, nullptr) << sel_getName(row.sel);
        EXPECT_STREQ(method_getTypeEncoding(method), row.host) << sel_getName(row.sel);
        EXPECT_STREQ(method_getTypeEncoding32(method), row.arm32) << sel_getName(row.sel);
    }
    EXPECT_EQ(method_getTypeEncoding32(nullptr), nullptr);
}

TEST(Runtime, IntrospectionListsOwnMethodsWithTheirImage)
{
    Class cls = makeClass(uniqueName("Listed"));
    class_addMethod(cls, sel_registerName("answer"), answerA);
    class_addMethod(cls, sel_registerName("untyped"), reinterpret_cast<IMP>(answerB), nullptr);
    auto methods = class_copyMethodList(cls);
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_STREQ(sel_getName(methods[0].sel), "answer");
    EXPECT_EQ(methods[0].types, sizeof(long) == 8 ? "q@:" : "l@:");
    EXPECT_EQ(methods[1].types, std::nullopt);
    EXPECT_EQ(imp_getImageName(methods[0].imp), "objc_tests");
    EXPECT_EQ(imp_getImageName(class_getMethodImplementation(cls, sel_registerName("init"))), "libobjc.so");
    EXPECT_TRUE(class_copyMethodList(nullptr).empty());
}

TEST(Runtime, TraceRecordsAddsAndReplacesInOrder)
{
    Class cls = makeClass(uniqueName("Traced"));
    objc_startTrace();
    std::size_t before = objc_copyTrace().size();
    class_addMethod(cls, sel_registerName("answer"), reinterpret_cast<IMP>(answerA), "q@:");
    class_addMethod(cls, sel_registerName("answer"), reinterpret_cast<IMP>(answerB), "q@:");  // refused: not traced
    class_replaceMethod(cls, sel_registerName("answer"), reinterpret_cast<IMP>(answerC), nullptr);
    auto trace = objc_copyTrace();
    ASSERT_EQ(trace.size(), before + 2);
    EXPECT_EQ(trace[before].op, "add");
    EXPECT_EQ(trace[before].className, class_getName(cls));
    EXPECT_EQ(trace[before].selector, "answer");
    EXPECT_EQ(trace[before].types, "q@:");
    EXPECT_EQ(trace[before + 1].op, "replace");
    EXPECT_EQ(trace[before + 1].types, std::nullopt);
}

id makeViaClassMethod(id self, SEL)
{
    return adopt(class_createInstance(static_cast<Class>(self))).autorelease();
}

TEST(Runtime, ClassMethodsLiveOnTheMetaclass)
{
    Class cls = makeClass(uniqueName("Factory"));
    class_addMethod(object_getClass(cls), sel_registerName("make"), makeViaClassMethod);
    AutoreleasePool pool;
    id obj = msgSend<id>(cls, sel_registerName("make"));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(object_getClass(obj), cls);
    EXPECT_EQ(msgSend<id>(obj, sel_registerName("make")), nullptr) << "instances do not answer class methods";
    id allocated = msgSend<id>(msgSend<id>(cls, SELECTOR("alloc")), SELECTOR("init"));
    EXPECT_EQ(object_getClass(allocated), cls);
    objc_release(allocated);
    EXPECT_EQ(msgSend<id>(cls, SELECTOR("class")), cls);
    EXPECT_TRUE(msgSend<BOOL>(obj, SELECTOR("isKindOfClass:"), objc_getClass("NSObject")));
}

TEST(Runtime, OwnershipReleasesExactlyOnce)
{
    Class cls = makeClass(uniqueName("Owned"));
    int before = Counted::destroyed;
    {
        auto a = make(cls);
        Ref<NSObject> b = a;
        Ref<NSObject> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(a->referenceCount.load(), 2);
        {
            AutoreleasePool pool;
            Ref<NSObject>(a).autorelease();
            Ref<NSObject>::retain(a.get()).autorelease();
            EXPECT_EQ(a->referenceCount.load(), 4);
        }
        EXPECT_EQ(a->referenceCount.load(), 2);
        EXPECT_EQ(Counted::destroyed, before);
    }
    EXPECT_EQ(Counted::destroyed, before + 1);
}

TEST(Runtime, WeakReferencesReadNoneOnceTheObjectIsGone)
{
    Class cls = makeClass(uniqueName("Weak"));
    WeakRef<NSObject> weak;
    {
        auto obj = make(cls);
        weak = obj.get();
        WeakRef<NSObject> copy = weak;
        EXPECT_EQ(weak.get().get(), obj.get());
        EXPECT_EQ(copy.get().get(), obj.get());
    }
    EXPECT_EQ(weak.get().get(), nullptr);
}

TEST(Runtime, EntryPointsAcceptNulls)
{
    EXPECT_EQ(objc_getClass(nullptr), nullptr);
    EXPECT_EQ(objc_registerClass(nullptr, nullptr, nullptr), nullptr);
    EXPECT_STREQ(class_getName(nullptr), "nil");
    EXPECT_EQ(class_getSuperclass(nullptr), nullptr);
    EXPECT_EQ(object_getClass(nullptr), nullptr);
    EXPECT_FALSE(class_addMethod(nullptr, SELECTOR("x"), reinterpret_cast<IMP>(answerA), "q@:"));
    EXPECT_FALSE(class_addMethod(objc_getClass("NSObject"), nullptr, reinterpret_cast<IMP>(answerA), "q@:"));
    EXPECT_FALSE(class_addMethod(objc_getClass("NSObject"), SELECTOR("x"), nullptr, "q@:"));
    EXPECT_EQ(class_replaceMethod(nullptr, SELECTOR("x"), reinterpret_cast<IMP>(answerA), nullptr), nullptr);
    IMP slot = reinterpret_cast<IMP>(answerA);
    EXPECT_FALSE(objc_hookMessage(nullptr, SELECTOR("x"), reinterpret_cast<IMP>(answerB), &slot));
    EXPECT_EQ(class_getMethodImplementation(nullptr, SELECTOR("x")), nullptr);
    EXPECT_EQ(class_getMethodTypes(objc_getClass("NSObject"), nullptr), std::nullopt);
    EXPECT_FALSE(class_respondsToSelector(nullptr, nullptr));
    EXPECT_EQ(class_createInstance(nullptr), nullptr);
    EXPECT_EQ(objc_retain(nullptr), nullptr);
    objc_release(nullptr);
    objc_storeWeak(nullptr, nullptr);
    EXPECT_EQ(objc_loadWeak(nullptr).get(), nullptr);
    EXPECT_STREQ(sel_getName(nullptr), "<null selector>");
    EXPECT_EQ(imp_getImageName(nullptr), "");
    EXPECT_EQ(callImp<long>(nullptr, nullptr, nullptr), 0);
}

long counterValue(id self, SEL)
{
    return static_cast<Counted*>(self)->payload;
}

long counterValueAgain(id self, SEL)
{
    return static_cast<Counted*>(self)->payload;
}

// Sends on several threads while another keeps adding and replacing methods, which
// flushes every cache each time.
TEST(Runtime, SendsRunConcurrentlyWithMethodChanges)
{
    Class cls = makeClass(uniqueName("Concurrent"));
    SEL value = sel_registerName("value");
    class_addMethod(cls, value, counterValue);
    std::vector<Ref<NSObject>> objects;
    for (long i = 0; i < 8; i++) {
        objects.push_back(make(cls));
        static_cast<Counted*>(objects.back().get())->payload = i;
    }
    std::atomic<bool> stop{false};
    std::atomic<long> wrong{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; t++)
        senders.emplace_back([&] {
            while (!stop.load())
                for (long i = 0; i < 8; i++)
                    if (msgSend<long>(objects[i], value) != i)
                        wrong++;
        });
    for (int i = 0; i < 2000; i++) {
        Class other = makeClass(uniqueName("Churn"));
        class_addMethod(other, value, counterValue);
        class_addMethod(cls, sel_registerName("extra" + std::to_string(i)), answerA);
        class_replaceMethod(cls, value, reinterpret_cast<IMP>(i % 2 ? counterValue : counterValueAgain), "q@:");
    }
    stop = true;
    for (auto& thread : senders)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

#ifndef NDEBUG
TEST(RuntimeDeathTest, DebugBuildsRejectASendWithTheWrongSignature)
{
    Class cls = makeClass(uniqueName("Checked"));
    class_addMethod(cls, sel_registerName("answer"), answerA);
    auto obj = make(cls);
    EXPECT_DEATH(msgSend<int>(obj, sel_registerName("answer")), "incorrect signature");
}
#endif

}  // namespace

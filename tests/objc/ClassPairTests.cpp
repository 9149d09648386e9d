// Classes built at run time through the runtime's C functions and the thin layer
// over them: instance variables, the dealloc chain, weak references.
#include <QKRuntime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string uniqueName(const char* base)
{
    static int counter = 0;
    return std::string(base) + "_pair" + std::to_string(++counter);
}

// A C++ type of the platform behind a class: counts its destructions.
struct Platformish : NSObject {
    static inline int destroyed = 0;
    long payload = 42;
    ~Platformish() override { destroyed++; }
};

Class platformClass()
{
    static Class cls = objc_registerClass("PairTestPlatformView", objc_getClass("NSObject"), objc_makeInstance<Platformish>);
    return cls;
}

// What the dealloc implementations saw, in order.
std::vector<std::string> deallocLog;

Class allocated(const char* base, Class superclass = objc_getClass("NSObject"))
{
    Class cls = objc_allocateClassPair(superclass, uniqueName(base).c_str(), 0);
    EXPECT_NE(cls, nullptr);
    return cls;
}

TEST(ClassPair, AllocateAddIvarRegisterRules)
{
    Class cls = allocated("Rules");
    std::string name = class_getName(cls);
    EXPECT_EQ(objc_getClass(name.c_str()), nullptr) << "not found before it is registered";
    EXPECT_EQ(class_createInstance(cls), nullptr) << "no instances before it is registered";
    EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "NSObject", 0), nullptr) << "name taken";
    EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), "", 0), nullptr);
    EXPECT_EQ(objc_allocateClassPair(objc_getClass("NSObject"), uniqueName("Extra").c_str(), 16), nullptr);
    EXPECT_EQ(objc_allocateClassPair(object_getClass(objc_getClass("NSObject")), uniqueName("Meta").c_str(), 0), nullptr);
    EXPECT_EQ(objc_allocateClassPair(cls, uniqueName("OfUnregistered").c_str(), 0), nullptr);

    EXPECT_TRUE(class_addIvar(cls, "first", sizeof(id), 3, "@"));
    EXPECT_FALSE(class_addIvar(cls, "first", sizeof(id), 3, "@")) << "same name twice";
    EXPECT_FALSE(class_addIvar(object_getClass(cls), "onMeta", sizeof(id), 3, "@"));
    EXPECT_FALSE(class_addIvar(cls, "", sizeof(id), 3, "@"));
    EXPECT_FALSE(class_addIvar(cls, "empty", 0, 0, "@"));
    EXPECT_FALSE(class_addIvar(cls, "huge", 4096, 3, "@"));
    EXPECT_FALSE(class_addIvar(cls, "overAligned", sizeof(id), 9, "@"));

    objc_registerClassPair(cls);
    EXPECT_EQ(objc_getClass(name.c_str()), cls);
    EXPECT_FALSE(class_addIvar(cls, "late", sizeof(id), 3, "@")) << "no variables once registered";
    objc_registerClassPair(cls);  // a second registration changes nothing
    EXPECT_EQ(objc_getClass(name.c_str()), cls);

    Class sub = allocated("RulesSub", cls);
    EXPECT_FALSE(class_addIvar(sub, "first", sizeof(id), 3, "@")) << "inherited name";
    EXPECT_TRUE(class_addIvar(sub, "second", sizeof(id), 3, "@"));

    // Two pairs allocated under one name: the second cannot be registered.
    std::string twin = uniqueName("Twin");
    Class a = objc_allocateClassPair(objc_getClass("NSObject"), twin.c_str(), 0);
    Class b = objc_allocateClassPair(objc_getClass("NSObject"), twin.c_str(), 0);
    objc_registerClassPair(a);
    objc_registerClassPair(b);
    EXPECT_EQ(objc_getClass(twin.c_str()), a);
    EXPECT_EQ(class_createInstance(b), nullptr);
}

TEST(ClassPair, EachInstanceHasItsOwnZeroedVariables)
{
    Class base = allocated("Storage");
    ASSERT_TRUE(class_addIvar(base, "small", 1, 0, "c"));
    ASSERT_TRUE(class_addIvar(base, "window", sizeof(id), 3, "@"));
    objc_registerClassPair(base);
    Class sub = allocated("StorageSub", base);
    ASSERT_TRUE(class_addIvar(sub, "state", sizeof(void*), 3, "^v"));
    objc_registerClassPair(sub);

    Ivar window = class_getInstanceVariable(sub, "window");  // found through the superclass
    Ivar state = class_getInstanceVariable(sub, "state");
    ASSERT_NE(window, nullptr);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(class_getInstanceVariable(base, "state"), nullptr);
    EXPECT_STREQ(ivar_getName(window), "window");
    EXPECT_STREQ(ivar_getTypeEncoding(state), "^v");
    EXPECT_EQ(object_getIvar(nullptr, window), nullptr);
    EXPECT_EQ(object_getIvar(nullptr, class_getInstanceVariable(base, "small")), nullptr);

    StrongRef one = StrongRef::adopt(class_createInstance(sub));
    StrongRef two = StrongRef::adopt(class_createInstance(sub));
    StrongRef plain = StrongRef::adopt(class_createInstance(base));
    for (id obj : {one.get(), two.get()}) {
        EXPECT_EQ(object_getIvar(obj, window), nullptr);
        EXPECT_EQ(object_getIvar(obj, state), nullptr);
    }
    object_setIvar(one.get(), window, two.get());
    object_setIvar(one.get(), state, plain.get());
    object_setIvar(two.get(), window, one.get());
    object_setIvar(plain.get(), window, plain.get());
    EXPECT_EQ(object_getIvar(one.get(), window), two.get());
    EXPECT_EQ(object_getIvar(one.get(), state), plain.get());
    EXPECT_EQ(object_getIvar(two.get(), window), one.get());
    EXPECT_EQ(object_getIvar(two.get(), state), nullptr);
    EXPECT_EQ(object_getIvar(plain.get(), window), plain.get());
    EXPECT_EQ(object_getIvar(one.get(), class_getInstanceVariable(base, "small")), nullptr) << "not pointer-sized";

    // A variable of another class is neither read nor written.
    object_setIvar(plain.get(), state, one.get());
    EXPECT_EQ(object_getIvar(plain.get(), state), nullptr);
    StrongRef stranger = StrongRef::adopt(class_createInstance(objc_getClass("NSObject")));
    object_setIvar(stranger.get(), window, one.get());
    EXPECT_EQ(object_getIvar(stranger.get(), window), nullptr);

    // Setting a variable does not retain.
    EXPECT_EQ(two.get()->referenceCount.load(), 1);
    object_setIvar(one.get(), window, nullptr);
    object_setIvar(two.get(), window, nullptr);
}

// A class keeping a strong reference in a variable, released in its dealloc, which
// then runs the superclass's.
Ivar heldIvar(id self)
{
    return class_getInstanceVariable(object_getClass(self), "held");
}

void holderSetHeld(id self, SEL, id value)
{
    Ivar ivar = heldIvar(self);
    id old = object_getIvar(self, ivar);
    object_setIvar(self, ivar, objc_retain(value));
    objc_release(old);
}

void holderDealloc(id self, SEL _cmd)
{
    deallocLog.push_back("holder");
    objc_release(object_getIvar(self, heldIvar(self)));
    sendSuper(self, class_getSuperclass(objc_getClass("Holder_pairTest")), _cmd);
}

void subHolderDealloc(id self, SEL _cmd)
{
    deallocLog.push_back("subholder");
    // Retaining and releasing itself while going does not start another dealloc.
    objc_release(objc_retain(self));
    sendSuper(self, objc_getClass("Holder_pairTest"), _cmd);
}

Class holderClass()
{
    static Class cls = [] {
        Class c = objc_allocateClassPair(platformClass(), "Holder_pairTest", 0);
        class_addIvar(c, "held", sizeof(id), 3, "@");
        addMethod(c, SELECTOR("setHeld:"), holderSetHeld);
        addMethod(c, SELECTOR("dealloc"), holderDealloc);
        objc_registerClassPair(c);
        return c;
    }();
    return cls;
}

TEST(ClassPair, DeallocReleasesVariablesThenRunsTheSuperclasss)
{
    Class sub = objc_allocateClassPair(holderClass(), uniqueName("SubHolder").c_str(), 0);
    addMethod(sub, SELECTOR("dealloc"), subHolderDealloc);
    objc_registerClassPair(sub);

    deallocLog.clear();
    int destroyed = Platformish::destroyed;
    id weakHolder = nullptr;
    id weakHeld = nullptr;
    {
        StrongRef held = StrongRef::adopt(class_createInstance(objc_getClass("NSObject")));
        StrongRef holder = StrongRef::adopt(class_createInstance(sub));
        // Made as the superclass's C++ type, with the variables on top.
        auto* platform = objc_cast<Platformish>(holder.get());
        ASSERT_NE(platform, nullptr);
        EXPECT_EQ(platform->payload, 42);
        objc_initWeak(&weakHolder, holder.get());
        objc_storeWeak(&weakHeld, held.get());
        send(holder.get(), SELECTOR("setHeld:"), held.get());
        EXPECT_EQ(held.get()->referenceCount.load(), 2);
    }
    EXPECT_EQ(deallocLog, (std::vector<std::string>{"subholder", "holder"}));
    EXPECT_EQ(Platformish::destroyed, destroyed + 1);
    EXPECT_EQ(objc_loadWeakRetained(&weakHolder), nullptr);
    EXPECT_EQ(objc_loadWeakRetained(&weakHeld), nullptr);
    objc_destroyWeak(&weakHolder);
    objc_destroyWeak(&weakHeld);
}

TEST(ClassPair, WeakReferencesWithTheDevicesSignatures)
{
    id location = nullptr;
    StrongRef obj = StrongRef::adopt(class_createInstance(objc_getClass("NSObject")));
    EXPECT_EQ(objc_initWeak(&location, obj.get()), obj.get());
    id loaded = objc_loadWeakRetained(&location);
    EXPECT_EQ(loaded, obj.get());
    EXPECT_EQ(obj.get()->referenceCount.load(), 2);
    objc_release(loaded);
    EXPECT_EQ(objc_storeWeak(&location, nullptr), nullptr);
    EXPECT_EQ(objc_loadWeakRetained(&location), nullptr);
    objc_storeWeak(&location, obj.get());
    objc_destroyWeak(&location);
    EXPECT_EQ(location, nullptr);
    obj = nullptr;  // nothing refers to the location any more
}

long baseAnswer(id, SEL, long x)
{
    return x + 1;
}

long subAnswer(id self, SEL _cmd, long x)
{
    return 100 + sendSuper<long>(self, class_getSuperclass(object_getClass(self)), _cmd, x);
}

TEST(ClassPair, ThinLayerSendsAndMethods)
{
    Class base = allocated("Layer");
    EXPECT_TRUE(addMethod(base, SELECTOR("answer:"), baseAnswer));
    EXPECT_FALSE(addMethod(base, SELECTOR("answer:"), baseAnswer));
    objc_registerClassPair(base);
    Class sub = allocated("LayerSub", base);
    addMethod(sub, SELECTOR("answer:"), subAnswer);
    objc_registerClassPair(sub);

    EXPECT_STREQ(methodTypes(subAnswer), "q@:q");
    Method method = class_getInstanceMethod(sub, SELECTOR("answer:"));
    ASSERT_NE(method, nullptr);
    EXPECT_STREQ(method_getTypeEncoding(method), "q@:q");
    EXPECT_EQ(method_getImplementation(method), reinterpret_cast<IMP>(subAnswer));
    EXPECT_EQ(method_getName(method), SELECTOR("answer:"));
    EXPECT_EQ(class_getInstanceMethod(sub, SELECTOR("noSuchMethod")), nullptr);
    EXPECT_NE(class_getClassMethod(sub, SELECTOR("alloc")), nullptr);

    PoolScope pool;
    id obj = send<id>(send<id>(sub, SELECTOR("alloc")), SELECTOR("init"));
    StrongRef owned = StrongRef::adopt(obj);
    EXPECT_EQ(send<long>(obj, SELECTOR("answer:"), 1L), 102);
    EXPECT_EQ(sendSuper<long>(obj, base, SELECTOR("answer:"), 1L), 2);
    EXPECT_EQ(send<long>(nullptr, SELECTOR("answer:"), 1L), 0);
    EXPECT_EQ(sendSuper<long>(nullptr, base, SELECTOR("answer:"), 1L), 0);
    EXPECT_EQ(callImp<long>(reinterpret_cast<IMP>(baseAnswer), obj, SELECTOR("answer:"), 5L), 6);

    StrongRef copy = owned;
    EXPECT_EQ(obj->referenceCount.load(), 2);
    StrongRef moved = std::move(copy);
    EXPECT_FALSE(copy);
    EXPECT_EQ(StrongRef::retain(obj).autorelease(), obj);
    EXPECT_EQ(obj->referenceCount.load(), 3);
    id leaked = moved.leak();
    EXPECT_EQ(obj->referenceCount.load(), 3);
    objc_release(leaked);
}

TEST(ClassPair, NewEntryPointsAcceptNulls)
{
    EXPECT_EQ(objc_allocateClassPair(nullptr, nullptr, 0), nullptr);
    EXPECT_FALSE(class_addIvar(nullptr, "x", sizeof(id), 3, "@"));
    Class cls = allocated("Nulls");
    EXPECT_FALSE(class_addIvar(cls, nullptr, sizeof(id), 3, "@"));
    EXPECT_TRUE(class_addIvar(cls, "untyped", sizeof(id), 3, nullptr));
    objc_registerClassPair(nullptr);
    objc_registerClassPair(cls);
    EXPECT_EQ(class_getInstanceVariable(nullptr, "x"), nullptr);
    EXPECT_EQ(class_getInstanceVariable(cls, nullptr), nullptr);
    EXPECT_STREQ(ivar_getTypeEncoding(class_getInstanceVariable(cls, "untyped")), "");
    EXPECT_EQ(ivar_getName(nullptr), nullptr);
    EXPECT_EQ(ivar_getTypeEncoding(nullptr), nullptr);
    StrongRef obj = StrongRef::adopt(class_createInstance(cls));
    EXPECT_EQ(object_getIvar(obj.get(), nullptr), nullptr);
    object_setIvar(obj.get(), nullptr, obj.get());
    object_setIvar(nullptr, class_getInstanceVariable(cls, "untyped"), obj.get());
    EXPECT_EQ(class_getInstanceMethod(nullptr, SELECTOR("init")), nullptr);
    EXPECT_EQ(class_getInstanceMethod(cls, nullptr), nullptr);
    EXPECT_EQ(class_getClassMethod(nullptr, SELECTOR("alloc")), nullptr);
    EXPECT_EQ(method_getTypeEncoding(nullptr), nullptr);
    EXPECT_EQ(method_getImplementation(nullptr), nullptr);
    EXPECT_EQ(method_getName(nullptr), nullptr);
    EXPECT_EQ(objc_storeWeak(nullptr, obj.get()), obj.get());
    EXPECT_EQ(objc_initWeak(nullptr, nullptr), nullptr);
    objc_destroyWeak(nullptr);
    EXPECT_EQ(objc_loadWeakRetained(nullptr), nullptr);
    objc_rootDealloc(nullptr);
    EXPECT_EQ(sendSuper<long>(obj.get(), nullptr, SELECTOR("hash")), 0);
    StrongRef none = StrongRef::adopt(nullptr);
    EXPECT_EQ(none.autorelease(), nullptr);
    EXPECT_EQ(StrongRef::retain(nullptr).get(), nullptr);
}

#ifndef NDEBUG
TEST(ClassPairDeathTest, DebugBuildsCheckSendsToSuperToo)
{
    Class base = allocated("CheckedSuper");
    addMethod(base, SELECTOR("answer:"), baseAnswer);
    objc_registerClassPair(base);
    StrongRef obj = StrongRef::adopt(class_createInstance(base));
    EXPECT_DEATH(sendSuper<int>(obj.get(), base, SELECTOR("answer:"), 1L), "incorrect signature");
}
#endif

}  // namespace

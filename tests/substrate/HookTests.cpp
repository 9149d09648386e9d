#include <substrate.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Plain : NSObject {};

long baseValue(id, SEL, long x) { return x + 100; }
long derivedValue(id, SEL, long x) { return x + 200; }

IMP savedBase = nullptr;
IMP savedDerived = nullptr;

long hookedBase(id self, SEL sel, long x) { return callImp<long>(savedBase, self, sel, x) * 10; }
long hookedDerived(id self, SEL sel, long x) { return callImp<long>(savedDerived, self, sel, x) * 1000; }

class Hooking : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        std::string suffix = std::to_string(++counter);
        base = objc_registerClass(("HookBase" + suffix).c_str(), objc_getClass("NSObject"), objc_makeInstance<Plain>);
        derived = objc_registerClass(("HookDerived" + suffix).c_str(), base, nullptr);
        leaf = objc_registerClass(("HookLeaf" + suffix).c_str(), derived, nullptr);
        class_addMethod(base, value, baseValue);
        savedBase = savedDerived = nullptr;
    }

    long send(Class cls, long x) { return msgSend<long>(adopt(class_createInstance(cls)), value, x); }

    SEL value = sel_registerName("value:");
    Class base{}, derived{}, leaf{};
};

TEST_F(Hooking, ReplacingAnOwnMethodReachesSubclassesAndKeepsTheOriginal)
{
    EXPECT_EQ(send(leaf, 1), 101);  // caches the platform's implementation
    MSHookMessageEx(base, value, reinterpret_cast<IMP>(hookedBase), &savedBase);
    EXPECT_EQ(savedBase, reinterpret_cast<IMP>(baseValue));
    EXPECT_EQ(send(base, 1), 1010);
    EXPECT_EQ(send(leaf, 2), 1020) << "subclasses that inherit the method run the replacement";
}

TEST_F(Hooking, ReplacingAnInheritedMethodAddsToTheClassAndKeepsTheSuperclasses)
{
    MSHookMessageEx(derived, value, reinterpret_cast<IMP>(hookedDerived), &savedDerived);
    EXPECT_EQ(savedDerived, reinterpret_cast<IMP>(baseValue));
    EXPECT_EQ(send(derived, 1), 101000);
    EXPECT_EQ(send(leaf, 1), 101000);
    EXPECT_EQ(send(base, 1), 101) << "the superclass is untouched";
    EXPECT_EQ(class_copyMethodList(derived).size(), 1u);
    EXPECT_EQ(class_getMethodTypes(derived, value), class_getMethodTypes(base, value)) << "the encoding is kept";
}

TEST_F(Hooking, HooksOnBothLevelsChain)
{
    class_addMethod(derived, value, derivedValue);
    MSHookMessageEx(base, value, reinterpret_cast<IMP>(hookedBase), &savedBase);
    MSHookMessageEx(derived, value, reinterpret_cast<IMP>(hookedDerived), &savedDerived);
    EXPECT_EQ(send(base, 1), 1010);
    EXPECT_EQ(send(leaf, 1), 201000) << "the derived class's own method, not the base's";
}

// When no class in the chain answers the selector, nothing is installed and the
// slot is emptied, so a replacement that calls it does nothing.
TEST_F(Hooking, NoClassAnsweringLeavesEverythingAsItWas)
{
    SEL missing = sel_registerName("missing:");
    IMP slot = reinterpret_cast<IMP>(baseValue);
    MSHookMessageEx(derived, missing, reinterpret_cast<IMP>(hookedDerived), &slot);
    EXPECT_EQ(slot, nullptr);
    EXPECT_FALSE(class_respondsToSelector(derived, missing));
    EXPECT_TRUE(class_copyMethodList(derived).empty());
}

TEST_F(Hooking, NullArgumentsChangeNothing)
{
    MSHookMessageEx(nullptr, value, reinterpret_cast<IMP>(hookedBase), &savedBase);
    MSHookMessageEx(base, nullptr, reinterpret_cast<IMP>(hookedBase), &savedBase);
    MSHookMessageEx(base, value, nullptr, &savedBase);
    EXPECT_EQ(send(base, 1), 101);
    EXPECT_EQ(savedBase, nullptr);
}

}  // namespace

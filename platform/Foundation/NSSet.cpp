#include "FoundationInternal.h"

#include <Foundation/NSArray.h>
#include <Foundation/NSSet.h>

#include <algorithm>

namespace {

Class setClass;

NSSet* asSet(id obj)
{
    return objc_cast<NSSet>(obj);
}

id NSSet_set(id, SEL)
{
    return NSSet::make().autorelease();
}

id NSSet_setWithObject(id, SEL, id object)
{
    return NSSet::make({object}).autorelease();
}

NSUInteger NSSet_count(id self, SEL)
{
    auto* set = asSet(self);
    return set ? set->objects.size() : 0;
}

id NSSet_anyObject(id self, SEL)
{
    auto* set = asSet(self);
    return set && !set->objects.empty() ? set->objects.front().get() : nullptr;
}

BOOL NSSet_containsObject(id self, SEL, id object)
{
    auto* set = asSet(self);
    return set && std::any_of(set->objects.begin(), set->objects.end(),
                              [object](const Ref<NSObject>& item) { return item.get() == object; });
}

id NSSet_allObjects(id self, SEL)
{
    auto* set = asSet(self);
    return NSArray::make(set ? set->objects : std::vector<Ref<NSObject>>{}).autorelease();
}

}  // namespace

void foundation::registerSetClasses()
{
    setClass = objc_registerClass("NSSet", objc_getClass("NSObject"), objc_makeInstance<NSSet>);
    Class meta = object_getClass(setClass);
    class_addMethod(meta, SELECTOR("set"), NSSet_set);
    class_addMethod(meta, SELECTOR("setWithObject:"), NSSet_setWithObject);
    class_addMethod(setClass, SELECTOR("count"), NSSet_count);
    class_addMethod(setClass, SELECTOR("anyObject"), NSSet_anyObject);
    class_addMethod(setClass, SELECTOR("containsObject:"), NSSet_containsObject);
    class_addMethod(setClass, SELECTOR("allObjects"), NSSet_allObjects);
}

Ref<NSSet> NSSet::make(const std::vector<id>& objects)
{
    auto set = adopt(static_cast<NSSet*>(class_createInstance(setClass)));
    for (id object : objects)
        if (object && !NSSet_containsObject(set.get(), nullptr, object))
            set->objects.push_back(Ref<NSObject>::retain(object));
    return set;
}

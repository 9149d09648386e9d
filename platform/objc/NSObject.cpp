/*
 * Builds the root class as the program loads: plain functions become its methods, those on the
 * metaclass answering messages to the class and the rest messages to instances.
 */
#include <objc/runtime.h>

namespace {

id NSObject_alloc(id self, SEL)
{
    return class_createInstance(static_cast<Class>(self));
}

id NSObject_init(id self, SEL)
{
    return self;
}

id NSObject_new(id self, SEL)
{
    // The init goes out as a message to the new object, so a subclass's own init runs; alloc is a
    // direct call on the receiving class.
    return msgSend<id>(NSObject_alloc(self, nullptr), SELECTOR("init"));
}

id NSObject_class(id self, SEL)
{
    // A class's isa is a metaclass, so a class gives itself, while an instance gives its isa.
    return self->isa->isMetaclass ? self : self->isa;
}

id NSObject_classOfClass(id self, SEL)
{
    return self;
}

BOOL NSObject_isKindOfClass(id self, SEL, id cls)
{
    return object_isKindOfClass(self, static_cast<Class>(cls));
}

// The end of every dealloc chain: the object goes.
void NSObject_dealloc(id self, SEL)
{
    objc_rootDealloc(self);
}

BOOL NSObject_respondsToSelector(id self, SEL, SEL sel)
{
    return class_respondsToSelector(self->isa, sel);
}

__attribute__((constructor)) void registerRootClass()
{
    Class cls = objc_registerClass("NSObject", nullptr, objc_makeInstance<NSObject>);
    // Class methods go on the metaclass, because a message to a class is looked up through its
    // isa.
    Class meta = object_getClass(cls);
    class_addMethod(meta, SELECTOR("alloc"), NSObject_alloc);
    class_addMethod(meta, SELECTOR("new"), NSObject_new);
    class_addMethod(meta, SELECTOR("class"), NSObject_classOfClass);
    class_addMethod(cls, SELECTOR("init"), NSObject_init);
    class_addMethod(cls, SELECTOR("class"), NSObject_class);
    class_addMethod(cls, SELECTOR("isKindOfClass:"), NSObject_isKindOfClass);
    class_addMethod(cls, SELECTOR("respondsToSelector:"), NSObject_respondsToSelector);
    class_addMethod(cls, SELECTOR("dealloc"), NSObject_dealloc);
}

}  // namespace

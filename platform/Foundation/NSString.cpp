#include <Foundation/NSString.h>

#include <cstdio>

namespace {

Class stringClass()
{
    static Class cls = objc_getClass("NSString");
    return cls;
}

id NSObject_description(id self, SEL)
{
    char text[64];
    std::snprintf(text, sizeof text, "<%s: %p>", class_getName(object_getClass(self)), static_cast<void*>(self));
    return NSString::make(text).autorelease();
}

id NSString_description(id self, SEL)
{
    return self;
}

__attribute__((constructor)) void registerStringClasses()
{
    class_addMethod(objc_getClass("NSObject"), SELECTOR("description"), NSObject_description);
    Class cls = objc_registerClass("NSString", objc_getClass("NSObject"), objc_makeInstance<NSString>);
    class_addMethod(cls, SELECTOR("description"), NSString_description);
}

}  // namespace

Ref<NSString> NSString::make(std::string_view text)
{
    auto string = adopt(static_cast<NSString*>(class_createInstance(stringClass())));
    string->value = text;
    return string;
}

std::string NSStringValue(id obj)
{
    auto* string = objc_cast<NSString>(obj);
    return string ? string->value : std::string();
}

std::string NSDescription(id obj)
{
    if (!obj)
        return "(null)";
    AutoreleasePool pool;
    return NSStringValue(msgSend<id>(obj, SELECTOR("description")));
}

#include "FoundationInternal.h"

#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSString.h>

#include <cstdio>

namespace {

template <typename T>
Ref<T> makeArray(const char* className, std::vector<Ref<NSObject>> objects)
{
    static Class cls = objc_getClass(className);
    auto array = adopt(static_cast<T*>(class_createInstance(cls)));
    array->objects = std::move(objects);
    return array;
}

NSUInteger NSArray_count(id self, SEL)
{
    return static_cast<NSArray*>(self)->objects.size();
}

id NSArray_objectAtIndex(id self, SEL, NSUInteger index)
{
    return static_cast<NSArray*>(self)->objectAt(index);
}

id NSArray_description(id self, SEL)
{
    return foundation::guarded<id>(nullptr, [&] {
        std::string text;
        foundation::appendDescription(text, self, 0);
        return NSString::make(text).autorelease();
    });
}

BOOL NSArray_isEqual(id self, SEL, id other)
{
    auto* array = objc_cast<NSArray>(other);
    if (!array)
        return NO;
    const auto& mine = static_cast<NSArray*>(self)->objects;
    if (mine.size() != array->objects.size())
        return NO;
    for (std::size_t i = 0; i < mine.size(); i++)
        if (!msgSend<BOOL>(mine[i].get(), SELECTOR("isEqual:"), array->objects[i].get()))
            return NO;
    return YES;
}

void NSMutableArray_addObject(id self, SEL, id object)
{
    if (!object)
        return;
    foundation::guarded(0, [&] {
        static_cast<NSArray*>(self)->objects.push_back(Ref<NSObject>::retain(object));
        return 0;
    });
}

id NSArray_array(id self, SEL)
{
    return objc_autorelease(class_createInstance(static_cast<Class>(self)));
}

bool isBareWord(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '$' || c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

void appendQuoted(std::string& out, std::string_view text)
{
    if (isBareWord(text)) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    out += '"';
}

}  // namespace

void foundation::registerArrayClasses()
{
    Class cls = objc_registerClass("NSArray", objc_getClass("NSObject"), objc_makeInstance<NSArray>);
    class_addMethod(cls, SELECTOR("count"), NSArray_count);
    class_addMethod(cls, SELECTOR("objectAtIndex:"), NSArray_objectAtIndex);
    class_addMethod(cls, SELECTOR("objectAtIndexedSubscript:"), NSArray_objectAtIndex);
    class_addMethod(cls, SELECTOR("description"), NSArray_description);
    class_addMethod(cls, SELECTOR("isEqual:"), NSArray_isEqual);
    class_addMethod(object_getClass(cls), SELECTOR("array"), NSArray_array);
    Class mutableClass = objc_registerClass("NSMutableArray", cls, objc_makeInstance<NSMutableArray>);
    class_addMethod(mutableClass, SELECTOR("addObject:"), NSMutableArray_addObject);
}

void foundation::appendDescription(std::string& out, id obj, int indent)
{
    // Shared objects are described once per reference: stop before that runs away.
    if (out.size() > NSPropertyListMaxFileSize) {
        out += "...";
        return;
    }
    std::string pad(static_cast<std::size_t>(indent + 1) * 4, ' ');
    if (auto* array = objc_cast<NSArray>(obj)) {
        out += "(\n";
        for (std::size_t i = 0; i < array->objects.size(); i++) {
            out += pad;
            appendDescription(out, array->objects[i].get(), indent + 1);
            out += i + 1 < array->objects.size() ? ",\n" : "\n";
        }
        out.append(pad.size() - 4, ' ');
        out += ')';
    } else if (auto* dictionary = objc_cast<NSDictionary>(obj)) {
        out += "{\n";
        for (const auto& entry : dictionary->entries()) {
            out += pad;
            appendQuoted(out, entry.key->value);
            out += " = ";
            appendDescription(out, entry.value.get(), indent + 1);
            out += ";\n";
        }
        out.append(pad.size() - 4, ' ');
        out += '}';
    } else if (auto* string = objc_cast<NSString>(obj)) {
        appendQuoted(out, string->value);
    } else if (auto* data = objc_cast<NSData>(obj)) {
        out += '<';
        char hex[3];
        for (std::size_t i = 0; i < data->bytes.size(); i++) {
            if (i && i % 4 == 0)
                out += ' ';
            std::snprintf(hex, sizeof hex, "%02x", data->bytes[i]);
            out += hex;
        }
        out += '>';
    } else {
        out += NSDescription(obj);
    }
}

Ref<NSArray> NSArray::make(std::vector<Ref<NSObject>> objects)
{
    return makeArray<NSArray>("NSArray", std::move(objects));
}

Ref<NSMutableArray> NSMutableArray::make(std::vector<Ref<NSObject>> objects)
{
    return makeArray<NSMutableArray>("NSMutableArray", std::move(objects));
}

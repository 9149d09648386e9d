#include "FoundationInternal.h"

#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSPropertyList.h>

namespace {

// The same property list with every array and dictionary a mutable one.
Ref<NSObject> withMutableContainers(NSObject* obj)
{
    if (auto* dictionary = objc_cast<NSDictionary>(obj)) {
        auto copy = NSMutableDictionary::make();
        for (const auto& entry : dictionary->entries())
            copy->setObject(entry.key, withMutableContainers(entry.value.get()));
        return copy;
    }
    if (auto* array = objc_cast<NSArray>(obj)) {
        std::vector<Ref<NSObject>> objects;
        objects.reserve(array->objects.size());
        for (const auto& item : array->objects)
            objects.push_back(withMutableContainers(item.get()));
        return NSMutableArray::make(std::move(objects));
    }
    return Ref<NSObject>::retain(obj);
}

NSUInteger formatCode(NSPropertyListFormat format)
{
    switch (format) {
    case NSPropertyListFormat::Binary:
        return NSPropertyListBinaryFormat_v1_0;
    case NSPropertyListFormat::OpenStep:
        return NSPropertyListOpenStepFormat;
    case NSPropertyListFormat::XML:
        break;
    }
    return NSPropertyListXMLFormat_v1_0;
}

id NSPropertyListSerialization_propertyListWithData(id, SEL, id data, NSUInteger options, NSUInteger* format, id* error)
{
    if (error)
        *error = nullptr;
    auto* bytes = objc_cast<NSData>(data);
    if (!bytes)
        return nullptr;
    return foundation::guarded<id>(nullptr, [&]() -> id {
        NSPropertyListReadResult read = NSPropertyListFromData(
            std::string_view(reinterpret_cast<const char*>(bytes->bytes.data()), bytes->bytes.size()));
        if (!read.object)
            return nullptr;
        if (format)
            *format = formatCode(read.format);
        if (options == NSPropertyListImmutable)
            return read.object.autorelease();
        return withMutableContainers(read.object.get()).autorelease();
    });
}

id NSPropertyListSerialization_dataWithPropertyList(id, SEL, id plist, NSUInteger format, NSUInteger, id* error)
{
    if (error)
        *error = nullptr;
    if (format != NSPropertyListXMLFormat_v1_0)
        return nullptr;
    return foundation::guarded<id>(nullptr, [&]() -> id {
        std::optional<std::string> xml = NSPropertyListXMLData(plist);
        if (!xml)
            return nullptr;
        return NSData::make(std::vector<std::uint8_t>(xml->begin(), xml->end())).autorelease();
    });
}

}  // namespace

void foundation::registerPropertyListClasses()
{
    Class cls = objc_registerClass("NSPropertyListSerialization", objc_getClass("NSObject"), nullptr);
    Class meta = object_getClass(cls);
    class_addMethod(meta, SELECTOR("propertyListWithData:options:format:error:"),
                    NSPropertyListSerialization_propertyListWithData);
    class_addMethod(meta, SELECTOR("dataWithPropertyList:format:options:error:"),
                    NSPropertyListSerialization_dataWithPropertyList);
}

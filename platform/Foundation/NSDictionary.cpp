#include "FoundationInternal.h"

#include <Foundation/NSDictionary.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSPropertyList.h>

namespace {

// Below this many entries a scan beats hashing.
constexpr std::size_t indexThreshold = 8;

template <typename T>
Ref<T> makeDictionary(const char* className)
{
    static Class cls = objc_getClass(className);
    return adopt(static_cast<T*>(class_createInstance(cls)));
}

// The dictionary a property-list file holds, or none.
Ref<NSDictionary> readDictionary(id path)
{
    auto* devicePath = objc_cast<NSString>(path);
    if (!devicePath)
        return nullptr;
    NSPropertyListReadResult result = NSPropertyListFromDeviceFile(devicePath->value);
    if (!objc_cast<NSDictionary>(result.object.get()))
        return nullptr;
    return Ref<NSDictionary>::adopt(static_cast<NSDictionary*>(result.object.leak()));
}

void copyEntries(NSDictionary* to, const NSDictionary& from)
{
    to->removeAllObjects();
    for (const auto& entry : from.entries())
        to->setObject(entry.key, entry.value);
}

id NSDictionary_objectForKey(id self, SEL, id key)
{
    auto* string = objc_cast<NSString>(key);
    return string ? static_cast<NSDictionary*>(self)->objectForKey(string->value) : nullptr;
}

NSUInteger NSDictionary_count(id self, SEL)
{
    return static_cast<NSDictionary*>(self)->count();
}

id NSDictionary_description(id self, SEL)
{
    return foundation::guarded<id>(nullptr, [&] {
        std::string text;
        foundation::appendDescription(text, self, 0);
        return NSString::make(text).autorelease();
    });
}

BOOL NSDictionary_isEqual(id self, SEL, id other)
{
    auto* dictionary = objc_cast<NSDictionary>(other);
    auto* me = static_cast<NSDictionary*>(self);
    if (!dictionary || dictionary->count() != me->count())
        return NO;
    for (const auto& entry : me->entries()) {
        NSObject* theirs = dictionary->objectForKey(entry.key->value);
        if (!theirs || !msgSend<BOOL>(entry.value.get(), SELECTOR("isEqual:"), theirs))
            return NO;
    }
    return YES;
}

id NSDictionary_dictionary(id self, SEL)
{
    return objc_autorelease(class_createInstance(static_cast<Class>(self)));
}

id NSDictionary_dictionaryWithContentsOfFile(id self, SEL, id path)
{
    return foundation::guarded<id>(nullptr, [&]() -> id {
        Ref<NSDictionary> read = readDictionary(path);
        if (!read)
            return nullptr;
        if (read->isa == static_cast<Class>(self))
            return read.autorelease();
        auto* made = objc_cast<NSDictionary>(class_createInstance(static_cast<Class>(self)));
        if (!made)
            return nullptr;
        auto result = adopt(made);
        copyEntries(made, *read);
        return result.autorelease();
    });
}

// As an initialiser: on failure the receiver is released and none is returned.
id NSDictionary_initWithContentsOfFile(id self, SEL, id path)
{
    bool ok = foundation::guarded(false, [&] {
        Ref<NSDictionary> read = readDictionary(path);
        if (!read)
            return false;
        copyEntries(static_cast<NSDictionary*>(self), *read);
        return true;
    });
    if (ok)
        return self;
    objc_release(self);
    return nullptr;
}

// A new mutable dictionary with the same entries (the values shared, not copied),
// owned by the caller.
id NSDictionary_mutableCopy(id self, SEL)
{
    return foundation::guarded<id>(nullptr, [&]() -> id {
        auto copy = NSMutableDictionary::make();
        copyEntries(copy.get(), *static_cast<NSDictionary*>(self));
        return copy.leak();
    });
}

id NSDictionary_dictionaryWithDictionary(id self, SEL, id other)
{
    return foundation::guarded<id>(nullptr, [&]() -> id {
        auto* made = objc_cast<NSDictionary>(class_createInstance(static_cast<Class>(self)));
        if (!made)
            return nullptr;
        auto result = adopt(made);
        if (auto* from = objc_cast<NSDictionary>(other))
            copyEntries(made, *from);
        return result.autorelease();
    });
}

BOOL NSDictionary_writeToFile(id self, SEL, id path, BOOL atomically)
{
    auto* devicePath = objc_cast<NSString>(path);
    if (!devicePath)
        return NO;
    return foundation::guarded(false, [&] {
        std::optional<std::string> xml = NSPropertyListXMLData(self);
        return xml && NSWriteDeviceFile(devicePath->value, *xml, atomically);
    });
}

void NSMutableDictionary_setObjectForKey(id self, SEL, id object, id key)
{
    auto* string = objc_cast<NSString>(key);
    if (!object || !string)
        return;
    foundation::guarded(0, [&] {
        // Keys are copied, as the platform does, so that the caller may go on using its own.
        static_cast<NSDictionary*>(self)->setObject(NSString::make(string->value), Ref<NSObject>::retain(object));
        return 0;
    });
}

}  // namespace

void foundation::registerDictionaryClasses()
{
    Class cls = objc_registerClass("NSDictionary", objc_getClass("NSObject"), objc_makeInstance<NSDictionary>);
    class_addMethod(cls, SELECTOR("objectForKey:"), NSDictionary_objectForKey);
    class_addMethod(cls, SELECTOR("valueForKey:"), NSDictionary_objectForKey);
    class_addMethod(cls, SELECTOR("objectForKeyedSubscript:"), NSDictionary_objectForKey);
    class_addMethod(cls, SELECTOR("count"), NSDictionary_count);
    class_addMethod(cls, SELECTOR("description"), NSDictionary_description);
    class_addMethod(cls, SELECTOR("isEqual:"), NSDictionary_isEqual);
    class_addMethod(cls, SELECTOR("initWithContentsOfFile:"), NSDictionary_initWithContentsOfFile);
    class_addMethod(cls, SELECTOR("writeToFile:atomically:"), NSDictionary_writeToFile);
    class_addMethod(cls, SELECTOR("mutableCopy"), NSDictionary_mutableCopy);
    Class meta = object_getClass(cls);
    class_addMethod(meta, SELECTOR("dictionaryWithDictionary:"), NSDictionary_dictionaryWithDictionary);
    class_addMethod(meta, SELECTOR("dictionary"), NSDictionary_dictionary);
    class_addMethod(meta, SELECTOR("dictionaryWithContentsOfFile:"), NSDictionary_dictionaryWithContentsOfFile);
    Class mutableClass =
        objc_registerClass("NSMutableDictionary", cls, objc_makeInstance<NSMutableDictionary>);
    class_addMethod(mutableClass, SELECTOR("setObject:forKey:"), NSMutableDictionary_setObjectForKey);
}

std::size_t NSDictionary::find(std::string_view key) const
{
    if (m_index.empty()) {
        for (std::size_t i = 0; i < m_entries.size(); i++)
            if (m_entries[i].key->value == key)
                return i;
        return m_entries.size();
    }
    auto it = m_index.find(key);
    return it == m_index.end() ? m_entries.size() : it->second;
}

NSObject* NSDictionary::objectForKey(std::string_view key) const
{
    std::size_t i = find(key);
    return i < m_entries.size() ? m_entries[i].value.get() : nullptr;
}

void NSDictionary::setObject(Ref<NSString> key, Ref<NSObject> value)
{
    if (!key || !value)
        return;
    std::size_t i = find(key->value);
    if (i < m_entries.size()) {
        m_entries[i].value = std::move(value);
        return;
    }
    if (m_entries.empty())
        m_entries.reserve(4);  // most dictionaries hold a few entries: one allocation
    m_entries.push_back({std::move(key), std::move(value)});
    if (!m_index.empty()) {
        m_index.emplace(m_entries.back().key->value, i);
    } else if (m_entries.size() > indexThreshold) {
        // The views point into the key objects, which the entries keep alive and unchanged.
        for (std::size_t k = 0; k < m_entries.size(); k++)
            m_index.emplace(m_entries[k].key->value, k);
    }
}

void NSDictionary::removeAllObjects()
{
    m_index.clear();
    m_entries.clear();
}

Ref<NSDictionary> NSDictionary::make()
{
    return makeDictionary<NSDictionary>("NSDictionary");
}

Ref<NSMutableDictionary> NSMutableDictionary::make()
{
    return makeDictionary<NSMutableDictionary>("NSMutableDictionary");
}

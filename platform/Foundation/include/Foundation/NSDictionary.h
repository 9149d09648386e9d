// Dictionaries keyed by strings, kept in insertion order. They read and write
// property-list files at device paths (see NSPathUtilities.h).
#pragma once

#include <Foundation/NSString.h>
#include <objc/runtime.h>

#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <vector>

class OBJC_EXPORT NSDictionary : public NSObject {
public:
    struct Entry {
        Ref<NSString> key;
        Ref<NSObject> value;
    };

    const std::vector<Entry>& entries() const { return m_entries; }
    std::size_t count() const { return m_entries.size(); }
    NSObject* objectForKey(std::string_view key) const;
    // Replaces the value of an existing key in place, else appends the entry.
    void setObject(Ref<NSString> key, Ref<NSObject> value);
    void setObject(std::string_view key, Ref<NSObject> value) { setObject(NSString::make(key), std::move(value)); }
    void removeAllObjects();

    static Ref<NSDictionary> make();

private:
    std::size_t find(std::string_view key) const;

    std::vector<Entry> m_entries;
    // Built only once the dictionary grows past a few entries; views the key strings.
    std::unordered_map<std::string_view, std::size_t> m_index;
};

class OBJC_EXPORT NSMutableDictionary : public NSDictionary {
public:
    static Ref<NSMutableDictionary> make();
};

// Ordered collections of objects. NSMutableArray adds `addObject:`.
#pragma once

#include <objc/runtime.h>

#include <vector>

class OBJC_EXPORT NSArray : public NSObject {
public:
    std::vector<Ref<NSObject>> objects;

    // The object at the index, or none past the end.
    NSObject* objectAt(std::size_t index) const { return index < objects.size() ? objects[index].get() : nullptr; }

    static Ref<NSArray> make(std::vector<Ref<NSObject>> objects = {});
};

class OBJC_EXPORT NSMutableArray : public NSArray {
public:
    static Ref<NSMutableArray> make(std::vector<Ref<NSObject>> objects = {});
};

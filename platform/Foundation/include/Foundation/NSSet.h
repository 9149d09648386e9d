// Unordered collections of distinct objects (distinct by identity here).
//
// Runtime methods of NSSet: +set, +setWithObject:, count, anyObject, containsObject:,
// allObjects.
#pragma once

#include <objc/runtime.h>

#include <vector>

class OBJC_EXPORT NSSet : public NSObject {
public:
    // In the order they were added; an object appears once.
    std::vector<Ref<NSObject>> objects;

    // Leaves out none and repeats.
    static Ref<NSSet> make(const std::vector<id>& objects = {});
};

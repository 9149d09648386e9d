// The base of everything that takes part in event handling.
#pragma once

#include <objc/runtime.h>

class OBJC_EXPORT UIResponder : public NSObject {
public:
    // The next responder in the chain, or none; views answer their superview.
    virtual UIResponder* nextResponder() const { return nullptr; }
};

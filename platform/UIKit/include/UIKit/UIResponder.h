// The base of everything that takes part in event handling, and the first responder:
// the one object that receives the keyboard's typing.
//
// Runtime methods of UIResponder: nextResponder, canBecomeFirstResponder,
// becomeFirstResponder, resignFirstResponder, isFirstResponder.
#pragma once

#include <objc/runtime.h>

class OBJC_EXPORT UIResponder : public NSObject {
public:
    // The next responder in the chain, or none; views answer their superview.
    virtual UIResponder* nextResponder() const { return nullptr; }

    // The first responder, or none.
    static UIResponder* firstResponder();
    bool isFirstResponder() const { return firstResponder() == this; }

    // What the runtime methods do: a responder that can becomes first responder once
    // the old one has resigned; resigning gives up the place.
    virtual bool canBecomeFirstResponder() const { return false; }
    bool becomeFirstResponder();
    bool resignFirstResponder();

protected:
    // Told after the place was taken or given up.
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}
};

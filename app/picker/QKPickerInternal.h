// Internals shared by the picker's sources: classes whose instances keep C++ state in
// one pointer-sized instance variable, and small drawing helpers.
#pragma once

#include "QKColorMath.h"

#include <CoreGraphics/CoreGraphics.h>
#include <QKRuntime.h>
#include <UIKit/UIKit.h>

// A subclass of UIView (or of NSObject) whose instances own a `State`, made in
// initWithFrame: (or init) and deleted in dealloc.
template <typename State>
struct QKStatefulClass {
    static inline Class cls = nullptr;
    static inline Class superclass = nullptr;
    static inline Ivar stateIvar = nullptr;

    // The state of an instance of the class; none for anything else.
    static State* of(id self)
    {
        if (!self || !stateIvar)
            return nullptr;
        return reinterpret_cast<State*>(object_getIvar(self, stateIvar));
    }

    static id initWithFrame(id self, SEL sel, CGRect frame)
    {
        self = sendSuper<id>(self, superclass, sel, frame);
        if (self && !of(self)) {
            auto* state = new State;
            object_setIvar(self, stateIvar, reinterpret_cast<id>(state));
            state->setUp(self);
        }
        return self;
    }

    static void dealloc(id self, SEL sel)
    {
        delete of(self);
        object_setIvar(self, stateIvar, nullptr);
        sendSuper<void>(self, superclass, sel);
    }

    // Allocates the class with its state variable, initWithFrame: and dealloc; the
    // caller adds its methods and registers it.
    static Class allocate(const char* name, Class parent)
    {
        superclass = parent;
        cls = objc_allocateClassPair(parent, name, 0);
        if (!cls)
            return nullptr;
        class_addIvar(cls, "_state", sizeof(void*), alignof(void*) == 8 ? 3 : 2, "^v");
        addMethod(cls, SELECTOR("initWithFrame:"), &initWithFrame);
        addMethod(cls, SELECTOR("dealloc"), &dealloc);
        return cls;
    }

    static void registerClass()
    {
        objc_registerClassPair(cls);
        stateIvar = class_getInstanceVariable(cls, "_state");
    }

    // A new instance with the frame; the caller owns it.
    static id newView(CGRect frame)
    {
        return send<id>(send<id>(cls, SELECTOR("alloc")), SELECTOR("initWithFrame:"), frame);
    }
};

// Whether the object is a UIColor.
bool QKIsColor(id object);
// A view's frame.
CGRect QKFrameOf(id view);
// Red, green, blue and alpha of a colour, clamped; false for none or what has no such
// components.
bool QKColorComponents(id color, CGFloat (&rgba)[4]);
// A colour from red, green, blue and alpha, autoreleased.
id QKMakeColor(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
// The colour of six hexadecimal digits, autoreleased; none for anything else.
id QKColorFromHexDigits(const char* text);

// A rounded rectangle as a closed sub-path of the current path.
void QKAddRoundedRect(CGContextRef context, CGRect rect, CGFloat radius);
// Light and white squares over the clip, for what shows through a translucent colour.
void QKFillCheckerboard(CGContextRef context, CGRect rect, CGFloat cell);
// The colour as the fill colour, its components clamped; transparent for none.
void QKSetFillColor(CGContextRef context, id color);
// Device pixels per point of the context's user space, at least 1.
CGFloat QKDeviceScale(CGContextRef context);

void registerColorUtilitiesClass();
void registerColorControlClasses();
void registerColorPickerViewClass();

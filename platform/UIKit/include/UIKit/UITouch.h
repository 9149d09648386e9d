// A finger on the screen as views that handle touches themselves see it, and the
// event that carries it. A view whose class implements touchesBegan:withEvent:,
// touchesMoved:withEvent:, touchesEnded:withEvent: or touchesCancelled:withEvent: is
// sent that message with a set holding the screen's one touch; UIView's own methods
// pass the touch on to the superview.
//
// Runtime methods of UITouch: locationInView:, previousLocationInView:, view, window,
// phase, tapCount. Of UIEvent: allTouches, touchesForView:.
#pragma once

#include <UIKit/CGGeometry.h>
#include <UIKit/UIWindow.h>

class UIView;

class OBJC_EXPORT UITouch : public NSObject {
public:
    // The view the touch began on; the points are in its outermost ancestor's bounds.
    Ref<UIView> view;
    CGPoint location{};
    CGPoint previousLocation{};
    UITouchPhase phase = UITouchPhaseBegan;

    // A point of the touch's outermost view in the given view's bounds; unchanged for
    // none.
    CGPoint locationIn(const UIView* other, CGPoint point) const;
};

class OBJC_EXPORT UIEvent : public NSObject {
public:
    Ref<NSObject> touches;  // an NSSet
};

// Delivers one phase of the screen's touch to `view`, which implements the phase's
// selector, at a point of its bounds (ignored for a cancel).
void UITouchDeliver(UIView* view, UITouchPhase phase, CGPoint point);
// Whether the view's class has its own implementation of the phase's selector.
bool UITouchHandledByClass(const UIView* view, UITouchPhase phase);

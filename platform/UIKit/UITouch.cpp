/*
 * Turns touch points into touch messages for views. UITouchDeliver keeps one UITouch from its
 * beginning until it ends or is cancelled, updates its phase and positions, wraps it in a set and
 * an event, and sends the selector that fits the phase. Positions are stored in the coordinates of
 * the view's outermost ancestor and converted to another view's only when asked for.
 * registerUITouchClasses must run first, because delivery creates its objects from the classes
 * stored there.
 */
#include <UIKit/UITouch.h>
#include <UIKit/UIView.h>

#include <Foundation/NSSet.h>

#include "UIKitPrivate.h"

namespace {

Class touchClass;
Class eventClass;

// The screen's one touch while it lasts.
Ref<UITouch>& activeTouch()
{
    static auto* touch = new Ref<UITouch>;
    return *touch;
}

UITouch* asTouch(id obj)
{
    return objc_cast<UITouch>(obj);
}

SEL selectorFor(UITouchPhase phase)
{
    switch (phase) {
    case UITouchPhaseBegan:
        return SELECTOR("touchesBegan:withEvent:");
    case UITouchPhaseMoved:
        return SELECTOR("touchesMoved:withEvent:");
    case UITouchPhaseEnded:
        return SELECTOR("touchesEnded:withEvent:");
    // Any phase not named above is reported as a cancellation, including UITouchPhaseCancelled
    // itself.
    default:
        return SELECTOR("touchesCancelled:withEvent:");
    }
}

// A point of the view's bounds in its outermost ancestor's bounds.
CGPoint toOutermost(const UIView* view, CGPoint point)
{
    // Stops at the view without a superview, whose own frame is therefore not applied.
    for (const UIView* v = view; v && v->superview(); v = v->superview())
        point = v->convertToSuperview(point);
    return point;
}

// The reverse of toOutermost; the two must stay in step. The ancestors are collected from the view
// upwards and then walked from the outside in. For a frame at (10, 20) with bounds starting at (0,
// 50), the point (15, 25) becomes (5, 55).
CGPoint fromOutermost(const UIView* view, CGPoint point)
{
    std::vector<const UIView*> chain;
    for (const UIView* v = view; v && v->superview(); v = v->superview())
        chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        CGRect frame = (*it)->frame(), bounds = (*it)->bounds();
        point = CGPoint{point.x - frame.origin.x + bounds.origin.x, point.y - frame.origin.y + bounds.origin.y};
    }
    return point;
}

CGPoint UITouch_locationInView(id self, SEL, id view)
{
    auto* touch = asTouch(self);
    return touch ? touch->locationIn(objc_cast<UIView>(view), touch->location) : CGPoint{};
}

CGPoint UITouch_previousLocationInView(id self, SEL, id view)
{
    auto* touch = asTouch(self);
    return touch ? touch->locationIn(objc_cast<UIView>(view), touch->previousLocation) : CGPoint{};
}

id UITouch_view(id self, SEL)
{
    auto* touch = asTouch(self);
    return touch ? touch->view.get() : nullptr;
}

id UITouch_window(id self, SEL)
{
    auto* touch = asTouch(self);
    UIView* view = touch ? touch->view.get() : nullptr;
    while (view && view->superview())
        view = view->superview();
    // Null when the outermost ancestor is not a window, as for a view that has not been placed in
    // one.
    return objc_cast<UIWindow>(view);
}

NSInteger UITouch_phase(id self, SEL)
{
    auto* touch = asTouch(self);
    return touch ? static_cast<NSInteger>(touch->phase) : 0;
}

NSUInteger UITouch_tapCount(id, SEL)
{
    // Repeated taps are not counted; every touch reports a single one.
    return 1;
}

id UIEvent_allTouches(id self, SEL)
{
    auto* event = objc_cast<UIEvent>(self);
    return event ? event->touches.get() : nullptr;
}

// Also finds touches on descendants of the view, not just on the view itself. With no touches or
// no valid view the result is an empty set, not null.
id UIEvent_touchesForView(id self, SEL, id view)
{
    auto* event = objc_cast<UIEvent>(self);
    auto* set = event ? objc_cast<NSSet>(event->touches.get()) : nullptr;
    auto* target = objc_cast<UIView>(view);
    std::vector<id> found;
    if (set && target)
        for (const auto& item : set->objects)
            if (auto* touch = asTouch(item.get()); touch && touch->view && touch->view->isDescendantOf(target))
                found.push_back(touch);
    return NSSet::make(found).autorelease();
}

}  // namespace

void registerUITouchClasses()
{
    touchClass = objc_registerClass("UITouch", objc_getClass("NSObject"), objc_makeInstance<UITouch>);
    class_addMethod(touchClass, SELECTOR("locationInView:"), UITouch_locationInView);
    class_addMethod(touchClass, SELECTOR("previousLocationInView:"), UITouch_previousLocationInView);
    class_addMethod(touchClass, SELECTOR("view"), UITouch_view);
    class_addMethod(touchClass, SELECTOR("window"), UITouch_window);
    class_addMethod(touchClass, SELECTOR("phase"), UITouch_phase);
    class_addMethod(touchClass, SELECTOR("tapCount"), UITouch_tapCount);
    eventClass = objc_registerClass("UIEvent", objc_getClass("NSObject"), objc_makeInstance<UIEvent>);
    class_addMethod(eventClass, SELECTOR("allTouches"), UIEvent_allTouches);
    class_addMethod(eventClass, SELECTOR("touchesForView:"), UIEvent_touchesForView);
}

CGPoint UITouch::locationIn(const UIView* other, CGPoint point) const
{
    // Without a view the point stays in the outermost ancestor's coordinates.
    return other ? fromOutermost(other, point) : point;
}

bool UITouchHandledByClass(const UIView* view, UITouchPhase phase)
{
    // Looked up once and then kept, so UIView must be registered before the first call.
    static const Class base = objc_getClass("UIView");
    return overridesMethod(view->isa, base, selectorFor(phase));
}

void UITouchDeliver(UIView* view, UITouchPhase phase, CGPoint point)
{
    // The view's handler may remove it from its parent, so it is held until the message returns.
    Ref<UIView> keep = Ref<UIView>::retain(view);
    Ref<UITouch>& active = activeTouch();
    // A move or end that arrives with no touch under way starts one as well, so the handler still
    // gets a complete object. A new beginning replaces a touch that never ended.
    if (phase == UITouchPhaseBegan || !active) {
        active = adopt(static_cast<UITouch*>(class_createInstance(touchClass)));
        active->view = keep;
        active->location = active->previousLocation = toOutermost(view, point);
    }
    // A second reference, needed because the slot may be emptied below or refilled by a handler.
    Ref<UITouch> touch = active;
    touch->phase = phase;
    // Cancelling leaves the last known positions alone. Otherwise a move from (10, 10) to (14, 10)
    // makes the former the previous position and the latter the current one.
    if (phase != UITouchPhaseCancelled) {
        touch->previousLocation = touch->location;
        touch->location = toOutermost(view, point);
    }
    // Emptied before the message goes out, so that a touch started from within the handler is not
    // wiped afterwards.
    if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
        active = nullptr;
    Ref<NSSet> touches = NSSet::make({touch.get()});
    auto event = adopt(static_cast<UIEvent*>(class_createInstance(eventClass)));
    event->touches = touches;
    // The message goes to the view passed in, while the touch keeps naming the view it began on.
    msgSend<void>(view, selectorFor(phase), static_cast<id>(touches.get()), static_cast<id>(event.get()));
}

// Windows: the root of what the screen shows. A window starts hidden; making it key
// and visible shows it and puts its root view controller's view into it, filling it.
// Touches on the screen go to the alert on top while one shows, and otherwise to the
// key window's view under the point.
//
// Runtime methods of UIWindow (a UIView): initWithFrame:, rootViewController,
// setRootViewController:, makeKeyAndVisible, makeKeyWindow, isKeyWindow, +keyWindow.
#pragma once

#include <UIKit/UIView.h>
#include <UIKit/UIViewController.h>

#include <functional>

enum UITouchPhase : NSInteger {
    UITouchPhaseBegan = 0,
    UITouchPhaseMoved = 1,
    UITouchPhaseEnded = 3,
    UITouchPhaseCancelled = 4,
};

class OBJC_EXPORT UIWindow : public UIView {
public:
    ~UIWindow() override;

    // Sends alloc and initWithFrame: to UIWindow; owned by the caller.
    static Ref<UIWindow> make(CGRect frame);

    // The key window, or none; the window's owner keeps it alive.
    static UIWindow* keyWindow();

    UIViewController* rootViewController() const { return m_rootViewController.get(); }
    // Keeps the controller; on a visible window its view replaces the old root's at once.
    void setRootViewController(UIViewController* controller);
    void makeKeyAndVisible();
    void makeKey();
    bool isKeyWindow() const { return keyWindow() == this; }

    // The deepest view under the point (in the window's coordinates) that is shown and
    // takes touches, the window itself included; none when the point is outside.
    UIView* hitTest(CGPoint point);
    // A point of the window's coordinates in one of its descendants' coordinates.
    CGPoint convertPointToView(CGPoint point, const UIView* view) const;

    // One phase of the screen's one touch, at a point of the screen. A touch that
    // begins while an alert shows belongs to the alert: going down and up on the same
    // button dismisses it with that button. Any other touch belongs to the key
    // window's view under the point where it began, which gets every phase in its own
    // coordinates. Gives the object the touch belongs to (a view or an alert), or none.
    static Ref<NSObject> sendTouch(UITouchPhase phase, CGPoint screenPoint);

    // The system's own gestures, such as a swipe from an edge of the screen: a touch
    // that begins where `claim` gives a view (for a point of the screen) belongs to that
    // view, whatever lies under it. None by default.
    static void setSystemGestureClaim(std::function<UIView*(CGPoint screenPoint)> claim);

private:
    void installRootView();

    Ref<UIViewController> m_rootViewController;
};

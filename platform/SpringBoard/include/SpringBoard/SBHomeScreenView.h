// The home screen: wallpaper and icons under the status bar. It takes the screen's
// system gestures: a swipe up from the bottom edge presents Control Center, and a tap
// that lands on it (not on a control) ends text entry. The bottom edge is its own
// whatever shows there (the keyboard, say), as the system's gestures are.
#pragma once

#include <UIKit/UIView.h>

class OBJC_EXPORT SBHomeScreenView : public UIView {
public:
    static Ref<SBHomeScreenView> make(CGRect frame);
    void draw(cairo_t* cr) override;
    void touchDown(CGPoint point) override;
    void touchMoved(CGPoint point) override;
    void touchUp(CGPoint point) override;
    void touchCancelled() override;

private:
    CGPoint m_start{};
    bool m_fromBottomEdge = false;
    bool m_presented = false;  // this touch presented Control Center
    CGFloat m_travel = 0;      // the furthest the touch went from where it began
};

// The home screen: wallpaper and the installed applications' icons (SBIconModel), in
// iOS 7's grid of four columns of 60-point icons, each with its name under it; a tap
// on one brings that application to the front. It takes the screen's
// system gestures: a swipe up from the bottom edge presents Control Center, and a tap
// that lands on it (not on a control) ends text entry. The bottom edge is its own
// whatever shows there (the keyboard, say), as the system's gestures are.
#pragma once

#include <UIKit/UIView.h>

#include <string>

class OBJC_EXPORT SBHomeScreenView : public UIView {
public:
    static Ref<SBHomeScreenView> make(CGRect frame);
    // Where the icon of the application at that place of the model's list stands, in
    // the home screen's coordinates; false past the last place the screen has.
    static bool iconFrame(std::size_t index, CGRect& frame);
    void draw(cairo_t* cr) override;
    void touchDown(CGPoint point) override;
    void touchMoved(CGPoint point) override;
    void touchUp(CGPoint point) override;
    void touchCancelled() override;

private:
    void drawIcon(cairo_t* cr, std::size_t index);
    // The bundle identifier of the icon under a point, or empty.
    std::string iconAt(CGPoint point) const;

    CGPoint m_start{};
    bool m_fromBottomEdge = false;
    bool m_presented = false;  // this touch presented Control Center
    CGFloat m_travel = 0;      // the furthest the touch went from where it began
};

// The application in front, as SpringBoard shows it: the last frame of its screen,
// full screen. A finger's touches on it go to the application, each phase as it comes,
// and the frame is read again after each.
#pragma once

#include <UIKit/UIView.h>

class OBJC_EXPORT SBAppView : public UIView {
public:
    static Ref<SBAppView> make(CGRect frame);
    ~SBAppView() override;

    // The image the frames are read into, at the screen's scale.
    cairo_surface_t* surface() const { return m_surface; }
    void draw(cairo_t* cr) override;
    void touchDown(CGPoint point) override;
    void touchMoved(CGPoint point) override;
    void touchUp(CGPoint point) override;
    void touchCancelled() override;

private:
    void forward(const char* phase, CGPoint point);

    cairo_surface_t* m_surface = nullptr;
    CGPoint m_last{};
};

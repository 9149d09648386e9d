// The status bar, SpringBoard's, over every screen: the signal, the time and the
// battery, light over the home screen and dark over an application. It takes no
// touches: they reach whatever is under it.
#pragma once

#include <UIKit/UIView.h>

#include <string>

class OBJC_EXPORT SBStatusBarView : public UIView {
public:
    static constexpr CGFloat height = 20;
    static Ref<SBStatusBarView> make(CGFloat width);

    void setDark(bool dark);
    // Draws again when the minute shown is past.
    void refreshTime();
    void draw(cairo_t* cr) override;

private:
    static std::string timeText();
    bool m_dark = false;
    std::string m_shown;
};

// Control Center: its content container slides up from the bottom edge over a dimmed
// screen. The content container is laid out as it is presented. A swipe down on it,
// a tap above it or the home button dismisses it.
#pragma once

#include <SpringBoard/SBControlCenterContentContainerView.h>

class OBJC_EXPORT SBControlCenterController {
public:
    static SBControlCenterController& shared();

    // The content container, made on first use and kept, presented or not.
    SBControlCenterContentContainerView* contentView();
    // The full-screen view that holds it while presented.
    UIView* overlayView();

    // From the moment it is presented until it is dismissed.
    bool isPresented() const { return m_presented; }
    void present();
    void dismiss();

private:
    void slide(double toY, bool removeAtEnd);

    Ref<UIView> m_overlay;
    Ref<SBControlCenterContentContainerView> m_content;
    bool m_presented = false;
};

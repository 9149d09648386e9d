// The Control Center's content container.
#pragma once

#include <SpringBoard/SBPanelView.h>

class OBJC_EXPORT SBControlCenterContentContainerView : public SBPanelView {
public:
    static Ref<SBControlCenterContentContainerView> make(CGRect frame);
    void draw(cairo_t* cr) override;
};

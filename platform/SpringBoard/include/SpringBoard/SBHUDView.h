// The heads-up display, here showing the volume.
#pragma once

#include <SpringBoard/SBPanelView.h>

class OBJC_EXPORT SBHUDView : public SBPanelView {
public:
    static Ref<SBHUDView> make(CGRect frame);
    int level = 10;  // of 16 volume steps
    void draw(cairo_t* cr) override;
};

// The heads-up display, here showing the volume.
#pragma once

#include <SpringBoard/SBPanelView.h>

class OBJC_EXPORT SBHUDView : public SBPanelView {
public:
    static Ref<SBHUDView> make(CGRect frame);
    int level() const { return m_level; }  // of 16 volume steps
    void setLevel(int level);
    void draw(cairo_t* cr) override;

private:
    int m_level = 10;
};

// A vertical gradient from one colour at the top of the bounds to another at the
// bottom.
#pragma once

#include <UIKit/UIColor.h>
#include <UIKit/UIView.h>

class QKGradientView : public UIView {
public:
    static Ref<QKGradientView> make(CGRect frame, UIColor* top, UIColor* bottom);

    void draw(cairo_t* cr) override;

private:
    Ref<UIColor> m_top;
    Ref<UIColor> m_bottom;
};

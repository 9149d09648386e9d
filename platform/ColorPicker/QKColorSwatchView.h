// One preset colour, as a rounded square.
#pragma once

#include <UIKit/UIColor.h>
#include <UIKit/UIView.h>

class QKColorSwatchView : public UIView {
public:
    static Ref<QKColorSwatchView> make(CGRect frame, UIColor* color);

    UIColor* color() const { return m_color.get(); }

    void draw(cairo_t* cr) override;

private:
    Ref<UIColor> m_color;
};

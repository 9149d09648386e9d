// The old colour in the left half beside the new colour in the right half.
#pragma once

#include <UIKit/UIColor.h>
#include <UIKit/UIView.h>

class QKColorComparisonView : public UIView {
public:
    static Ref<QKColorComparisonView> make(CGRect frame);

    void setOldColor(UIColor* color)
    {
        if (color != m_oldColor.get())
            setNeedsDisplay();
        m_oldColor = Ref<UIColor>::retain(color);
    }
    void setNewColor(UIColor* color)
    {
        if (color != m_newColor.get())
            setNeedsDisplay();
        m_newColor = Ref<UIColor>::retain(color);
    }

    void draw(cairo_t* cr) override;

private:
    Ref<UIColor> m_oldColor;
    Ref<UIColor> m_newColor;
};

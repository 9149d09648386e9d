// A view that shows an image, by default stretched to fill its bounds, without
// clipping and without taking touches.
#pragma once

#include <UIKit/UIImage.h>
#include <UIKit/UIView.h>

class OBJC_EXPORT UIImageView : public UIView {
public:
    // Sends alloc and initWithFrame: to UIImageView; owned by the caller.
    static Ref<UIImageView> make(CGRect frame);

    UIImage* image() const { return m_image.get(); }
    void setImage(UIImage* image)
    {
        if (image != m_image.get())
            setNeedsDisplay();
        m_image = Ref<UIImage>::retain(image);
    }

    void draw(cairo_t* cr) override;

private:
    Ref<UIImage> m_image;
};

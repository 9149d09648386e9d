#include <UIKit/UITextField.h>

#include <UIKit/UIText.h>

#include "UIKitPrivate.h"

Ref<UITextField> UITextField::make(CGRect frame)
{
    return adopt(static_cast<UITextField*>(UIView::make(frame, objc_getClass("UITextField")).leak()));
}

void UITextField::draw(cairo_t* cr)
{
    CGRect box = bounds();
    box.origin = CGPoint{0.5, 0.5};
    box.size.width -= 1;
    box.size.height -= 1;
    cairo_set_source_rgb(cr, 1, 1, 1);
    UIAddRoundedRect(cr, box, 6);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.78, 0.78, 0.8);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    bool empty = text.empty();
    double grey = empty ? 0.6 : 0.1;
    cairo_set_source_rgb(cr, grey, grey, grey);
    UITextDraw(cr, empty ? placeholder : text, UITextStyle{15, false}, CGRectMake(8, 0, box.size.width - 16, bounds().size.height),
               -1);
}

void registerUITextFieldClass()
{
    objc_registerClass("UITextField", objc_getClass("UIView"), objc_makeInstance<UITextField>);
}

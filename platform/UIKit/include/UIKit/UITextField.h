#pragma once

#include <UIKit/UITextInputTraits.h>
#include <UIKit/UIView.h>

#include <string>

// A one-line text field, with the traits the keyboard asks about.
class OBJC_EXPORT UITextField : public UIView {
public:
    static Ref<UITextField> make(CGRect frame);
    std::string text;
    std::string placeholder;
    Ref<UITextInputTraits> traits = UITextInputTraits::make();
    void draw(cairo_t* cr) override;
};

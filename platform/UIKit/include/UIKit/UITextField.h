#pragma once

#include <UIKit/UITextInputTraits.h>
#include <UIKit/UIView.h>

#include <string>

// A one-line text field, with the traits the keyboard asks about. A tap makes it first
// responder, which brings the keyboard in; it takes the keyboard's typing
// (`insertText:`, `deleteBackward`), and a line break (the return key) makes it resign,
// which takes the keyboard away.
//
// Runtime methods of UITextField: text, setText:, insertText:, deleteBackward, hasText,
// and UIResponder's.
class OBJC_EXPORT UITextField : public UIView {
public:
    static Ref<UITextField> make(CGRect frame);
    std::string text;
    std::string placeholder;
    Ref<UITextInputTraits> traits = UITextInputTraits::make();

    void insertText(const std::string& typed);
    void deleteBackward();

    bool canBecomeFirstResponder() const override { return true; }
    void draw(cairo_t* cr) override;
    void touchDown(CGPoint point) override;
    void touchMoved(CGPoint point) override;
    void touchUp(CGPoint point) override;

protected:
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;
};

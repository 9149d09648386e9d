/*
 * Implements a one-line text field that is edited at its end. A touch lifted inside it asks for
 * first responder status, and gaining that brings up the keyboard with the field's traits. Typed
 * text comes in through insertText and deleteBackward, and a lone newline gives the status up,
 * which sends the keyboard away. Changes to the text or the status request a redraw, and draw
 * paints the box, the text or placeholder, and the insertion point.
 */
#include <UIKit/UITextField.h>

#include <Foundation/NSString.h>
#include <UIKit/UIKeyboard.h>
#include <UIKit/UIText.h>

#include "UIKitPrivate.h"

namespace {

UITextField* asField(id obj)
{
    return objc_cast<UITextField>(obj);
}

id UITextField_text(id self, SEL)
{
    auto* field = asField(self);
    return field ? NSString::make(field->text).autorelease() : nullptr;
}

void UITextField_setText(id self, SEL, id text)
{
    if (auto* field = asField(self)) {
        // Null clears the text.
        field->text = text ? NSStringValue(text) : std::string();
        field->setNeedsDisplay();
    }
}

void UITextField_insertText(id self, SEL, id text)
{
    if (auto* field = asField(self))
        field->insertText(NSStringValue(text));
}

void UITextField_deleteBackward(id self, SEL)
{
    if (auto* field = asField(self))
        field->deleteBackward();
}

BOOL UITextField_hasText(id self, SEL)
{
    auto* field = asField(self);
    return field && !field->text.empty();
}

// The left and top edges count as inside, the right and bottom ones do not: a field 100 wide at x
// 0 takes x from 0 up to, but not including, 100.
bool inside(const UIView& view, CGPoint point)
{
    CGRect b = view.bounds();
    return point.x >= b.origin.x && point.x < b.origin.x + b.size.width && point.y >= b.origin.y &&
           point.y < b.origin.y + b.size.height;
}

}  // namespace

Ref<UITextField> UITextField::make(CGRect frame)
{
    return adopt(static_cast<UITextField*>(UIView::make(frame, objc_getClass("UITextField")).leak()));
}

void UITextField::insertText(const std::string& typed)
{
    // Only a string that is exactly one newline acts as the return key; a newline within longer
    // text is appended with it. The message goes through the runtime so that an override can
    // refuse.
    if (typed == "\n") {
        msgSend<BOOL>(this, SELECTOR("resignFirstResponder"));
        return;
    }
    text += typed;
    setNeedsDisplay();
}

void UITextField::deleteBackward()
{
    if (text.empty())
        return;
    // The last character, with all of its bytes.
    std::size_t end = text.size() - 1;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the loop steps back to its first
    // byte. For "é", stored as C3 A9, it moves from A9 to C3 and both are erased. A combining mark
    // is a character of its own here and goes alone.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        end--;
    text.erase(end);
    setNeedsDisplay();
}

void UITextField::draw(cairo_t* cr)
{
    CGRect box = bounds();
    // Half a point in from the edges, the border line of width 1 covers whole points, the left one
    // from x 0 to 1.
    box.origin = CGPoint{0.5, 0.5};
    box.size.width -= 1;
    box.size.height -= 1;
    cairo_set_source_rgb(cr, 1, 1, 1);
    UIAddRoundedRect(cr, box, 6);
    // The path is kept for the stroke that follows.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.78, 0.78, 0.8);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    bool empty = text.empty();
    double grey = empty ? 0.6 : 0.1;
    cairo_set_source_rgb(cr, grey, grey, grey);
    // A field 200 wide has a box of 199 and leaves 183 for text, from x 8 to 191.
    CGFloat textWidth = box.size.width - 16;
    UITextDraw(cr, empty ? placeholder : text, UITextStyle{15, false}, CGRectMake(8, 0, textWidth, bounds().size.height),
               -1);
    // Text 40 wide puts the bar at 8 + 40 + 1 = 49, an empty field at 9. Text that is too long is
    // drawn shortened, so its measured width is capped to keep the bar inside the field.
    if (isFirstResponder()) {
        // The insertion point after the text.
        CGFloat x = 8 + (empty ? 0 : std::min(UITextMeasure(text, UITextStyle{15, false}).width, textWidth)) + 1;
        cairo_set_source_rgb(cr, 0.0, 0.48, 1.0);
        cairo_rectangle(cr, x, 7, 2, bounds().size.height - 14);
        cairo_fill(cr);
    }
}

// The field keeps its touches: a touch that lifts on it makes it first responder.
void UITextField::touchDown(CGPoint) {}

void UITextField::touchMoved(CGPoint) {}

void UITextField::touchUp(CGPoint point)
{
    // A touch that slid off before lifting changes nothing.
    if (inside(*this, point))
        msgSend<BOOL>(this, SELECTOR("becomeFirstResponder"));
}

void UITextField::didBecomeFirstResponder()
{
    setNeedsDisplay();
    // By now the field already is first responder, so the redraw requested above shows the
    // insertion point.
    UIKeyboardOrderIn(traits.get());
}

void UITextField::didResignFirstResponder()
{
    // The status is already gone at this point, so the redraw leaves out the insertion point.
    setNeedsDisplay();
    UIKeyboardOrderOut();
}

void registerUITextFieldClass()
{
    // UIView has to be registered earlier, as the superclass is looked up by name.
    Class cls = objc_registerClass("UITextField", objc_getClass("UIView"), objc_makeInstance<UITextField>);
    class_addMethod(cls, SELECTOR("text"), UITextField_text);
    class_addMethod(cls, SELECTOR("setText:"), UITextField_setText);
    class_addMethod(cls, SELECTOR("insertText:"), UITextField_insertText);
    class_addMethod(cls, SELECTOR("deleteBackward"), UITextField_deleteBackward);
    class_addMethod(cls, SELECTOR("hasText"), UITextField_hasText);
}

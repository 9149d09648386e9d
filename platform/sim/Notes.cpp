// Notes: an ordinary app with a text field; a tap on the field brings the keyboard,
// a tap elsewhere on the note takes it away.
#include "DeviceScreen.h"
#include "KeyboardCommands.h"

#include <cmath>

namespace {

using namespace sim;

class NotesView : public UIView {
public:
    void draw(cairo_t* cr) override
    {
        cairo_set_source_rgb(cr, 0.98, 0.96, 0.88);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
        cairo_rectangle(cr, 0, 0, screenWidth, 64);
        cairo_fill(cr);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        UITextDraw(cr, "Notes", UITextStyle{17, true}, CGRectMake(0, 20, screenWidth, 44), 0);
    }

    // A tap on the note, off the field, ends text entry.
    void touchDown(CGPoint point) override { m_start = point; }
    void touchMoved(CGPoint) override {}
    void touchUp(CGPoint point) override
    {
        if (std::hypot(point.x - m_start.x, point.y - m_start.y) < 10)
            if (UIResponder* responder = UIResponder::firstResponder())
                msgSend<BOOL>(responder, SELECTOR("resignFirstResponder"));
    }

private:
    CGPoint m_start{};
};

}  // namespace

int main(int argc, char** argv)
{
    static std::unique_ptr<KeyboardScreen> keyboard;
    return runDeviceScreen(argc, argv, [] {
        Ref<UIView> screen = UIView::make(CGRectMake(0, 0, screenWidth, screenHeight), objc_getClass("NotesView"));
        auto field = UITextField::make(CGRectMake(12, 80, screenWidth - 24, 36));
        field->placeholder = "New note";
        screen->addSubview(field.get());
        keyboard = std::make_unique<KeyboardScreen>(screen, field);
        keyboard->registerCommands();
        return screen;
    });
}

__attribute__((constructor)) static void registerNotesView()
{
    objc_registerClass("NotesView", objc_getClass("UIView"), objc_makeInstance<NotesView>);
}

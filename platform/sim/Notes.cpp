// Notes: an ordinary app with a text field and the keyboard.
#include "DeviceScreen.h"
#include "KeyboardCommands.h"

#include <pango/pangocairo.h>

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
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans Bold");
        pango_font_description_set_absolute_size(font, 17 * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_layout_set_text(layout, "Notes", -1);
        int width = 0, height = 0;
        pango_layout_get_pixel_size(layout, &width, &height);
        cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
        cairo_move_to(cr, (screenWidth - width) / 2, 20 + (44 - height) / 2.0);
        pango_cairo_show_layout(cr, layout);
        pango_font_description_free(font);
        g_object_unref(layout);
    }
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

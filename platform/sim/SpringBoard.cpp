// SpringBoard: the home screen with its search field and keyboard, the Control Center
// panel and the HUD.
#include "DeviceScreen.h"
#include "KeyboardCommands.h"

#include <SpringBoard/SBPanels.h>


namespace {

using namespace sim;

// The home screen's wallpaper and icons.
class HomeScreenView : public UIView {
public:
    void draw(cairo_t* cr) override
    {
        cairo_pattern_t* wallpaper = cairo_pattern_create_linear(0, 0, 0, screenHeight);
        cairo_pattern_add_color_stop_rgb(wallpaper, 0, 0.16, 0.33, 0.55);
        cairo_pattern_add_color_stop_rgb(wallpaper, 1, 0.55, 0.25, 0.45);
        cairo_set_source(cr, wallpaper);
        cairo_paint(cr);
        cairo_pattern_destroy(wallpaper);
        static const double colours[][3] = {{0.30, 0.85, 0.39}, {0.20, 0.67, 0.96}, {1.00, 0.80, 0.00},
                                            {1.00, 0.23, 0.19}, {0.35, 0.34, 0.84}, {1.00, 0.58, 0.00},
                                            {0.56, 0.56, 0.58}, {0.20, 0.78, 0.35}};
        for (int i = 0; i < 8; i++) {
            double x = 19 + (i % 4) * 76, y = 76 + (i / 4) * 88;
            UIAddRoundedRect(cr, CGRectMake(x, y, 60, 60), 14);
            cairo_set_source_rgb(cr, colours[i][0], colours[i][1], colours[i][2]);
            cairo_fill(cr);
        }
    }
};

void setBackground(SBPanelView* panel, const Command& command)
{
    if (command.args.size() != 5)
        throw CommandError("usage: " + command.name + " set-background R G B A");
    panel->setBackgroundColor(UIColor::make(DeviceProgram::number(command.args[1]), DeviceProgram::number(command.args[2]),
                                            DeviceProgram::number(command.args[3]), DeviceProgram::number(command.args[4]))
                                  .get());
}

void addPanelCommand(const std::string& name, SBPanelView* panel)
{
    addAppCommand(name, [name, panel](const Command& command) -> nlohmann::json {
        const std::string verb = command.args.empty() ? "" : command.args[0];
        if (verb == "layout") {
            panel->backgroundBeforeOwnLayout = nullptr;
            msgSend<void>(panel, SELECTOR("layoutSubviews"));
            return {{"background", colorJSON(panel->backgroundColor())},
                    {"backgroundBeforeOwnLayout", colorJSON(panel->backgroundBeforeOwnLayout.get())}};
        }
        if (verb == "background")
            return {{"background", colorJSON(panel->backgroundColor())}};
        if (verb == "set-background") {
            setBackground(panel, command);
            return {{"background", colorJSON(panel->backgroundColor())}};
        }
        throw CommandError("usage: " + name + " layout | background | set-background R G B A");
    });
}

}  // namespace

int main(int argc, char** argv)
{
    // What the screen keeps alive for the life of the program.
    static std::unique_ptr<KeyboardScreen> keyboard;
    return runDeviceScreen(argc, argv, [] {
        Ref<UIView> screen = UIView::make(CGRectMake(0, 0, screenWidth, screenHeight), objc_getClass("SBHomeScreenView"));
        auto field = UITextField::make(CGRectMake(12, 28, screenWidth - 24, 32));
        field->placeholder = "Search";
        screen->addSubview(field.get());
        auto hud = SBHUDView::make(CGRectMake(screenWidth / 2 - 80, 160, 160, 90));
        screen->addSubview(hud.get());
        auto controlCenter = SBControlCenterContentContainerView::make(CGRectMake(0, 256, screenWidth, 96));
        screen->addSubview(controlCenter.get());

        keyboard = std::make_unique<KeyboardScreen>(screen, field);
        msgSend<void>(controlCenter.get(), SELECTOR("layoutSubviews"));
        msgSend<void>(hud.get(), SELECTOR("layoutSubviews"));
        keyboard->registerCommands();
        addPanelCommand("cc", controlCenter.get());
        addPanelCommand("hud", hud.get());
        return screen;
    });
}

__attribute__((constructor)) static void registerHomeScreen()
{
    objc_registerClass("SBHomeScreenView", objc_getClass("UIView"), objc_makeInstance<HomeScreenView>);
}

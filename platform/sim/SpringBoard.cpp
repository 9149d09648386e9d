// SpringBoard: the home screen with its search field, the keyboard, Control Center,
// the volume HUD and the hardware buttons; respring (SIGHUP) restarts it in place.
//
// Its commands besides the host's and the keyboard screen's:
//   button volume-up|volume-down|home    a press of a hardware button -> {"ok": true}
//   cc layout|background|set-background R G B A    the Control Center content
//   hud layout|background|set-background R G B A   and the HUD, presented or not
// and, in `screen`: controlCenterPresented, hudShown, volume (0 to 16).
#include "DeviceScreen.h"
#include "KeyboardCommands.h"

#include <Foundation/NSLog.h>
#include <SpringBoard/SpringBoard.h>

namespace {

using namespace sim;

void setBackground(SBPanelView* panel, const Command& command)
{
    if (command.args.size() != 5)
        throw CommandError("usage: " + command.name + " set-background R G B A");
    panel->setBackgroundColor(UIColor::make(DeviceProgram::number(command.args[1]), DeviceProgram::number(command.args[2]),
                                            DeviceProgram::number(command.args[3]), DeviceProgram::number(command.args[4]))
                                  .get());
}

// The panel's commands reach it whether it is presented or not.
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

nlohmann::json button(const Command& command)
{
    SBHardwareButton which;
    if (command.args.size() != 1 || !SBHardwareButtonNamed(command.args[0], which))
        throw CommandError("usage: button volume-up|volume-down|home");
    SBHardwareButtonPressed(which);
    return {{"ok", true}};
}

void respring()
{
    if (!SBRespringRequested())
        return;
    char** argv = prepareRestart();
    std::string reason = SBRespringRestart(argv);
    NSLog("SpringBoard: cannot restart: " + reason);
}

}  // namespace

int main(int argc, char** argv)
{
    // What the screen keeps alive for the life of the program.
    static std::unique_ptr<KeyboardScreen> keyboard;
    return runDeviceScreen(argc, argv, [] {
        Ref<SBHomeScreenView> screen = SBHomeScreenView::make(CGRectMake(0, 0, screenWidth, screenHeight));
        auto field = UITextField::make(CGRectMake(12, 28, screenWidth - 24, 32));
        field->placeholder = "Search";
        screen->addSubview(field.get());

        keyboard = std::make_unique<KeyboardScreen>(screen, field);
        keyboard->registerCommands();
        addPanelCommand("cc", SBControlCenterController::shared().contentView());
        addPanelCommand("hud", SBHUDController::shared().hudView());
        addAppCommand("button", button);
        setHardwareButtons({"volume-up", "volume-down", "home"}, [](const std::string& name) {
            SBHardwareButton which;
            if (SBHardwareButtonNamed(name, which))
                SBHardwareButtonPressed(which);
        });
        addScreenFields([](nlohmann::json& fields) {
            fields["controlCenterPresented"] = SBControlCenterController::shared().isPresented();
            fields["hudShown"] = SBHUDController::shared().isShown();
            fields["volume"] = SBHUDController::shared().volume();
        });
        watchDescriptor(SBRespringListen(), respring);
        return screen;
    });
}

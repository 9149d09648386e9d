// SpringBoard: the home screen with its search field, the keyboard, Control Center,
// the volume HUD and the hardware buttons; respring (SIGHUP) restarts it in place.
//
// The home screen shows the installed applications; a tap on an icon (or `launch`)
// brings one to the front, in its own process, and SpringBoard shows its screen. While
// one is in front, `tap`, `type` and `key` act on it, as do touches that land on it
// (`drag`, `swipe down`, the window's mouse) and the window's typing; a swipe up from
// the bottom edge and the hardware buttons stay SpringBoard's.
//
// Its commands besides the host's and the keyboard screen's:
//   icons                                the home screen's icons, in order
//                                        -> {"icons": [{"bundleIdentifier", "name",
//                                        "frame": [x, y, w, h], "image": has its own}]}
//   launch BUNDLE-ID                     brings the application to the front
//                                        -> {"front", "pid", "resumed"}
//   front                                -> {"front": BUNDLE-ID | null}
//   button volume-up|volume-down|home    a press of a hardware button -> {"ok": true}
//   cc layout|background|set-background R G B A    the Control Center content
//   hud layout|background|set-background R G B A   and the HUD, presented or not
// and, in `screen`: controlCenterPresented, hudShown, volume (0 to 16), front.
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

nlohmann::json frontJSON()
{
    const std::string& front = SBApplicationController::shared().frontApplication();
    return front.empty() ? nlohmann::json() : nlohmann::json(front);
}

nlohmann::json icons(const Command&)
{
    nlohmann::json list = nlohmann::json::array();
    const auto& applications = SBIconModel::shared().applications();
    CGRect frame;
    for (std::size_t i = 0; i < applications.size() && SBHomeScreenView::iconFrame(i, frame); i++)
        list.push_back({{"bundleIdentifier", applications[i].bundleIdentifier},
                        {"name", applications[i].displayName},
                        {"frame", rectJSON(frame)},
                        {"image", static_cast<bool>(applications[i].icon)}});
    return {{"icons", list}};
}

nlohmann::json launch(const Command& command)
{
    if (command.args.size() != 1)
        throw CommandError("usage: launch BUNDLE-ID");
    std::string why;
    bool resumed = false;
    SBApplicationController& controller = SBApplicationController::shared();
    if (!controller.launch(command.args[0], why, resumed))
        throw CommandError("cannot launch " + command.args[0] + ": " + why);
    SBApplication* app = controller.running(command.args[0]);
    return {{"front", frontJSON()}, {"pid", app ? app->pid() : 0}, {"resumed", resumed}};
}

// What a finger or the keyboard does to the application in front: its own answer.
std::optional<nlohmann::json> routeToFront(const Command& command)
{
    SBApplicationController& controller = SBApplicationController::shared();
    controller.statusBar()->refreshTime();
    bool typing = command.name == "type" || command.name == "key";
    if (controller.frontApplication().empty())
        return std::nullopt;
    if (command.name == "screenshot")
        controller.refresh();
    if (SBControlCenterController::shared().isPresented())
        return std::nullopt;
    if (command.name == "tap" && command.args.size() == 2) {
        // Only where the finger would land on the application: not on the system's edge.
        CGPoint at{DeviceProgram::number(command.args[0]), DeviceProgram::number(command.args[1])};
        UIWindow* window = UIWindow::keyWindow();
        if (!window || window->hitTest(at) != controller.appView())
            return std::nullopt;
    } else if (!typing) {
        return std::nullopt;
    }
    std::optional<std::string> answer = controller.forward(command.name + (command.rest.empty() ? "" : " " + command.rest));
    if (!answer)
        throw CommandError("the application in front ended");
    nlohmann::json parsed = nlohmann::json::parse(*answer, nullptr, false);
    if (parsed.is_object() && parsed.contains("error"))
        throw CommandError(parsed["error"].is_string() ? parsed["error"].get<std::string>() : parsed["error"].dump());
    return parsed;
}

bool typeToFront(const std::string& textOrKey, bool key)
{
    SBApplicationController& controller = SBApplicationController::shared();
    if (controller.frontApplication().empty())
        return false;
    controller.forward(key || textOrKey == " " ? "key " + std::string(key ? textOrKey : "space") : "type " + textOrKey);
    return true;
}

void respring()
{
    if (!SBRespringRequested())
        return;
    SBApplicationController::shared().terminateAll();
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
        SBApplicationController::shared().attach(screen.get());

        keyboard = std::make_unique<KeyboardScreen>(screen, field);
        keyboard->registerCommands();
        addPanelCommand("cc", SBControlCenterController::shared().contentView());
        addPanelCommand("hud", SBHUDController::shared().hudView());
        addAppCommand("button", button);
        addAppCommand("icons", icons);
        addAppCommand("launch", launch);
        addAppCommand("front", [](const Command&) { return nlohmann::json{{"front", frontJSON()}}; });
        setCommandRoute(routeToFront);
        setTypingRoute(typeToFront);
        setHardwareButtons({"volume-up", "volume-down", "home"}, [](const std::string& name) {
            SBHardwareButton which;
            if (SBHardwareButtonNamed(name, which))
                SBHardwareButtonPressed(which);
        });
        addScreenFields([](nlohmann::json& fields) {
            fields["controlCenterPresented"] = SBControlCenterController::shared().isPresented();
            fields["hudShown"] = SBHUDController::shared().isShown();
            fields["volume"] = SBHUDController::shared().volume();
            fields["front"] = frontJSON();
        });
        watchDescriptor(SBRespringListen(), respring);
        return screen;
    });
}

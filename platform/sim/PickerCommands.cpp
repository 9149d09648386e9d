// The `picker` command of programs that show a colour picker: what the picker holds,
// and the user's gestures on it by name rather than by screen position.
#include "AppHost.h"
#include "KeyboardCommands.h"

#include <ColorPicker/ColorPicker.h>
#include <Foundation/Foundation.h>

namespace sim {

namespace {

QKColorPickerView* findPicker(UIView* view)
{
    if (!view)
        return nullptr;
    if (auto* picker = dynamic_cast<QKColorPickerView*>(view))
        return picker;
    for (const auto& subview : view->subviews())
        if (auto* picker = findPicker(subview.get()))
            return picker;
    return nullptr;
}

nlohmann::json colorState(UIColor* color)
{
    if (!color)
        return nullptr;
    return {{"components", colorJSON(color)}, {"description", NSDescription(color)}, {"id", objectID(color)}};
}

// A tap in the middle of one of the picker's controls.
void tapControl(QKColorPickerView* picker, UIView* control)
{
    if (!control)
        throw CommandError("no such control");
    CGRect frame = control->frame();
    CGPoint centre{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    for (UIView* parent = control->superview(); parent && parent != picker; parent = parent->superview()) {
        centre.x += parent->frame().origin.x - parent->bounds().origin.x;
        centre.y += parent->frame().origin.y - parent->bounds().origin.y;
    }
    picker->touchDown(centre);
    picker->touchUp(centre);
}

nlohmann::json pickerCommand(const Command& command)
{
    layoutScreen();
    QKColorPickerView* picker = findPicker(UIWindow::keyWindow());
    if (!picker)
        throw CommandError("no colour picker on screen");
    const std::string verb = command.args.empty() ? "" : command.args[0];
    if (verb == "set" && command.args.size() == 5) {
        picker->setSelectedColor(UIColor::make(DeviceProgram::number(command.args[1]), DeviceProgram::number(command.args[2]),
                                               DeviceProgram::number(command.args[3]), DeviceProgram::number(command.args[4]))
                                     .get());
    } else if (verb == "swatch" && command.args.size() == 2) {
        tapControl(picker, picker->swatchView(static_cast<std::size_t>(DeviceProgram::integer(command.args[1]))));
    } else if (verb == "old" && command.args.size() == 1) {
        tapControl(picker, picker->comparisonView());
    } else if (!verb.empty()) {
        throw CommandError("usage: picker [set R G B A | swatch N | old]");
    }
    layoutScreen();
    return {{"selected", colorState(picker->selectedColor())},
            {"old", colorState(picker->oldColor())},
            {"frame", rectJSON(picker->frame())}};
}

AppCommand picker{"picker", pickerCommand};

}  // namespace

}  // namespace sim

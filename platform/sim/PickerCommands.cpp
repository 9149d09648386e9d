// The `picker` command of programs that show a colour picker: what the picker holds,
// and the user's gestures on it by name rather than by screen position. The picker is
// the app's own view: it is found in the view tree by its class's name and reached
// by messages only.
#include "AppHost.h"
#include "KeyboardCommands.h"

#include <Foundation/Foundation.h>

#include <cstring>

namespace sim {

namespace {

UIView* findPicker(UIView* view)
{
    if (!view)
        return nullptr;
    if (std::strcmp(class_getName(object_getClass(view)), "QKColorPickerView") == 0)
        return view;
    for (const auto& subview : view->subviews())
        if (UIView* picker = findPicker(subview.get()))
            return picker;
    return nullptr;
}

nlohmann::json colorState(id object)
{
    auto* color = objc_cast<UIColor>(object);
    if (!color)
        return nullptr;
    return {{"components", colorJSON(color)}, {"description", NSDescription(color)}, {"id", objectID(color)}};
}

// A tap in the middle of one of the picker's controls.
void tapControl(UIView* picker, id object)
{
    auto* control = objc_cast<UIView>(object);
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
    UIView* picker = findPicker(UIWindow::keyWindow());
    if (!picker)
        throw CommandError("no colour picker on screen");
    const std::string verb = command.args.empty() ? "" : command.args[0];
    if (verb == "set" && command.args.size() == 5) {
        auto color = UIColor::make(DeviceProgram::number(command.args[1]), DeviceProgram::number(command.args[2]),
                                   DeviceProgram::number(command.args[3]), DeviceProgram::number(command.args[4]));
        msgSend<void>(picker, SELECTOR("setSelectedColor:"), static_cast<id>(color.get()));
    } else if (verb == "swatch" && command.args.size() == 2) {
        NSInteger index = DeviceProgram::integer(command.args[1]);
        id swatch = index < 0 ? nullptr
                              : msgSend<id>(picker, SELECTOR("swatchViewAtIndex:"), static_cast<NSUInteger>(index));
        tapControl(picker, swatch);
    } else if (verb == "old" && command.args.size() == 1) {
        tapControl(picker, msgSend<id>(picker, SELECTOR("comparisonView")));
    } else if (!verb.empty()) {
        throw CommandError("usage: picker [set R G B A | swatch N | old]");
    }
    layoutScreen();
    return {{"selected", colorState(msgSend<id>(picker, SELECTOR("selectedColor")))},
            {"old", colorState(msgSend<id>(picker, SELECTOR("oldColor")))},
            {"frame", rectJSON(picker->frame())}};
}

AppCommand picker{"picker", pickerCommand};

}  // namespace

}  // namespace sim

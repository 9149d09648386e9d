#include "KeyboardCommands.h"

#include <dyld/MachO.h>
#include <dyld/Machine.h>

#include <Foundation/Foundation.h>

#include <dlfcn.h>

namespace sim {

namespace {

nlohmann::json backdropJSON(UIPeripheralHostView* host)
{
    id backdrop = msgSend<id>(host, SELECTOR("inputBackdropView"));
    if (!backdrop)
        return {{"backdrop", nullptr}};
    return {{"backdrop", {{"view", objectID(backdrop)}, {"bounds", rectJSON(static_cast<UIView*>(backdrop)->bounds())}}}};
}

nlohmann::json tintJSON()
{
    auto* slot = static_cast<id*>(dlsym(RTLD_DEFAULT, "keyboardBackImage"));
    id object = slot ? *slot : nullptr;
    // A library built for the phone exports it from its machine's memory, where
    // 32-bit code keeps a handle rather than the pointer.
    for (const auto& image : dyld::loadedImages())
        if (auto address = image->symbol("_keyboardBackImage"); address && !slot) {
            dyld::Machine* machine = dyld::Machine::shared(image->processor);
            auto word = machine ? machine->readWord(*address) : std::nullopt;
            object = word ? static_cast<id>(machine->hostPointer(*word)) : nullptr;
            break;
        }
    auto* view = object ? objc_cast<UIImageView>(object) : nullptr;
    if (!view)
        return {{"tint", nullptr}};
    UIView* superview = view->superview();
    nlohmann::json image = nullptr;
    if (UIImage* picture = view->image()) {
        CGSize size = picture->size();
        UIImagePixel p = picture->pixelAt(CGPoint{size.width / 2, size.height / 2});
        image = {{"size", {size.width, size.height}}, {"scale", picture->scale()}, {"pixel", {p.red, p.green, p.blue, p.alpha}}};
    }
    return {{"tint",
             {{"view", objectID(view)},
              {"frame", rectJSON(view->frame())},
              {"superview", objectID(superview)},
              {"topmost", superview && superview->subviews().back().get() == view},
              {"image", image}}}};
}

nlohmann::json alertJSON()
{
    Ref<UIAlertView> alert = UIAlertViewTopmost();
    if (!alert)
        return {{"alert", nullptr}};
    return {{"alert", {{"title", alert->titleText()}, {"message", alert->messageText()}, {"buttons", alert->buttonTitles()}}}};
}

}  // namespace

KeyboardScreen::KeyboardScreen(Ref<UIView> screen, Ref<UITextField> textField)
    : root(std::move(screen)), field(std::move(textField))
{
    hosts.push_back(Ref<UIPeripheralHostView>::retain(UIKeyboardHostView()));
}

UIPeripheralHostView* KeyboardScreen::host(const std::string& index)
{
    long n = DeviceProgram::integer(index);
    if (n < 0 || static_cast<std::size_t>(n) >= hosts.size())
        throw CommandError("no keyboard host view " + index);
    return hosts[n].get();
}

UIPeripheralHostView* KeyboardScreen::host(const Command& command)
{
    return command.args.size() > 1 ? host(command.args[1]) : hosts[0].get();
}

void KeyboardScreen::registerCommands()
{
    addScreenFields([this](nlohmann::json& screen) {
        UIResponder* responder = UIResponder::firstResponder();
        auto* focused = objc_cast<UITextField>(responder);
        screen["firstResponder"] = objectID(responder);
        screen["text"] = (focused ? focused : field.get())->text;
        screen["keyboardShown"] = UIKeyboardIsShown();
    });
    addAppCommand("keyboard", [this](const Command& command) -> nlohmann::json {
        const std::string verb = command.args.empty() ? "" : command.args[0];
        if (verb == "new") {
            hosts.push_back(UIPeripheralHostView::make(CGRectMake(0, 0, screenWidth, keyboardHeight), config.get()));
            return {{"host", hosts.size() - 1}};
        }
        if (verb == "layout") {
            msgSend<void>(host(command), SELECTOR("layoutSubviews"));
            return {{"ok", true}};
        }
        if (verb == "backdrop")
            return backdropJSON(host(command));
        if (verb == "set-backdrop") {
            // set-backdrop [N] none | [N] X Y W H
            std::vector<std::string> args(command.args.begin() + 1, command.args.end());
            UIPeripheralHostView* view = hosts[0].get();
            if (args.size() == 2 || args.size() == 5) {
                view = host(args[0]);
                args.erase(args.begin());
            }
            if (args.size() == 1 && args[0] == "none") {
                view->setBackdropView(nullptr);
            } else if (args.size() == 4) {
                CGRect bounds = CGRectMake(DeviceProgram::number(args[0]), DeviceProgram::number(args[1]),
                                           DeviceProgram::number(args[2]), DeviceProgram::number(args[3]));
                auto backdrop = UIView::make(CGRectMake(0, 0, bounds.size.width, bounds.size.height),
                                             objc_getClass("UIKBBackdropView"));
                backdrop->setBounds(bounds);
                view->setBackdropView(backdrop.get());
            } else {
                throw CommandError("usage: keyboard set-backdrop [N] none | [N] X Y W H");
            }
            return backdropJSON(view);
        }
        throw CommandError("usage: keyboard new | layout [N] | backdrop [N] | set-backdrop [N] ...");
    });
    // A tap on the keyboard's key of that name, where it shows on the screen.
    addAppCommand("key", [](const Command& command) -> nlohmann::json {
        if (command.args.size() != 1)
            throw CommandError("usage: key a..z|shift|delete|space|return");
        if (!UIKeyboardIsShown())
            throw CommandError("the keyboard is not on screen: tap a text field first");
        UIKBKeyplaneView* keyplane = UIKeyboardHostView()->keyplaneView();
        CGRect plane;
        if (!keyplane->screenRect(plane))
            throw CommandError("the keyboard is not on screen");
        for (const UIKBKeyplaneView::Key& key : keyplane->keys()) {
            if (key.name != command.args[0])
                continue;
            CGPoint at{plane.origin.x + key.frame.origin.x + key.frame.size.width / 2,
                       plane.origin.y + key.frame.origin.y + key.frame.size.height / 2};
            UIWindow::sendTouch(UITouchPhaseBegan, at);
            UIWindow::sendTouch(UITouchPhaseEnded, at);
            auto* focused = objc_cast<UITextField>(UIResponder::firstResponder());
            return {{"text", focused ? nlohmann::json(focused->text) : nlohmann::json()},
                    {"keyboardShown", UIKeyboardIsShown()}};
        }
        throw CommandError("no key " + command.args[0]);
    });
    addAppCommand("tint", [](const Command&) { return tintJSON(); });
    addAppCommand("light-keyboard", [this](const Command& command) -> nlohmann::json {
        if (command.args.size() != 1)
            throw CommandError("usage: light-keyboard 0|1 (on a 32-bit device, any signed char)");
        long flag = DeviceProgram::integer(command.args[0]);
        if (!UIKBRenderConfig::takesSignedChar())
            flag = flag != 0;
        else if (flag < -128 || flag > 127)
            throw CommandError("light-keyboard: a 32-bit device's flag is a signed char, -128 to 127");
        UIKBRenderConfig::sendLightKeyboard(config.get(), static_cast<signed char>(flag));
        return {{"received", static_cast<int>(config->lastReceived)}};
    });
    addAppCommand("appearance", [this](const Command& command) -> nlohmann::json {
        if (command.args.size() != 1)
            throw CommandError("usage: appearance VALUE");
        UITextInputTraits* traits = field->traits.get();
        traits->storedAppearance = DeviceProgram::integer(command.args[0]);
        traits->getterCalled = false;
        NSInteger appearance = msgSend<NSInteger>(traits, SELECTOR("keyboardAppearance"));
        return {{"appearance", appearance}, {"originalCalled", traits->getterCalled}};
    });
    addAppCommand("traits", [this](const Command&) -> nlohmann::json {
        id traits = msgSend<id>(factory.get(), SELECTOR("backgroundTraitsForKeyplane:"),
                                NSString::make("qwerty-small-letters").autorelease());
        return {{"traits", traits ? nlohmann::json(NSDescription(traits)) : nlohmann::json()}};
    });
    addAppCommand("debug", [this](const Command& command) {
        msgSend<void>(factory.get(), SELECTOR("debugWithobj:"), NSString::make(command.rest).autorelease());
        return alertJSON();
    });
}

}  // namespace sim

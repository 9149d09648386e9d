// tintsim: the simulated device's tool. `tintsim [--root DIR] [--cpu CPU] COMMAND ...`;
// --root sets QKT_DEVICE_ROOT for the tool and every program it starts, and the root's
// processor (DeviceProcessor.h) goes to them in QKT_DEVICE_CPU.
//
// settings ACTION prints one JSON line:
//   enabled           {"enabled": true|false}
//   color             {"color": [r, g, b, a] | null}
//   flag              {"flag": <the value under "open"> | null}
//   create            {"written": true|false}
//   toggle            {"written": true|false, "open": "on"|"off"|null}
//   save DESCRIPTION  {"written": true|false}   (the record is DESCRIPTION split at " ")
//   read              {"settings": <the whole dictionary> | null}
// Property-list values become JSON as strings, numbers, booleans, arrays and objects
// (in the file's order); data becomes its base64 text and a date its ISO 8601 text,
// "2001-01-01T00:00:00Z". Bad usage exits with 2.
//
// install, remove and list run dpkg on the device root's own database and print one
// JSON line each (DevicePackages.h); run starts a device program on the root.
#include "ContactSheet.h"
#include "DevicePackages.h"
#include "DeviceProcessor.h"
#include "DeviceTool.h"
#include "OpenCommand.h"

#include <Foundation/Foundation.h>
#include <settings/Settings.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

const char usage[] =
    "usage: tintsim [--root DIR] [--cpu arm64|arm64e|armv7|armv7s] COMMAND ...\n"
    "       tintsim [--root DIR] settings enabled|color|flag|create|toggle|save DESCRIPTION|read\n"
    "       tintsim [--root DIR] install [FILE.deb]\n"
    "       tintsim [--root DIR] remove [PACKAGE]\n"
    "       tintsim [--root DIR] list\n"
    "       tintsim [--root DIR] run SpringBoard|Notes|quartzkeytints [ARGS...]\n"
    "       tintsim [--root DIR] open [SpringBoard|Notes|quartzkeytints...]\n"
    "       tintsim [--root DIR] respring\n"
    "       tintsim contact-sheet [--columns N] [--width PX] OUT LABEL=PNG...\n";

// What --help adds to the usage.
const char help[] =
    "\n"
    "--cpu    the device's processor: a new device root takes it (arm64 when none is\n"
    "         given) and keeps it; a different one for an existing root is refused.\n"
    "         The programs started on the root run on it (QKT_DEVICE_CPU). arm64e is an\n"
    "         A12 phone or later (an iPhone XS on iOS 15): its system processes load only\n"
    "         arm64e code and check every signed pointer.\n"
    "open     with no program, opens the phone: SpringBoard's window, whose home screen\n"
    "         opens the installed apps in front; with programs named, starts each in a\n"
    "         window, side by side. It ends when every window is closed.\n"
    "respring restarts the SpringBoard running on the device root in place.\n"
    "contact-sheet lays screenshots out in rows, each scaled and labelled, as one PNG.\n"
    "\n"
    "In a window the mouse is the finger and the computer's keyboard types. SpringBoard's\n"
    "hardware buttons, beside its screen, take a click or a key:\n"
    "  F1  volume down    F2  volume up    F3 or Home  home\n";

int usageError(const std::string& message)
{
    std::fprintf(stderr, "tintsim: %s\n%s", message.c_str(), usage);
    return 2;
}

void print(const Json& line)
{
    std::puts(line.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

// The float's own shortest decimal form, so that 0.1f prints as 0.1.
Json floatJson(float value)
{
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    double shortest = 0;
    std::from_chars(text, end, shortest);
    return shortest;
}

Json toJson(id obj)
{
    if (auto* string = objc_cast<NSString>(obj))
        return string->value;
    if (auto* number = objc_cast<NSNumber>(obj)) {
        switch (number->kind()) {
        case NSNumber::Kind::Bool: return std::get<bool>(number->value);
        case NSNumber::Kind::Integer: return std::get<std::int64_t>(number->value);
        case NSNumber::Kind::Unsigned: return std::get<std::uint64_t>(number->value);
        case NSNumber::Kind::Real: return std::get<double>(number->value);
        }
    }
    if (auto* dictionary = objc_cast<NSDictionary>(obj)) {
        Json object = Json::object();
        for (const auto& entry : dictionary->entries())
            object[entry.key->value] = toJson(entry.value.get());
        return object;
    }
    if (auto* array = objc_cast<NSArray>(obj)) {
        Json items = Json::array();
        for (const auto& item : array->objects)
            items.push_back(toJson(item.get()));
        return items;
    }
    if (auto* data = objc_cast<NSData>(obj))
        return NSBase64Encode(data->bytes);
    if (auto* date = objc_cast<NSDate>(obj))
        return NSDateISO8601(date->timeIntervalSinceReferenceDate).value_or("");
    return nullptr;
}

int settingsEnabled(const Args&)
{
    print({{"enabled", settingsIsEnabled()}});
    return 0;
}

int settingsColor(const Args&)
{
    std::optional<SettingsColor> color = settingsReadColor();
    Json value = nullptr;
    if (color)
        value = Json::array({floatJson(color->red), floatJson(color->green), floatJson(color->blue),
                             floatJson(color->alpha)});
    print({{"color", value}});
    return 0;
}

int settingsFlag(const Args&)
{
    StrongRef flag = settingsReadFlag();
    print({{"flag", toJson(flag.get())}});
    return 0;
}

int settingsCreateFile(const Args&)
{
    print({{"written", settingsCreate()}});
    return 0;
}

int settingsToggleFlag(const Args&)
{
    std::optional<std::string> written = settingsToggle();
    print({{"written", written.has_value()}, {"open", written ? Json(*written) : Json(nullptr)}});
    return 0;
}

int settingsSave(const Args& args)
{
    StrongRef record = settingsMakeColorRecord(NSString::make(args[0]).get());
    print({{"written", record && settingsWriteValue(settingsSaveColorKey, record.get())}});
    return 0;
}

int settingsRead(const Args&)
{
    Ref<NSDictionary> settings = adopt(static_cast<NSDictionary*>(msgSend<id>(
        msgSend<id>(objc_getClass("NSDictionary"), SELECTOR("alloc")), SELECTOR("initWithContentsOfFile:"),
        NSString::make(settingsFilePath).get())));
    print({{"settings", settings ? toJson(settings.get()) : Json(nullptr)}});
    return 0;
}

int runSettings(const Args& args)
{
    struct Action {
        const char* name;
        std::size_t arguments;
        int (*run)(const Args&);
    };
    static const Action actions[] = {
        {"enabled", 0, settingsEnabled}, {"color", 0, settingsColor},     {"flag", 0, settingsFlag},
        {"create", 0, settingsCreateFile}, {"toggle", 0, settingsToggleFlag}, {"save", 1, settingsSave},
        {"read", 0, settingsRead},
    };
    if (args.empty())
        return usageError("settings needs an action");
    for (const Action& action : actions) {
        if (args[0] != action.name)
            continue;
        if (args.size() - 1 != action.arguments)
            return usageError("settings " + args[0] + " takes " + std::to_string(action.arguments) + " argument" +
                              (action.arguments == 1 ? "" : "s"));
        AutoreleasePool pool;
        return action.run(Args(args.begin() + 1, args.end()));
    }
    return usageError("unknown settings action '" + args[0] + "'");
}

struct Subcommand {
    const char* name;
    int (*run)(const Args&);
    bool onRoot = true;  // works on a device root, whose programs run on its processor
};

const Subcommand subcommands[] = {
    {"settings", runSettings},
    {"install", sim::installPackage},
    {"remove", sim::removePackage},
    {"list", sim::listPackages},
    {"run", sim::runProgram},
    {"open", sim::openPrograms},
    {"respring", sim::respring},
    {"contact-sheet", sim::contactSheet, false},
};

// The value of an option given as "--NAME VALUE" or "--NAME=VALUE" at args[next], if
// it is that option; moves `next` past it.
std::optional<std::string> optionValue(const Args& args, std::size_t& next, const std::string& name)
{
    if (next >= args.size())
        return std::nullopt;
    if (args[next] == name) {
        next += 2;
        return next - 1 < args.size() ? args[next - 1] : "";
    }
    if (args[next].starts_with(name + "=")) {
        next += 1;
        return args[next - 1].substr(name.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv)
{
    Args args(argv + 1, argv + argc);
    std::size_t next = 0;
    if (next < args.size() && (args[next] == "--help" || args[next] == "-h")) {
        std::fputs(usage, stdout);
        std::fputs(help, stdout);
        return 0;
    }
    std::optional<std::string> cpu;
    for (std::size_t before = SIZE_MAX; before != next;) {
        before = next;
        if (std::optional<std::string> root = optionValue(args, next, "--root")) {
            if (root->empty())
                return usageError("--root needs a folder");
            std::error_code error;
            std::filesystem::path absolute = std::filesystem::absolute(*root, error);
            setenv("QKT_DEVICE_ROOT", (error ? *root : absolute.string()).c_str(), 1);
        } else if (std::optional<std::string> named = optionValue(args, next, "--cpu")) {
            if (!sim::isDeviceCpu(*named))
                return usageError("--cpu takes arm64, arm64e, armv7 or armv7s, not '" + *named + "'");
            cpu = named;
        }
    }
    if (next >= args.size())
        return usageError("no command");
    for (const Subcommand& subcommand : subcommands) {
        if (args[next] != subcommand.name)
            continue;
        // Every program started on the root runs on the root's processor.
        if (subcommand.onRoot && !sim::selectDeviceCpu(cpu))
            return 1;
        return subcommand.run(Args(args.begin() + static_cast<std::ptrdiff_t>(next) + 1, args.end()));
    }
    return usageError("unknown command '" + args[next] + "'");
}

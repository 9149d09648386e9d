// What every device program shares: the loader at start-up, and the automation
// protocol that drives it (one command a line, one JSON object a command).
#pragma once

#include <objc/runtime.h>
#include <UIKit/CGGeometry.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

class UIColor;

namespace sim {

struct Command {
    std::string name;
    std::vector<std::string> args;  // the words after the name
    std::string rest;               // everything after the name, as typed
};

// Thrown by a handler for a command it cannot carry out; printed as {"error": ...}.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Handler = std::function<nlohmann::json(const Command&)>;

class DeviceProgram {
public:
    // Runs the loader first, as every device program does.
    DeviceProgram(int argc, char** argv);

    void addCommand(const std::string& name, Handler handler);

    // Runs the script named by --script (standard input for "-", and also when no
    // script is named); gives the exit status: 1 when any command failed. The script
    // is read a byte at a time, so that what follows the line being run stays unread
    // for a program that takes over the same input (see prepareRestart).
    int run();

    // While the script waits for its next line, a descriptor that becomes readable
    // runs `ready` (between two commands, never during one).
    void watch(int fd, std::function<void()> ready);

    // Before the program runs itself again in place: the new process goes on with the
    // script where this one stopped, and with its exit status so far. Standard input
    // needs nothing: it is shared, and nothing past the last line was read.
    void prepareRestart() const;

    // The words of a command as numbers, with a clear error when they are not.
    static double number(const std::string& word);
    static long integer(const std::string& word);

private:
    nlohmann::json dispatch(const Command& command);

    std::map<std::string, Handler> m_commands;
    std::vector<std::pair<int, std::function<void()>>> m_watches;
    std::string m_script;
    long m_offset = 0;  // of the script file: what has been read of it
    int m_status = 0;
};

// A colour as held, [r, g, b, a] (a grey level as r = g = b), or null.
nlohmann::json colorJSON(UIColor* color);
// [x, y, w, h]
nlohmann::json rectJSON(CGRect rect);

// A stable name for an object, made on first sight ("UIView-3"); none gives null.
nlohmann::json objectID(id obj);
// The object a name stands for, while it lives.
id objectForID(const std::string& name);

}  // namespace sim

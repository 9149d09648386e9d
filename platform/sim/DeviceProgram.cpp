#include "DeviceProgram.h"

#include <Foundation/Foundation.h>
#include <UIKit/UIColor.h>
#include <substrate/Loader.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstdio>
#include <sstream>

namespace sim {

namespace {

// The slice the device's loader took of each Mach-O image, by file name; the loader is
// opened at run time, only by processes that meet a Mach-O file.
nlohmann::json loadedSlices()
{
    nlohmann::json slices = nlohmann::json::object();
    using Slices = const char* (*)();
    auto list = reinterpret_cast<Slices>(dlsym(RTLD_DEFAULT, "QKDyldLoadedSlices"));
    std::istringstream lines(list ? list() : "");
    for (std::string line; std::getline(lines, line);)
        if (auto equals = line.find('='); equals != std::string::npos)
            slices[line.substr(0, equals)] = line.substr(equals + 1);
    return slices;
}


struct Named {
    WeakRef<NSObject> object;
    std::string name;
};

std::vector<Named>& names()
{
    static std::vector<Named> list;
    return list;
}

Command parse(const std::string& line)
{
    Command command;
    std::istringstream words(line);
    words >> command.name;
    auto start = line.find(command.name) + command.name.size();
    auto restStart = line.find_first_not_of(" \t", start);
    if (restStart != std::string::npos)
        command.rest = line.substr(restStart);
    for (std::string word; words >> word;)
        command.args.push_back(word);
    return command;
}

nlohmann::json methodsOf(const Command& command)
{
    if (command.args.size() != 1)
        throw CommandError("usage: methods CLASS");
    Class cls = objc_getClass(command.args[0].c_str());
    nlohmann::json methods = nlohmann::json::array();
    auto list = class_copyMethodList(cls);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return std::string_view(sel_getName(a.sel)) < std::string_view(sel_getName(b.sel));
    });
    for (const MethodDescription& method : list)
        methods.push_back({{"selector", sel_getName(method.sel)},
                           {"types", method.types ? nlohmann::json(*method.types) : nlohmann::json()},
                           {"image", imp_getImageName(method.imp)}});
    return {{"class", command.args[0]}, {"exists", cls != nullptr}, {"methods", methods}};
}

nlohmann::json hookLog(const Command&)
{
    nlohmann::json calls = nlohmann::json::array();
    for (const MethodChange& change : objc_copyTrace())
        calls.push_back({{"op", change.op},
                         {"class", change.className},
                         {"selector", change.selector},
                         {"types", change.types ? nlohmann::json(*change.types) : nlohmann::json()}});
    return {{"calls", calls}};
}

}  // namespace

DeviceProgram::DeviceProgram(int argc, char** argv)
{
    MSInitialize();
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--script" && i + 1 < argc)
            m_script = argv[++i];
    }
    addCommand("loaded", [](const Command&) {
        return nlohmann::json{{"images", MSCopyLoadedImages()}, {"slices", loadedSlices()}};
    });
    addCommand("methods", methodsOf);
    addCommand("hooklog", hookLog);
}

void DeviceProgram::addCommand(const std::string& name, Handler handler)
{
    m_commands[name] = std::move(handler);
}

nlohmann::json DeviceProgram::dispatch(const Command& command)
{
    auto it = m_commands.find(command.name);
    if (it == m_commands.end())
        throw CommandError("unknown command: " + command.name);
    AutoreleasePool pool;
    return it->second(command);
}

namespace {

// Reads one line from the descriptor, a byte at a time, while running the watches
// whose descriptors become readable in between. False at the end of the input.
bool readLine(int fd, std::string& line, long& offset,
              const std::vector<std::pair<int, std::function<void()>>>& watches)
{
    line.clear();
    for (;;) {
        std::vector<pollfd> fds{{fd, POLLIN, 0}};
        for (const auto& watch : watches)
            fds.push_back({watch.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return !line.empty();
        }
        for (std::size_t i = 1; i < fds.size(); i++)
            if (fds[i].revents & POLLIN)
                watches[i - 1].second();
        if (fds[0].revents & POLLNVAL)
            return !line.empty();
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return !line.empty();
        offset++;
        if (c == '\n')
            return true;
        line += c;
    }
}

}  // namespace

void DeviceProgram::watch(int fd, std::function<void()> ready)
{
    if (fd >= 0)
        m_watches.emplace_back(fd, std::move(ready));
}

void DeviceProgram::prepareRestart() const
{
    std::string resume = std::to_string(m_offset) + " " + std::to_string(m_status);
    setenv("QKT_SCRIPT_RESUME", resume.c_str(), 1);
}

int DeviceProgram::run()
{
    int fd = 0;
    bool file = !m_script.empty() && m_script != "-";
    // Where a program that ran before this one in place stopped.
    long resumeOffset = 0;
    if (const char* resume = std::getenv("QKT_SCRIPT_RESUME")) {
        std::istringstream words(resume);
        long offset = 0;
        int status = 0;
        if (words >> offset >> status && offset >= 0) {
            resumeOffset = offset;
            m_status = status ? 1 : 0;
        }
        unsetenv("QKT_SCRIPT_RESUME");
    }
    if (file) {
        fd = open(m_script.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::fprintf(stderr, "%s: cannot read script %s\n", NSProcessName().c_str(), m_script.c_str());
            return 1;
        }
        if (resumeOffset > 0 && lseek(fd, resumeOffset, SEEK_SET) == resumeOffset)
            m_offset = resumeOffset;
    }
    for (std::string line; readLine(fd, line, m_offset, m_watches);) {
        auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#')
            continue;
        line = line.substr(first);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        nlohmann::json result;
        try {
            result = dispatch(parse(line));
        } catch (const std::exception& error) {
            result = {{"error", error.what()}};
            m_status = 1;
        }
        std::string text = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (file)
        close(fd);
    return m_status;
}

double DeviceProgram::number(const std::string& word)
{
    double value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        throw CommandError("not a number: " + word);
    return value;
}

long DeviceProgram::integer(const std::string& word)
{
    long value = 0;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error != std::errc() || end != word.data() + word.size())
        throw CommandError("not an integer: " + word);
    return value;
}

nlohmann::json colorJSON(UIColor* color)
{
    if (!color)
        return nullptr;
    return {color->red(), color->green(), color->blue(), color->alpha()};
}

nlohmann::json rectJSON(CGRect rect)
{
    return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

nlohmann::json objectID(id obj)
{
    if (!obj)
        return nullptr;
    auto& list = names();
    std::erase_if(list, [](const Named& named) { return !named.object.get(); });
    for (const Named& named : list)
        if (named.object.get().get() == obj)
            return named.name;
    static int counter = 0;
    std::string name = std::string(class_getName(object_getClass(obj))) + "-" + std::to_string(++counter);
    list.push_back({WeakRef<NSObject>(obj), name});
    return name;
}

id objectForID(const std::string& name)
{
    for (const Named& named : names())
        if (named.name == name)
            return named.object.get().get();
    return nullptr;
}

}  // namespace sim

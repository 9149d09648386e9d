#include <Foundation/NSPathUtilities.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeDirectory()
{
    std::string home = environment("HOME");
    if (!home.empty())
        return home;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

}  // namespace

std::string NSDeviceRoot()
{
    std::string root = environment("QKT_DEVICE_ROOT");
    if (!root.empty())
        return root;
    std::string data = environment("XDG_DATA_HOME");
    if (data.empty())
        data = homeDirectory() + "/.local/share";
    return data + "/quartzkeytints/device";
}

std::string NSDevicePath(std::string_view devicePath)
{
    std::string path = NSDeviceRoot();
    if (!path.empty() && path.back() == '/' && !devicePath.empty() && devicePath.front() == '/')
        path.pop_back();
    path += devicePath;
    return path;
}

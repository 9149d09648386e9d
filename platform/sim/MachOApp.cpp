// The host of an application built for the phone (an arm64 Mach-O program): the
// device tool starts it with the application's executable as argv[0], so that the
// process bears the application's name, and the executable's file open at the
// descriptor that $QKT_APP_IMAGE_FD names (found inside the device root by the one
// who starts it, and read from there, never looked up again). The program runs on the arm64 machine; its
// UIApplicationMain is the simulated UIKit's, whose main loop this host runs.
#include <dyld/MachO.h>

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 1 || !argv[0]) {
        std::fprintf(stderr, "MachOApp: no application named\n");
        return 2;
    }
    std::string why;
    std::shared_ptr<dyld::Image> image;
    if (const char* named = std::getenv(dyld::appImageVariable)) {
        int fd = -1;
        auto [end, error] = std::from_chars(named, named + std::strlen(named), fd);
        if (error != std::errc() || *end || fd < 0) {
            std::fprintf(stderr, "MachOApp: %s is no descriptor: '%s'\n", dyld::appImageVariable, named);
            return 2;
        }
        // Not passed on to what the application starts.
        unsetenv(dyld::appImageVariable);
        image = dyld::loadImage(fd, argv[0], &why);
        close(fd);
    } else {
        image = dyld::loadImage(argv[0], &why);
    }
    if (!image) {
        std::fprintf(stderr, "%s cannot run: %s\n", argv[0], why.c_str());
        return 1;
    }
    if (!image->entry) {
        std::fprintf(stderr, "%s cannot run: it is no program (it has no entry point)\n", argv[0]);
        return 1;
    }
    std::vector<std::string> args(argv, argv + argc);
    auto status = dyld::runMain(*image, args);
    return status.value_or(1);
}

// The host of an application built for the phone (an arm64 Mach-O program): the
// device tool starts it with the application's executable as argv[0], so that the
// process bears the application's name. The program runs on the arm64 machine; its
// UIApplicationMain is the simulated UIKit's, whose main loop this host runs.
#include <dyld/MachO.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 1 || !argv[0]) {
        std::fprintf(stderr, "MachOApp: no application named\n");
        return 2;
    }
    std::string why;
    auto image = dyld::loadImage(argv[0], &why);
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

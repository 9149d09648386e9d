// Any bytes as a Mach-O library: the device's loader maps, fixes up and reads the
// exports of what it accepts and refuses the rest with one line, never crashing or
// hanging. Initializers do not run: code the fuzzer makes up may hand the platform
// any pointer, as it could on a phone. Each input is loaded for one of the four
// devices (by its length), so that every slice choice of a universal file is walked;
// the arm64 machine checks signed pointers, as an arm64e device's does, so that the
// arm64e chains' signed pointers are made too.
#include <dyld/MachO.h>
#include <dyld/Machine.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    setenv("QKT_DEVICE_CPU", "arm64e", 1);
    dyld::Machine::shared();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const kDevices[] = {"arm64", "armv7", "armv7s", "arm64e"};
    setenv("QKT_DEVICE_CPU", kDevices[size % 4], 1);
    std::string why;
    auto image = dyld::loadImage(data, size, "Fuzzed.dylib", &why, dyld::LoadOptions{.runInitializers = false});
    if (!image) {
        if (why.empty() || why.find('\n') != std::string::npos) {
            std::fprintf(stderr, "a refusal must give one line of reason, gave \"%s\"\n", why.c_str());
            std::abort();
        }
        return 0;
    }
    for (const auto& [name, address] : image->exports)
        if (name.empty())
            std::abort();
    dyld::unloadImage(image);
    return 0;
}

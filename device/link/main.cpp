// qkld: links the phone's 32-bit ARM slices. Its command line follows the system
// linker's: qkld -arch armv7 -dylib -o OUT -install_name NAME -current_version V
// -compatibility_version V -exported_symbol _x -ios_version_min 7.0 FILES... STUBS.tbd...
#include "Linker.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::uint32_t version(const std::string& option, const std::string& text)
{
    std::uint32_t packed = 0;
    if (!qkld::parseVersion(text, &packed))
        throw qkld::LinkError(option + ": not a version: " + text);
    return packed;
}

qkld::LinkOptions parse(int argc, char** argv)
{
    qkld::LinkOptions o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw qkld::LinkError(a + " needs a value");
            return argv[++i];
        };
        if (a == "-arch")
            o.arch = value();
        else if (a == "-dylib")
            o.dylib = true;
        else if (a == "-execute")
            o.dylib = false;
        else if (a == "-o")
            o.output = value();
        else if (a == "-install_name")
            o.installName = value();
        else if (a == "-current_version")
            o.currentVersion = version(a, value());
        else if (a == "-compatibility_version")
            o.compatibilityVersion = version(a, value());
        else if (a == "-exported_symbol")
            o.exportedSymbols.push_back(value());
        else if (a == "-ios_version_min" || a == "-iphoneos_version_min")
            o.iosVersionMin = version(a, value());
        else if (a == "-e")
            o.entry = value();
        else if (!a.empty() && a[0] == '-')
            throw qkld::LinkError("unknown option " + a);
        else
            o.inputs.push_back(a);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    try {
        qkld::link(parse(argc, argv));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qkld: %s\n", e.what());
    }
    return 1;
}

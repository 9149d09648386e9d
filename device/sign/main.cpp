// qksign: signs a Mach-O file for the phone (32-bit ARM, arm64 or universal) ad hoc, in place.
//   qksign --identifier ID [--info-plist FILE] MACHO
// The file is replaced atomically and keeps its mode; on any error it stays as it was.
#include "Sign.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw qksign::SignError("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAtomically(const std::string& path, const std::vector<std::uint8_t>& data)
{
    namespace fs = std::filesystem;
    std::string temporary = path + ".signing";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        if (!out.flush()) {
            fs::remove(temporary);
            throw qksign::SignError("cannot write " + temporary);
        }
    }
    fs::permissions(temporary, fs::status(path).permissions());
    fs::rename(temporary, path);
}

int usage()
{
    std::cerr << "usage: qksign --identifier ID [--info-plist FILE] MACHO\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    qksign::SignOptions options;
    std::string target;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string arg = argv[i];
            if (arg == "--identifier" && i + 1 < argc)
                options.identifier = argv[++i];
            else if (arg == "--info-plist" && i + 1 < argc)
                options.infoPlist = readFile(argv[++i]);
            else if (!arg.starts_with("-") && target.empty())
                target = arg;
            else
                return usage();
        }
        if (target.empty() || options.identifier.empty())
            return usage();
        writeAtomically(target, qksign::sign(readFile(target), options));
    } catch (const std::exception& e) {
        std::cerr << "qksign: " << (target.empty() ? "" : target + ": ") << e.what() << "\n";
        return 1;
    }
    return 0;
}

// qkarm64e: makes lld's arm64 link of code compiled for arm64e an arm64e image, in place.
//   qkarm64e MACHO
// Prints what it rewrote; on any error the file stays as it was.
#include "Arm64e.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: qkarm64e MACHO\n";
        return 2;
    }
    const std::string path = argv[1];
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw qkarm64e::Error("cannot read it");
        std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        qkarm64e::Summary summary = qkarm64e::rewrite(file);
        const std::string temporary = path + ".arm64e";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
            if (!out.flush())
                throw qkarm64e::Error("cannot write " + temporary);
        }
        std::filesystem::permissions(temporary, std::filesystem::status(path).permissions());
        std::filesystem::rename(temporary, path);
        std::cout << "qkarm64e: " << path << ": " << summary.rebases << " rebases, " << summary.binds << " binds, "
                  << summary.authenticated << " of them authenticated\n";
    } catch (const std::exception& e) {
        std::cerr << "qkarm64e: " << path << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}

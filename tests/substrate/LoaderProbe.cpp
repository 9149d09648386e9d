// A device program in miniature: records the bundles named on its command line as
// loaded, runs the loader, and prints what it injected and what the libraries changed.
#include <Foundation/Foundation.h>
#include <substrate/Loader.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--bundle"))
            NSBundleRegisterLoaded(argv[i + 1]);
    MSInitialize();
    nlohmann::json calls = nlohmann::json::array();
    for (const MethodChange& change : objc_copyTrace())
        calls.push_back({{"op", change.op}, {"class", change.className}, {"selector", change.selector}});
    nlohmann::json out = {{"images", MSCopyLoadedImages()}, {"calls", calls}};
    std::puts(out.dump().c_str());
}

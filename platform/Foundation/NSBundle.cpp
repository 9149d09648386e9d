#include <Foundation/NSBundle.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

struct LoadedBundles {
    std::mutex lock;
    std::vector<std::string> identifiers;
};

LoadedBundles& loadedBundles()
{
    static LoadedBundles* bundles = new LoadedBundles;
    return *bundles;
}

__attribute__((constructor)) void registerFoundationBundle()
{
    NSBundleRegisterLoaded("com.apple.Foundation");
}

}  // namespace

void NSBundleRegisterLoaded(const char* identifier)
{
    if (!identifier)
        return;
    auto& bundles = loadedBundles();
    std::lock_guard guard(bundles.lock);
    if (std::find(bundles.identifiers.begin(), bundles.identifiers.end(), identifier) == bundles.identifiers.end())
        bundles.identifiers.emplace_back(identifier);
}

std::vector<std::string> NSBundleLoadedIdentifiers()
{
    auto& bundles = loadedBundles();
    std::lock_guard guard(bundles.lock);
    return bundles.identifiers;
}

std::string NSProcessName()
{
    return program_invocation_short_name ? program_invocation_short_name : "";
}

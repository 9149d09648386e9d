// Any bytes as the settings file: the enabled test, the colour and the flag read them
// without crashing or hanging, and agree with what the bytes say when read
// independently.
#include <Foundation/Foundation.h>
#include <settings/Settings.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A private device root for the whole run.
const fs::path& hostSettingsPath()
{
    static const fs::path path = [] {
        std::string pattern = fs::temp_directory_path() / "qkt-fuzz-settings-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        setenv("QKT_DEVICE_ROOT", pattern.c_str(), 1);
        fs::path host = fs::path(pattern) / fs::path(settingsFilePath).relative_path();
        fs::create_directories(host.parent_path());
        std::atexit([] { fs::remove_all(fs::path(std::getenv("QKT_DEVICE_ROOT"))); });
        return host;
    }();
    return path;
}

bool sameFloat(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

float component(id item)
{
    if (objc_cast<NSString>(item))
        return NSStringFloatValue(NSStringValue(item));
    if (auto* number = objc_cast<NSNumber>(item))
        return number->floatValue();
    return 0;
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s disagrees with the bytes\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    AutoreleasePool pool;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(hostSettingsPath(), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bool enabled = settingsIsEnabled();
    std::optional<SettingsColor> color = settingsReadColor();
    StrongRef flag = settingsReadFlag();

    if (size > 4096)
        return 0;  // what the readers accept may be bounded in size; below this it is not
    NSPropertyListReadResult read = NSPropertyListFromData(bytes);
    auto* settings = objc_cast<NSDictionary>(read.object.get());
    id open = settings ? settings->objectForKey(settingsOpenKey) : nullptr;
    if (enabled != (objc_cast<NSString>(open) && NSStringValue(open) == "on"))
        fail("the enabled answer");
    if ((flag.get() == nullptr) != (open == nullptr) || (flag && object_getClass(flag.get()) != object_getClass(open)))
        fail("the flag's presence");

    auto* record = settings ? objc_cast<NSArray>(settings->objectForKey(settingsSaveColorKey)) : nullptr;
    if (color.has_value() != (record && record->objects.size() == 5))
        fail("the colour's presence");
    if (color) {
        float expected[] = {component(record->objects[1].get()), component(record->objects[2].get()),
                            component(record->objects[3].get()), component(record->objects[4].get())};
        if (!sameFloat(color->red, expected[0]) || !sameFloat(color->green, expected[1]) ||
            !sameFloat(color->blue, expected[2]) || !sameFloat(color->alpha, expected[3]))
            fail("the colour");
    }
    return 0;
}

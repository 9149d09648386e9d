#include <SpringBoard/SBIconModel.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSPropertyList.h>
#include <UIKit/UIScreen.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

const char* const applicationFolders[] = {"/Applications", "/var/jb/Applications"};
constexpr std::size_t maxInfoSize = 256 * 1024;
constexpr std::uintmax_t maxIconFileSize = 4u << 20;
constexpr std::uint32_t maxIconSide = 1024;
constexpr std::size_t maxIconNames = 32;
constexpr CGFloat iconPoints = 60;

std::string stringFor(NSDictionary* dictionary, const char* key)
{
    auto* value = dictionary ? objc_cast<NSString>(dictionary->objectForKey(key)) : nullptr;
    return value ? value->value : std::string();
}

// A PNG within bounds that Cairo then reads: a file too large, or one whose header
// claims a huge image, is never decoded.
Ref<UIImage> readIconFile(const fs::path& path)
{
    std::error_code error;
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) > maxIconFileSize || error)
        return nullptr;
    unsigned char header[24] = {};
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(header), sizeof header))
        return nullptr;
    static const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!std::equal(std::begin(signature), std::end(signature), header))
        return nullptr;
    auto be32 = [&](int at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 | std::uint32_t(header[at + 2]) << 8 |
               header[at + 3];
    };
    std::uint32_t width = be32(16), height = be32(20);
    if (width == 0 || height == 0 || width > maxIconSide || height > maxIconSide)
        return nullptr;
    return UIImage::readPNG(path.string());
}

// The icon file names the Info.plist lists: the primary icon's, else the old key's.
std::vector<std::string> iconNames(NSDictionary* info)
{
    NSObject* files = nullptr;
    if (auto* icons = objc_cast<NSDictionary>(info->objectForKey("CFBundleIcons")))
        if (auto* primary = objc_cast<NSDictionary>(icons->objectForKey("CFBundlePrimaryIcon")))
            files = primary->objectForKey("CFBundleIconFiles");
    if (!objc_cast<NSArray>(files))
        files = info->objectForKey("CFBundleIconFiles");
    std::vector<std::string> names;
    if (auto* list = objc_cast<NSArray>(files))
        for (const auto& item : list->objects)
            if (auto* name = objc_cast<NSString>(item.get()); name && names.size() < maxIconNames)
                if (!name->value.empty() && name->value.find('/') == std::string::npos && name->value != "..")
                    names.push_back(name->value);
    return names;
}

// Of the listed icons, the one nearest the home screen's size at the screen's scale:
// NAME@Sx.png first, then NAME.png (NAME may carry the extension).
Ref<UIImage> bestIcon(const fs::path& bundle, const std::vector<std::string>& names)
{
    CGFloat scale = UIScreen::mainScreen()->scale();
    std::string suffix = "@" + std::to_string(static_cast<int>(std::lround(scale))) + "x";
    double want = iconPoints * scale;
    Ref<UIImage> best;
    for (const std::string& name : names) {
        std::string stem = name.ends_with(".png") ? name.substr(0, name.size() - 4) : name;
        for (const std::string& file : {stem + suffix + ".png", stem + ".png"}) {
            Ref<UIImage> image = readIconFile(bundle / file);
            if (image && (!best || std::abs(image->pixelWidth() - want) < std::abs(best->pixelWidth() - want)))
                best = image;
        }
    }
    return best;
}

std::optional<SBApplicationInfo> readBundle(const std::string& folder, const fs::path& hostBundle)
{
    AutoreleasePool pool;
    NSPropertyListReadResult read = NSPropertyListFromFile((hostBundle / "Info.plist").string(), maxInfoSize);
    auto* info = objc_cast<NSDictionary>(read.object.get());
    if (!info)
        return std::nullopt;
    SBApplicationInfo app;
    app.bundleIdentifier = stringFor(info, "CFBundleIdentifier");
    if (app.bundleIdentifier.empty())
        return std::nullopt;
    std::string stem = hostBundle.stem().string();
    app.displayName = stringFor(info, "CFBundleDisplayName");
    if (app.displayName.empty())
        app.displayName = stringFor(info, "CFBundleName");
    if (app.displayName.empty())
        app.displayName = stem;
    app.executable = stringFor(info, "CFBundleExecutable");
    if (app.executable.empty() || app.executable.find('/') != std::string::npos || app.executable == "..")
        app.executable = stem;
    app.bundlePath = folder + "/" + hostBundle.filename().string();
    app.icon = bestIcon(hostBundle, iconNames(info));
    return app;
}

}  // namespace

SBIconModel& SBIconModel::shared()
{
    static auto* model = new SBIconModel;
    return *model;
}

bool SBIconModel::reload()
{
    std::vector<SBApplicationInfo> found;
    std::set<std::string> identifiers;
    for (const char* folder : applicationFolders) {
        std::error_code error;
        std::vector<fs::path> bundles;
        for (const auto& entry : fs::directory_iterator(NSDevicePath(folder), error))
            if (entry.path().extension() == ".app" && entry.is_directory(error))
                bundles.push_back(entry.path());
        std::sort(bundles.begin(), bundles.end());
        for (const fs::path& bundle : bundles)
            if (auto app = readBundle(folder, bundle); app && identifiers.insert(app->bundleIdentifier).second)
                found.push_back(std::move(*app));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.displayName < b.displayName; });
    auto key = [](const std::vector<SBApplicationInfo>& list) {
        std::vector<std::string> names;
        for (const auto& app : list)
            names.push_back(app.bundleIdentifier + "\n" + app.displayName + "\n" + (app.icon ? "i" : ""));
        return names;
    };
    bool changed = !m_loaded || key(found) != key(m_applications);
    m_applications = std::move(found);
    m_loaded = true;
    return changed;
}

const std::vector<SBApplicationInfo>& SBIconModel::applications()
{
    if (!m_loaded)
        reload();
    return m_applications;
}

const SBApplicationInfo* SBIconModel::application(const std::string& bundleIdentifier)
{
    for (const SBApplicationInfo& app : applications())
        if (app.bundleIdentifier == bundleIdentifier)
            return &app;
    return nullptr;
}

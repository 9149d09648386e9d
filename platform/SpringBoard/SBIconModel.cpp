#include <SpringBoard/SBIconModel.h>

#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSFileManager.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSPropertyList.h>
#include <UIKit/UIScreen.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <set>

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

// What a bundle's reading looked at: each file's identity, size and times, or none
// when nothing stood there. A reading is reused while none of them changed.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified[2] = {}, changed[2] = {};

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stampOf(const struct stat& status)
{
    return FileStamp{true,
                     status.st_dev,
                     status.st_ino,
                     status.st_size,
                     {status.st_mtim.tv_sec, status.st_mtim.tv_nsec},
                     {status.st_ctim.tv_sec, status.st_ctim.tv_nsec}};
}

FileStamp stampOf(const std::string& devicePath)
{
    struct stat status {};
    return NSDeviceStat(devicePath, status) == 0 ? stampOf(status) : FileStamp{};
}

using Stamps = std::vector<std::pair<std::string, FileStamp>>;

// A file's bytes, read inside the device root when it is a regular file of at most
// `maxSize` bytes; the file's stamp goes to `stamps` first.
std::optional<std::string> readDeviceFile(const std::string& devicePath, std::size_t maxSize, Stamps& stamps)
{
    int fd = NSDeviceOpen(devicePath, NSDeviceReadFlags);
    if (fd < 0) {
        stamps.emplace_back(devicePath, stampOf(devicePath));
        return std::nullopt;
    }
    struct stat status {};
    bool known = ::fstat(fd, &status) == 0;
    stamps.emplace_back(devicePath, known ? stampOf(status) : FileStamp{});
    std::optional<std::string> bytes;
    if (known && S_ISREG(status.st_mode) && static_cast<std::uintmax_t>(status.st_size) <= maxSize) {
        bytes.emplace(static_cast<std::size_t>(status.st_size), '\0');
        ssize_t n = ::pread(fd, bytes->data(), bytes->size(), 0);
        if (n != static_cast<ssize_t>(bytes->size()))
            bytes.reset();
    }
    ::close(fd);
    return bytes;
}

// A PNG within bounds that Cairo then reads: a file too large, or one whose header
// claims a huge image, is never decoded.
Ref<UIImage> readIconFile(const std::string& devicePath, Stamps& stamps)
{
    std::optional<std::string> bytes = readDeviceFile(devicePath, maxIconFileSize, stamps);
    if (!bytes || bytes->size() < 24)
        return nullptr;
    const auto* header = reinterpret_cast<const unsigned char*>(bytes->data());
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
    return UIImage::PNGFromData(*bytes);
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
// NAME@Sx.png first, then NAME.png (NAME may carry the extension); `chosen` is given its
// device path.
Ref<UIImage> bestIcon(const std::string& bundle, const std::vector<std::string>& names, Stamps& stamps,
                      std::string& chosen)
{
    CGFloat scale = UIScreen::mainScreen()->scale();
    std::string suffix = "@" + std::to_string(static_cast<int>(std::lround(scale))) + "x";
    double want = iconPoints * scale;
    Ref<UIImage> best;
    for (const std::string& name : names) {
        std::string stem = name.ends_with(".png") ? name.substr(0, name.size() - 4) : name;
        for (const std::string& file : {stem + suffix + ".png", stem + ".png"}) {
            Ref<UIImage> image = readIconFile(bundle + "/" + file, stamps);
            if (image && (!best || std::abs(image->pixelWidth() - want) < std::abs(best->pixelWidth() - want))) {
                best = image;
                chosen = bundle + "/" + file;
            }
        }
    }
    return best;
}

// `bundle` is the device path of FOLDER/NAME.app.
std::optional<SBApplicationInfo> readBundle(const std::string& bundle, Stamps& stamps)
{
    AutoreleasePool pool;
    std::optional<std::string> bytes = readDeviceFile(bundle + "/Info.plist", maxInfoSize, stamps);
    if (!bytes)
        return std::nullopt;
    NSPropertyListReadResult read = NSPropertyListFromData(*bytes);
    auto* info = objc_cast<NSDictionary>(read.object.get());
    if (!info)
        return std::nullopt;
    SBApplicationInfo app;
    app.bundleIdentifier = stringFor(info, "CFBundleIdentifier");
    if (app.bundleIdentifier.empty())
        return std::nullopt;
    std::string name = bundle.substr(bundle.rfind('/') + 1);
    std::string stem = name.substr(0, name.size() - 4);
    app.displayName = stringFor(info, "CFBundleDisplayName");
    if (app.displayName.empty())
        app.displayName = stringFor(info, "CFBundleName");
    if (app.displayName.empty())
        app.displayName = stem;
    app.executable = stringFor(info, "CFBundleExecutable");
    if (app.executable.empty() || app.executable.find('/') != std::string::npos || app.executable == "..")
        app.executable = stem;
    app.bundlePath = bundle;
    app.icon = bestIcon(bundle, iconNames(info), stamps, app.iconFile);
    return app;
}

// The bundles in a folder of applications, as device paths in name order with what
// the listing found of each: the folder's NAME.app entries that are folders in the
// device root.
std::vector<std::pair<std::string, struct stat>> bundlesIn(const std::string& folder)
{
    std::vector<std::pair<std::string, struct stat>> bundles;
    for (const std::string& name : NSFileManager::defaultManager()->contentsOfDirectoryAtPath(folder).value_or(
             std::vector<std::string>{})) {
        struct stat status {};
        std::string bundle = folder + "/" + name;
        if (name.size() > 4 && name.ends_with(".app") && NSDeviceStat(bundle, status) == 0 && S_ISDIR(status.st_mode))
            bundles.emplace_back(bundle, status);
    }
    std::sort(bundles.begin(), bundles.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return bundles;
}

}  // namespace

// A bundle as last read, and what that reading looked at: the bundle folder first,
// then its files.
struct SBIconModel::Reading {
    std::optional<SBApplicationInfo> app;
    Stamps stamps;

    // What the home screen shows of the bundle: a different icon file, or the same file
    // changed, draws it again.
    std::string shown() const
    {
        if (!app)
            return {};
        std::string text = app->bundleIdentifier + "\n" + app->displayName + "\n" + app->iconFile;
        for (const auto& [path, stamp] : stamps)
            if (app->icon && path == app->iconFile)
                for (std::int64_t field : {std::int64_t(stamp.device), std::int64_t(stamp.inode), std::int64_t(stamp.size),
                                           stamp.modified[0], stamp.modified[1], stamp.changed[0], stamp.changed[1]})
                    text += " " + std::to_string(field);
        return text;
    }

    bool current(const FileStamp& folder) const
    {
        return stamps.front().second == folder &&
               std::all_of(std::next(stamps.begin()), stamps.end(),
                           [](const auto& stamp) { return stampOf(stamp.first) == stamp.second; });
    }
};

std::shared_ptr<const SBIconModel::Reading> SBIconModel::read(const std::string& bundle, const struct stat& status)
{
    const FileStamp folder = stampOf(status);
    auto known = m_readings.find(bundle);
    if (known != m_readings.end() && known->second->current(folder))
        return known->second;
    auto reading = std::make_shared<Reading>();
    reading->stamps.emplace_back(bundle, folder);
    reading->app = readBundle(bundle, reading->stamps);
    return reading;
}

SBIconModel& SBIconModel::shared()
{
    static auto* model = new SBIconModel;
    return *model;
}

bool SBIconModel::reload()
{
    std::vector<SBApplicationInfo> found;
    std::vector<std::pair<std::string, std::string>> shown;  // display name, what is shown
    std::set<std::string> identifiers;
    std::map<std::string, std::shared_ptr<const Reading>> readings;
    for (const char* folder : applicationFolders)
        for (const auto& [bundle, status] : bundlesIn(folder)) {
            auto reading = readings[bundle] = read(bundle, status);
            if (reading->app && identifiers.insert(reading->app->bundleIdentifier).second) {
                found.push_back(*reading->app);
                shown.emplace_back(reading->app->displayName, reading->shown());
            }
        }
    m_readings = std::move(readings);
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.displayName < b.displayName; });
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> key;
    for (auto& entry : shown)
        key.push_back(std::move(entry.second));
    bool changed = !m_loaded || key != m_shown;
    m_applications = std::move(found);
    m_shown = std::move(key);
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

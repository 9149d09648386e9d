// The applications installed on the device, as the home screen shows them: every
// bundle (NAME.app holding an Info.plist with a CFBundleIdentifier) under the root's
// /Applications and, on a rootless device, /var/jb/Applications, in name order. Each
// shows its icon (CFBundleIcons' primary icon files, else CFBundleIconFiles, read at
// the screen's scale) and its display name (CFBundleDisplayName, else CFBundleName).
// The model is read when SpringBoard starts and again on reload, as the device's
// icon cache is after an install or removal; a bundle none of whose files changed
// keeps what was read of it. Folders, bundles and their files are read inside the
// device root.
#pragma once

#include <UIKit/UIImage.h>

#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

struct SBApplicationInfo {
    std::string bundleIdentifier;
    std::string displayName;
    std::string bundlePath;  // a device path
    std::string executable;  // CFBundleExecutable, else the bundle's name
    Ref<UIImage> icon;       // none: the home screen draws a plain icon
    std::string iconFile;    // the device path the icon was read from
};

class OBJC_EXPORT SBIconModel {
public:
    static SBIconModel& shared();

    // Reads the installed applications again; gives whether the list changed.
    bool reload();
    const std::vector<SBApplicationInfo>& applications();
    // The installed application of that identifier, or none.
    const SBApplicationInfo* application(const std::string& bundleIdentifier);

private:
    struct Reading;
    // The bundle at the device path (`status` its folder's, as the listing found it),
    // read again only when a file its last reading looked at has changed since.
    std::shared_ptr<const Reading> read(const std::string& bundle, const struct stat& status);

    std::vector<SBApplicationInfo> m_applications;
    std::vector<std::string> m_shown;  // what the home screen shows of each, in order
    std::map<std::string, std::shared_ptr<const Reading>> m_readings;
    bool m_loaded = false;
};

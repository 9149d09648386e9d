// A device root as a device: its own dpkg database, in which the device's own
// mobilesubstrate package is installed, and dpkg installing and removing add-ons in
// it. Each command prints one JSON line and gives the exit status.
#pragma once

#include <string>
#include <vector>

namespace sim {

// install [FILE.deb]: installs the package (by default the one the build made) with
// dpkg, then resprings. Prints {"installed": [device paths of its files], "package",
// "version", "previousVersion": the version it replaced or null, "resprung"}.
int installPackage(const std::vector<std::string>& args);
// remove [PACKAGE]: removes the package (by default the system's) with dpkg, then
// resprings. Prints {"removed": [device paths taken away], "package", "resprung"}.
int removePackage(const std::vector<std::string>& args);
// list: prints {"packages": [{"package", "version", "status"}, ...], "cpu": the
// device's processor}.
int listPackages(const std::vector<std::string>& args);

}  // namespace sim

// The settings file that the settings app writes and the hook library reads: the
// enabled flag under "open" and the colour record under "saveColor". Every call
// reads the file afresh; nothing is cached, and nothing thrown escapes.
#pragma once

#include <QKRuntime.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

inline constexpr const char* settingsFilePath = "/var/mobile/Library/Preferences/com.larkspur.quartzkeytints.plist";
inline constexpr const char* settingsOpenKey = "open";
inline constexpr const char* settingsSaveColorKey = "saveColor";

// The largest settings file that is read. The app writes a few hundred bytes; a larger
// file would be paid for four times in every keyboard layout pass of every process, so
// anything past this counts as a file that does not read as a dictionary: disabled, no
// colour, and nothing for a read-modify-write to modify. One page: the reader tells it
// by its first read, and the slowest file of this size that can be built (thousands of
// tiny objects in the old text form) keeps a keyboard layout pass near a tenth of a
// 120 Hz frame on a quiet machine, where the cost per byte rises steeply with a larger
// file as the heap churns (bench/hostile_settings_bench).
inline constexpr std::size_t settingsMaxFileSize = 4 * 1024;

struct SettingsColor {
    float red = 0;
    float green = 0;
    float blue = 0;
    float alpha = 0;
};

// True exactly when the file exists, reads as a dictionary and holds the string "on"
// under "open". A missing file is answered without being opened.
bool settingsIsEnabled();

// The stored colour: the record's items 1 to 4 as red, green, blue and alpha,
// unclamped; none unless the record is an array of exactly five items.
std::optional<SettingsColor> settingsReadColor();

// Whatever is stored under "open", or none.
StrongRef settingsReadFlag();

// For a caller that needs more than one value from one reading of the file: the whole
// file as a dictionary (none when it is missing or is not one), and the two readings
// above applied to such a dictionary.
StrongRef settingsRead();
std::optional<SettingsColor> settingsColorIn(id settings);
StrongRef settingsFlagIn(id settings);

// A colour's record: its "%@" description split at every space.
StrongRef settingsMakeColorRecord(id color);

// Reads the whole file, sets one key and writes the whole dictionary back, every
// other entry as it was read. Writes nothing when the file is missing or is not a
// dictionary, or when the dictionary written out would be larger than the limit above
// (a file that would no longer be read); gives whether it wrote.
bool settingsWriteValue(std::string_view key, id value);

// Switches the flag by read-modify-write: "off" when it reads "on", "on" otherwise.
// Gives the value written, or none when nothing was written. `switchedTo`, when
// given, receives the value the flag was switched to even when the write then failed
// (none when there was no dictionary to switch it in).
std::optional<std::string> settingsToggle(std::optional<std::string>* switchedTo = nullptr);

// Writes a new file holding only "open" = "off".
bool settingsCreate();

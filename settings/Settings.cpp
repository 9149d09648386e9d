#include <settings/Settings.h>

#include <Foundation/NSDictionary.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSPropertyList.h>
#include <Foundation/NSString.h>

namespace {

// The hook library reads the file on every layout pass, so the names it needs are
// made once: constant strings that live as long as the process, and classes.
id constant(const char* text)
{
    NSString* string = NSString::make(text).leak();
    string->immortal = true;
    return string;
}

id pathString()
{
    static id string = constant(settingsFilePath);
    return string;
}

id openKey()
{
    static id string = constant(settingsOpenKey);
    return string;
}

id saveColorKey()
{
    static id string = constant(settingsSaveColorKey);
    return string;
}

id onString()
{
    static id string = constant("on");
    return string;
}

id offString()
{
    static id string = constant("off");
    return string;
}

#define CLASS(name)                                           \
    ([]() -> Class {                                          \
        static const Class cached_class_ = objc_getClass(name); \
        return cached_class_;                                 \
    }())

// The settings file as a dictionary the caller does not own, or none: also none when
// the file is larger than settingsMaxFileSize, which the reader tells before parsing
// anything. Every reading of the file comes through here.
id readSettings(bool forWriting = false)
{
    NSPropertyListReadResult read = NSPropertyListFromFile(NSDevicePath(settingsFilePath), settingsMaxFileSize);
    auto* settings = objc_cast<NSDictionary>(read.object.get());
    if (!settings)
        return nullptr;
    if (!forWriting)
        return read.object.autorelease();
    Ref<NSMutableDictionary> copy = NSMutableDictionary::make();
    for (const auto& entry : settings->entries())
        copy->setObject(entry.key, entry.value);
    return copy.autorelease();
}

bool isString(id obj)
{
    return msgSend<BOOL>(obj, SELECTOR("isKindOfClass:"), CLASS("NSString"));
}

bool isOn(id obj)
{
    return isString(obj) && msgSend<BOOL>(obj, SELECTOR("isEqualToString:"), onString());
}

float componentValue(id item)
{
    if (isString(item) || msgSend<BOOL>(item, SELECTOR("isKindOfClass:"), CLASS("NSNumber")))
        return msgSend<float>(item, SELECTOR("floatValue"));
    return 0;
}

template <typename F>
bool readModifyWrite(F&& modify)
{
    id settings = readSettings(true);
    if (!settings)
        return false;
    modify(settings);
    // A file within the limit can grow past it when written out (the writer's
    // indentation and escapes; a binary file's shared values written at each place):
    // such a file would no longer be read, so nothing is written and it stays as it was.
    std::optional<std::string> xml = NSPropertyListXMLData(settings);
    if (!xml || xml->size() > settingsMaxFileSize)
        return false;
    return msgSend<BOOL>(settings, SELECTOR("writeToFile:atomically:"), pathString(), YES);
}

}  // namespace

bool settingsIsEnabled()
{
    try {
        AutoreleasePool pool;
        id manager = msgSend<id>(CLASS("NSFileManager"), SELECTOR("defaultManager"));
        if (!msgSend<BOOL>(manager, SELECTOR("fileExistsAtPath:"), pathString()))
            return false;
        return isOn(msgSend<id>(readSettings(), SELECTOR("objectForKey:"), openKey()));
    } catch (...) {
        return false;
    }
}

std::optional<SettingsColor> settingsReadColor()
{
    try {
        AutoreleasePool pool;
        return settingsColorIn(readSettings());
    } catch (...) {
        return std::nullopt;
    }
}

Ref<NSObject> settingsReadFlag()
{
    try {
        AutoreleasePool pool;
        return settingsFlagIn(readSettings());
    } catch (...) {
        return nullptr;
    }
}

Ref<NSObject> settingsRead()
{
    try {
        AutoreleasePool pool;
        return Ref<NSObject>::retain(readSettings());
    } catch (...) {
        return nullptr;
    }
}

std::optional<SettingsColor> settingsColorIn(id settings)
{
    try {
        AutoreleasePool pool;
        id record = msgSend<id>(settings, SELECTOR("objectForKey:"), saveColorKey());
        if (!msgSend<BOOL>(record, SELECTOR("isKindOfClass:"), CLASS("NSArray")) ||
            msgSend<NSUInteger>(record, SELECTOR("count")) != 5)
            return std::nullopt;
        auto item = [&](NSUInteger index) {
            return componentValue(msgSend<id>(record, SELECTOR("objectAtIndex:"), index));
        };
        SettingsColor color;
        color.red = item(1);
        color.green = item(2);
        color.blue = item(3);
        color.alpha = item(4);
        return color;
    } catch (...) {
        return std::nullopt;
    }
}

Ref<NSObject> settingsFlagIn(id settings)
{
    try {
        return Ref<NSObject>::retain(msgSend<id>(settings, SELECTOR("objectForKey:"), openKey()));
    } catch (...) {
        return nullptr;
    }
}

Ref<NSArray> settingsMakeColorRecord(id color)
{
    try {
        AutoreleasePool pool;
        id description = NSString::make(NSDescription(color)).autorelease();
        id record = msgSend<id>(description, SELECTOR("componentsSeparatedByString:"), NSString::make(" ").autorelease());
        return Ref<NSArray>::retain(objc_cast<NSArray>(record));
    } catch (...) {
        return nullptr;
    }
}

bool settingsWriteValue(std::string_view key, id value)
{
    if (!value)
        return false;
    try {
        AutoreleasePool pool;
        id keyString = NSString::make(key).autorelease();
        return readModifyWrite(
            [&](id settings) { msgSend<void>(settings, SELECTOR("setObject:forKey:"), value, keyString); });
    } catch (...) {
        return false;
    }
}

std::optional<std::string> settingsToggle(std::optional<std::string>* switchedTo)
{
    if (switchedTo)
        *switchedTo = std::nullopt;
    try {
        AutoreleasePool pool;
        std::string written;
        bool ok = readModifyWrite([&](id settings) {
            bool on = isOn(msgSend<id>(settings, SELECTOR("objectForKey:"), openKey()));
            written = on ? "off" : "on";
            if (switchedTo)
                *switchedTo = written;
            msgSend<void>(settings, SELECTOR("setObject:forKey:"), on ? offString() : onString(), openKey());
        });
        if (!ok)
            return std::nullopt;
        return written;
    } catch (...) {
        return std::nullopt;
    }
}

bool settingsCreate()
{
    try {
        AutoreleasePool pool;
        id settings = msgSend<id>(CLASS("NSMutableDictionary"), SELECTOR("dictionary"));
        msgSend<void>(settings, SELECTOR("setObject:forKey:"), offString(), openKey());
        return msgSend<BOOL>(settings, SELECTOR("writeToFile:atomically:"), pathString(), YES);
    } catch (...) {
        return false;
    }
}

#include <settings/Settings.h>

#include <Foundation/Foundation.h>

namespace {

// The hook library reads the file on every layout pass, so the strings it needs are
// made once and kept, as literals are.
id pathString()
{
    return STRING(settingsFilePath);
}

id openKey()
{
    return STRING(settingsOpenKey);
}

id saveColorKey()
{
    return STRING(settingsSaveColorKey);
}

id onString()
{
    return STRING("on");
}

id offString()
{
    return STRING("off");
}

bool isKind(id obj, Class cls)
{
    return send<BOOL>(obj, SELECTOR("isKindOfClass:"), cls);
}

// The settings file as a dictionary the caller does not own, or none: also none when
// the file is larger than settingsMaxFileSize, which one read of a byte more than
// that tells before anything is parsed. Every reading of the file comes through here.
id readSettings()
{
    id handle = send<id>(CLASS("NSFileHandle"), SELECTOR("fileHandleForReadingAtPath:"), pathString());
    if (!handle)
        return nullptr;
    id data = send<id>(handle, SELECTOR("readDataOfLength:"), NSUInteger(settingsMaxFileSize + 1));
    send(handle, SELECTOR("closeFile"));
    if (!data || send<NSUInteger>(data, SELECTOR("length")) > settingsMaxFileSize)
        return nullptr;
    id settings = send<id>(CLASS("NSPropertyListSerialization"), SELECTOR("propertyListWithData:options:format:error:"),
                           data, NSUInteger(NSPropertyListImmutable), static_cast<NSUInteger*>(nullptr),
                           static_cast<id*>(nullptr));
    return isKind(settings, CLASS("NSDictionary")) ? settings : nullptr;
}

bool isString(id obj)
{
    return isKind(obj, CLASS("NSString"));
}

bool isOn(id obj)
{
    return isString(obj) && send<BOOL>(obj, SELECTOR("isEqualToString:"), onString());
}

float componentValue(id item)
{
    if (isString(item) || isKind(item, CLASS("NSNumber")))
        return send<float>(item, SELECTOR("floatValue"));
    return 0;
}

template <typename F>
bool readModifyWrite(F&& modify)
{
    id read = readSettings();
    if (!read)
        return false;
    StrongRef settings = StrongRef::adopt(send<id>(read, SELECTOR("mutableCopy")));
    if (!settings)
        return false;
    modify(settings.get());
    // A file within the limit can grow past it when written out (the writer's
    // indentation and escapes; a binary file's shared values written at each place):
    // such a file would no longer be read, so nothing is written and it stays as it was.
    id xml = send<id>(CLASS("NSPropertyListSerialization"), SELECTOR("dataWithPropertyList:format:options:error:"),
                      settings.get(), NSUInteger(NSPropertyListXMLFormat_v1_0), NSUInteger(0),
                      static_cast<id*>(nullptr));
    if (!xml || send<NSUInteger>(xml, SELECTOR("length")) > settingsMaxFileSize)
        return false;
    return send<BOOL>(settings.get(), SELECTOR("writeToFile:atomically:"), pathString(), YES);
}

}  // namespace

bool settingsIsEnabled()
{
    try {
        PoolScope pool;
        id manager = send<id>(CLASS("NSFileManager"), SELECTOR("defaultManager"));
        if (!send<BOOL>(manager, SELECTOR("fileExistsAtPath:"), pathString()))
            return false;
        return isOn(send<id>(readSettings(), SELECTOR("objectForKey:"), openKey()));
    } catch (...) {
        return false;
    }
}

std::optional<SettingsColor> settingsReadColor()
{
    try {
        PoolScope pool;
        return settingsColorIn(readSettings());
    } catch (...) {
        return std::nullopt;
    }
}

StrongRef settingsReadFlag()
{
    try {
        PoolScope pool;
        return settingsFlagIn(readSettings());
    } catch (...) {
        return nullptr;
    }
}

StrongRef settingsRead()
{
    try {
        PoolScope pool;
        return StrongRef::retain(readSettings());
    } catch (...) {
        return nullptr;
    }
}

std::optional<SettingsColor> settingsColorIn(id settings)
{
    try {
        PoolScope pool;
        id record = send<id>(settings, SELECTOR("objectForKey:"), saveColorKey());
        if (!isKind(record, CLASS("NSArray")) || send<NSUInteger>(record, SELECTOR("count")) != 5)
            return std::nullopt;
        auto item = [&](NSUInteger index) {
            return componentValue(send<id>(record, SELECTOR("objectAtIndex:"), index));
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

StrongRef settingsFlagIn(id settings)
{
    try {
        return StrongRef::retain(send<id>(settings, SELECTOR("objectForKey:"), openKey()));
    } catch (...) {
        return nullptr;
    }
}

StrongRef settingsMakeColorRecord(id color)
{
    try {
        PoolScope pool;
        id description = send<id>(color, SELECTOR("description"));
        id record = send<id>(description, SELECTOR("componentsSeparatedByString:"), STRING(" "));
        return isKind(record, CLASS("NSArray")) ? StrongRef::retain(record) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

bool settingsWriteValue(std::string_view key, id value)
{
    if (!value)
        return false;
    try {
        PoolScope pool;
        id keyString = send<id>(CLASS("NSString"), SELECTOR("stringWithUTF8String:"), std::string(key).c_str());
        return readModifyWrite(
            [&](id settings) { send(settings, SELECTOR("setObject:forKey:"), value, keyString); });
    } catch (...) {
        return false;
    }
}

std::optional<std::string> settingsToggle(std::optional<std::string>* switchedTo)
{
    if (switchedTo)
        *switchedTo = std::nullopt;
    try {
        PoolScope pool;
        std::string written;
        bool ok = readModifyWrite([&](id settings) {
            bool on = isOn(send<id>(settings, SELECTOR("objectForKey:"), openKey()));
            written = on ? "off" : "on";
            if (switchedTo)
                *switchedTo = written;
            send(settings, SELECTOR("setObject:forKey:"), on ? offString() : onString(), openKey());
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
        PoolScope pool;
        id settings = send<id>(CLASS("NSMutableDictionary"), SELECTOR("dictionary"));
        send(settings, SELECTOR("setObject:forKey:"), offString(), openKey());
        return send<BOOL>(settings, SELECTOR("writeToFile:atomically:"), pathString(), YES);
    } catch (...) {
        return false;
    }
}

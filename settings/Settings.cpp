#include <settings/Settings.h>

#include <Foundation/NSDictionary.h>
#include <Foundation/NSString.h>

namespace {

id string(const char* text)
{
    return NSString::make(text).autorelease();
}

// The settings file as a dictionary the caller does not own, or none.
id readSettings(Class dictionaryClass)
{
    return msgSend<id>(dictionaryClass, SELECTOR("dictionaryWithContentsOfFile:"), string(settingsFilePath));
}

bool isString(id obj)
{
    return msgSend<BOOL>(obj, SELECTOR("isKindOfClass:"), objc_getClass("NSString"));
}

float componentValue(id item)
{
    if (isString(item) || msgSend<BOOL>(item, SELECTOR("isKindOfClass:"), objc_getClass("NSNumber")))
        return msgSend<float>(item, SELECTOR("floatValue"));
    return 0;
}

template <typename F>
bool readModifyWrite(F&& modify)
{
    id settings = readSettings(objc_getClass("NSMutableDictionary"));
    if (!settings)
        return false;
    modify(settings);
    return msgSend<BOOL>(settings, SELECTOR("writeToFile:atomically:"), string(settingsFilePath), YES);
}

}  // namespace

bool settingsIsEnabled()
{
    try {
        AutoreleasePool pool;
        id manager = msgSend<id>(objc_getClass("NSFileManager"), SELECTOR("defaultManager"));
        if (!msgSend<BOOL>(manager, SELECTOR("fileExistsAtPath:"), string(settingsFilePath)))
            return false;
        id open = msgSend<id>(readSettings(objc_getClass("NSDictionary")), SELECTOR("objectForKey:"),
                              string(settingsOpenKey));
        return isString(open) && msgSend<BOOL>(open, SELECTOR("isEqualToString:"), string("on"));
    } catch (...) {
        return false;
    }
}

std::optional<SettingsColor> settingsReadColor()
{
    try {
        AutoreleasePool pool;
        id record = msgSend<id>(readSettings(objc_getClass("NSDictionary")), SELECTOR("objectForKey:"),
                                string(settingsSaveColorKey));
        if (!msgSend<BOOL>(record, SELECTOR("isKindOfClass:"), objc_getClass("NSArray")) ||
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

Ref<NSObject> settingsReadFlag()
{
    try {
        AutoreleasePool pool;
        id open = msgSend<id>(readSettings(objc_getClass("NSDictionary")), SELECTOR("objectForKey:"),
                              string(settingsOpenKey));
        return Ref<NSObject>::retain(open);
    } catch (...) {
        return nullptr;
    }
}

Ref<NSArray> settingsMakeColorRecord(id color)
{
    try {
        AutoreleasePool pool;
        id description = NSString::make(NSDescription(color)).autorelease();
        id record = msgSend<id>(description, SELECTOR("componentsSeparatedByString:"), string(" "));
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

std::optional<std::string> settingsToggle()
{
    try {
        AutoreleasePool pool;
        std::string written;
        bool ok = readModifyWrite([&](id settings) {
            id open = msgSend<id>(settings, SELECTOR("objectForKey:"), string(settingsOpenKey));
            bool on = isString(open) && msgSend<BOOL>(open, SELECTOR("isEqualToString:"), string("on"));
            written = on ? "off" : "on";
            msgSend<void>(settings, SELECTOR("setObject:forKey:"), string(written.c_str()), string(settingsOpenKey));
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
        id settings = msgSend<id>(objc_getClass("NSMutableDictionary"), SELECTOR("dictionary"));
        msgSend<void>(settings, SELECTOR("setObject:forKey:"), string("off"), string(settingsOpenKey));
        return msgSend<BOOL>(settings, SELECTOR("writeToFile:atomically:"), string(settingsFilePath), YES);
    } catch (...) {
        return false;
    }
}

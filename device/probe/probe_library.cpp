// A hook library in miniature: one replacement, one added method, one exported image view.
#include <QKRuntime.h>
#include <UIKit/UIKit.h>
#include <substrate.h>

#include <optional>
#include <string>

extern "C" {
__attribute__((visibility("default"))) id keyboardBackImage = nullptr;
}

namespace {

IMP originalLayout = nullptr;

std::optional<std::string> label(id view)
{
    const char* text = send<const char*>(send<id>(view, SELECTOR("description")), SELECTOR("UTF8String"));
    if (!text)
        return std::nullopt;
    return std::string(text) + " laid out";
}

void layoutSubviews(id self, SEL _cmd)
{
    callImp(originalLayout, self, _cmd);
    try {
        PoolScope pool;
        if (auto text = label(self))
            NSLog(STRING("%s"), text->c_str());
    } catch (...) {
    }
}

id createImageWithColor(id, SEL, id color)
{
    UIGraphicsBeginImageContext(CGSizeMake(600, 600));
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGContextSetFillColorWithColor(context, send<CGColorRef>(color, SELECTOR("CGColor")));
    CGContextFillRect(context, CGRectMake(0, 0, 600, 600));
    id image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

BOOL isOpen(id, SEL)
{
    return NO;
}

__attribute__((constructor)) void install()
{
    if (Class host = CLASS("UIPeripheralHostView")) {
        MSHookMessageEx(host, SELECTOR("layoutSubviews"), reinterpret_cast<IMP>(layoutSubviews), &originalLayout);
        addMethod(host, SELECTOR("createImageWithColor:"), createImageWithColor);
        addMethod(host, SELECTOR("isOpen"), isOpen);
    }
}

}  // namespace

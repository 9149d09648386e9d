/*
 * Answers which background a keyplane should have, as a traits object whose only content is a line
 * of text. The factory holds the render config and reads lightKeyboard afresh on each request, so
 * a change to the config shows in the next traits made, while traits already handed out keep their
 * text.
 */
#include <UIKit/UIKBRenderFactory.h>

#include <Foundation/NSString.h>

#include "UIKitPrivate.h"

#include <string>

namespace {

class UIKBRenderTraits : public NSObject {
public:
    std::string text;
};

id UIKBRenderTraits_description(id self, SEL)
{
    return NSString::make(static_cast<UIKBRenderTraits*>(self)->text).autorelease();
}

id UIKBRenderFactory_backgroundTraitsForKeyplane(id self, SEL, id keyplane)
{
    auto* factory = static_cast<UIKBRenderFactory*>(self);
    auto traits = makeInstance<UIKBRenderTraits>("UIKBRenderTraits");
    // Without a config the background is dark, as it is for a stored 0; any other stored value,
    // negative ones included, gives light.
    bool light = factory->config && factory->config->lightKeyboard;
    traits->text = "<UIKBRenderTraits: keyplane=" + (keyplane ? NSDescription(keyplane) : std::string("none")) +
                   " background=" + (light ? "light" : "dark") + " blur=on>";
    return traits.autorelease();
}

}  // namespace

Ref<UIKBRenderFactory> UIKBRenderFactory::make(UIKBRenderConfig* config)
{
    auto factory = makeInstance<UIKBRenderFactory>("UIKBRenderFactory");
    // The factory keeps its own reference, so the caller may drop the config afterwards.
    factory->config = Ref<UIKBRenderConfig>::retain(config);
    return factory;
}

void registerUIKBRenderFactoryClass()
{
    Class object = objc_getClass("NSObject");
    Class renderTraits = objc_registerClass("UIKBRenderTraits", object, objc_makeInstance<UIKBRenderTraits>);
    class_addMethod(renderTraits, SELECTOR("description"), UIKBRenderTraits_description);
    Class factory = objc_registerClass("UIKBRenderFactory", object, objc_makeInstance<UIKBRenderFactory>);
    class_addMethod(factory, SELECTOR("backgroundTraitsForKeyplane:"), UIKBRenderFactory_backgroundTraitsForKeyplane);
}

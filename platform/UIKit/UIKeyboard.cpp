#include <UIKit/UIKeyboard.h>

#include <Foundation/NSString.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIText.h>

#include "UIKitPrivate.h"


#include <cmath>

namespace {

template <typename T>
Ref<T> makeInstance(const char* className)
{
    return adopt(static_cast<T*>(msgSend<id>(allocInstance(objc_getClass(className)), SELECTOR("init"))));
}

// ---- traits, configuration, factory ----------------------------------------------------

NSInteger UITextInputTraits_keyboardAppearance(id self, SEL)
{
    auto* traits = static_cast<UITextInputTraits*>(self);
    traits->getterCalled = true;
    return traits->storedAppearance;
}

void UITextInputTraits_setKeyboardAppearance(id self, SEL, NSInteger appearance)
{
    static_cast<UITextInputTraits*>(self)->storedAppearance = appearance;
}

void UIKBRenderConfig_setLightKeyboard(id self, SEL, BOOL light)
{
    auto* config = static_cast<UIKBRenderConfig*>(self);
    config->lastReceived = light;
    config->lightKeyboard = light;
}

BOOL UIKBRenderConfig_lightKeyboard(id self, SEL)
{
    return static_cast<UIKBRenderConfig*>(self)->lightKeyboard;
}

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
    bool light = factory->config && factory->config->lightKeyboard;
    traits->text = "<UIKBRenderTraits: keyplane=" + (keyplane ? NSDescription(keyplane) : std::string("none")) +
                   " background=" + (light ? "light" : "dark") + " blur=on>";
    return traits.autorelease();
}

// ---- the host view -------------------------------------------------------------------------

void UIPeripheralHostView_layoutSubviews(id self, SEL)
{
    static_cast<UIPeripheralHostView*>(self)->layoutOwnSubviews();
}

id UIPeripheralHostView_inputBackdropView(id self, SEL)
{
    return static_cast<UIPeripheralHostView*>(self)->backdropView();
}

// ---- drawing the keys ------------------------------------------------------------------------

const char* const rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};

void drawKey(cairo_t* cr, CGRect key, const std::string& label, bool light, bool special)
{
    double cap = light ? (special ? 0.67 : 1.0) : (special ? 0.21 : 0.35);
    cairo_set_source_rgb(cr, cap, cap, cap);
    UIAddRoundedRect(cr, key, 5);
    cairo_fill(cr);
    double grey = light ? 0.0 : 1.0;
    cairo_set_source_rgb(cr, grey, grey, grey);
    UITextDraw(cr, label, UITextStyle{label.size() > 1 ? 14.0 : 20.0, false}, key, 0);
}

}  // namespace

void UIKBKeyplaneView::draw(cairo_t* cr)
{
    bool light = config && config->lightKeyboard;
    CGFloat width = bounds().size.width, height = bounds().size.height;
    // Four rows of keys with gaps; the margin below the last row shows the backdrop.
    CGFloat gap = 6, rowHeight = (height - 5 * gap - 4) / 4;
    CGFloat keyWidth = (width - 11 * gap) / 10;
    for (int row = 0; row < 3; row++) {
        std::string letters = rows[row];
        CGFloat y = gap + row * (rowHeight + gap);
        CGFloat indent = (width - letters.size() * keyWidth - (letters.size() - 1) * gap) / 2;
        for (std::size_t i = 0; i < letters.size(); i++)
            drawKey(cr, CGRectMake(indent + i * (keyWidth + gap), y, keyWidth, rowHeight), std::string(1, letters[i]),
                    light, false);
    }
    CGFloat y = gap + 3 * (rowHeight + gap);
    drawKey(cr, CGRectMake(gap, y, keyWidth * 2.5, rowHeight), "123", light, true);
    drawKey(cr, CGRectMake(gap * 2 + keyWidth * 2.5, y, width - keyWidth * 5 - gap * 4, rowHeight), "space", light,
            false);
    drawKey(cr, CGRectMake(width - gap - keyWidth * 2.5, y, keyWidth * 2.5, rowHeight), "return", light, true);
}

Ref<UITextInputTraits> UITextInputTraits::make()
{
    return makeInstance<UITextInputTraits>("UITextInputTraits");
}

Ref<UIKBRenderConfig> UIKBRenderConfig::make()
{
    return makeInstance<UIKBRenderConfig>("UIKBRenderConfig");
}

Ref<UIKBRenderFactory> UIKBRenderFactory::make(UIKBRenderConfig* config)
{
    auto factory = makeInstance<UIKBRenderFactory>("UIKBRenderFactory");
    factory->config = Ref<UIKBRenderConfig>::retain(config);
    return factory;
}

Ref<UIPeripheralHostView> UIPeripheralHostView::make(CGRect frame, UIKBRenderConfig* config)
{
    auto host = adopt(static_cast<UIPeripheralHostView*>(UIView::make(frame, objc_getClass("UIPeripheralHostView")).leak()));
    host->m_keyplane = adopt(static_cast<UIKBKeyplaneView*>(
        UIView::make(CGRectMake(0, 0, frame.size.width, frame.size.height), objc_getClass("UIKBKeyplaneView")).leak()));
    host->setConfig(config);
    host->setBackdropView(UIView::make(CGRectMake(0, 0, frame.size.width, frame.size.height), objc_getClass("UIKBBackdropView")).get());
    host->addSubview(host->m_keyplane.get());
    return host;
}

void UIPeripheralHostView::setBackdropView(UIView* backdrop)
{
    if (m_backdrop)
        m_backdrop->removeFromSuperview();
    m_backdrop = Ref<UIView>::retain(backdrop);
    if (backdrop) {
        addSubview(backdrop);
        if (m_keyplane)
            addSubview(m_keyplane.get());  // the keys stay on top
    }
    setNeedsLayout();
}

void UIPeripheralHostView::setConfig(UIKBRenderConfig* config)
{
    m_keyplane->config = Ref<UIKBRenderConfig>::retain(config);
}

void UIPeripheralHostView::layoutOwnSubviews()
{
    if (m_backdrop) {
        CGRect frame = m_backdrop->frame();
        frame.origin = CGPoint{0, 0};
        m_backdrop->setFrame(frame);
        bool light = m_keyplane->config && m_keyplane->config->lightKeyboard;
        CGFloat grey = light ? 0.82 : 0.08;
        m_backdrop->setBackgroundColor(UIColor::make(grey, grey, grey, 1).get());
    }
    m_keyplane->setFrame(CGRectMake(0, 0, bounds().size.width, bounds().size.height));
}

void UIKeyboardShow(UIPeripheralHostView* host, UITextInputTraits* traits, UIKBRenderConfig* config)
{
    AutoreleasePool pool;
    NSInteger appearance = msgSend<NSInteger>(traits, SELECTOR("keyboardAppearance"));
    msgSend<void>(config, SELECTOR("setLightKeyboard:"), BOOL(appearance != 1));
    if (host) {
        host->setConfig(config);
        host->setNeedsLayout();
        host->layoutIfNeeded();
    }
}

Ref<UITextField> UITextField::make(CGRect frame)
{
    return adopt(static_cast<UITextField*>(UIView::make(frame, objc_getClass("UITextField")).leak()));
}

void UITextField::draw(cairo_t* cr)
{
    CGRect box = bounds();
    box.origin = CGPoint{0.5, 0.5};
    box.size.width -= 1;
    box.size.height -= 1;
    cairo_set_source_rgb(cr, 1, 1, 1);
    UIAddRoundedRect(cr, box, 6);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.78, 0.78, 0.8);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    bool empty = text.empty();
    double grey = empty ? 0.6 : 0.1;
    cairo_set_source_rgb(cr, grey, grey, grey);
    UITextDraw(cr, empty ? placeholder : text, UITextStyle{15, false}, CGRectMake(8, 0, box.size.width - 16, bounds().size.height),
               -1);
}

void registerKeyboardClasses()
{
    Class object = objc_getClass("NSObject");
    Class view = objc_getClass("UIView");

    Class traits = objc_registerClass("UITextInputTraits", object, objc_makeInstance<UITextInputTraits>);
    class_addMethod(traits, SELECTOR("keyboardAppearance"), UITextInputTraits_keyboardAppearance);
    class_addMethod(traits, SELECTOR("setKeyboardAppearance:"), UITextInputTraits_setKeyboardAppearance);

    Class config = objc_registerClass("UIKBRenderConfig", object, objc_makeInstance<UIKBRenderConfig>);
    class_addMethod(config, SELECTOR("setLightKeyboard:"), UIKBRenderConfig_setLightKeyboard);
    class_addMethod(config, SELECTOR("lightKeyboard"), UIKBRenderConfig_lightKeyboard);

    Class renderTraits = objc_registerClass("UIKBRenderTraits", object, objc_makeInstance<UIKBRenderTraits>);
    class_addMethod(renderTraits, SELECTOR("description"), UIKBRenderTraits_description);

    Class factory = objc_registerClass("UIKBRenderFactory", object, objc_makeInstance<UIKBRenderFactory>);
    class_addMethod(factory, SELECTOR("backgroundTraitsForKeyplane:"), UIKBRenderFactory_backgroundTraitsForKeyplane);

    objc_registerClass("UIKBBackdropView", view, nullptr);
    objc_registerClass("UIKBKeyplaneView", view, objc_makeInstance<UIKBKeyplaneView>);
    Class host = objc_registerClass("UIPeripheralHostView", view, objc_makeInstance<UIPeripheralHostView>);
    class_addMethod(host, SELECTOR("layoutSubviews"), UIPeripheralHostView_layoutSubviews);
    class_addMethod(host, SELECTOR("inputBackdropView"), UIPeripheralHostView_inputBackdropView);

    objc_registerClass("UITextField", view, objc_makeInstance<UITextField>);
}

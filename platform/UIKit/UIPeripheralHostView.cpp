/*
 * Builds the host view of the keyboard: a backdrop with a keyplane in front of it, both following
 * one render config. UIKeyboardShow reads the wanted appearance from the text traits, writes it
 * into the config, hands the config to the host and forces a layout. That layout gives the
 * backdrop its colour and the keyplane its size. The registered selectors forward to the C++
 * methods.
 */
#include <UIKit/UIKeyboard.h>

#include <UIKit/UIColor.h>

#include "UIKitPrivate.h"

namespace {

void UIPeripheralHostView_layoutSubviews(id self, SEL)
{
    static_cast<UIPeripheralHostView*>(self)->layoutOwnSubviews();
}

id UIPeripheralHostView_inputBackdropView(id self, SEL)
{
    return static_cast<UIPeripheralHostView*>(self)->backdropView();
}

}  // namespace

Ref<UIPeripheralHostView> UIPeripheralHostView::make(CGRect frame, UIKBRenderConfig* config)
{
    auto host = adopt(static_cast<UIPeripheralHostView*>(UIView::make(frame, objc_getClass("UIPeripheralHostView")).leak()));
    // The keyplane has to exist before setConfig runs, which dereferences it without a check.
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
        // Only the origin is reset. The backdrop keeps the size it came with, whereas the keyplane
        // below is stretched to the host's bounds.
        CGRect frame = m_backdrop->frame();
        frame.origin = CGPoint{0, 0};
        m_backdrop->setFrame(frame);
        // Without a config the dark grey is chosen.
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
    // Appearance 1 gives the dark keyboard and every other value the light one. The config is
    // updated even when there is no host to show it.
    UIKBRenderConfig::sendLightKeyboard(config, appearance != 1);
    if (host) {
        host->setConfig(config);
        // setConfig does not ask for a layout itself, so without this mark layoutIfNeeded could
        // leave the backdrop in its former colour.
        host->setNeedsLayout();
        host->layoutIfNeeded();
    }
}

void registerUIPeripheralHostViewClass()
{
    // UIView must be registered by now, since both classes take it as their superclass.
    Class view = objc_getClass("UIView");
    objc_registerClass("UIKBBackdropView", view, nullptr);
    Class host = objc_registerClass("UIPeripheralHostView", view, objc_makeInstance<UIPeripheralHostView>);
    class_addMethod(host, SELECTOR("layoutSubviews"), UIPeripheralHostView_layoutSubviews);
    class_addMethod(host, SELECTOR("inputBackdropView"), UIPeripheralHostView_inputBackdropView);
}

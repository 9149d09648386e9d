#include <SpringBoard/SBPanels.h>

#include <Foundation/NSBundle.h>

namespace {

void SBPanelView_layoutSubviews(id self, SEL)
{
    static_cast<SBPanelView*>(self)->layoutOwnSubviews();
}

__attribute__((constructor)) void loadSpringBoard()
{
    Class view = objc_getClass("UIView");
    Class panel = objc_registerClass("SBControlCenterContentContainerView", view,
                                     objc_makeInstance<SBControlCenterContentContainerView>);
    class_addMethod(panel, SELECTOR("layoutSubviews"), SBPanelView_layoutSubviews);
    Class hud = objc_registerClass("SBHUDView", view, objc_makeInstance<SBHUDView>);
    class_addMethod(hud, SELECTOR("layoutSubviews"), SBPanelView_layoutSubviews);
    NSBundleRegisterLoaded("com.apple.springboard");
}

}  // namespace

void SBPanelView::layoutOwnSubviews()
{
    backgroundBeforeOwnLayout = Ref<UIColor>::retain(backgroundColor());
}

#include <SpringBoard/SpringBoard.h>

#include <Foundation/NSBundle.h>

void registerControlCenterOverlayClass();
void registerStatusBarClass();
void registerAppViewClass();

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
    objc_registerClass("SBHomeScreenView", view, objc_makeInstance<SBHomeScreenView>);
    registerControlCenterOverlayClass();
    registerStatusBarClass();
    registerAppViewClass();
    NSBundleRegisterLoaded("com.apple.springboard");
}

}  // namespace

void SBPanelView::layoutOwnSubviews()
{
    backgroundBeforeOwnLayout = Ref<UIColor>::retain(backgroundColor());
}

void SBHardwareButtonPressed(SBHardwareButton button)
{
    AutoreleasePool pool;
    switch (button) {
    case SBHardwareButton::volumeUp:
        SBHUDController::shared().volumeUp();
        break;
    case SBHardwareButton::volumeDown:
        SBHUDController::shared().volumeDown();
        break;
    case SBHardwareButton::home:
        if (SBControlCenterController::shared().isPresented())
            SBControlCenterController::shared().dismiss();
        else
            SBApplicationController::shared().goHome();
        if (UIResponder* responder = UIResponder::firstResponder())
            msgSend<BOOL>(responder, SELECTOR("resignFirstResponder"));
        break;
    }
}

bool SBHardwareButtonNamed(const std::string& name, SBHardwareButton& button)
{
    if (name == "volume-up")
        button = SBHardwareButton::volumeUp;
    else if (name == "volume-down")
        button = SBHardwareButton::volumeDown;
    else if (name == "home")
        button = SBHardwareButton::home;
    else
        return false;
    return true;
}

/*
 * Manages windows, the one key window and the single touch on the screen. A touch picks its target
 * when it begins: the topmost alert, then a view claimed for a system gesture, then the hit view
 * of the key window. The target stays in shared state, so later phases go to it wherever the
 * finger moves, until an end or cancel clears it. A window starts hidden and takes in its root
 * controller's view when it is shown.
 */
#include <UIKit/UIAlertView.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIWindow.h>

#include "UIKitPrivate.h"

#include <cmath>
#include <vector>

namespace {

Class windowClass;
// Does not own the window; the destructor clears it so that it cannot dangle.
UIWindow* currentKeyWindow;

std::function<UIView*(CGPoint)>& systemGestureClaim()
{
    // Allocated once and never deleted, so it stays usable while other static objects are
    // destroyed at exit.
    static auto* claim = new std::function<UIView*(CGPoint)>;
    return *claim;
}

// The screen's one touch, from the phase it began in to its end.
struct Touch {
    // A touch is aimed at a view or at an alert. The references keep the target alive between
    // phases even if it leaves the screen.
    Ref<UIView> view;
    Ref<UIAlertView> alert;
    // Index of the button the touch went down on; negative means none.
    NSInteger alertButton = -1;
};

Touch& currentTouch()
{
    static Touch* touch = new Touch;
    return *touch;
}

UIWindow* asWindow(id obj)
{
    return objc_cast<UIWindow>(obj);
}

// The right and bottom edges are outside: from x 0 with width 100, 99.5 is in and 100 is not.
// Neighbours therefore do not share an edge, and an empty rectangle contains nothing.
bool contains(CGRect rect, CGPoint point)
{
    return point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width && point.y >= rect.origin.y &&
           point.y < rect.origin.y + rect.size.height;
}

// Finds the deepest view under a point given in the view's own coordinates. A view that fails the
// first test hides its whole subtree, so a subview cannot be hit where it sticks out of its
// parent's bounds.
UIView* hitTestView(UIView* view, CGPoint point)
{
    if (view->isHidden() || !(view->alpha() > 0.01) || !view->isUserInteractionEnabled() ||
        !contains(view->bounds(), point))
        return nullptr;
    const auto& subviews = view->subviews();
    // Backwards, because later subviews lie in front.
    for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
        UIView* subview = it->get();
        CGRect frame = subview->frame();
        CGRect bounds = subview->bounds();
        // With the subview's frame at (10, 20) and its bounds at (0, 50), the point (25, 30)
        // becomes (15, 60).
        CGPoint inner{point.x - frame.origin.x + bounds.origin.x, point.y - frame.origin.y + bounds.origin.y};
        if (UIView* hit = hitTestView(subview, inner))
            return hit;
    }
    return view;
}

// Where the topmost alert's box sits on the screen: centred, on whole points.
CGPoint alertOrigin(const UIAlertView& alert, CGSize screen)
{
    CGSize box = alert.preferredSize();
    // A box 275 wide on a screen 320 wide leaves 45, and the half of it, 22.5, rounds to 23.
    return CGPoint{std::round((screen.width - box.width) / 2), std::round((screen.height - box.height) / 2)};
}

// A button counts as pressed when the touch begins and ends on it; sliding off, or a cancel, does
// nothing.
Ref<NSObject> sendToAlert(Touch& touch, UITouchPhase phase, CGPoint point)
{
    // Own reference, since clearing the touch below drops the shared one.
    Ref<UIAlertView> alert = touch.alert;
    CGSize screen = UIWindow::keyWindow() ? UIWindow::keyWindow()->bounds().size : UIScreen::mainScreen()->bounds().size;
    CGPoint origin = alertOrigin(*alert, screen);
    NSInteger button = alert->buttonIndexAt(CGPoint{point.x - origin.x, point.y - origin.y});
    if (phase == UITouchPhaseBegan)
        touch.alertButton = button;
    if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled) {
        NSInteger pressed = touch.alertButton;
        // Cleared before dismiss, so that code run from there finds no touch in progress.
        touch = Touch{};
        if (phase == UITouchPhaseEnded && pressed >= 0 && pressed == button && alert->isVisible())
            alert->dismiss(pressed);
    }
    return alert;
}

Ref<NSObject> sendToView(Touch& touch, UITouchPhase phase, CGPoint point)
{
    Ref<UIView> view = touch.view;
    // The touch is over before the view hears of it, so a handler that starts a new one does not
    // cancel this one again.
    if (phase == UITouchPhaseEnded || phase == UITouchPhaseCancelled)
        touch = Touch{};
    UIWindow* window = nullptr;
    for (UIView* v = view.get(); v; v = v->superview())
        if ((window = asWindow(v)))
            break;
    CGPoint local = window ? window->convertPointToView(point, view.get()) : point;
    switch (phase) {
    case UITouchPhaseBegan:
        view->touchDown(local);
        break;
    case UITouchPhaseMoved:
        view->touchMoved(local);
        break;
    case UITouchPhaseEnded:
        view->touchUp(local);
        break;
    case UITouchPhaseCancelled:
        view->touchCancelled();
        break;
    }
    return view;
}

id UIWindow_initWithFrame(id self, SEL sel, CGRect frame)
{
    // Calls UIView's implementation directly, as a super call would; sending the message again
    // would end up back here.
    self = callImp<id>(class_getMethodImplementation(objc_getClass("UIView"), sel), self, sel, frame);
    if (auto* window = asWindow(self))
        window->setHidden(true);
    return self;
}

id UIWindow_rootViewController(id self, SEL)
{
    auto* window = asWindow(self);
    return window ? window->rootViewController() : nullptr;
}

void UIWindow_setRootViewController(id self, SEL, id controller)
{
    if (auto* window = asWindow(self))
        window->setRootViewController(objc_cast<UIViewController>(controller));
}

void UIWindow_makeKeyAndVisible(id self, SEL)
{
    if (auto* window = asWindow(self))
        window->makeKeyAndVisible();
}

void UIWindow_makeKeyWindow(id self, SEL)
{
    if (auto* window = asWindow(self))
        window->makeKey();
}

BOOL UIWindow_isKeyWindow(id self, SEL)
{
    auto* window = asWindow(self);
    return window && window->isKeyWindow();
}

id UIWindow_keyWindow(id, SEL)
{
    return UIWindow::keyWindow();
}

}  // namespace

void registerUIWindowClass()
{
    windowClass = objc_registerClass("UIWindow", objc_getClass("UIView"), objc_makeInstance<UIWindow>);
    Class cls = windowClass;
    class_addMethod(cls, SELECTOR("initWithFrame:"), UIWindow_initWithFrame);
    class_addMethod(cls, SELECTOR("rootViewController"), UIWindow_rootViewController);
    class_addMethod(cls, SELECTOR("setRootViewController:"), UIWindow_setRootViewController);
    class_addMethod(cls, SELECTOR("makeKeyAndVisible"), UIWindow_makeKeyAndVisible);
    class_addMethod(cls, SELECTOR("makeKeyWindow"), UIWindow_makeKeyWindow);
    class_addMethod(cls, SELECTOR("isKeyWindow"), UIWindow_isKeyWindow);
    // The class of a class object is its metaclass, so this makes keyWindow a class method.
    class_addMethod(object_getClass(cls), SELECTOR("keyWindow"), UIWindow_keyWindow);
}

UIWindow::~UIWindow()
{
    if (currentKeyWindow == this)
        currentKeyWindow = nullptr;
}

Ref<UIWindow> UIWindow::make(CGRect frame)
{
    // The class passed on makes initWithFrame: reach the window's version, so the new window is
    // hidden.
    Ref<UIView> view = UIView::make(frame, windowClass);
    return Ref<UIWindow>::retain(asWindow(view.get()));
}

UIWindow* UIWindow::keyWindow()
{
    return currentKeyWindow;
}

void UIWindow::setRootViewController(UIViewController* controller)
{
    if (controller == m_rootViewController.get())
        return;
    // Holds the old controller until the end, so its view can still be taken out of the window.
    Ref<UIViewController> old = std::move(m_rootViewController);
    m_rootViewController = Ref<UIViewController>::retain(controller);
    if (old) {
        // Asks for the view without loading it, and removes it just when it is still in this
        // window.
        UIView* oldView = old->viewIfLoaded();
        if (oldView && oldView->superview() == this)
            oldView->removeFromSuperview();
    }
    // A hidden window waits: makeKeyAndVisible installs the view later.
    if (!isHidden())
        installRootView();
}

void UIWindow::makeKeyAndVisible()
{
    makeKey();
    setHidden(false);
    installRootView();
}

void UIWindow::makeKey()
{
    if (currentKeyWindow == this)
        return;
    Ref<UIWindow> keep = Ref<UIWindow>::retain(this);
    if (UIWindow* old = currentKeyWindow) {
        // No window is key while the old one is told, so keyWindow() answers null inside
        // resignKeyWindow.
        currentKeyWindow = nullptr;
        if (class_respondsToSelector(object_getClass(old), SELECTOR("resignKeyWindow")))
            msgSend<void>(old, SELECTOR("resignKeyWindow"));
    }
    // Set before the message, so the window already counts as key inside becomeKeyWindow.
    currentKeyWindow = this;
    if (class_respondsToSelector(object_getClass(this), SELECTOR("becomeKeyWindow")))
        msgSend<void>(this, SELECTOR("becomeKeyWindow"));
}

void UIWindow::installRootView()
{
    if (!m_rootViewController)
        return;
    // Asking for the view may run loadView and viewDidLoad, which could replace the root
    // controller. The reference keeps this one alive, and the comparison below stops its view from
    // going in after a change.
    Ref<UIViewController> controller = m_rootViewController;
    auto* view = objc_cast<UIView>(msgSend<id>(controller.get(), SELECTOR("view")));
    if (!view || view->superview() == this || controller != m_rootViewController)
        return;
    // A subview's frame is in its parent's bounds coordinates, so the window's bounds make the
    // view fill it.
    msgSend<void>(view, SELECTOR("setFrame:"), bounds());
    addSubview(view);
}

UIView* UIWindow::hitTest(CGPoint point)
{
    return hitTestView(this, point);
}

CGPoint UIWindow::convertPointToView(CGPoint point, const UIView* view) const
{
    std::vector<const UIView*> chain;
    // Collects the views below the window, then converts from the outermost inwards. For the
    // window itself the chain is empty and the point stays the same.
    for (const UIView* v = view; v && v != this; v = v->superview())
        chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        CGRect frame = (*it)->frame();
        CGRect bounds = (*it)->bounds();
        point = CGPoint{point.x - frame.origin.x + bounds.origin.x, point.y - frame.origin.y + bounds.origin.y};
    }
    return point;
}

// Returns the object the touch went to, held by a reference, or null when there was no target.
Ref<NSObject> UIWindow::sendTouch(UITouchPhase phase, CGPoint screenPoint)
{
    if (!std::isfinite(screenPoint.x) || !std::isfinite(screenPoint.y))
        return nullptr;
    Touch& touch = currentTouch();
    if (phase == UITouchPhaseBegan) {
        // There is one touch at a time: a new beginning first cancels the unfinished one, which
        // also clears the shared state for the new target.
        if (touch.view || touch.alert)
            sendTouch(UITouchPhaseCancelled, screenPoint);
        UIView* claimed = nullptr;
        // An open alert takes the touch wherever it lands, so neither the gesture claim nor the
        // window is asked.
        if (Ref<UIAlertView> alert = UIAlertViewTopmost()) {
            touch.alert = alert;
        } else if (systemGestureClaim() && (claimed = systemGestureClaim()(screenPoint))) {
            touch.view = Ref<UIView>::retain(claimed);
        } else if (UIWindow* window = keyWindow(); window && !window->isHidden()) {
            CGRect frame = window->frame();
            CGPoint inWindow{screenPoint.x - frame.origin.x + window->bounds().origin.x,
                             screenPoint.y - frame.origin.y + window->bounds().origin.y};
            touch.view = Ref<UIView>::retain(window->hitTest(inWindow));
        }
    }
    if (touch.alert)
        return sendToAlert(touch, phase, screenPoint);
    if (touch.view) {
        // The touch's point in the window it began in, which the view may have left.
        UIWindow* window = keyWindow();
        CGPoint point = screenPoint;
        if (window) {
            CGRect frame = window->frame();
            point = CGPoint{screenPoint.x - frame.origin.x + window->bounds().origin.x,
                            screenPoint.y - frame.origin.y + window->bounds().origin.y};
        }
        return sendToView(touch, phase, point);
    }
    return nullptr;
}

void UIWindow::setSystemGestureClaim(std::function<UIView*(CGPoint)> claim)
{
    // An empty function switches the claim off, as sendTouch tests for one before calling it.
    systemGestureClaim() = std::move(claim);
}

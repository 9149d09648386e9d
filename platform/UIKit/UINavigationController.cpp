/*
 * Shows the top of a stack of view controllers below a navigation bar, with the bar's item stack
 * kept in step by push and pop. Those two only change the stacks and mark the view for layout;
 * layoutStack later places the bar and content area and swaps in the top controller's view. The
 * view tree is built by loadStackView, so controllers can be pushed before any view exists. The
 * stack view points back at its controller without owning it, and the destructor clears that link
 * and the ones held by the stacked controllers.
 */
#include <UIKit/UINavigationController.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIWindow.h>

#include <Foundation/NSArray.h>

#include "UIKitPrivate.h"

#include <algorithm>

namespace {

// The three classes are set by registerUINavigationControllerClass, which has to run before a
// controller or its view is made.
Class navigationControllerClass;
Class stackViewClass;
Class contentViewClass;

// The navigation controller's own view; it asks its controller to lay it out and
// fills the status bar's strip above the bar with the bar's background.
class UINavigationStackView : public UIView {
public:
    // Not owned. Null before loadStackView sets it and again once the controller is destroyed, so
    // its users test it first.
    UINavigationController* controller = nullptr;

    void draw(cairo_t* cr) override
    {
        if (!controller || !controller->isViewLoaded())
            return;
        UINavigationBar* bar = controller->navigationBar();
        CGRect frame = bar->frame();
        // With the bar at y 20 and bounds starting at 0, the strip is 20 high. A bar at the very
        // top leaves no strip, and a bar moved to another view is left alone.
        if (frame.origin.y > 0 && bar->superview() == this)
            bar->drawBackground(cr, CGRectMake(frame.origin.x, bounds().origin.y, frame.size.width,
                                               frame.origin.y - bounds().origin.y));
    }
};

// The content area: its one subview, the top controller's view, fills it.
class UINavigationContentView : public UIView {};

UINavigationController* asNavigation(id obj)
{
    return objc_cast<UINavigationController>(obj);
}

void UINavigationStackView_layoutSubviews(id self, SEL)
{
    auto* view = objc_cast<UINavigationStackView>(self);
    if (view && view->controller)
        view->controller->layoutStack();
}

void UINavigationContentView_layoutSubviews(id self, SEL)
{
    auto* view = objc_cast<UIView>(self);
    if (!view)
        return;
    // Loops over a copy, since setFrame: may run code that changes the subviews.
    auto subviews = view->subviews();
    for (auto& subview : subviews)
        msgSend<void>(subview.get(), SELECTOR("setFrame:"), view->bounds());
}

id UINavigationController_initWithRootViewController(id self, SEL, id root)
{
    // init may return a different object or null, so the result replaces self before it is used.
    self = msgSend<id>(self, SELECTOR("init"));
    if (auto* navigation = asNavigation(self))
        navigation->push(objc_cast<UIViewController>(root));
    return self;
}

id UINavigationController_navigationBar(id self, SEL)
{
    auto* navigation = asNavigation(self);
    return navigation ? navigation->navigationBar() : nullptr;
}

id UINavigationController_topViewController(id self, SEL)
{
    auto* navigation = asNavigation(self);
    return navigation ? navigation->topViewController() : nullptr;
}

id UINavigationController_viewControllers(id self, SEL)
{
    auto* navigation = asNavigation(self);
    if (!navigation)
        return nullptr;
    std::vector<Ref<NSObject>> list(navigation->viewControllers().begin(), navigation->viewControllers().end());
    return NSArray::make(std::move(list)).autorelease();
}

void UINavigationController_pushViewController(id self, SEL, id controller, BOOL)
{
    if (auto* navigation = asNavigation(self))
        navigation->push(objc_cast<UIViewController>(controller));
}

// Returns null when only the root is left, and ignores the animated argument.
id UINavigationController_popViewController(id self, SEL, BOOL)
{
    auto* navigation = asNavigation(self);
    return navigation ? navigation->pop().autorelease() : nullptr;
}

void UINavigationController_loadView(id self, SEL)
{
    if (auto* navigation = asNavigation(self))
        navigation->loadStackView();
}

// The top controller decides, asked with the same selector; an empty stack allows portrait only.
BOOL UINavigationController_shouldAutorotate(id self, SEL sel, NSInteger orientation)
{
    auto* navigation = asNavigation(self);
    UIViewController* top = navigation ? navigation->topViewController() : nullptr;
    return top ? msgSend<BOOL>(top, sel, orientation) : orientation == UIInterfaceOrientationPortrait;
}

CGSize UINavigationController_contentSizeForViewInPopover(id self, SEL sel)
{
    auto* navigation = asNavigation(self);
    UIViewController* top = navigation ? navigation->topViewController() : nullptr;
    // The size answered for an empty stack.
    return top ? msgSend<CGSize>(top, sel) : CGSize{320, 1100};
}

}  // namespace

void registerUINavigationControllerClass()
{
    stackViewClass =
        objc_registerClass("UINavigationStackView", objc_getClass("UIView"), objc_makeInstance<UINavigationStackView>);
    class_addMethod(stackViewClass, SELECTOR("layoutSubviews"), UINavigationStackView_layoutSubviews);
    contentViewClass =
        objc_registerClass("UINavigationContentView", objc_getClass("UIView"), objc_makeInstance<UINavigationContentView>);
    class_addMethod(contentViewClass, SELECTOR("layoutSubviews"), UINavigationContentView_layoutSubviews);

    navigationControllerClass = objc_registerClass("UINavigationController", objc_getClass("UIViewController"),
                                                   objc_makeInstance<UINavigationController>);
    Class cls = navigationControllerClass;
    class_addMethod(cls, SELECTOR("initWithRootViewController:"), UINavigationController_initWithRootViewController);
    class_addMethod(cls, SELECTOR("navigationBar"), UINavigationController_navigationBar);
    class_addMethod(cls, SELECTOR("topViewController"), UINavigationController_topViewController);
    class_addMethod(cls, SELECTOR("viewControllers"), UINavigationController_viewControllers);
    class_addMethod(cls, SELECTOR("pushViewController:animated:"), UINavigationController_pushViewController);
    class_addMethod(cls, SELECTOR("popViewControllerAnimated:"), UINavigationController_popViewController);
    class_addMethod(cls, SELECTOR("loadView"), UINavigationController_loadView);
    class_addMethod(cls, SELECTOR("shouldAutorotateToInterfaceOrientation:"), UINavigationController_shouldAutorotate);
    class_addMethod(cls, SELECTOR("contentSizeForViewInPopover"), UINavigationController_contentSizeForViewInPopover);
}

UINavigationController::~UINavigationController()
{
    // Stacked controllers may be held elsewhere and outlive this object. A link is cleared only if
    // it still points here.
    for (auto& controller : m_stack)
        if (controller->navigationController() == this)
            controller->setNavigationController(nullptr);
    // The view can outlive the controller too, and its layout and drawing would otherwise follow a
    // dangling pointer.
    if (auto* view = objc_cast<UINavigationStackView>(viewIfLoaded()))
        view->controller = nullptr;
}

Ref<UINavigationController> UINavigationController::make(UIViewController* root)
{
    id object = msgSend<id>(allocInstance(navigationControllerClass), SELECTOR("initWithRootViewController:"),
                            static_cast<id>(root));
    auto* navigation = asNavigation(object);
    // If the initialiser returned something that is not a navigation controller, that object is
    // released here and the result is null.
    if (!navigation)
        objc_release(object);
    return adopt(navigation);
}

// Made on first use, which may be a push before the view is loaded. The frame is provisional:
// layoutStack sets the real one.
UINavigationBar* UINavigationController::navigationBar()
{
    if (!m_bar)
        m_bar = UINavigationBar::make(CGRectMake(0, UIStatusBarHeight, UIScreen::mainScreen()->bounds().size.width,
                                                 UINavigationBarHeight));
    return m_bar.get();
}

// Ignores null, this controller itself, and a controller that already has a navigation controller,
// so none is in two stacks or twice in one.
void UINavigationController::push(UIViewController* controller)
{
    if (!controller || controller == this || controller->navigationController())
        return;
    m_stack.push_back(Ref<UIViewController>::retain(controller));
    controller->setNavigationController(this);
    if (UINavigationBar* bar = navigationBar())
        bar->pushItem(controller->navigationItem());
    // With no view loaded there is nothing to mark; the stack is read when layout first happens.
    if (UIView* view = viewIfLoaded())
        view->setNeedsLayout();
}

// The root stays, so a stack of one returns null. The popped controller's view is not removed here
// but by the next layout, when the new top's view replaces it.
Ref<UIViewController> UINavigationController::pop()
{
    if (m_stack.size() < 2)
        return nullptr;
    Ref<UIViewController> top = std::move(m_stack.back());
    m_stack.pop_back();
    // Cleared so that the controller can be pushed again, here or elsewhere.
    top->setNavigationController(nullptr);
    if (UINavigationBar* bar = navigationBar())
        bar->popItem();
    if (UIView* view = viewIfLoaded())
        view->setNeedsLayout();
    return top;
}

void UINavigationController::loadStackView()
{
    Ref<UIView> view = UIView::make(UIScreen::mainScreen()->bounds(), stackViewClass);
    auto* stackView = objc_cast<UINavigationStackView>(view.get());
    if (!stackView)
        return;
    // Linked before the view is handed over by setView:, so a layout or draw from then on finds
    // its controller.
    stackView->controller = this;
    stackView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Starts with no size; layoutStack gives it its frame.
    m_content = UIView::make(CGRectZero, contentViewClass);
    stackView->addSubview(m_content.get());
    // Added after the content, which places the bar in front of it.
    stackView->addSubview(navigationBar());
    msgSend<void>(this, SELECTOR("setView:"), static_cast<id>(stackView));
}

// How much of the status bar overlaps the view. With a status bar of 20, a view at y 0 gets 20,
// one at 5 gets 15, and one at 20 or lower gets 0. A view that is not directly inside a window
// gets 0 as well.
CGFloat UINavigationController::statusBarInset() const
{
    UIView* view = viewIfLoaded();
    if (!view || !objc_cast<UIWindow>(view->superview()))
        return 0;
    return std::max<CGFloat>(0, UIStatusBarHeight - view->frame().origin.y);
}

// Does nothing until the view and content area exist. In a 320 by 480 view with a status bar inset
// of 20 and a bar of 44, the bar is at y 20 and the content at 64 with height 416.
void UINavigationController::layoutStack()
{
    UIView* view = viewIfLoaded();
    if (!view || !m_content)
        return;
    // The messages below can run application code that drops the last outside reference to this
    // controller, so one is held until the end.
    Ref<UINavigationController> keep = Ref<UINavigationController>::retain(this);
    CGRect bounds = view->bounds();
    CGFloat top = bounds.origin.y + statusBarInset();
    CGRect barFrame = CGRectMake(bounds.origin.x, top, bounds.size.width, UINavigationBarHeight);
    msgSend<void>(navigationBar(), SELECTOR("setFrame:"), barFrame);
    CGFloat contentTop = top + UINavigationBarHeight;
    // Kept from going negative when the view is shorter than the bar and inset together.
    CGFloat contentHeight = std::max<CGFloat>(0, bounds.origin.y + bounds.size.height - contentTop);
    msgSend<void>(m_content.get(), SELECTOR("setFrame:"),
                  CGRectMake(bounds.origin.x, contentTop, bounds.size.width, contentHeight));

    UIViewController* controller = topViewController();
    if (!controller)
        return;
    // Asking for the view can load it and run the controller's own code, which might pop the
    // controller from the stack.
    Ref<UIViewController> keepTop = Ref<UIViewController>::retain(controller);
    auto* topView = objc_cast<UIView>(msgSend<id>(controller, SELECTOR("view")));
    // The top view is already in place, so repeated layouts do not remove and add it again.
    if (!topView || topView->superview() == m_content.get())
        return;
    // Removal changes the subview list, so the loop runs over a copy.
    auto old = m_content->subviews();
    for (auto& subview : old)
        subview->removeFromSuperview();
    // Sized before it is added, so it enters the tree with its final frame.
    msgSend<void>(topView, SELECTOR("setFrame:"), m_content->bounds());
    m_content->addSubview(topView);
}

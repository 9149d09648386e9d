// A stack of screens under a navigation bar. Its view holds the 44-point bar, below
// the 20-point status bar when the view is at the top of a window, and the content
// area under the bar. The top controller's view is put into the content area, and
// sized to it, when the navigation controller's view is laid out: so a screen builds
// its view only once the stack is shown, not when it is pushed.
//
// Runtime methods of UINavigationController (a UIViewController):
// initWithRootViewController:, navigationBar, topViewController, viewControllers,
// pushViewController:animated:, popViewControllerAnimated:; loadView,
// shouldAutorotateToInterfaceOrientation: and contentSizeForViewInPopover follow the
// top controller.
#pragma once

#include <UIKit/UINavigationBar.h>
#include <UIKit/UIViewController.h>

#include <vector>

class OBJC_EXPORT UINavigationController : public UIViewController {
public:
    ~UINavigationController() override;

    // Sends alloc and initWithRootViewController: to UINavigationController; owned by
    // the caller.
    static Ref<UINavigationController> make(UIViewController* root);

    UINavigationBar* navigationBar();
    const std::vector<Ref<UIViewController>>& viewControllers() const { return m_stack; }
    UIViewController* topViewController() const { return m_stack.empty() ? nullptr : m_stack.back().get(); }
    // Keeps the controller and shows it on top; a controller already in a stack is
    // not pushed.
    void push(UIViewController* controller);
    // Takes the top controller off, never the root; gives it, or none.
    Ref<UIViewController> pop();

    // Builds the view: the bar and the content area, without the top controller's view.
    void loadStackView();
    // Places the bar and the content area in the view, and the top controller's view
    // (built first when needed) in the content area.
    void layoutStack();
    // The content area's view, once the view is built.
    UIView* contentView() const { return m_content.get(); }

private:
    CGFloat statusBarInset() const;

    std::vector<Ref<UIViewController>> m_stack;
    Ref<UINavigationBar> m_bar;
    Ref<UIView> m_content;
};

// A screen's controller: it owns the screen's view, which it builds on demand by
// sending itself loadView the first time the view is asked for, and the navigation
// item that a navigation bar shows for it.
//
// Runtime methods of UIViewController (a UIResponder): initWithNibName:bundle: (both
// none here), init, view, setView:, isViewLoaded, loadView, viewDidLoad, title,
// setTitle:, navigationItem, navigationController, contentSizeForViewInPopover,
// shouldAutorotateToInterfaceOrientation:, didReceiveMemoryWarning, viewDidUnload.
//
// A subclass overrides loadView (and the others) as runtime methods; its C++ class may
// derive from this one. The base loadView makes a plain view of the main screen's
// application frame. Teardown releases the view, the title and the navigation item.
#pragma once

#include <Foundation/NSString.h>
#include <UIKit/UINavigationItem.h>
#include <UIKit/UIResponder.h>
#include <UIKit/UIView.h>

#include <string>
class UINavigationController;

enum : NSInteger {
    UIInterfaceOrientationPortrait = 1,
    UIInterfaceOrientationPortraitUpsideDown = 2,
    UIInterfaceOrientationLandscapeRight = 3,
    UIInterfaceOrientationLandscapeLeft = 4,
};

class OBJC_EXPORT UIViewController : public UIResponder {
public:
    ~UIViewController() override;

    // Sends alloc and initWithNibName:bundle: to the class (UIViewController when
    // none); owned by the caller.
    static Ref<UIViewController> make(Class cls = nullptr);

    // The view, built first by sending loadView when there is none yet (and then
    // viewDidLoad when loadView gave one). Asking for it from within loadView gives
    // what has been set so far.
    UIView* view();
    UIView* viewIfLoaded() const { return m_view.get(); }
    bool isViewLoaded() const { return m_view.get() != nullptr; }
    void setView(UIView* view) { m_view = Ref<UIView>::retain(view); }

    NSString* title() const { return m_title.get(); }
    std::string titleText() const;
    // Also retitles the navigation item, once there is one.
    void setTitle(id title);
    // Made on first use, with the controller's title.
    UINavigationItem* navigationItem();

    // The navigation controller whose stack holds this controller, or none.
    UINavigationController* navigationController() const { return m_navigationController; }
    void setNavigationController(UINavigationController* controller) { m_navigationController = controller; }

private:
    Ref<UIView> m_view;
    Ref<NSString> m_title;
    Ref<UINavigationItem> m_navigationItem;
    UINavigationController* m_navigationController = nullptr;
    bool m_loadingView = false;
};

/*
 * Gives the Objective-C runtime a view controller that creates its view on first use and keeps its
 * title in step with its navigation item. Asking for the view sends loadView, whose default makes
 * a plain view and hands it over through setView:, and then viewDidLoad. Title and navigation item
 * may come in either order: the item takes the title when it is made, and later changes are pushed
 * to it.
 */
#include <UIKit/UINavigationController.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIViewController.h>

#include <Foundation/NSString.h>

#include "UIKitPrivate.h"

namespace {

// The class make falls back on when given null, so registerUIViewControllerClass has to run first.
Class viewControllerClass;

UIViewController* asController(id obj)
{
    return objc_cast<UIViewController>(obj);
}

// There are no nib files here: the view always comes from loadView.
id UIViewController_initWithNibName(id self, SEL, id, id)
{
    return self;
}

id UIViewController_init(id self, SEL)
{
    // Goes through the longer initializer as a message, so a subclass that overrides just that one
    // is still set up.
    return msgSend<id>(self, SELECTOR("initWithNibName:bundle:"), nullptr, nullptr);
}

id UIViewController_view(id self, SEL)
{
    auto* controller = asController(self);
    return controller ? controller->view() : nullptr;
}

void UIViewController_setView(id self, SEL, id view)
{
    if (auto* controller = asController(self))
        controller->setView(objc_cast<UIView>(view));
}

BOOL UIViewController_isViewLoaded(id self, SEL)
{
    auto* controller = asController(self);
    return controller && controller->isViewLoaded();
}

// The default view fills the application frame and, with flexible width and height, follows its
// superview's size.
void UIViewController_loadView(id self, SEL)
{
    Ref<UIView> view = UIView::make(UIScreen::mainScreen()->applicationFrame());
    if (!view)
        return;
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Sent as a message so that a subclass's setView: takes part. The local reference ends with
    // this function, so the view lives on through what the setter keeps.
    msgSend<void>(self, SELECTOR("setView:"), view.get());
}

// Shared empty body for viewDidLoad, didReceiveMemoryWarning and viewDidUnload. view() sends
// viewDidLoad without checking for an override, so a default has to exist.
void UIViewController_nothing(id, SEL) {}

id UIViewController_title(id self, SEL)
{
    auto* controller = asController(self);
    return controller ? controller->title() : nullptr;
}

void UIViewController_setTitle(id self, SEL, id title)
{
    if (auto* controller = asController(self))
        controller->setTitle(title);
}

id UIViewController_navigationItem(id self, SEL)
{
    auto* controller = asController(self);
    return controller ? controller->navigationItem() : nullptr;
}

id UIViewController_navigationController(id self, SEL)
{
    auto* controller = asController(self);
    return controller ? controller->navigationController() : nullptr;
}

CGSize UIViewController_contentSizeForViewInPopover(id, SEL)
{
    return CGSize{320, 1100};
}

BOOL UIViewController_shouldAutorotate(id, SEL, NSInteger orientation)
{
    // Portrait is the one orientation accepted by default; a subclass has to override this to
    // allow others.
    return orientation == UIInterfaceOrientationPortrait;
}

}  // namespace

void registerUIViewControllerClass()
{
    viewControllerClass =
        objc_registerClass("UIViewController", objc_getClass("UIResponder"), objc_makeInstance<UIViewController>);
    Class cls = viewControllerClass;
    class_addMethod(cls, SELECTOR("initWithNibName:bundle:"), UIViewController_initWithNibName);
    class_addMethod(cls, SELECTOR("init"), UIViewController_init);
    class_addMethod(cls, SELECTOR("view"), UIViewController_view);
    class_addMethod(cls, SELECTOR("setView:"), UIViewController_setView);
    class_addMethod(cls, SELECTOR("isViewLoaded"), UIViewController_isViewLoaded);
    class_addMethod(cls, SELECTOR("loadView"), UIViewController_loadView);
    class_addMethod(cls, SELECTOR("viewDidLoad"), UIViewController_nothing);
    class_addMethod(cls, SELECTOR("title"), UIViewController_title);
    class_addMethod(cls, SELECTOR("setTitle:"), UIViewController_setTitle);
    class_addMethod(cls, SELECTOR("navigationItem"), UIViewController_navigationItem);
    class_addMethod(cls, SELECTOR("navigationController"), UIViewController_navigationController);
    class_addMethod(cls, SELECTOR("contentSizeForViewInPopover"), UIViewController_contentSizeForViewInPopover);
    class_addMethod(cls, SELECTOR("shouldAutorotateToInterfaceOrientation:"), UIViewController_shouldAutorotate);
    class_addMethod(cls, SELECTOR("didReceiveMemoryWarning"), UIViewController_nothing);
    class_addMethod(cls, SELECTOR("viewDidUnload"), UIViewController_nothing);
}

UIViewController::~UIViewController() = default;

// Runs the class's own initializer through the message. An object that is not a view controller is
// released and null returned.
Ref<UIViewController> UIViewController::make(Class cls)
{
    id object = msgSend<id>(allocInstance(cls ? cls : viewControllerClass), SELECTOR("initWithNibName:bundle:"),
                            nullptr, nullptr);
    auto* controller = asController(object);
    if (!controller)
        objc_release(object);
    return adopt(controller);
}

// Loads the view on first use. If loadView sets none, the result is null, viewDidLoad is not sent
// and the next call tries again.
UIView* UIViewController::view()
{
    if (!m_view && !m_loadingView) {
        Ref<UIViewController> keep = Ref<UIViewController>::retain(this);
        // While this is set, a loadView that asks for the view gets null instead of starting
        // loadView again without end. It is cleared before viewDidLoad, which can already use the
        // finished view.
        m_loadingView = true;
        msgSend<void>(this, SELECTOR("loadView"));
        m_loadingView = false;
        if (m_view)
            msgSend<void>(this, SELECTOR("viewDidLoad"));
    }
    return m_view.get();
}

// No title and an empty title both come out as an empty string.
std::string UIViewController::titleText() const
{
    return m_title ? m_title->value : std::string();
}

void UIViewController::setTitle(id title)
{
    auto* text = objc_cast<NSString>(title);
    // A new string is made from the text, so the controller does not share the caller's object.
    // Anything that is not a string clears the title.
    m_title = text ? NSString::make(text->value) : nullptr;
    // An item is not created just for this; navigationItem() reads m_title when it makes one.
    if (m_navigationItem)
        m_navigationItem->setTitle(m_title.get());
}

UINavigationItem* UIViewController::navigationItem()
{
    if (!m_navigationItem)
        m_navigationItem = UINavigationItem::make(m_title.get());
    return m_navigationItem.get();
}

// View controllers: the view built on demand, once; the title and the navigation item;
// the fixed answers; what a controller keeps and lets go.
#include "AppShellTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace appshell;

// Drives UIViewController mostly through messages, with an autorelease pool that lives as long as
// each test. Several tests ask for the view and then check counters or identity, to show that
// loading happens on demand and once. Others hold weak references while strong ones are dropped,
// to show what the controller itself owns. The rest check that the title reaches the navigation
// item, that some answers are fixed, and that the initializers return a controller.
class ViewController : public ::testing::Test {
protected:
    AutoreleasePool pool;
};

TEST_F(ViewController, BuildsItsViewOnceWhenFirstAskedForIt)
{
    auto controller = makeCountingController();
    // Asking whether the view is loaded must not load it, which the zero count on the next line
    // confirms.
    EXPECT_FALSE(msgSend<BOOL>(controller, SELECTOR("isViewLoaded")));
    EXPECT_EQ(controller->loads, 0);

    id view = msgSend<id>(controller, SELECTOR("view"));
    ASSERT_NE(view, nullptr);
    // The same pointer must come back; the counters below stay at 1, so this second request built
    // nothing.
    EXPECT_EQ(msgSend<id>(controller, SELECTOR("view")), view);
    EXPECT_TRUE(msgSend<BOOL>(controller, SELECTOR("isViewLoaded")));
    EXPECT_EQ(controller->loads, 1);
    EXPECT_EQ(controller->didLoads, 1);
}

// Kept at file scope because the loadView function below is a plain function and can't reach a
// test's locals.
int reentrantLoads = 0;

// Asks for its own view before it has made one, as careless loadView code does.
void ReentrantController_loadView(id self, SEL)
{
    // Counted on entry, so a nested load would show as 2 or more in the test.
    reentrantLoads++;
    EXPECT_EQ(msgSend<id>(self, SELECTOR("view")), nullptr);
    // The new view's only reference here is a temporary that ends with this statement, so the
    // controller must take its own for the next line to find a view.
    msgSend<void>(self, SELECTOR("setView:"), UIView::make(CGRectMake(0, 0, 10, 10)).get());
    EXPECT_NE(msgSend<id>(self, SELECTOR("view")), nullptr);
}

TEST_F(ViewController, AskingForTheViewDuringLoadViewDoesNotRecurse)
{
    // The static initializer registers the class once per process, even if the test body is run
    // again.
    static Class cls = [] {
        Class c = objc_registerClass("TestReentrantController", objc_getClass("UIViewController"), nullptr);
        class_addMethod(c, SELECTOR("loadView"), ReentrantController_loadView);
        return c;
    }();
    auto controller = UIViewController::make(cls);
    // The counter is global and keeps its value between runs of the test, so it starts from zero
    // here.
    reentrantLoads = 0;
    EXPECT_NE(msgSend<id>(controller, SELECTOR("view")), nullptr);
    EXPECT_EQ(reentrantLoads, 1);
}

TEST_F(ViewController, BaseViewFillsTheApplicationFrameAndResizes)
{
    auto controller = UIViewController::make();
    auto* view = objc_cast<UIView>(msgSend<id>(controller, SELECTOR("view")));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->frame(), UIScreen::mainScreen()->applicationFrame());
    // 18 is 2 + 16, UIKit's flexible width and flexible height together.
    EXPECT_EQ(view->autoresizingMask(), NSUInteger{18});
}

TEST_F(ViewController, KeepsItsViewAndNavigationItemUntilItGoes)
{
    auto controller = UIViewController::make();
    // Weak references don't keep their objects alive, so they can show when the controller lets
    // go.
    WeakRef<UIView> view;
    WeakRef<UINavigationItem> item;
    {
        // The inner scope ends this strong reference, leaving the controller's as the one that
        // keeps the view.
        auto made = UIView::make(CGRectMake(0, 0, 100, 100));
        msgSend<void>(controller, SELECTOR("setView:"), made.get());
        view = made.get();
        item = objc_cast<UINavigationItem>(msgSend<id>(controller, SELECTOR("navigationItem")));
    }
    EXPECT_TRUE(view.get());
    EXPECT_TRUE(item.get());
    EXPECT_EQ(msgSend<id>(controller, SELECTOR("view")), view.get().get());

    // Setting nil must free the view at once. That works only if nothing else still holds it,
    // including the fixture's pool, which has not been emptied yet.
    msgSend<void>(controller, SELECTOR("setView:"), static_cast<id>(nullptr));
    EXPECT_FALSE(view.get());
    // Dropping the last reference destroys the controller, and its navigation item must go with
    // it.
    controller = nullptr;
    EXPECT_FALSE(item.get());
}

TEST_F(ViewController, NavigationItemIsMadeOnceAndFollowsTheTitle)
{
    auto controller = UIViewController::make();
    EXPECT_EQ(msgSend<id>(controller, SELECTOR("title")), nullptr);
    msgSend<void>(controller, SELECTOR("setTitle:"), string("First"));
    id item = msgSend<id>(controller, SELECTOR("navigationItem"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(msgSend<id>(controller, SELECTOR("navigationItem")), item);
    EXPECT_EQ(NSStringValue(msgSend<id>(item, SELECTOR("title"))), "First");

    // The item was fetched before this change, so a title copied just once, when the item was
    // made, would fail the check below.
    msgSend<void>(controller, SELECTOR("setTitle:"), string("Second"));
    EXPECT_EQ(NSStringValue(msgSend<id>(controller, SELECTOR("title"))), "Second");
    EXPECT_EQ(NSStringValue(msgSend<id>(item, SELECTOR("title"))), "Second");

    // Not a string: no title, rather than a wrong object.
    msgSend<void>(controller, SELECTOR("setTitle:"), static_cast<id>(UIColor::makeWhite(1, 1).autorelease()));
    EXPECT_EQ(msgSend<id>(controller, SELECTOR("title")), nullptr);
    EXPECT_EQ(msgSend<id>(item, SELECTOR("title")), nullptr);
}

TEST_F(ViewController, FixedAnswers)
{
    auto controller = UIViewController::make();
    EXPECT_EQ(msgSend<CGSize>(controller, SELECTOR("contentSizeForViewInPopover")), CGSizeMake(320, 1100));
    EXPECT_EQ(msgSend<id>(controller, SELECTOR("navigationController")), nullptr);
    struct Row {
        NSInteger orientation;
        BOOL answer;
    };
    // Of the orientations 1 to 4, just 1 is accepted. The rows 0, -1 and 99 lie outside that range
    // and must get a plain NO.
    for (Row row : {Row{1, YES}, Row{2, NO}, Row{3, NO}, Row{4, NO}, Row{0, NO}, Row{-1, NO}, Row{99, NO}})
        EXPECT_EQ(msgSend<BOOL>(controller, SELECTOR("shouldAutorotateToInterfaceOrientation:"), row.orientation),
                  row.answer)
            << row.orientation;
    // The base handling that subclasses pass on to does nothing to the view.
    msgSend<id>(controller, SELECTOR("view"));
    msgSend<void>(controller, SELECTOR("didReceiveMemoryWarning"));
    msgSend<void>(controller, SELECTOR("viewDidUnload"));
    // The view was loaded just above, so a base handler that dropped it would make this false.
    EXPECT_TRUE(controller->isViewLoaded());
}

TEST_F(ViewController, InitializersGiveTheControllerItself)
{
    Class cls = objc_getClass("UIViewController");
    // alloc hands over an owned object and the initializer passes that ownership on, so each
    // result is released by hand.
    id made = msgSend<id>(msgSend<id>(cls, SELECTOR("alloc")), SELECTOR("initWithNibName:bundle:"), string("Nib"),
                          static_cast<id>(nullptr));
    ASSERT_NE(objc_cast<UIViewController>(made), nullptr);
    objc_release(made);
    made = msgSend<id>(msgSend<id>(cls, SELECTOR("alloc")), SELECTOR("init"));
    ASSERT_NE(objc_cast<UIViewController>(made), nullptr);
    // Initializing alone must not build the view.
    EXPECT_FALSE(objc_cast<UIViewController>(made)->isViewLoaded());
    objc_release(made);
}

}  // namespace

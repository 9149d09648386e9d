// Windows: showing the root screen, the key window, hit-testing and the delivery of
// touches to views and to alerts.
#include "AppShellTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace appshell;

// Shows windows and feeds touches to UIWindow's static sendTouch, then checks which view answered
// and what the recording views logged. The touch in progress and the showing alerts are reached
// through static or free functions and not through the fixture's window, so TearDown clears both
// before the next test. HitTest extends the fixture with a tree of tagged views, and AlertTouch
// with an alert over a recording view. Touches need a key window that is shown, so most tests call
// makeKeyAndVisible first.
class Window : public ::testing::Test {
protected:
    void TearDown() override
    {
        UIWindow::sendTouch(UITouchPhaseCancelled, CGPoint{});
        for (auto& alert : UIAlertViewShowingAlerts())
            alert->dismiss(-1);
    }
    AutoreleasePool pool;
    Ref<UIWindow> window = UIWindow::make(UIScreen::mainScreen()->bounds());
};

TEST_F(Window, ShowsItsRootScreenOnlyOnceMadeKeyAndVisible)
{
    auto controller = makeCountingController();
    EXPECT_TRUE(window->isHidden());
    msgSend<void>(window, SELECTOR("setRootViewController:"), controller.get());
    EXPECT_EQ(msgSend<id>(window, SELECTOR("rootViewController")), controller.get());
    // Giving a hidden window its root must neither load the root's view nor add it.
    EXPECT_EQ(controller->loads, 0);
    EXPECT_TRUE(window->subviews().empty());

    msgSend<void>(window, SELECTOR("makeKeyAndVisible"));
    EXPECT_FALSE(window->isHidden());
    EXPECT_TRUE(msgSend<BOOL>(window, SELECTOR("isKeyWindow")));
    EXPECT_EQ(msgSend<id>(objc_getClass("UIWindow"), SELECTOR("keyWindow")), window.get());
    EXPECT_EQ(controller->loads, 1);
    // Loading comes last inside makeKeyAndVisible: code that runs while the view loads already
    // finds the window key and visible.
    EXPECT_TRUE(controller->keyAndVisibleWhenLoaded);
    ASSERT_EQ(window->subviews().size(), 1u);
    // viewIfLoaded reads the view without asking for one, so the check can't cause the load it is
    // testing.
    EXPECT_EQ(window->subviews()[0].get(), controller->viewIfLoaded());
    EXPECT_EQ(controller->viewIfLoaded()->frame(), window->bounds());

    // On a visible window a new root replaces the old one at once.
    auto next = makeCountingController();
    msgSend<void>(window, SELECTOR("setRootViewController:"), next.get());
    ASSERT_EQ(window->subviews().size(), 1u);
    EXPECT_EQ(window->subviews()[0].get(), next->viewIfLoaded());
    // The old controller still has its view, but that view must have left the window.
    EXPECT_EQ(controller->viewIfLoaded()->superview(), nullptr);
}

TEST_F(Window, KeepsItsRootAndIsNoLongerKeyOnceGone)
{
    auto controller = UIViewController::make();
    WeakRef<UIViewController> weak(controller.get());
    window->setRootViewController(controller.get());
    // From here the window's reference is the one that keeps the controller alive.
    controller = nullptr;
    EXPECT_TRUE(weak.get());
    window->makeKeyAndVisible();

    auto other = UIWindow::make(UIScreen::mainScreen()->bounds());
    other->makeKey();
    EXPECT_FALSE(window->isKeyWindow());
    // The first window takes the key role back before the other goes, so the next check shows that
    // destroying a window that isn't key leaves the key window alone.
    window->makeKey();
    other = nullptr;
    EXPECT_EQ(UIWindow::keyWindow(), window.get());
    // Destroying the key window must clear the shared key pointer to null and release the root
    // controller.
    window = nullptr;
    EXPECT_EQ(UIWindow::keyWindow(), nullptr);
    EXPECT_FALSE(weak.get());
}

// A tree of views in the window, named by their tags.
//   1  (0,0,200,200)            2 inside 1 at (50,50,100,100)
//   3  hidden, over 1           4  takes no touches, over 1's corner, with 5 inside
//   6  see-through (alpha 0)    7  beyond 1's bounds, inside 1
//   8  scrolled by (100,0), with 9 at (120,10,20,20) in its bounds
class HitTest : public Window {
protected:
    // Later siblings lie above earlier ones, so 3, 4 and 6 cover parts of view 1 and would take
    // its touches if they were not hidden, closed to touches or see-through.
    void SetUp() override
    {
        window->makeKeyAndVisible();
        UIView* one = add(window.get(), 1, CGRectMake(0, 0, 200, 200));
        add(one, 2, CGRectMake(50, 50, 100, 100));
        add(one, 7, CGRectMake(190, 0, 50, 50));
        add(window.get(), 3, CGRectMake(0, 150, 100, 50))->setHidden(true);
        UIView* four = add(window.get(), 4, CGRectMake(0, 0, 40, 40));
        four->setUserInteractionEnabled(false);
        add(four, 5, CGRectMake(0, 0, 20, 20));
        add(window.get(), 6, CGRectMake(150, 150, 50, 50))->setAlpha(0);
        UIView* eight = add(window.get(), 8, CGRectMake(0, 300, 100, 100));
        // Moving the bounds origin to (100,0) scrolls the content: view 9 at (120,10) appears in
        // the window at (120 - 100, 300 + 10) = (20,310).
        eight->setBounds(CGRectMake(100, 0, 100, 100));
        add(eight, 9, CGRectMake(120, 10, 20, 20));
    }
    // Returns a plain pointer that stays valid because the parent keeps the view after the local
    // reference ends.
    UIView* add(UIView* parent, NSInteger tag, CGRect frame)
    {
        auto view = UIView::make(frame);
        view->setTag(tag);
        parent->addSubview(view.get());
        return view.get();
    }
};

TEST_F(HitTest, FindsTheDeepestShownViewThatTakesTouches)
{
    struct Row {
        CGPoint point;
        NSInteger tag;  // 0: the window, -1: none
    };
    // (25,315) becomes (125,15) in view 8's bounds, which is inside 9, while (5,305) becomes
    // (105,5) and misses it. (220,10) lies in 7 but outside 1, so the window gets it. Right and
    // bottom edges are excluded: x = 320 and y = 568 hit nothing.
    for (Row row : {Row{{100, 100}, 2}, Row{{10, 100}, 1}, Row{{10, 160}, 1}, Row{{10, 10}, 1}, Row{{30, 30}, 1},
                    Row{{160, 160}, 1}, Row{{220, 10}, 0}, Row{{25, 315}, 9}, Row{{5, 305}, 8}, Row{{300, 500}, 0},
                    Row{{-1, 10}, -1}, Row{{320, 10}, -1}, Row{{10, 568}, -1}}) {
        UIView* hit = window->hitTest(row.point);
        NSInteger tag = hit == window.get() ? 0 : hit ? hit->tag() : -1;
        EXPECT_EQ(tag, row.tag) << row.point.x << "," << row.point.y;
    }
}

TEST_F(Window, TouchBelongsToTheViewItBeganOnInItsCoordinates)
{
    window->makeKeyAndVisible();
    auto holder = UIView::make(CGRectMake(10, 100, 300, 300));
    // The window point (40,130) is (40 - 10, 130 - 100 + 50) = (30,80) in the holder, then (30 -
    // 20, 80 - 70) = (10,10) in the view.
    holder->setBounds(CGRectMake(0, 50, 300, 300));
    window->addSubview(holder.get());
    auto view = makeRecordingView(CGRectMake(20, 70, 100, 100));
    holder->addSubview(view.get());

    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseBegan, CGPoint{40, 130}).get(), view.get());
    // The touch stays with the view it began on, even far outside it, so coordinates can be
    // negative: (300,10) becomes (270,-110).
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseMoved, CGPoint{300, 10}).get(), view.get());
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseEnded, CGPoint{5, 5}).get(), view.get());
    EXPECT_EQ(view->touches, (std::vector<TouchRecord>{{"down", {10, 10}}, {"moved", {270, -110}}, {"up", {-25, -115}}}));

    view->touches.clear();
    // The earlier touch has ended, so a move with no touch down finds no view and logs nothing.
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseMoved, CGPoint{40, 130}), nullptr);
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseBegan, CGPoint{40, 130}).get(), view.get());
    // A second start without an end cancels the first touch, so the log shows "cancelled" before
    // the new "down" at (11,11).
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseBegan, CGPoint{41, 131}).get(), view.get());
    // A point that is not a number is refused: null comes back and no "up" is logged.
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseEnded, CGPoint{NAN, 1}), nullptr);
    EXPECT_EQ(view->touches, (std::vector<TouchRecord>{{"down", {10, 10}}, {"cancelled", {}}, {"down", {11, 11}}}));
}

TEST_F(Window, PlainSubviewsPassTouchesToTheirSuperview)
{
    window->makeKeyAndVisible();
    auto control = makeRecordingView(CGRectMake(0, 100, 200, 200));
    window->addSubview(control.get());
    auto part = UIView::make(CGRectMake(50, 60, 40, 40));
    control->addSubview(part.get());
    // The plain part is the view that was hit and returned, but its superview logs the touch in
    // its own coordinates: (55,165) becomes (55,65), not the part's (5,5).
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseBegan, CGPoint{55, 165}).get(), part.get());
    UIWindow::sendTouch(UITouchPhaseEnded, CGPoint{58, 168});
    EXPECT_EQ(control->touches, (std::vector<TouchRecord>{{"down", {55, 65}}, {"up", {58, 68}}}));
}

TEST_F(Window, TouchesGoNowhereWithoutAShownKeyWindow)
{
    auto view = makeRecordingView(UIScreen::mainScreen()->bounds());
    window->addSubview(view.get());
    window->makeKey();
    // The window stays key but is hidden, so this tests visibility apart from the key role; the
    // next step removes the window altogether.
    window->setHidden(true);
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseBegan, CGPoint{10, 10}), nullptr);
    UIWindow::sendTouch(UITouchPhaseEnded, CGPoint{10, 10});
    window = nullptr;
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseBegan, CGPoint{10, 10}), nullptr);
    EXPECT_TRUE(view->touches.empty());
}

// ---- alerts take every touch while they show ----------------------------------------

std::vector<NSInteger> clicked;

// A plain function added to a runtime class as a method, so it reports through the global list and
// not through the fixture.
void AlertDelegate_clicked(id, SEL, id, NSInteger index)
{
    clicked.push_back(index);
}

class AlertTouch : public Window {
protected:
    void SetUp() override
    {
        // SetUp runs before every AlertTouch test, but the static initializer registers the class
        // name once.
        static Class delegateClass = [] {
            Class c = objc_registerClass("TestShellAlertDelegate", objc_getClass("NSObject"), nullptr);
            class_addMethod(c, SELECTOR("alertView:clickedButtonAtIndex:"), AlertDelegate_clicked);
            return c;
        }();
        // The list is global, so clicks from an earlier test must go first.
        clicked.clear();
        delegate = adopt(class_createInstance(delegateClass));
        window->makeKeyAndVisible();
        window->addSubview(view.get());
        alert = UIAlertView::make("Good", "saved", delegate.get(), "get it");
        alert->show();
    }
    // The middle of the alert's only button, on the screen.
    CGPoint button() const
    {
        // The box is taken as centred on the 320 by 568 screen, with its corner rounded to whole
        // points. A box 270 wide would start at 25, with its middle at 25 + 135 = 160.
        CGSize box = alert->preferredSize();
        CGPoint origin{std::round((320 - box.width) / 2), std::round((568 - box.height) / 2)};
        CGPoint inBox{box.width / 2, box.height - 22};
        // Checks that the computed point really lies on button 0, so a change in the alert's
        // layout is reported here and not as a puzzling tap failure.
        EXPECT_EQ(alert->buttonIndexAt(inBox), 0);
        return CGPoint{origin.x + inBox.x, origin.y + inBox.y};
    }
    Ref<NSObject> delegate;
    Ref<RecordingView> view = makeRecordingView(UIScreen::mainScreen()->bounds());
    Ref<UIAlertView> alert;
};

TEST_F(AlertTouch, TapOnAButtonDismissesTheAlertWithIt)
{
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseBegan, button()).get(), alert.get());
    // Pressing alone must not dismiss the alert; the release on the button does that.
    EXPECT_TRUE(alert->isVisible());
    UIWindow::sendTouch(UITouchPhaseEnded, button());
    EXPECT_FALSE(alert->isVisible());
    EXPECT_EQ(clicked, std::vector<NSInteger>{0});
    EXPECT_TRUE(view->touches.empty());

    // With the alert gone, touches reach the views again.
    EXPECT_EQ(UIWindow::sendTouch(UITouchPhaseBegan, button()).get(), view.get());
}

TEST_F(AlertTouch, TouchesBesideTheButtonsOrSlidingOffDoNothing)
{
    struct Row {
        CGPoint down, up;
    };
    CGPoint b = button();
    // The rows are a tap beside the box, a press that slides off the button, a press elsewhere
    // that slides onto it, and a tap 60 points above it. A click needs both ends of the touch on
    // the button.
    for (Row row : {Row{{5, 5}, {5, 5}}, Row{b, {5, 5}}, Row{{5, 5}, b}, Row{{160, b.y - 60}, {160, b.y - 60}}}) {
        UIWindow::sendTouch(UITouchPhaseBegan, row.down);
        UIWindow::sendTouch(UITouchPhaseMoved, row.up);
        UIWindow::sendTouch(UITouchPhaseEnded, row.up);
        EXPECT_TRUE(alert->isVisible());
    }
    EXPECT_TRUE(clicked.empty());
    EXPECT_TRUE(view->touches.empty());
}

}  // namespace

// Navigation stacks, their bar and its buttons: what is kept, when the top screen
// builds its view, where things sit, and which taps reach a target.
#include "AppShellTestSupport.h"

#include <Foundation/NSArray.h>

#include <gtest/gtest.h>

namespace {

using namespace appshell;

// Tests the navigation stack, its bar and the bar's buttons in this process, through typed calls
// and messages alike, so both ways to the same objects are checked. The stack fixture wraps a
// counting screen and shows it only when a test calls show, because much depends on what happens
// before and after layout. The bar fixtures need no window: touches go straight to the bar, and a
// recording target lists the actions that got through. The drawing tests render the bar to an
// image and count pixels by colour.
class NavigationStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = makeCountingController();
        navigation = UINavigationController::make(root.get());
        ASSERT_TRUE(navigation);
    }
    // The stack's view at the top of a shown window, laid out.
    Ref<UIWindow> show()
    {
        auto window = UIWindow::make(UIScreen::mainScreen()->bounds());
        window->setRootViewController(navigation.get());
        window->makeKeyAndVisible();
        // No event loop runs in these tests, so layout is asked for directly.
        window->layoutIfNeeded();
        // The fixture does not store the window; a test keeps it for as long as the stack should
        // stay on show.
        return window;
    }
    // Declared before the references, so it is destroyed after them.
    AutoreleasePool pool;
    Ref<CountingController> root;
    Ref<UINavigationController> navigation;
};

TEST_F(NavigationStack, KeepsItsRootAndLinksBackWeakly)
{
    WeakRef<CountingController> weakRoot(root.get());
    // From here only the stack can be holding the root, so a live weak reference proves that it
    // does.
    root = nullptr;
    ASSERT_TRUE(weakRoot.get());
    EXPECT_EQ(msgSend<id>(navigation, SELECTOR("topViewController")), weakRoot.get().get());
    EXPECT_EQ(msgSend<id>(weakRoot.get(), SELECTOR("navigationController")), navigation.get());
    id list = msgSend<id>(navigation, SELECTOR("viewControllers"));
    EXPECT_EQ(msgSend<NSUInteger>(list, SELECTOR("count")), NSUInteger{1});

    // Takes the root back before the stack goes, so that it survives and can be asked for its
    // stack; null shows that the link back neither holds the stack nor dangles.
    root = weakRoot.get();
    navigation = nullptr;
    EXPECT_EQ(msgSend<id>(root, SELECTOR("navigationController")), nullptr);
}

TEST_F(NavigationStack, TopScreenBuildsItsViewWhenTheStackIsLaidOutNotBefore)
{
    // Asking for the stack's own view or bar must not load the top screen's view.
    msgSend<id>(navigation, SELECTOR("view"));
    msgSend<id>(navigation, SELECTOR("navigationBar"));
    EXPECT_EQ(root->loads, 0);

    auto window = show();
    EXPECT_EQ(root->loads, 1);
    EXPECT_TRUE(root->keyAndVisibleWhenLoaded);
    // Both views are marked so that a second layout pass really takes place; without that, an
    // unchanged count would show nothing.
    window->setNeedsLayout();
    navigation->viewIfLoaded()->setNeedsLayout();
    window->layoutIfNeeded();
    EXPECT_EQ(root->loads, 1);
}

TEST_F(NavigationStack, BarUnderTheStatusBarAndTheScreenFillsTheRest)
{
    auto window = show();
    UINavigationBar* bar = navigation->navigationBar();
    EXPECT_EQ(msgSend<id>(navigation, SELECTOR("navigationBar")), bar);
    // The bar covers y 20 to 64, which leaves 568 - 64 = 504 points for the content.
    EXPECT_EQ(bar->frame(), CGRectMake(0, 20, 320, 44));
    UIView* content = navigation->contentView();
    EXPECT_EQ(content->frame(), CGRectMake(0, 64, 320, 504));
    UIView* screen = root->viewIfLoaded();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->superview(), content);
    EXPECT_EQ(screen->frame(), CGRectMake(0, 0, 320, 504));
    // The last subview is drawn on top, so the bar stays above the content.
    EXPECT_EQ(bar->superview()->subviews().back().get(), bar);

    // In a window 320 points high, 320 - 64 = 256 are left for the screen, whose flexible mask
    // lets it follow.
    window->setFrame(CGRectMake(0, 0, 480, 320));
    window->layoutIfNeeded();
    EXPECT_EQ(bar->frame(), CGRectMake(0, 20, 480, 44));
    EXPECT_EQ(screen->frame(), CGRectMake(0, 0, 480, 256));
}

TEST_F(NavigationStack, BarShowsTheTopScreensItemAndTitle)
{
    UINavigationBar* bar = navigation->navigationBar();
    // The bar refers to the controller's own item, not a copy, so the title set next shows without
    // another push.
    EXPECT_EQ(bar->topItem(), root->navigationItem());
    msgSend<void>(root, SELECTOR("setTitle:"), string("Colours"));
    EXPECT_EQ(bar->topItem()->titleText(), "Colours");
}

TEST_F(NavigationStack, PushAndPopSwapTheScreenShown)
{
    auto window = show();
    auto second = makeCountingController();
    msgSend<void>(navigation, SELECTOR("pushViewController:animated:"), second.get(), YES);
    EXPECT_EQ(navigation->topViewController(), second.get());
    // The push changes the top at once but does not build the view; that waits for the next
    // layout.
    EXPECT_EQ(second->loads, 0);
    window->layoutIfNeeded();
    EXPECT_EQ(second->loads, 1);
    // The root's view is taken out of the content view, not just covered.
    EXPECT_EQ(navigation->contentView()->subviews().size(), 1u);
    EXPECT_EQ(second->viewIfLoaded()->superview(), navigation->contentView());
    EXPECT_EQ(navigation->navigationBar()->topItem(), second->navigationItem());

    // A controller already in a stack is not pushed again.
    msgSend<void>(navigation, SELECTOR("pushViewController:animated:"), root.get(), YES);
    EXPECT_EQ(navigation->viewControllers().size(), 2u);

    EXPECT_EQ(msgSend<id>(navigation, SELECTOR("popViewControllerAnimated:"), YES), second.get());
    // Popping clears the link to the stack, while the test's own reference keeps the controller
    // alive to be asked.
    EXPECT_EQ(msgSend<id>(second, SELECTOR("navigationController")), nullptr);
    window->layoutIfNeeded();
    EXPECT_EQ(root->viewIfLoaded()->superview(), navigation->contentView());
    EXPECT_EQ(second->viewIfLoaded()->superview(), nullptr);
    // The root cannot be popped: the answer is null and the stack is unchanged.
    EXPECT_EQ(msgSend<id>(navigation, SELECTOR("popViewControllerAnimated:"), YES), nullptr);
    EXPECT_EQ(navigation->topViewController(), root.get());
}

TEST_F(NavigationStack, AutorotationAndPopoverSizeComeFromTheTopScreen)
{
    // CountingController overrides neither method, so these are UIViewController's defaults passed
    // on by the stack. In UIKit's numbering 1 is portrait and 3 is a landscape orientation.
    EXPECT_TRUE(msgSend<BOOL>(navigation, SELECTOR("shouldAutorotateToInterfaceOrientation:"), NSInteger{1}));
    EXPECT_FALSE(msgSend<BOOL>(navigation, SELECTOR("shouldAutorotateToInterfaceOrientation:"), NSInteger{3}));
    EXPECT_EQ(msgSend<CGSize>(navigation, SELECTOR("contentSizeForViewInPopover")), CGSizeMake(320, 1100));
}

TEST(NavigationStackArguments, NoRootAndNoControllerAreHarmless)
{
    AutoreleasePool pool;
    id navigation = msgSend<id>(msgSend<id>(objc_getClass("UINavigationController"), SELECTOR("alloc")),
                                SELECTOR("initWithRootViewController:"), static_cast<id>(nullptr));
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(msgSend<id>(navigation, SELECTOR("topViewController")), nullptr);
    // Neither null nor the stack itself may be pushed; the pop below returns null and so shows
    // nothing was taken in.
    msgSend<void>(navigation, SELECTOR("pushViewController:animated:"), static_cast<id>(nullptr), NO);
    msgSend<void>(navigation, SELECTOR("pushViewController:animated:"), navigation, NO);
    EXPECT_EQ(msgSend<id>(navigation, SELECTOR("popViewControllerAnimated:"), NO), nullptr);
    auto* view = objc_cast<UIView>(msgSend<id>(navigation, SELECTOR("view")));
    ASSERT_NE(view, nullptr);
    // Layout has to cope with a stack that has no top screen.
    view->layoutIfNeeded();
    // Balances the alloc, since no Ref took the object over.
    objc_release(navigation);
}

// ---- bar buttons ------------------------------------------------------------------

struct ActionCase {
    const char* name;
    const char* action;  // none for no action
    bool enabled;
    // What sendAction should return, and also whether the target should record a call.
    bool sent;
    bool withSender;
    friend void PrintTo(const ActionCase& c, std::ostream* out) { *out << c.name; }
};

class BarButtonAction : public ::testing::TestWithParam<ActionCase> {
protected:
    AutoreleasePool pool;
};

// Calls sendAction directly, so the rules for the item are tested apart from the bar's handling of
// touches.
TEST_P(BarButtonAction, TapSendsTheActionOnceWhenEnabled)
{
    const ActionCase& row = GetParam();
    auto target = makeActionTarget();
    // sel_registerName needs a name, so the row without an action passes a null selector.
    SEL action = row.action ? sel_registerName(row.action) : nullptr;
    id item = msgSend<id>(msgSend<id>(objc_getClass("UIBarButtonItem"), SELECTOR("alloc")),
                          SELECTOR("initWithTitle:style:target:action:"), string("Save"), NSInteger{2}, target.get(),
                          action);
    // Takes over the reference from alloc, so no objc_release is needed.
    auto button = adopt(objc_cast<UIBarButtonItem>(item));
    ASSERT_TRUE(button);
    EXPECT_TRUE(msgSend<BOOL>(button, SELECTOR("isEnabled")));
    msgSend<void>(button, SELECTOR("setEnabled:"), BOOL(row.enabled));

    EXPECT_EQ(button->sendAction(), row.sent);
    ASSERT_EQ(target->actions.size(), row.sent ? 1u : 0u);
    // Guards the index into the empty lists, and also the comparison with row.action, which is
    // null in the noAction row.
    if (row.sent) {
        EXPECT_EQ(target->actions[0], row.action);
        EXPECT_EQ(target->senders[0], row.withSender ? static_cast<id>(button.get()) : nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Actions, BarButtonAction,
                         ::testing::Values(ActionCase{"noArgument", "ping", true, true, false},
                                           ActionCase{"itemAsArgument", "pingFrom:", true, true, true},
                                           ActionCase{"disabled", "ping", false, false, false},
                                           ActionCase{"disabledWithArgument", "pingFrom:", false, false, false},
                                           ActionCase{"noAction", nullptr, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BarButton, KeepsItsPropertiesAndHoldsItsTargetWeakly)
{
    AutoreleasePool pool;
    auto target = makeActionTarget();
    auto button = UIBarButtonItem::make("TurnOn", UIBarButtonItemStyleDone, target.get(), SELECTOR("ping"));
    EXPECT_EQ(NSStringValue(msgSend<id>(button, SELECTOR("title"))), "TurnOn");
    EXPECT_EQ(msgSend<NSInteger>(button, SELECTOR("style")), 2);
    {
        AutoreleasePool inner;  // the getter's reference goes with it
        EXPECT_EQ(msgSend<id>(button, SELECTOR("target")), target.get());
    }
    EXPECT_EQ(msgSend<SEL>(button, SELECTOR("action")), SELECTOR("ping"));
    msgSend<void>(button, SELECTOR("setTitle:"), string("TurnOff"));
    EXPECT_EQ(button->titleText(), "TurnOff");
    msgSend<void>(button, SELECTOR("setAction:"), SELECTOR("pong"));
    EXPECT_TRUE(button->sendAction());
    // Only "pong" was recorded: the action in force at the time of sending counts, not the one
    // given at creation.
    EXPECT_EQ(target->actions, std::vector<std::string>{"pong"});

    // With the test's reference dropped nothing else holds the target, so the button reads null
    // and has nowhere to send. A getter result left in the outer pool would still keep the target
    // alive here.
    WeakRef<ActionTarget> weak(target.get());
    target = nullptr;
    EXPECT_FALSE(weak.get());
    EXPECT_EQ(msgSend<id>(button, SELECTOR("target")), nullptr);
    EXPECT_FALSE(button->sendAction());
}

// ---- the bar -------------------------------------------------------------------------

class Bar : public ::testing::Test {
protected:
    void SetUp() override
    {
        bar = UINavigationBar::make(CGRectMake(0, 20, 320, 44));
        item = UINavigationItem::make(string("Title"));
        // The two buttons have different actions, so the recorded name alone tells which one was
        // tapped.
        left = UIBarButtonItem::make("TurnOn", UIBarButtonItemStyleDone, target.get(), SELECTOR("ping"));
        right = UIBarButtonItem::make("Save", UIBarButtonItemStyleDone, target.get(), SELECTOR("pingFrom:"));
        msgSend<void>(item, SELECTOR("setLeftBarButtonItem:"), left.get());
        msgSend<void>(item, SELECTOR("setRightBarButtonItem:"), right.get());
        msgSend<void>(bar, SELECTOR("pushNavigationItem:animated:"), item.get(), NO);
    }
    // Works in the bar's own coordinates, where y starts at 0 although the bar's frame starts at
    // 20. A left button 60 wide and 44 high gives (30, 22).
    CGPoint middle(UINavigationBar::Side side) const
    {
        CGRect f = bar->buttonFrame(side);
        return CGPoint{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
    }
    AutoreleasePool pool;
    // The initialiser runs before SetUp, which passes the target to the buttons. They hold it
    // weakly, so the fixture has to own it.
    Ref<ActionTarget> target = makeActionTarget();
    Ref<UINavigationBar> bar;
    Ref<UINavigationItem> item;
    Ref<UIBarButtonItem> left, right;
};

TEST_F(Bar, ButtonsSitAtTheSides)
{
    CGRect l = bar->buttonFrame(UINavigationBar::Side::Left);
    CGRect r = bar->buttonFrame(UINavigationBar::Side::Right);
    EXPECT_EQ(l.origin.x, 0);
    EXPECT_EQ(r.origin.x + r.size.width, 320);
    // 44 points is the least width, however short the title.
    EXPECT_GE(l.size.width, 44);
    EXPECT_GE(r.size.width, 44);
    EXPECT_EQ(l.size.height, 44);
    EXPECT_LT(l.origin.x + l.size.width, r.origin.x);
    EXPECT_EQ(bar->buttonAt(middle(UINavigationBar::Side::Left)), left.get());
    // The middle of the bar belongs to the title, not to a button.
    EXPECT_EQ(bar->buttonAt(CGPoint{160, 22}), nullptr);

    // Done style is drawn bold, so the same title takes more room.
    msgSend<void>(left, SELECTOR("setTitle:"), string("Save"));
    msgSend<void>(left, SELECTOR("setStyle:"), NSInteger{0});
    EXPECT_LT(bar->buttonFrame(UINavigationBar::Side::Left).size.width,
              bar->buttonFrame(UINavigationBar::Side::Right).size.width);

    msgSend<void>(item, SELECTOR("setLeftBarButtonItem:"), static_cast<id>(nullptr));
    // A missing button has an empty frame, which no touch can hit.
    EXPECT_EQ(bar->buttonFrame(UINavigationBar::Side::Left), CGRectZero);
}

// Title stands for a place on the bar that is on neither button.
enum class Where { Left, Right, Title };

struct TouchCase {
    const char* name;
    Where down;
    Where up;
    bool leftEnabled;
    std::vector<std::string> actions;
    friend void PrintTo(const TouchCase& c, std::ostream* out) { *out << c.name; }
};

class BarTouch : public Bar, public ::testing::WithParamInterface<TouchCase> {
protected:
    CGPoint at(Where where) const
    {
        switch (where) {
        case Where::Left:
            return middle(UINavigationBar::Side::Left);
        case Where::Right:
            return middle(UINavigationBar::Side::Right);
        case Where::Title:
            // Leaves the switch for the return below, which also covers the path on which no case
            // matched.
            break;
        }
        return CGPoint{160, 22};
    }
};

// The move to the final point comes before the release, as in a real gesture. A button must be
// under both the first and last points, and enabled, for its action to be sent.
TEST_P(BarTouch, OnlyDownAndUpOnOneEnabledButtonIsATap)
{
    const TouchCase& row = GetParam();
    left->setEnabled(row.leftEnabled);
    bar->touchDown(at(row.down));
    bar->touchMoved(at(row.up));
    bar->touchUp(at(row.up));
    EXPECT_EQ(target->actions, row.actions);
}

// A touch that begins on the title does not become a tap by ending on a button, and one that
// leaves its button is dropped. Going from left to right sends neither action.
INSTANTIATE_TEST_SUITE_P(
    Taps, BarTouch,
    ::testing::Values(TouchCase{"left", Where::Left, Where::Left, true, {"ping"}},
                      TouchCase{"right", Where::Right, Where::Right, true, {"pingFrom:"}},
                      TouchCase{"disabledLeft", Where::Left, Where::Left, false, {}},
                      TouchCase{"downLeftUpRight", Where::Left, Where::Right, true, {}},
                      TouchCase{"title", Where::Title, Where::Title, true, {}},
                      TouchCase{"slidOntoAButton", Where::Title, Where::Left, true, {}},
                      TouchCase{"slidOffAButton", Where::Left, Where::Title, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Bar, CancelledTouchSendsNothing)
{
    bar->touchDown(middle(UINavigationBar::Side::Left));
    bar->touchCancelled();
    // The release is on the button that was pressed, so only the cancellation can account for the
    // empty list.
    bar->touchUp(middle(UINavigationBar::Side::Left));
    EXPECT_TRUE(target->actions.empty());
}

TEST_F(Bar, StyleThroughTheRuntime)
{
    EXPECT_TRUE(msgSend<BOOL>(bar, SELECTOR("isTranslucent")));
    msgSend<void>(bar, SELECTOR("setTranslucent:"), NO);
    // The getter answers to both spellings, isTranslucent and translucent.
    EXPECT_FALSE(msgSend<BOOL>(bar, SELECTOR("translucent")));
    auto tint = UIColor::make(209 / 255.0, 238 / 255.0, 252 / 255.0, 1);
    msgSend<void>(bar, SELECTOR("setBarTintColor:"), tint.get());
    // Compares pointers, so the bar must return the very colour object it was given.
    EXPECT_EQ(msgSend<id>(bar, SELECTOR("barTintColor")), tint.get());
    EXPECT_EQ(msgSend<id>(bar, SELECTOR("topItem")), item.get());
    EXPECT_EQ(msgSend<NSUInteger>(msgSend<id>(bar, SELECTOR("items")), SELECTOR("count")), NSUInteger{1});
}

// Pixels of the bar as drawn: background, title and buttons.
class BarDrawing : public Bar {
protected:
    Ref<UIImage> render()
    {
        bar->setFrame(CGRectMake(0, 0, 320, 44));
        // At scale 2 the bar becomes 640 by 88 pixels, which is why count doubles its coordinates.
        return UIRenderView(bar.get(), 2);
    }
    // The number of pixels in a rectangle of points whose colour passes the test.
    template <typename Test>
    int count(UIImage* image, CGRect rect, Test test)
    {
        int n = 0;
        // The upper bounds are left out, so neighbouring rectangles share no pixel: 0 to 100
        // points covers columns 0 to 199 and the next starts at 200. The conversion to int cuts
        // off fractions of a pixel.
        for (int y = int(rect.origin.y * 2); y < int((rect.origin.y + rect.size.height) * 2); y++)
            for (int x = int(rect.origin.x * 2); x < int((rect.origin.x + rect.size.width) * 2); x++)
                n += test(image->pixelAtPixel(x, y));
        return n;
    }
    // Low red is what tells blue from a white or pale background, whose blue is high as well.
    static bool blue(UIImagePixel p) { return p.blue > 200 && p.red < 80; }
    static bool dark(UIImagePixel p) { return p.red < 60 && p.green < 60 && p.blue < 60; }
    // The bounds on red leave out near-black text and light backgrounds; the small gap between red
    // and blue leaves out the blue of an enabled button.
    static bool grey(UIImagePixel p) { return p.red < 200 && p.red > 60 && std::abs(p.red - p.blue) < 30; }
};

TEST_F(BarDrawing, OpaqueBarShowsItsTintAndTheTitleInTheMiddle)
{
    msgSend<void>(bar, SELECTOR("setTranslucent:"), NO);
    msgSend<void>(bar, SELECTOR("setBarTintColor:"), UIColor::make(209 / 255.0, 238 / 255.0, 252 / 255.0, 1).get());
    auto image = render();
    ASSERT_TRUE(image);
    // The fractions over 255 must come back as the same whole values, with full alpha because the
    // bar is opaque here.
    EXPECT_EQ(image->pixelAt(CGPoint{100, 3}), (UIImagePixel{209, 238, 252, 255}));

    EXPECT_EQ(count(image.get(), CGRectMake(0, 0, 100, 44), dark), 0);
    // The two rectangles mirror each other about x = 160, so a centred title puts about as much
    // ink in each.
    int leftHalf = count(image.get(), CGRectMake(100, 0, 60, 44), dark);
    int rightHalf = count(image.get(), CGRectMake(160, 0, 60, 44), dark);
    EXPECT_GT(leftHalf, 20);
    // Letters are not symmetrical, so the halves may differ by a quarter of their sum: with 200
    // and 240 pixels, up to 110.
    EXPECT_NEAR(leftHalf, rightHalf, (leftHalf + rightHalf) / 4);
}

TEST_F(BarDrawing, EnabledButtonsAreTintBlueAndDisabledOnesGrey)
{
    // The left button stays enabled, so one image holds both looks.
    right->setEnabled(false);
    auto image = render();
    ASSERT_TRUE(image);
    CGRect l = bar->buttonFrame(UINavigationBar::Side::Left);
    CGRect r = bar->buttonFrame(UINavigationBar::Side::Right);
    EXPECT_GT(count(image.get(), l, blue), 20);
    EXPECT_EQ(count(image.get(), r, blue), 0);
    EXPECT_GT(count(image.get(), r, grey), 20);
}

TEST_F(BarDrawing, TranslucentBarIsLight)
{
    // Nothing is set first, so this also relies on the bar being translucent by default.
    auto image = render();
    ASSERT_TRUE(image);
    UIImagePixel p = image->pixelAt(CGPoint{100, 3});
    EXPECT_GT(p.red, 200);
    EXPECT_GT(p.green, 200);
    EXPECT_GT(p.blue, 200);
    EXPECT_LT(p.alpha, 255);
}

}  // namespace

namespace {

// Sends null wherever these methods take an object, and goes on using each object afterwards, so
// state upset by a null would show in the getters, drawing or touches.
TEST(NoneArguments, EveryObjectArgumentMayBeNone)
{
    AutoreleasePool pool;
    id none = nullptr;
    auto bar = UINavigationBar::make(CGRectMake(0, 0, 320, 44));
    msgSend<void>(bar, SELECTOR("pushNavigationItem:animated:"), none, NO);
    msgSend<void>(bar, SELECTOR("setBarTintColor:"), none);
    EXPECT_EQ(msgSend<id>(bar, SELECTOR("topItem")), nullptr);
    EXPECT_EQ(msgSend<id>(bar, SELECTOR("popNavigationItemAnimated:"), NO), nullptr);
    // A bar without an item must still draw, and below it must accept a touch with no button to
    // find.
    EXPECT_NE(UIRenderView(bar.get(), 1), nullptr);
    bar->touchDown(CGPoint{10, 10});
    bar->touchUp(CGPoint{10, 10});

    id item = msgSend<id>(msgSend<id>(objc_getClass("UINavigationItem"), SELECTOR("alloc")),
                          SELECTOR("initWithTitle:"), none);
    msgSend<void>(item, SELECTOR("setLeftBarButtonItem:"), none);
    msgSend<void>(item, SELECTOR("setRightBarButtonItem:animated:"), none, YES);
    // An object of the wrong class is refused, so the getter still answers null.
    msgSend<void>(item, SELECTOR("setRightBarButtonItem:"), string("not a button"));
    EXPECT_EQ(msgSend<id>(item, SELECTOR("rightBarButtonItem")), nullptr);
    // The item has neither title nor buttons, so drawing goes through a top item with nothing to
    // show.
    msgSend<void>(bar, SELECTOR("pushNavigationItem:animated:"), item, NO);
    EXPECT_NE(UIRenderView(bar.get(), 1), nullptr);
    objc_release(item);

    // The style is outside the known values and there is no target or action; the button is still
    // created, and sendAction reports that nothing was sent.
    id button = msgSend<id>(msgSend<id>(objc_getClass("UIBarButtonItem"), SELECTOR("alloc")),
                            SELECTOR("initWithTitle:style:target:action:"), none, NSInteger{-7}, none,
                            static_cast<SEL>(nullptr));
    EXPECT_EQ(msgSend<id>(button, SELECTOR("title")), nullptr);
    EXPECT_FALSE(objc_cast<UIBarButtonItem>(button)->sendAction());
    objc_release(button);

    auto window = UIWindow::make(CGRectMake(0, 0, 320, 568));
    msgSend<void>(window, SELECTOR("setRootViewController:"), none);
    msgSend<void>(window, SELECTOR("makeKeyAndVisible"));
    EXPECT_EQ(msgSend<id>(window, SELECTOR("rootViewController")), nullptr);
    // With no root view to cover it, the window itself is what a touch finds.
    EXPECT_EQ(window->hitTest(CGPoint{1, 1}), window.get());
}

}  // namespace

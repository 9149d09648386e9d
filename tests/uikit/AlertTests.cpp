// Alerts: buttons, the platform keeping shown alerts, and the weak delegate.
#include <UIKit/UIKit.h>

#include <Foundation/NSString.h>

#include <gtest/gtest.h>

namespace {

// Drives UIAlertView both by Objective-C messages and by its C++ methods, and checks its buttons,
// its place among the shown alerts and its delegate calls. A dismissal reaches the delegate, whose
// method appends to the shared list of clicks that the tests read. Shown alerts are also shared
// between tests, so the fixture empties the clicks before each test and dismisses leftover alerts
// after it. Alerts and delegates are created with a reference that the test adopts, which makes
// their lifetimes exact enough to check.
struct Click {
    NSInteger index;
    id alert;
};
std::vector<Click> clicks;

// Adds nothing in C++; what makes it a delegate is the method that delegateClass() attaches at run
// time.
class AlertDelegate : public NSObject {};

// The receiver and the selector come first, as in every Objective-C method; the rest must match
// the selector's two arguments in order and type.
void AlertDelegate_clicked(id, SEL, id alert, NSInteger index)
{
    clicks.push_back({index, alert});
}

Class delegateClass()
{
    // The static makes the registration happen once, on the first call; later calls get the same
    // class.
    static Class cls = [] {
        Class c = objc_registerClass("TestAlertDelegate", objc_getClass("NSObject"), objc_makeInstance<AlertDelegate>);
        class_addMethod(c, SELECTOR("alertView:clickedButtonAtIndex:"), AlertDelegate_clicked);
        return c;
    }();
    return cls;
}

// The returned Ref holds the only reference, so the delegate dies with it unless something else
// retains it.
Ref<NSObject> makeDelegate()
{
    return adopt(class_createInstance(delegateClass()));
}

// The string belongs to the current autorelease pool, so one must be in place, as the fixture's
// is.
id string(const char* text)
{
    return NSString::make(text).autorelease();
}

// The caller owns the result and has to adopt it. The cancel button is always there; a null
// otherButtons leaves it the only one.
id makeAlert(id delegate, id otherButtons)
{
    id alert = msgSend<id>(objc_getClass("UIAlertView"), SELECTOR("alloc"));
    return msgSend<id>(alert, SELECTOR("initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:"),
                       string("Good"), string("saved"), delegate, string("get it"), otherButtons);
}

class Alert : public ::testing::Test {
protected:
    void SetUp() override { clicks.clear(); }
    // A shown alert outlives the test's own references and would still be topmost in the next
    // test. The index -1 stands for no button.
    void TearDown() override
    {
        for (auto& alert : UIAlertViewShowingAlerts())
            alert->dismiss(-1);
    }
    // As a member it lives from before SetUp until after TearDown, so autoreleased strings last
    // for the whole test.
    AutoreleasePool pool;
};

TEST_F(Alert, KeepsItsTextsAndButtonsWithCancelFirst)
{
    auto alert = adopt(objc_cast<UIAlertView>(makeAlert(nullptr, string("More"))));
    ASSERT_TRUE(alert);
    EXPECT_EQ(NSStringValue(msgSend<id>(alert, SELECTOR("title"))), "Good");
    EXPECT_EQ(NSStringValue(msgSend<id>(alert, SELECTOR("message"))), "saved");
    EXPECT_EQ(msgSend<NSInteger>(alert, SELECTOR("numberOfButtons")), 2);
    EXPECT_EQ(msgSend<NSInteger>(alert, SELECTOR("cancelButtonIndex")), 0);
    EXPECT_EQ(NSStringValue(msgSend<id>(alert, SELECTOR("buttonTitleAtIndex:"), NSInteger{1})), "More");
    // With two buttons the last index is 1, so 2 is out of range and yields null.
    EXPECT_EQ(msgSend<id>(alert, SELECTOR("buttonTitleAtIndex:"), NSInteger{2}), nullptr);
    // Adding a button returns its index, which is the count before it: 2.
    EXPECT_EQ(msgSend<NSInteger>(alert, SELECTOR("addButtonWithTitle:"), string("Third")), 2);
    EXPECT_EQ(alert->buttonTitles(), (std::vector<std::string>{"get it", "More", "Third"}));
    EXPECT_EQ(msgSend<id>(alert, SELECTOR("delegate")), nullptr);

    auto bare = adopt(objc_cast<UIAlertView>(
        msgSend<id>(msgSend<id>(objc_getClass("UIAlertView"), SELECTOR("alloc")),
                    SELECTOR("initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:"), nullptr, nullptr,
                    nullptr, nullptr, nullptr)));
    EXPECT_EQ(bare->numberOfButtons(), 0);
    // With no cancel title there is no cancel button, and the index is -1, not 0, which would name
    // a real button.
    EXPECT_EQ(bare->cancelButtonIndex(), -1);
    EXPECT_EQ(bare->title(), nullptr);
}

TEST_F(Alert, ThePlatformKeepsAShownAlertUntilItIsDismissed)
{
    auto delegate = makeDelegate();
    WeakRef<UIAlertView> weakAlert;
    {
        auto alert = adopt(objc_cast<UIAlertView>(makeAlert(delegate.get(), nullptr)));
        msgSend<void>(alert, SELECTOR("show"));
        // Showing twice must not list the alert twice, or one dismissal would leave it behind; the
        // size of 1 below checks this.
        msgSend<void>(alert, SELECTOR("show"));
        weakAlert = alert.get();
    }
    // Takes a reference of its own, so the alert can still be examined after the dismissal.
    Ref<UIAlertView> shown = weakAlert.get();
    ASSERT_TRUE(shown) << "the creator released it; the platform keeps it";
    EXPECT_EQ(UIAlertViewTopmost().get(), shown.get());
    EXPECT_EQ(UIAlertViewShowingAlerts().size(), 1u);
    EXPECT_TRUE(msgSend<BOOL>(shown, SELECTOR("isVisible")));
    EXPECT_EQ(shown->frame().size.width, 270);

    msgSend<void>(shown, SELECTOR("dismissWithClickedButtonIndex:animated:"), NSInteger{0}, YES);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].index, 0);
    EXPECT_EQ(clicks[0].alert, shown.get());
    EXPECT_EQ(UIAlertViewTopmost(), nullptr);
    // Drops the last reference. The recorded click still has the alert's pointer, but that does
    // not keep it alive.
    shown = nullptr;
    EXPECT_FALSE(weakAlert.get());
}

TEST_F(Alert, TheLastShownIsTopmost)
{
    auto first = adopt(objc_cast<UIAlertView>(makeAlert(nullptr, nullptr)));
    auto second = adopt(objc_cast<UIAlertView>(makeAlert(nullptr, nullptr)));
    first->show();
    second->show();
    EXPECT_EQ(UIAlertViewTopmost().get(), second.get());
    // Dismissing the top alert uncovers the one shown before it.
    second->dismiss(0);
    EXPECT_EQ(UIAlertViewTopmost().get(), first.get());
}

TEST_F(Alert, TheDelegateIsHeldWeaklyAndAGoneDelegateIsAMessageToNone)
{
    auto alert = adopt(objc_cast<UIAlertView>(makeAlert(nullptr, nullptr)));
    WeakRef<NSObject> weakDelegate;
    {
        // Drains at the end of the block, so a reference autoreleased inside it cannot keep the
        // delegate alive and spoil the check.
        AutoreleasePool inner;
        auto delegate = makeDelegate();
        msgSend<void>(alert, SELECTOR("setDelegate:"), delegate.get());
        weakDelegate = delegate.get();
        EXPECT_EQ(msgSend<id>(alert, SELECTOR("delegate")), delegate.get());
    }
    EXPECT_FALSE(weakDelegate.get()) << "the alert does not keep its delegate alive";
    EXPECT_EQ(msgSend<id>(alert, SELECTOR("delegate")), nullptr);
    alert->show();
    msgSend<void>(alert, SELECTOR("dismissWithClickedButtonIndex:animated:"), NSInteger{0}, NO);
    EXPECT_TRUE(clicks.empty());
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(Alert, ADelegateThatDoesNotAnswerIsNotSent)
{
    // A plain NSObject has no method for the click, so the alert has to ask before sending; the
    // dismissal must finish all the same.
    auto plain = adopt(class_createInstance(objc_getClass("NSObject")));
    auto alert = adopt(objc_cast<UIAlertView>(makeAlert(plain.get(), nullptr)));
    alert->show();
    alert->dismiss(0);
    EXPECT_FALSE(alert->isVisible());
}

TEST_F(Alert, ButtonsAreFoundWhereTheyAreDrawn)
{
    auto one = adopt(objc_cast<UIAlertView>(makeAlert(nullptr, nullptr)));
    // Points are measured from the alert's top left corner with y growing downwards, so height -
    // 10 lies in the bottom row, while y = 5 is above the buttons and hits none.
    CGSize box = one->preferredSize();
    EXPECT_EQ(one->buttonIndexAt({box.width / 2, box.height - 10}), 0);
    EXPECT_EQ(one->buttonIndexAt({box.width / 2, 5}), -1);

    auto two = adopt(objc_cast<UIAlertView>(makeAlert(nullptr, string("OK"))));
    box = two->preferredSize();
    EXPECT_EQ(two->buttonIndexAt({10, box.height - 10}), 0) << "cancel on the left";
    EXPECT_EQ(two->buttonIndexAt({box.width - 10, box.height - 10}), 1);

    two->addButton(string("Three"));
    // The third button changes the layout from side by side to stacked, so the size is asked for
    // again.
    box = two->preferredSize();
    EXPECT_EQ(two->buttonIndexAt({10, box.height - 10}), 0) << "stacked, cancel at the bottom";
    // 44 points above the previous point is the next row, which holds the last button added: the
    // stack does not simply count upwards from cancel.
    EXPECT_EQ(two->buttonIndexAt({10, box.height - 54}), 2);
}

// A message to null does nothing and returns the zero of its type: null for an object, 0 for a
// number. No strings are made, so the test needs no pool.
TEST(AlertNil, SendsToNoAlertYieldZero)
{
    id none = nullptr;
    msgSend<void>(none, SELECTOR("show"));
    msgSend<void>(none, SELECTOR("dismissWithClickedButtonIndex:animated:"), NSInteger{0}, YES);
    EXPECT_EQ(msgSend<id>(none, SELECTOR("title")), nullptr);
    EXPECT_EQ(msgSend<NSInteger>(none, SELECTOR("numberOfButtons")), 0);
}

}  // namespace

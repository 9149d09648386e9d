// View trees: ownership, ordering, geometry, autoresizing and layout.
#include <UIKit/UIKit.h>

#include <Foundation/NSBundle.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>

namespace {

std::atomic<int> viewsDestroyed{0};

class CountedView : public UIView {
public:
    ~CountedView() override { viewsDestroyed++; }
};

Class countedViewClass()
{
    static Class cls = objc_registerClass("CountedView", objc_getClass("UIView"), objc_makeInstance<CountedView>);
    return cls;
}

class ViewTree : public ::testing::Test {
protected:
    void SetUp() override { viewsDestroyed = 0; }
    Ref<UIView> makeView(CGRect frame = CGRectZero) { return UIView::make(frame, countedViewClass()); }
    AutoreleasePool pool;
};

TEST_F(ViewTree, AddedViewsAreTopmostAndReaddingMovesToTop)
{
    auto parent = makeView();
    auto a = makeView(), b = makeView(), c = makeView();
    for (UIView* v : {a.get(), b.get(), c.get()})
        msgSend<void>(parent, SELECTOR("addSubview:"), v);
    msgSend<void>(parent, SELECTOR("addSubview:"), a.get());

    ASSERT_EQ(parent->subviews().size(), 3u);
    EXPECT_EQ(parent->subviews()[0].get(), b.get());
    EXPECT_EQ(parent->subviews()[1].get(), c.get());
    EXPECT_EQ(parent->subviews()[2].get(), a.get());
    EXPECT_EQ(msgSend<id>(a, SELECTOR("superview")), parent.get());
    EXPECT_EQ(a->nextResponder(), parent.get());
}

TEST_F(ViewTree, AddingMovesAViewFromItsOldSuperview)
{
    auto first = makeView(), second = makeView(), child = makeView();
    first->addSubview(child.get());
    second->addSubview(child.get());
    EXPECT_TRUE(first->subviews().empty());
    ASSERT_EQ(second->subviews().size(), 1u);
    EXPECT_EQ(child->superview(), second.get());
}

TEST_F(ViewTree, CyclesAreRefused)
{
    auto root = makeView(), middle = makeView(), leaf = makeView();
    root->addSubview(middle.get());
    middle->addSubview(leaf.get());
    leaf->addSubview(root.get());
    middle->addSubview(middle.get());
    msgSend<void>(leaf, SELECTOR("addSubview:"), nullptr);
    EXPECT_EQ(root->superview(), nullptr);
    EXPECT_EQ(middle->subviews().size(), 1u);
    EXPECT_TRUE(leaf->subviews().empty());
    EXPECT_TRUE(msgSend<BOOL>(leaf, SELECTOR("isDescendantOfView:"), root.get()));
    EXPECT_FALSE(msgSend<BOOL>(root, SELECTOR("isDescendantOfView:"), leaf.get()));
}

TEST_F(ViewTree, TheSuperviewOwnsItsSubviewsAndNothingLeaks)
{
    WeakRef<UIView> weakChild;
    {
        auto parent = makeView();
        {
            auto child = makeView();
            parent->addSubview(child.get());
            child->addSubview(makeView().get());
            weakChild = child.get();
        }
        ASSERT_TRUE(weakChild.get()) << "the superview keeps its subview alive";
        EXPECT_EQ(viewsDestroyed, 0);
    }
    EXPECT_FALSE(weakChild.get());
    EXPECT_EQ(viewsDestroyed, 3);
}

TEST_F(ViewTree, RemovalReleasesTheViewAndClearsItsBackLink)
{
    auto parent = makeView();
    WeakRef<UIView> weakChild;
    {
        auto child = makeView();
        parent->addSubview(child.get());
        weakChild = child.get();
        msgSend<void>(child, SELECTOR("removeFromSuperview"));
        EXPECT_EQ(child->superview(), nullptr);
        EXPECT_TRUE(parent->subviews().empty());
        msgSend<void>(child, SELECTOR("removeFromSuperview"));
    }
    EXPECT_FALSE(weakChild.get());
    EXPECT_EQ(viewsDestroyed, 1);
}

TEST_F(ViewTree, ASubviewOutlivingItsSuperviewLosesTheBackLink)
{
    auto child = makeView();
    makeView()->addSubview(child.get());
    EXPECT_EQ(child->superview(), nullptr);
    EXPECT_EQ(viewsDestroyed, 1);
}

TEST(ViewGeometry, FrameBoundsAndCenterStayConsistent)
{
    AutoreleasePool pool;
    auto view = UIView::make(CGRectMake(10, 20, 100, 50));
    EXPECT_EQ(msgSend<CGRect>(view, SELECTOR("bounds")), CGRectMake(0, 0, 100, 50));
    EXPECT_EQ(msgSend<CGPoint>(view, SELECTOR("center")), (CGPoint{60, 45}));

    msgSend<void>(view, SELECTOR("setBounds:"), CGRectMake(5, 7, 200, 50));
    EXPECT_EQ(msgSend<CGRect>(view, SELECTOR("frame")), CGRectMake(-40, 20, 200, 50)) << "resizes about the centre";

    msgSend<void>(view, SELECTOR("setFrame:"), CGRectMake(0, 0, 30, 40));
    EXPECT_EQ(view->bounds(), CGRectMake(5, 7, 30, 40)) << "the bounds origin is its own";

    msgSend<void>(view, SELECTOR("setCenter:"), CGPoint{100, 100});
    EXPECT_EQ(view->frame(), CGRectMake(85, 80, 30, 40));

    msgSend<void>(view, SELECTOR("setFrame:"), CGRectMake(NAN, 0, 1, 1));
    msgSend<void>(view, SELECTOR("setBounds:"), CGRectMake(0, 0, INFINITY, 1));
    EXPECT_EQ(view->frame(), CGRectMake(85, 80, 30, 40)) << "non-finite geometry is ignored";
}

TEST(ViewGeometry, PropertiesHaveThePlatformDefaultsAndRoundTrip)
{
    AutoreleasePool pool;
    auto view = UIView::make(CGRectZero);
    EXPECT_EQ(msgSend<id>(view, SELECTOR("backgroundColor")), nullptr);
    EXPECT_EQ(msgSend<NSUInteger>(view, SELECTOR("autoresizingMask")), 0u);
    EXPECT_FALSE(msgSend<BOOL>(view, SELECTOR("isHidden")));
    EXPECT_EQ(msgSend<CGFloat>(view, SELECTOR("alpha")), 1.0);
    EXPECT_FALSE(msgSend<BOOL>(view, SELECTOR("clipsToBounds")));
    EXPECT_TRUE(msgSend<BOOL>(view, SELECTOR("isUserInteractionEnabled")));

    msgSend<void>(view, SELECTOR("setHidden:"), YES);
    msgSend<void>(view, SELECTOR("setAlpha:"), 1.5);
    msgSend<void>(view, SELECTOR("setClipsToBounds:"), YES);
    msgSend<void>(view, SELECTOR("setTag:"), NSInteger{42});
    msgSend<void>(view, SELECTOR("setAutoresizingMask:"), NSUInteger{18});
    EXPECT_TRUE(view->isHidden());
    EXPECT_EQ(view->alpha(), 1.0) << "alpha is clamped";
    EXPECT_TRUE(view->clipsToBounds());
    EXPECT_EQ(msgSend<NSInteger>(view, SELECTOR("tag")), 42);
    EXPECT_EQ(view->autoresizingMask(), UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    EXPECT_EQ(msgSend<id>(view, SELECTOR("viewWithTag:"), NSInteger{42}), view.get());
}

TEST(ViewGeometry, BackgroundColourIsRetained)
{
    AutoreleasePool pool;
    auto view = UIView::make(CGRectZero);
    WeakRef<UIColor> weakColor;
    {
        AutoreleasePool inner;
        id color = msgSend<id>(objc_getClass("UIColor"), SELECTOR("colorWithRed:green:blue:alpha:"), 1.0, 0.0, 0.0, 1.0);
        msgSend<void>(view, SELECTOR("setBackgroundColor:"), color);
        weakColor = objc_cast<UIColor>(color);
    }
    ASSERT_TRUE(weakColor.get());
    EXPECT_EQ(msgSend<id>(view, SELECTOR("backgroundColor")), weakColor.get().get());
    msgSend<void>(view, SELECTOR("setBackgroundColor:"), nullptr);
    EXPECT_FALSE(weakColor.get());
}

struct AutoresizeCase {
    const char* name;
    NSUInteger mask;
    CGRect expected;  // of the child (10, 10, 80, 30) after the parent goes from 100x50 to 200x100
    friend void PrintTo(const AutoresizeCase& c, std::ostream* os) { *os << c.name; }
};

class Autoresizing : public ::testing::TestWithParam<AutoresizeCase> {};

TEST_P(Autoresizing, SharesTheChangeAmongTheFlexibleParts)
{
    AutoreleasePool pool;
    auto parent = UIView::make(CGRectMake(0, 0, 100, 50));
    auto child = UIView::make(CGRectMake(10, 10, 80, 30));
    parent->addSubview(child.get());
    msgSend<void>(child, SELECTOR("setAutoresizingMask:"), GetParam().mask);
    msgSend<void>(parent, SELECTOR("setFrame:"), CGRectMake(0, 0, 200, 100));
    CGRect frame = child->frame();
    CGRect expected = GetParam().expected;
    EXPECT_DOUBLE_EQ(frame.origin.x, expected.origin.x);
    EXPECT_DOUBLE_EQ(frame.origin.y, expected.origin.y);
    EXPECT_DOUBLE_EQ(frame.size.width, expected.size.width);
    EXPECT_DOUBLE_EQ(frame.size.height, expected.size.height);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, Autoresizing,
    ::testing::Values(AutoresizeCase{"None", 0, CGRectMake(10, 10, 80, 30)},
                      AutoresizeCase{"WidthAndHeight", 2 | 16, CGRectMake(10, 10, 180, 80)},
                      AutoresizeCase{"LeftMargin", 1, CGRectMake(110, 10, 80, 30)},
                      AutoresizeCase{"BottomMargin", 32, CGRectMake(10, 10, 80, 30)},
                      AutoresizeCase{"TopMargin", 8, CGRectMake(10, 60, 80, 30)},
                      // 10 : 80 : 10 of the 100 extra points
                      AutoresizeCase{"AllHorizontal", 1 | 2 | 4, CGRectMake(20, 10, 160, 30)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Autoresizing, NestedViewsFollowAndTheirOwnMaskIsHonoured)
{
    AutoreleasePool pool;
    auto root = UIView::make(CGRectMake(0, 0, 100, 100));
    auto middle = UIView::make(CGRectMake(0, 0, 100, 100));
    auto leaf = UIView::make(CGRectMake(0, 0, 100, 100));
    middle->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    leaf->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
    root->addSubview(middle.get());
    middle->addSubview(leaf.get());
    root->setFrame(CGRectMake(0, 0, 300, 100));
    EXPECT_EQ(leaf->frame(), CGRectMake(0, 0, 300, 100));

    middle->setAutoresizesSubviews(false);
    root->setFrame(CGRectMake(0, 0, 100, 100));
    EXPECT_EQ(middle->frame().size.width, 100);
    EXPECT_EQ(leaf->frame().size.width, 300);
}

// Layout reaches subclasses and replacements only because it is a real send.
int layoutCount = 0;
IMP originalLayout = nullptr;

void countingLayout(id self, SEL cmd)
{
    layoutCount++;
    callImp<void>(originalLayout, self, cmd);
}

TEST(ViewLayout, LayoutIfNeededSendsLayoutSubviewsOncePerRequest)
{
    AutoreleasePool pool;
    static Class cls = [] {
        Class c = objc_registerClass("LayoutCountingView", objc_getClass("UIView"), nullptr);
        objc_hookMessage(c, SELECTOR("layoutSubviews"), reinterpret_cast<IMP>(countingLayout), &originalLayout);
        return c;
    }();
    ASSERT_TRUE(originalLayout);
    auto root = UIView::make(CGRectMake(0, 0, 100, 100));
    auto child = UIView::make(CGRectMake(0, 0, 10, 10), cls);
    root->addSubview(child.get());

    layoutCount = 0;
    msgSend<void>(root, SELECTOR("layoutIfNeeded"));
    EXPECT_EQ(layoutCount, 1) << "a new subview is laid out";
    msgSend<void>(root, SELECTOR("layoutIfNeeded"));
    EXPECT_EQ(layoutCount, 1);

    msgSend<void>(child, SELECTOR("setNeedsLayout"));
    msgSend<void>(root, SELECTOR("layoutIfNeeded"));
    EXPECT_EQ(layoutCount, 2);

    msgSend<void>(child, SELECTOR("setFrame:"), CGRectMake(5, 5, 10, 10));
    child->layoutIfNeeded();
    EXPECT_EQ(layoutCount, 2) << "moving without resizing needs no layout";
    msgSend<void>(child, SELECTOR("setFrame:"), CGRectMake(5, 5, 20, 10));
    child->layoutIfNeeded();
    EXPECT_EQ(layoutCount, 3);
}

TEST(ViewToolkit, RecordsItsBundleWhenLoaded)
{
    auto loaded = NSBundleLoadedIdentifiers();
    EXPECT_NE(std::find(loaded.begin(), loaded.end(), "com.apple.UIKit"), loaded.end());
}

TEST(ViewNil, SendsToNoViewYieldZero)
{
    id none = nullptr;
    EXPECT_EQ(msgSend<CGRect>(none, SELECTOR("frame")), CGRectZero);
    EXPECT_EQ(msgSend<id>(none, SELECTOR("superview")), nullptr);
    EXPECT_EQ(msgSend<id>(none, SELECTOR("image")), nullptr);
    EXPECT_EQ(msgSend<CGFloat>(none, SELECTOR("alpha")), 0.0);
    msgSend<void>(none, SELECTOR("addSubview:"), none);
    msgSend<void>(none, SELECTOR("setFrame:"), CGRectMake(0, 0, 1, 1));
    msgSend<void>(none, SELECTOR("layoutIfNeeded"));
}

TEST(ImageView, HasThePlatformDefaultsAndTakesItsImageSize)
{
    AutoreleasePool pool;
    id view = msgSend<id>(msgSend<id>(objc_getClass("UIImageView"), SELECTOR("alloc")), SELECTOR("init"));
    auto imageView = adopt(objc_cast<UIImageView>(view));
    ASSERT_TRUE(imageView);
    EXPECT_EQ(imageView->frame(), CGRectZero);
    EXPECT_EQ(imageView->contentMode(), UIViewContentModeScaleToFill);
    EXPECT_FALSE(imageView->clipsToBounds());
    EXPECT_FALSE(imageView->isUserInteractionEnabled());
    EXPECT_EQ(msgSend<id>(view, SELECTOR("image")), nullptr);

    UIGraphicsBeginImageContextWithOptions(CGSizeMake(30, 20), NO, 2);
    UIImage* image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    id fitted = msgSend<id>(msgSend<id>(objc_getClass("UIImageView"), SELECTOR("alloc")), SELECTOR("initWithImage:"),
                            static_cast<id>(image));
    auto fittedView = adopt(objc_cast<UIImageView>(fitted));
    EXPECT_EQ(fittedView->frame(), CGRectMake(0, 0, 30, 20));
    EXPECT_EQ(msgSend<id>(fitted, SELECTOR("image")), image);
    EXPECT_FALSE(fittedView->isUserInteractionEnabled());

    msgSend<void>(fitted, SELECTOR("setImage:"), nullptr);
    EXPECT_EQ(fittedView->image(), nullptr);
}

}  // namespace

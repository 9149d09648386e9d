// The colour picker as a control: its selected and old colours, touches on its
// controls, and the value-changed event that each change sends to its targets.
#include "PickerTestSupport.h"

#include <Foundation/NSString.h>
#include <UIKit/UIWindow.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// A single bit, 1 << 12, the value UIKit gives to UIControlEventValueChanged. Being one bit, it
// can be OR-ed with other events into the mask of one registration.
constexpr NSUInteger valueChanged = 4096;

// Records every value change it is told of, with the sender's selected colour at
// that moment.
class ChangeRecorder : public NSObject {
public:
    // The count is static because a test reads it after the recorder itself is gone. It runs on
    // across tests, so compare it with a value read beforehand.
    ~ChangeRecorder() override { ++destroyed; }

    static Ref<ChangeRecorder> make()
    {
        // The static local registers the class and its three actions on the first call only; later
        // recorders reuse it. The maker function passed here is what lets the cast below treat the
        // new object as a ChangeRecorder.
        static Class cls = [] {
            Class c = objc_registerClass("ColorPickerTestRecorder", objc_getClass("NSObject"),
                                         objc_makeInstance<ChangeRecorder>);
            class_addMethod(c, SELECTOR("pickerChanged:"), pickerChanged);
            class_addMethod(c, SELECTOR("changed"), changedWithoutSender);
            class_addMethod(c, SELECTOR("changed:forEvent:"), changedForEvent);
            return c;
        }();
        // The reference that "new" returns belongs to the caller, so it is adopted rather than
        // retained a second time.
        return adopt(static_cast<ChangeRecorder*>(msgSend<id>(cls, SELECTOR("new"))));
    }

    std::size_t count() const { return colors.size(); }
    // Null can mean that nothing was recorded or that the recorded colour was itself null, so
    // check count() first.
    UIColor* last() const { return colors.empty() ? nullptr : colors.back().get(); }

    // Grows in step with senders, one entry for each action received. The colours are retained, so
    // a colour made later cannot reuse the address of an earlier one and comparing pointers stays
    // meaningful.
    std::vector<Ref<UIColor>> colors;
    // Plain pointers that keep nothing alive; they serve only to compare identity.
    std::vector<id> senders;
    static inline int destroyed = 0;

private:
    // All three actions end here. The colour is read during the action, so it shows what a target
    // sees at that moment. A null sender makes the colour null too, since a message to nil gives
    // nil, but the call is still counted.
    static void record(id self, id sender)
    {
        auto* recorder = static_cast<ChangeRecorder*>(self);
        recorder->senders.push_back(sender);
        id color = msgSend<id>(sender, SELECTOR("selectedColor"));
        recorder->colors.push_back(Ref<UIColor>::retain(objc_cast<UIColor>(color)));
    }
    static void pickerChanged(id self, SEL, id sender) { record(self, sender); }
    // This action receives no sender, so a null entry in senders marks a call that came through
    // it.
    static void changedWithoutSender(id self, SEL) { record(self, nullptr); }
    static void changedForEvent(id self, SEL, id sender, id) { record(self, sender); }
};

void addTarget(id picker, id target, SEL action, NSUInteger events = valueChanged)
{
    msgSend<void>(picker, SELECTOR("addTarget:action:forControlEvents:"), target, action, events);
}

void setSelected(id picker, UIColor* color)
{
    msgSend<void>(picker, SELECTOR("setSelectedColor:"), static_cast<id>(color));
}

id selected(id picker)
{
    return msgSend<id>(picker, SELECTOR("selectedColor"));
}

struct RGBA {
    CGFloat red, green, blue, alpha;
};

// Checks the colour space as well as the components, so a grey made with makeWhite fails even
// where it would look the same. The tolerance leaves room for rounding in the conversion from hue,
// saturation and brightness. The assertion on null leaves only this helper, not the calling test.
void expectColor(UIColor* color, RGBA expected, const std::string& what)
{
    ASSERT_TRUE(color) << what;
    EXPECT_EQ(color->space(), UIColor::Space::RGB) << what;
    EXPECT_NEAR(color->red(), expected.red, 1e-9) << what;
    EXPECT_NEAR(color->green(), expected.green, 1e-9) << what;
    EXPECT_NEAR(color->blue(), expected.blue, 1e-9) << what;
    EXPECT_NEAR(color->alpha(), expected.alpha, 1e-9) << what;
}

// A picker as the settings screen has it, with a recorder registered after the
// first colour was set.
class Picker : public ::testing::Test {
protected:
    void SetUp() override
    {
        picker = makePicker(CGRectMake(0, 0, 320, 504));
        ASSERT_TRUE(picker);
        // The tests take touch points from the frames of the controls, so the layout has to be
        // done before the first call of at().
        picker->layoutIfNeeded();
        // The white goes in before the recorder is registered, so each test starts with a count of
        // 0. The selected and the old colour are the same object here, which later identity checks
        // rely on.
        setSelected(picker.get(), white.get());
        msgSend<void>(picker.get(), SELECTOR("setOldColor:"), static_cast<id>(white.get()));
        recorder = ChangeRecorder::make();
        addTarget(picker.get(), recorder.get(), SELECTOR("pickerChanged:"));
    }

    // A point of the picker at fractions of a control's frame.
    CGPoint at(UIView* view, CGFloat fx, CGFloat fy) const
    {
        // The frame is used as picker coordinates without conversion, so the view must be a direct
        // subview of the picker. Fractions outside 0 to 1 are allowed and give points beyond the
        // control: fy = 3 lies two heights below its bottom edge.
        CGRect frame = view->frame();
        return {frame.origin.x + fx * frame.size.width, frame.origin.y + fy * frame.size.height};
    }
    void tap(CGPoint point)
    {
        picker->touchDown(point);
        picker->touchUp(point);
    }

    // Declared first and therefore destroyed last, after the references below have been released.
    AutoreleasePool pool;
    Ref<UIColor> white = UIColor::makeWhite(1, 1);
    Ref<UIView> picker;
    Ref<ChangeRecorder> recorder;
};

// The checks compare pointers, so a copy with equal components would fail. Setting the same object
// again must be reported again, and components outside 0 to 1 are accepted. Four colours set twice
// make 8 reports, and the null at the end is the ninth.
TEST_F(Picker, HandsBackTheVeryColourSetAndReportsEachSetOnce)
{
    const Ref<UIColor> colors[] = {UIColor::make(1, 0, 0, 1), UIColor::makeWhite(0.5, 0.25),
                                   UIColor::make(2, -1, 0.5, 1), UIColor::make(0, 0, 0, 0)};
    std::size_t expected = 0;
    for (const auto& color : colors) {
        for (int again = 0; again < 2; again++) {
            setSelected(picker.get(), color.get());
            ASSERT_EQ(recorder->count(), ++expected) << NSDescription(color.get());
            EXPECT_EQ(selected(picker.get()), color.get());
            EXPECT_EQ(recorder->last(), color.get());
            EXPECT_EQ(recorder->senders.back(), picker.get());
        }
    }
    // Clearing the colour is a change like any other: it is reported, and the recorded colour is
    // null.
    setSelected(picker.get(), nullptr);
    EXPECT_EQ(recorder->count(), ++expected);
    EXPECT_EQ(selected(picker.get()), nullptr);
}

TEST_F(Picker, SettingTheOldColourReportsNothing)
{
    Ref<UIColor> red = UIColor::make(1, 0, 0, 1);
    msgSend<void>(picker.get(), SELECTOR("setOldColor:"), static_cast<id>(red.get()));
    EXPECT_EQ(recorder->count(), 0u);
    EXPECT_EQ(msgSend<id>(picker.get(), SELECTOR("oldColor")), red.get());
    EXPECT_EQ(selected(picker.get()), white.get());
}

// ---- touches that track: the wheel and the sliders ----------------------------------

enum class Control { Wheel, Brightness, Alpha };

UIView* controlView(UIView* picker, Control control)
{
    switch (control) {
    case Control::Wheel:
        return part(picker, "wheelView");
    case Control::Brightness:
        return part(picker, "brightnessSlider");
    default:
        return part(picker, "alphaSlider");
    }
}

// A view that counts the touches that reach it.
class TouchWitness : public UIView {
public:
    static Ref<TouchWitness> make(CGRect frame)
    {
        static Class cls = objc_registerClass("ColorPickerTestTouchWitness", objc_getClass("UIView"),
                                              objc_makeInstance<TouchWitness>);
        // UIView::make returns a reference typed as UIView. leak() gives up its ownership and
        // adopt() takes it over under the derived type, so the retain count stays balanced.
        return adopt(static_cast<TouchWitness*>(UIView::make(frame, cls).leak()));
    }
    // Down, move and up share one counter because the test only asks whether it is still zero.
    void touchDown(CGPoint) override { ++touches; }
    void touchMoved(CGPoint) override { ++touches; }
    void touchUp(CGPoint) override { ++touches; }
    int touches = 0;
};

// The picker on the screen below a bar, inside a view that sees any touch it lets by.
class TrackingTouch : public Picker, public ::testing::WithParamInterface<Control> {
protected:
    // The base fixture runs first because the picker it makes is put into the container here. The
    // container starts 64 points down and is 504 high, which fills the window's 568.
    void SetUp() override
    {
        Picker::SetUp();
        window = UIWindow::make(CGRectMake(0, 0, 320, 568));
        container = TouchWitness::make(CGRectMake(0, barHeight, 320, 504));
        container->addSubview(picker.get());
        window->addSubview(container.get());
        window->makeKeyAndVisible();
    }
    CGPoint onScreen(UIView* view, CGFloat fx, CGFloat fy) const
    {
        CGPoint point = at(view, fx, fy);
        // The picker sits at the container's origin and the container at x = 0, so only the height
        // of the bar separates picker from screen coordinates.
        return {point.x, point.y + barHeight};
    }

    static constexpr CGFloat barHeight = 64;
    Ref<UIWindow> window;
    Ref<TouchWitness> container;
};

// Five steps must give five reports. The third step repeats the second one's point and still
// counts, and the fourth lies well outside the control yet goes to the same view, because a touch
// stays with the view it began on.
TEST_P(TrackingTouch, DownEveryMoveAndUpEachMakeOneNewColour)
{
    UIView* view = controlView(picker.get(), GetParam());
    const struct {
        UITouchPhase phase;
        CGFloat fx, fy;
    } steps[] = {{UITouchPhaseBegan, 0.3, 0.4},
                 {UITouchPhaseMoved, 0.35, 0.45},
                 {UITouchPhaseMoved, 0.35, 0.45},
                 {UITouchPhaseMoved, 1.5, 2},
                 {UITouchPhaseEnded, 0.9, 0.5}};
    for (std::size_t i = 0; i < std::size(steps); i++) {
        Ref<NSObject> receiver = UIWindow::sendTouch(steps[i].phase, onScreen(view, steps[i].fx, steps[i].fy));
        EXPECT_EQ(receiver.get(), view) << "the touch belongs to the control it began on";
        ASSERT_EQ(recorder->count(), i + 1) << "step " << i;
        UIColor* color = recorder->last();
        ASSERT_TRUE(color);
        EXPECT_EQ(color->space(), UIColor::Space::RGB);
        EXPECT_EQ(selected(picker.get()), color);
        // The recorder still holds the previous colour, so a differing pointer proves that a new
        // object was made.
        if (i > 0) {
            EXPECT_NE(color, recorder->colors[i - 1].get()) << "each change is a colour of its own";
        }
    }
    // The touch has ended, so nothing is tracking and this move must leave the count at 5.
    UIWindow::sendTouch(UITouchPhaseMoved, onScreen(view, 0.5, 0.5));
    EXPECT_EQ(recorder->count(), std::size(steps)) << "a move after the touch up";

    // On the screen this is (2, 66), which is (2, 2) in the picker and on none of its controls.
    // The picker must still take the tap instead of passing it on to the container, whose counter
    // covers the whole test.
    UIWindow::sendTouch(UITouchPhaseBegan, CGPoint{2, barHeight + 2});
    UIWindow::sendTouch(UITouchPhaseEnded, CGPoint{2, barHeight + 2});
    EXPECT_EQ(recorder->count(), std::size(steps)) << "a tap on the gradient";
    EXPECT_EQ(container->touches, 0) << "the picker keeps its touches";
}

const char* nameOf(Control control)
{
    // Indexed by the enum's value, so the order must match the declaration of Control.
    const char* names[] = {"Wheel", "Brightness", "Alpha"};
    return names[static_cast<int>(control)];
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Control. Failures then show a name instead of a number.
void PrintTo(Control control, std::ostream* os)
{
    *os << nameOf(control);
}

std::string controlName(const ::testing::TestParamInfo<Control>& info)
{
    return nameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(Controls, TrackingTouch,
                         ::testing::Values(Control::Wheel, Control::Brightness, Control::Alpha), controlName);

struct TouchCase {
    const char* name;
    Control control;
    CGFloat fx, fy;
    RGBA expected;
};

// From opaque red, a touch down at a point of a control gives these colours.
const TouchCase touchCases[] = {
    {"WheelRightRimIsRed", Control::Wheel, 1, 0.5, {1, 0, 0, 1}},
    {"WheelTopIsHue90", Control::Wheel, 0.5, 0, {0.5, 1, 0, 1}},
    {"WheelLeftIsCyan", Control::Wheel, 0, 0.5, {0, 1, 1, 1}},
    {"WheelBottomIsHue270", Control::Wheel, 0.5, 1, {0.5, 0, 1, 1}},
    {"WheelCentreIsWhite", Control::Wheel, 0.5, 0.5, {1, 1, 1, 1}},
    {"WheelHalfwayIsHalfSaturated", Control::Wheel, 0.75, 0.5, {1, 0.5, 0.5, 1}},
    {"PastTheRimIsTheRim", Control::Wheel, 1.02, 0.5, {1, 0, 0, 1}},
    {"BrightnessLeftIsBlack", Control::Brightness, 0, 0.5, {0, 0, 0, 1}},
    {"BrightnessMiddle", Control::Brightness, 0.5, 0.5, {0.5, 0, 0, 1}},
    {"BrightnessRight", Control::Brightness, 0.99, 0.5, {1, 0, 0, 1}},
    {"AlphaLeftIsClear", Control::Alpha, 0, 0.5, {1, 0, 0, 0}},
    {"AlphaMiddle", Control::Alpha, 0.5, 0.5, {1, 0, 0, 0.5}},
};

// On the wheel, hue is the angle counterclockwise from the right and saturation is the distance
// from the centre over the radius. The top is hue 90, halfway between yellow and green, hence
// {0.5, 1, 0}. At fx = 0.75 the distance is 0.25 of a radius of 0.5, so saturation is 0.5 and red
// becomes {1, 0.5, 0.5}. Slightly past the rim, at 1.02, counts as the rim.
TEST_F(Picker, APointOnAControlGivesItsColour)
{
    for (const TouchCase& c : touchCases) {
        // Each case starts again from hue 0 with full saturation, brightness and alpha, so no case
        // depends on the one before. This set is itself reported, which is why the count is read
        // after it.
        setSelected(picker.get(), UIColor::make(1, 0, 0, 1).get());
        std::size_t before = recorder->count();
        picker->touchDown(at(controlView(picker.get(), c.control), c.fx, c.fy));
        // Ends the touch without a report of its own; a touch up would have added a second one.
        picker->touchCancelled();
        ASSERT_EQ(recorder->count(), before + 1) << c.name;
        expectColor(recorder->last(), c.expected, c.name);
    }
}

// Black and grey have no hue in their RGB components, so the picker must keep its last hue and,
// for black, its last saturation. Otherwise dragging the brightness down and up again would lose
// the colour.
TEST_F(Picker, HueAndSaturationSurviveBlackAndGrey)
{
    UIView* brightness = part(picker, "brightnessSlider");
    setSelected(picker.get(), UIColor::make(0, 1, 0, 1).get());
    picker->touchDown(at(brightness, 0, 0.5));
    expectColor(recorder->last(), {0, 0, 0, 1}, "dragged to black");
    picker->touchUp(at(brightness, 0.99, 0.5));
    expectColor(recorder->last(), {0, 1, 0, 1}, "dragged back up");

    // Dark blue leaves hue 240 and saturation 1 behind. Setting black from outside must not reset
    // them, so raising the brightness gives full blue.
    setSelected(picker.get(), UIColor::make(0, 0, 0.5, 1).get());
    setSelected(picker.get(), UIColor::make(0, 0, 0, 1).get());
    tap(at(brightness, 0.99, 0.5));
    expectColor(recorder->last(), {0, 0, 1, 1}, "black set, then brightened");

    // Unlike black, a grey does fix the saturation, at 0, and only the hue of 240 is carried over.
    setSelected(picker.get(), UIColor::makeWhite(0.5, 1).get());
    EXPECT_DOUBLE_EQ(pickerValue(picker, "hue"), 240);
    EXPECT_DOUBLE_EQ(pickerValue(picker, "saturation"), 0);
    EXPECT_DOUBLE_EQ(pickerValue(picker, "brightness"), 0.5);
    tap(at(part(picker, "wheelView"), 0.5, 0.5));
    EXPECT_DOUBLE_EQ(pickerValue(picker, "hue"), 240) << "the centre of the wheel has no hue";
}

// ---- taps: the swatches and the comparison --------------------------------------------

class SwatchTap : public Picker, public ::testing::WithParamInterface<std::size_t> {};

// Swatch i stands for hue 60 * i, so index 2 is hue 120, pure green. The starting colour is dull
// and half transparent to show that a swatch also puts saturation, brightness and alpha back to 1.
TEST_P(SwatchTap, GivesTheFullySaturatedBrightHue)
{
    const RGBA expected[] = {{1, 0, 0, 1}, {1, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 1, 1}, {0, 0, 1, 1}, {1, 0, 1, 1}};
    setSelected(picker.get(), UIColor::make(0.2, 0.3, 0.4, 0.5).get());
    std::size_t before = recorder->count();
    UIView* swatch = swatchView(picker, GetParam());
    ASSERT_TRUE(swatch);
    picker->touchDown(at(swatch, 0.5, 0.5));
    picker->touchMoved(at(swatch, 0.6, 0.6));
    // Unlike the wheel and the sliders, a swatch acts only when the touch ends on it.
    EXPECT_EQ(recorder->count(), before) << "nothing before the touch up";
    picker->touchUp(at(swatch, 0.6, 0.6));
    ASSERT_EQ(recorder->count(), before + 1);
    expectColor(recorder->last(), expected[GetParam()], "swatch");
    EXPECT_DOUBLE_EQ(pickerValue(picker, "hue"), 60.0 * GetParam());
}

// The end of the range is exclusive. The table of expected colours in the test needs an entry for
// each index below swatchCount.
INSTANTIATE_TEST_SUITE_P(Swatches, SwatchTap, ::testing::Range<std::size_t>(0, swatchCount));

// A tap counts only if it goes down and up on the same control. The attempts end on another
// swatch, end below the swatch, begin on the comparison but end on a swatch, and are cancelled
// before the touch up.
TEST_F(Picker, ATapThatEndsElsewhereDoesNothing)
{
    UIView* first = swatchView(picker, 0);
    UIView* second = swatchView(picker, 1);
    picker->touchDown(at(first, 0.5, 0.5));
    picker->touchUp(at(second, 0.5, 0.5));
    picker->touchDown(at(first, 0.5, 0.5));
    picker->touchUp(at(first, 0.5, 3));
    picker->touchDown(at(part(picker, "comparisonView"), 0.5, 0.5));
    picker->touchUp(at(first, 0.5, 0.5));
    picker->touchDown(at(first, 0.5, 0.5));
    picker->touchCancelled();
    picker->touchUp(at(first, 0.5, 0.5));
    EXPECT_EQ(recorder->count(), 0u);
    EXPECT_EQ(selected(picker.get()), white.get());
}

TEST_F(Picker, ATapOnTheComparisonGivesBackTheOldColourObject)
{
    tap(at(part(picker, "wheelView"), 1, 0.5));
    // The wheel reports both the touch down and the touch up, so one tap on it makes two changes.
    // A tap on the comparison makes one.
    ASSERT_EQ(recorder->count(), 2u);
    ASSERT_NE(selected(picker.get()), white.get());
    tap(at(part(picker, "comparisonView"), 0.25, 0.5));
    ASSERT_EQ(recorder->count(), 3u);
    EXPECT_EQ(selected(picker.get()), white.get());
    // Two components show that the original white object came back, not an RGB colour converted
    // from it.
    EXPECT_EQ(logString(recorder->last()), "{1.000, 1.000}");
    // White is already selected, but the tap is reported all the same.
    tap(at(part(picker, "comparisonView"), 0.75, 0.5));
    EXPECT_EQ(recorder->count(), 4u) << "either half";

    msgSend<void>(picker.get(), SELECTOR("setOldColor:"), static_cast<id>(nullptr));
    tap(at(part(picker, "comparisonView"), 0.25, 0.5));
    EXPECT_EQ(recorder->count(), 4u) << "no old colour to go back to";
}

TEST_F(Picker, TouchesOffTheControlsOrWithoutATouchDownDoNothing)
{
    const CGFloat nan = std::numeric_limits<CGFloat>::quiet_NaN();
    const CGFloat inf = std::numeric_limits<CGFloat>::infinity();
    UIView* wheel = part(picker, "wheelView");
    picker->touchMoved(at(wheel, 0.5, 0.5));
    picker->touchUp(at(wheel, 0.5, 0.5));
    // These touches begin on no control, so moving over the wheel afterwards must not start it.
    // The last point lies inside the wheel's square frame but outside its circle: it is about 0.68
    // of the width from the centre, where the radius is 0.5.
    for (CGPoint point : {CGPoint{2, 2}, CGPoint{318, 502}, CGPoint{-10, 100}, CGPoint{nan, 100}, CGPoint{inf, inf},
                          at(wheel, 0.02, 0.02)}) {
        picker->touchDown(point);
        picker->touchMoved(at(wheel, 0.5, 0.5));
        picker->touchUp(at(wheel, 0.5, 0.5));
    }
    EXPECT_EQ(recorder->count(), 0u);

    // Here the touch is already tracking, and points with a NaN coordinate are ignored rather than
    // turned into a colour.
    picker->touchDown(at(wheel, 0.5, 0.5));
    picker->touchMoved(CGPoint{nan, 0});
    picker->touchUp(CGPoint{0, nan});
    EXPECT_EQ(recorder->count(), 1u) << "only the touch down had a point";
}

// ---- targets ----------------------------------------------------------------------------

TEST_F(Picker, ATargetIsNotKeptAndOnceGoneIsAMessageToNone)
{
    int before = ChangeRecorder::destroyed;
    {
        Ref<ChangeRecorder> passing = ChangeRecorder::make();
        addTarget(picker.get(), passing.get(), SELECTOR("pickerChanged:"));
        setSelected(picker.get(), white.get());
        EXPECT_EQ(passing->count(), 1u);
    }
    // Leaving the block releases the only reference. Had the picker retained its target, the
    // recorder would still be alive here.
    EXPECT_EQ(ChangeRecorder::destroyed, before + 1);
    setSelected(picker.get(), white.get());
    tap(at(swatchView(picker, 2), 0.5, 0.5));
    // One report from each of the two sets and one from the swatch; the target that is gone does
    // not stop the others from being served.
    EXPECT_EQ(recorder->count(), 3u);
}

TEST_F(Picker, EachRegistrationIsSentOncePerChange)
{
    Ref<ChangeRecorder> other = ChangeRecorder::make();
    addTarget(picker.get(), recorder.get(), SELECTOR("pickerChanged:"));  // again: no second send
    addTarget(picker.get(), other.get(), SELECTOR("pickerChanged:"), 1);  // another event
    addTarget(picker.get(), other.get(), SELECTOR("changed"));
    // A mask with several bits matches when any of them is sent, so this registration also
    // receives value changes.
    addTarget(picker.get(), other.get(), SELECTOR("changed:forEvent:"), valueChanged | 1);
    addTarget(picker.get(), nullptr, SELECTOR("pickerChanged:"));
    setSelected(picker.get(), white.get());
    EXPECT_EQ(recorder->count(), 1u);
    // Two of the registrations for this target match. They are called in the order they were
    // added, so the action without an argument fills senders[0].
    ASSERT_EQ(other->count(), 2u);
    EXPECT_EQ(other->senders[0], nullptr) << "an action without an argument";
    EXPECT_EQ(other->senders[1], picker.get());

    msgSend<void>(picker.get(), SELECTOR("removeTarget:action:forControlEvents:"), static_cast<id>(recorder.get()),
                  SELECTOR("pickerChanged:"), valueChanged);
    // A null action stands for all of the target's actions for the event, so this removes both
    // registrations that had been receiving changes.
    msgSend<void>(picker.get(), SELECTOR("removeTarget:action:forControlEvents:"), static_cast<id>(other.get()),
                  static_cast<SEL>(nullptr), valueChanged);
    setSelected(picker.get(), white.get());
    EXPECT_EQ(recorder->count(), 1u);
    EXPECT_EQ(other->count(), 2u);
}

TEST(PickerMessages, NoneAndOtherObjectsAreHarmless)
{
    AutoreleasePool pool;
    // Must come before the lookup by name, which finds only registered classes.
    registerColorPickerClasses();
    Class cls = objc_getClass("QKColorPickerView");
    ASSERT_TRUE(class_isSubclassOf(cls, objc_getClass("UIView")));
    Ref<UIView> plain = UIView::make(CGRectMake(0, 0, 10, 10));
    // The implementations are called directly, which bypasses the nil check of normal message
    // sending. Each method therefore has to cope by itself with a null receiver and with a view
    // that is not a picker.
    for (id receiver : {static_cast<id>(nullptr), static_cast<id>(plain.get())}) {
        auto imp = [&](SEL sel) { return class_getMethodImplementation(cls, sel); };
        EXPECT_EQ(callImp<id>(imp(SELECTOR("selectedColor")), receiver, SELECTOR("selectedColor")), nullptr);
        callImp<void>(imp(SELECTOR("setSelectedColor:")), receiver, SELECTOR("setSelectedColor:"), plain.get());
        callImp<void>(imp(SELECTOR("addTarget:action:forControlEvents:")), receiver,
                      SELECTOR("addTarget:action:forControlEvents:"), plain.get(), SELECTOR("pickerChanged:"),
                      NSUInteger{4096});
    }

    // A picker made with plain init, without a frame or a colour, must still survive layout and a
    // touch.
    id made = msgSend<id>(msgSend<id>(cls, SELECTOR("alloc")), SELECTOR("init"));
    Ref<UIView> empty = adopt(objc_cast<UIView>(made));
    ASSERT_TRUE(empty);
    empty->layoutIfNeeded();
    empty->touchDown(CGPoint{0, 0});
    empty->touchUp(CGPoint{0, 0});
    EXPECT_EQ(msgSend<id>(empty.get(), SELECTOR("selectedColor")), nullptr);
    // A view is passed where a colour belongs; the selected colour must stay null instead of
    // holding an object of the wrong type.
    msgSend<void>(empty.get(), SELECTOR("setSelectedColor:"), static_cast<id>(plain.get()));
    EXPECT_EQ(msgSend<id>(empty.get(), SELECTOR("selectedColor")), nullptr) << "not a colour";
}

}  // namespace

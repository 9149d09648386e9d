// A control for choosing a colour: a hue and saturation wheel, brightness and alpha
// sliders, six preset swatches and a comparison of the old colour with the new one,
// over a blue gradient.
//
// Runtime methods of the class QKColorPickerView (a UIView):
//   initWithFrame:                         builds the controls
//   selectedColor, setSelectedColor:       the very colour object given (anything
//                                          else is none), or one the user made;
//                                          every set reports a change
//   oldColor, setOldColor:                 shown beside it; setting reports nothing
//   addTarget:action:forControlEvents:     the target is held weakly; the action is
//   removeTarget:action:forControlEvents:  sent with the picker as its argument
// Touches come as UIView's touch calls, to the picker or through its controls.
#pragma once

#include <UIKit/UIColor.h>
#include <UIKit/UIView.h>

#include <array>
#include <cstddef>
#include <vector>

// The control event sent after every change of the selected colour.
inline constexpr NSUInteger QKColorPickerEventValueChanged = 1 << 12;

class OBJC_EXPORT QKColorPickerView : public UIView {
public:
    static constexpr std::size_t swatchCount = 6;

    ~QKColorPickerView() override;

    // Sends alloc and initWithFrame: to QKColorPickerView; owned by the caller.
    static Ref<QKColorPickerView> make(CGRect frame);

    UIColor* selectedColor() const { return m_selectedColor.get(); }
    // Keeps the colour as it is, shows it on the controls and reports the change,
    // also when the colour is none or the one already selected.
    void setSelectedColor(UIColor* color);
    UIColor* oldColor() const { return m_oldColor.get(); }
    void setOldColor(UIColor* color);

    // A target and action for the given events; registering the same pair again adds
    // the events. A none target is a send to none.
    void addTarget(id target, SEL action, NSUInteger events);
    // Removes the events from matching registrations: any target when `target` is
    // none, any action when `action` is none.
    void removeTarget(id target, SEL action, NSUInteger events);
    // Sends the action of every registration for one of the events, in the order of
    // registration.
    void sendActions(NSUInteger events);

    // In the picker's coordinates. On the wheel and the sliders the touch down, every
    // move and the touch up each set a colour; a swatch and the comparison act on a
    // touch up inside the one where the touch went down. Non-finite points are
    // ignored. The picker keeps its touches from its superview.
    void touchDown(CGPoint point) override;
    void touchMoved(CGPoint point) override;
    void touchUp(CGPoint point) override;
    void touchCancelled() override;

    // What the controls show: hue in degrees, 0 up to 360; the rest 0 to 1.
    CGFloat hue() const { return m_hue; }
    CGFloat saturation() const { return m_saturation; }
    CGFloat brightness() const { return m_brightness; }
    CGFloat colorAlpha() const { return m_alpha; }

    UIView* gradientView() const { return m_gradient.get(); }
    UIView* wheelView() const { return m_wheel.get(); }
    UIView* brightnessSlider() const { return m_brightnessSlider.get(); }
    UIView* alphaSlider() const { return m_alphaSlider.get(); }
    UIView* comparisonView() const { return m_comparison.get(); }
    // Red, yellow, green, cyan, blue, magenta; none past the last.
    UIView* swatchView(std::size_t index) const;

    // Builds the controls, once; initWithFrame: does it.
    void setUp();
    // Places the controls in the bounds; layoutSubviews does it.
    void layoutControls();

private:
    enum class Part { None, Wheel, Brightness, Alpha, Comparison, Swatch };
    struct Registration {
        WeakRef<NSObject> target;
        SEL action = nullptr;
        NSUInteger events = 0;
    };

    Part partAt(CGPoint point, std::size_t* swatch) const;
    void track(CGPoint point);
    void takeColor(UIColor* color);
    void selectFromControls();
    void selectSwatch(std::size_t index);
    void refreshControls();

    Ref<UIColor> m_selectedColor;
    Ref<UIColor> m_oldColor;
    CGFloat m_hue = 0;
    CGFloat m_saturation = 0;
    CGFloat m_brightness = 1;
    CGFloat m_alpha = 1;

    Ref<UIView> m_gradient;
    Ref<UIView> m_wheel;
    Ref<UIView> m_brightnessSlider;
    Ref<UIView> m_alphaSlider;
    Ref<UIView> m_comparison;
    std::array<Ref<UIView>, swatchCount> m_swatches;

    std::vector<Registration> m_registrations;
    Part m_tracking = Part::None;
    std::size_t m_trackingSwatch = 0;
};

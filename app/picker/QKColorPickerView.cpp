#include "QKColorControls.h"
#include "QKColorPicker.h"
#include "QKPickerInternal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t swatchCount = QKColorPickerSwatchCount;
constexpr CGFloat gradientWidth = 320;
constexpr CGFloat margin = 12;
constexpr CGFloat gap = 12;
constexpr CGFloat sliderHeight = 28;
constexpr CGFloat swatchGap = 6;
constexpr CGFloat maxSwatchSide = 36;
// A touch down this close outside the disc still takes the wheel.
constexpr CGFloat wheelSlop = 10;

constexpr QKRGB swatchColors[swatchCount] = {
    {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1},
};

struct Layout {
    CGRect wheel, brightness, alpha, comparison;
    std::array<CGRect, swatchCount> swatches;
};

CGRect rect(CGPoint origin, CGFloat x, CGFloat y, CGFloat width, CGFloat height)
{
    return CGRectMake(origin.x + x, origin.y + y, width, height);
}

// Portrait: the wheel above the sliders, then the comparison and the swatches in
// one row.
Layout portraitLayout(CGPoint origin, CGFloat width, CGFloat height)
{
    Layout layout{};
    CGFloat column = std::max<CGFloat>(0, width - 2 * margin);
    CGFloat side = std::clamp((column - gap - 5 * swatchGap) / 8, CGFloat(0), maxSwatchSide);
    CGFloat below = 3 * gap + 2 * sliderHeight + side;
    CGFloat diameter = std::max<CGFloat>(0, std::min(column, height - 2 * margin - below));
    CGFloat y = std::max<CGFloat>(margin, (height - diameter - below) / 2);
    layout.wheel = rect(origin, (width - diameter) / 2, y, diameter, diameter);
    y += diameter + gap;
    layout.brightness = rect(origin, margin, y, column, sliderHeight);
    y += sliderHeight + gap;
    layout.alpha = rect(origin, margin, y, column, sliderHeight);
    y += sliderHeight + gap;
    CGFloat x = (width - (8 * side + gap + 5 * swatchGap)) / 2;
    layout.comparison = rect(origin, x, y, 2 * side, side);
    x += 2 * side + gap;
    for (std::size_t i = 0; i < layout.swatches.size(); i++)
        layout.swatches[i] = rect(origin, x + i * (side + swatchGap), y, side, side);
    return layout;
}

// Landscape: the wheel at the left; at its right the sliders, the swatches and the
// comparison below one another.
Layout landscapeLayout(CGPoint origin, CGFloat width, CGFloat height)
{
    Layout layout{};
    CGFloat diameter = std::max<CGFloat>(0, std::min(height - 2 * margin, (width - 3 * margin) / 2));
    layout.wheel = rect(origin, margin, (height - diameter) / 2, diameter, diameter);
    CGFloat left = margin + diameter + 2 * gap;
    CGFloat column = std::max<CGFloat>(0, width - left - margin);
    CGFloat side = std::clamp((column - 5 * swatchGap) / 6, CGFloat(0), maxSwatchSide);
    CGFloat y = std::max<CGFloat>(margin, (height - (2 * sliderHeight + 3 * gap + 2 * side)) / 2);
    layout.brightness = rect(origin, left, y, column, sliderHeight);
    y += sliderHeight + gap;
    layout.alpha = rect(origin, left, y, column, sliderHeight);
    y += sliderHeight + gap;
    for (std::size_t i = 0; i < layout.swatches.size(); i++)
        layout.swatches[i] = rect(origin, left + i * (side + swatchGap), y, side, side);
    y += side + gap;
    layout.comparison = rect(origin, left, y, 2 * side + swatchGap, side);
    return layout;
}

Layout layoutFor(CGRect bounds)
{
    CGFloat width = std::max<CGFloat>(0, bounds.size.width), height = std::max<CGFloat>(0, bounds.size.height);
    return width <= height ? portraitLayout(bounds.origin, width, height)
                           : landscapeLayout(bounds.origin, width, height);
}

// A bordered control's view around the rectangle the layout gives it.
CGRect outset(CGRect rect)
{
    return CGRectMake(rect.origin.x - QKBorderOutset, rect.origin.y - QKBorderOutset,
                      rect.size.width + 2 * QKBorderOutset, rect.size.height + 2 * QKBorderOutset);
}

bool isFinite(CGPoint point)
{
    return std::isfinite(point.x) && std::isfinite(point.y);
}

bool contains(CGRect frame, CGPoint point)
{
    return point.x >= frame.origin.x && point.x < frame.origin.x + frame.size.width && point.y >= frame.origin.y &&
           point.y < frame.origin.y + frame.size.height;
}

// A point of the picker in a control's bounds.
CGPoint convertToView(id view, CGPoint point)
{
    CGRect frame = QKFrameOf(view), bounds = send<CGRect>(view, SELECTOR("bounds"));
    return {point.x - frame.origin.x + bounds.origin.x, point.y - frame.origin.y + bounds.origin.y};
}

void sendAction(id target, SEL action, id sender)
{
    const char* name = sel_getName(action);
    switch (std::count(name, name + std::strlen(name), ':')) {
    case 0:
        send(target, action);
        break;
    case 1:
        send(target, action, sender);
        break;
    case 2:
        send(target, action, sender, static_cast<id>(nullptr));
        break;
    default:
        break;
    }
}

struct PickerState;
using PickerClass = QKStatefulClass<PickerState>;

struct PickerState {
    enum class Part { None, Wheel, Brightness, Alpha, Comparison, Swatch };
    // A weakly held target: its location stays put while it is registered.
    struct Registration {
        id target = nullptr;
        SEL action = nullptr;
        NSUInteger events = 0;

        Registration() = default;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        ~Registration() { objc_destroyWeak(&target); }
    };

    id self = nullptr;  // not retained: the state lives and dies with its picker
    StrongRef selectedColor;
    StrongRef oldColor;
    CGFloat hue = 0;
    CGFloat saturation = 0;
    CGFloat brightness = 1;
    CGFloat alpha = 1;

    StrongRef gradient;
    StrongRef wheel;
    StrongRef marker;
    StrongRef brightnessSlider;
    StrongRef alphaSlider;
    StrongRef comparison;
    std::array<StrongRef, swatchCount> swatches;
    // Where the controls go; touches find them by it.
    Layout layout{};

    std::vector<std::unique_ptr<Registration>> registrations;
    Part tracking = Part::None;
    std::size_t trackingSwatch = 0;

    void setUp(id picker);
    void layoutControls();
    void refreshControls();
    void placeMarker();
    void takeColor(id color);
    void setSelectedColor(id color);
    void selectFromControls();
    void selectSwatch(std::size_t index);
    void addTarget(id target, SEL action, NSUInteger events);
    void removeTarget(id target, SEL action, NSUInteger events);
    void sendActions(NSUInteger events);
    Part partAt(CGPoint point, std::size_t* swatch) const;
    void track(CGPoint point);
    void touchDown(CGPoint point);
    void touchMoved(CGPoint point);
    void touchUp(CGPoint point);
};

void PickerState::setUp(id picker)
{
    self = picker;
    send(self, SELECTOR("setBackgroundColor:"), QKColorFromHexDigits("5856D6"));
    send(self, SELECTOR("setClipsToBounds:"), BOOL(YES));
    CGRect bounds = send<CGRect>(self, SELECTOR("bounds"));
    // Sized once, to the picker as it is made: a later resize shows the background
    // beside or below it.
    gradient = StrongRef::adopt(QKMakeGradientView(CGRectMake(0, 0, gradientWidth, std::max<CGFloat>(0, bounds.size.height)),
                                                   QKColorFromHexDigits("1AD6FD"), QKColorFromHexDigits("1D62F0")));
    wheel = StrongRef::adopt(QKMakeWheelView());
    marker = StrongRef::adopt(QKMakeMarkerView());
    brightnessSlider = StrongRef::adopt(QKMakeSliderView(QKSliderKind::Brightness));
    alphaSlider = StrongRef::adopt(QKMakeSliderView(QKSliderKind::Alpha));
    comparison = StrongRef::adopt(QKMakeComparisonView());
    for (std::size_t i = 0; i < swatchCount; i++) {
        const QKRGB& rgb = swatchColors[i];
        swatches[i] = StrongRef::adopt(QKMakeSwatchView(QKMakeColor(rgb.red, rgb.green, rgb.blue, 1)));
    }
    for (id view : {gradient.get(), wheel.get(), marker.get(), brightnessSlider.get(), alphaSlider.get(),
                    comparison.get()})
        send(self, SELECTOR("addSubview:"), view);
    for (auto& swatch : swatches)
        send(self, SELECTOR("addSubview:"), swatch.get());
    refreshControls();
    send(self, SELECTOR("setNeedsLayout"));
}

void PickerState::layoutControls()
{
    layout = layoutFor(send<CGRect>(self, SELECTOR("bounds")));
    send(wheel.get(), SELECTOR("setFrame:"), layout.wheel);
    send(brightnessSlider.get(), SELECTOR("setFrame:"), layout.brightness);
    send(alphaSlider.get(), SELECTOR("setFrame:"), layout.alpha);
    send(comparison.get(), SELECTOR("setFrame:"), outset(layout.comparison));
    for (std::size_t i = 0; i < swatchCount; i++)
        send(swatches[i].get(), SELECTOR("setFrame:"), outset(layout.swatches[i]));
    placeMarker();
}

void PickerState::placeMarker()
{
    QKHSB hsb{hue, saturation, brightness};
    QKMarkerShow(marker.get(), QKWheelPointOf(wheel.get(), hsb), hsb);
}

void PickerState::refreshControls()
{
    QKHSB hsb{hue, saturation, brightness};
    QKWheelSetHSB(wheel.get(), hsb);
    placeMarker();
    QKSliderSetColor(brightnessSlider.get(), hsb, alpha);
    QKSliderSetColor(alphaSlider.get(), hsb, alpha);
    QKComparisonSetColors(comparison.get(), oldColor.get(), selectedColor.get());
}

void PickerState::takeColor(id color)
{
    selectedColor = StrongRef::retain(color);
    CGFloat rgba[4];
    if (QKColorComponents(color, rgba)) {
        QKHSB hsb = QKHSBFromRGB({rgba[0], rgba[1], rgba[2]}, {hue, saturation, brightness});
        hue = hsb.hue;
        saturation = hsb.saturation;
        brightness = hsb.brightness;
        alpha = rgba[3];
    }
    refreshControls();
}

void PickerState::setSelectedColor(id color)
{
    takeColor(color);
    sendActions(QKColorPickerEventValueChanged);
}

void PickerState::selectFromControls()
{
    QKRGB rgb = QKRGBFromHSB({hue, saturation, brightness});
    selectedColor = StrongRef::retain(QKMakeColor(rgb.red, rgb.green, rgb.blue, alpha));
    refreshControls();
    sendActions(QKColorPickerEventValueChanged);
}

void PickerState::selectSwatch(std::size_t index)
{
    const QKRGB& rgb = swatchColors[index];
    hue = index * 60.0;
    saturation = 1;
    brightness = 1;
    alpha = 1;
    selectedColor = StrongRef::retain(QKMakeColor(rgb.red, rgb.green, rgb.blue, 1));
    refreshControls();
    sendActions(QKColorPickerEventValueChanged);
}

void PickerState::addTarget(id target, SEL action, NSUInteger events)
{
    if (!action || !events)
        return;
    for (auto& registration : registrations) {
        StrongRef current = StrongRef::adopt(objc_loadWeakRetained(&registration->target));
        if (registration->action == action && current.get() == target) {
            registration->events |= events;
            return;
        }
    }
    auto* registration = new Registration;
    registrations.emplace_back(registration);
    registration->action = action;
    registration->events = events;
    objc_storeWeak(&registration->target, target);
}

void PickerState::removeTarget(id target, SEL action, NSUInteger events)
{
    for (auto& registration : registrations) {
        StrongRef current = StrongRef::adopt(objc_loadWeakRetained(&registration->target));
        if ((!target || current.get() == target) && (!action || registration->action == action))
            registration->events &= ~events;
    }
    std::erase_if(registrations, [](const std::unique_ptr<Registration>& r) { return r->events == 0; });
}

void PickerState::sendActions(NSUInteger events)
{
    StrongRef keep = StrongRef::retain(self);
    // An action may add or remove registrations; it does not change this round.
    struct Pending {
        StrongRef target;
        SEL action;
    };
    std::vector<Pending> round;
    for (const auto& registration : registrations)
        if (registration->events & events)
            round.push_back({StrongRef::adopt(objc_loadWeakRetained(&registration->target)), registration->action});
    for (const auto& pending : round)
        sendAction(pending.target.get(), pending.action, self);
}

PickerState::Part PickerState::partAt(CGPoint point, std::size_t* swatch) const
{
    for (std::size_t i = 0; i < swatchCount; i++) {
        if (contains(layout.swatches[i], point)) {
            *swatch = i;
            return Part::Swatch;
        }
    }
    if (contains(layout.comparison, point))
        return Part::Comparison;
    if (contains(layout.alpha, point))
        return Part::Alpha;
    if (contains(layout.brightness, point))
        return Part::Brightness;
    CGRect disc = layout.wheel;
    CGFloat radius = std::min(disc.size.width, disc.size.height) / 2;
    CGFloat dx = point.x - (disc.origin.x + disc.size.width / 2);
    CGFloat dy = point.y - (disc.origin.y + disc.size.height / 2);
    if (radius > 0 && std::hypot(dx, dy) <= radius + wheelSlop)
        return Part::Wheel;
    return Part::None;
}

void PickerState::track(CGPoint point)
{
    switch (tracking) {
    case Part::Wheel: {
        QKHSB hsb = QKWheelColorAt(wheel.get(), convertToView(wheel.get(), point), {hue, saturation, brightness});
        hue = hsb.hue;
        saturation = hsb.saturation;
        break;
    }
    case Part::Brightness:
        brightness = QKSliderValueAt(brightnessSlider.get(), convertToView(brightnessSlider.get(), point));
        break;
    case Part::Alpha:
        alpha = QKSliderValueAt(alphaSlider.get(), convertToView(alphaSlider.get(), point));
        break;
    default:
        return;
    }
    selectFromControls();
}

void PickerState::touchDown(CGPoint point)
{
    if (!isFinite(point))
        return;
    tracking = partAt(point, &trackingSwatch);
    track(point);
}

void PickerState::touchMoved(CGPoint point)
{
    if (isFinite(point))
        track(point);
}

void PickerState::touchUp(CGPoint point)
{
    if (!isFinite(point)) {
        tracking = Part::None;
        return;
    }
    track(point);
    Part part = tracking;
    tracking = Part::None;
    std::size_t swatch = 0;
    if (part == Part::Comparison && partAt(point, &swatch) == Part::Comparison && oldColor) {
        StrongRef old = oldColor;
        setSelectedColor(old.get());
    } else if (part == Part::Swatch && partAt(point, &swatch) == Part::Swatch && swatch == trackingSwatch) {
        selectSwatch(swatch);
    }
}

// ---- methods -------------------------------------------------------------------------

CGPoint touchPoint(id self, id touches)
{
    id touch = send<id>(touches, SELECTOR("anyObject"));
    if (!touch)
        return CGPoint{NAN, NAN};
    return send<CGPoint>(touch, SELECTOR("locationInView:"), self);
}

void Picker_layoutSubviews(id self, SEL sel)
{
    sendSuper(self, PickerClass::superclass, sel);
    if (PickerState* state = PickerClass::of(self))
        state->layoutControls();
}

id Picker_selectedColor(id self, SEL)
{
    PickerState* state = PickerClass::of(self);
    return state ? state->selectedColor.get() : nullptr;
}

// Anything but a colour is none.
void Picker_setSelectedColor(id self, SEL, id color)
{
    if (PickerState* state = PickerClass::of(self))
        state->setSelectedColor(QKIsColor(color) ? color : nullptr);
}

id Picker_oldColor(id self, SEL)
{
    PickerState* state = PickerClass::of(self);
    return state ? state->oldColor.get() : nullptr;
}

void Picker_setOldColor(id self, SEL, id color)
{
    if (PickerState* state = PickerClass::of(self)) {
        state->oldColor = StrongRef::retain(QKIsColor(color) ? color : nullptr);
        state->refreshControls();
    }
}

void Picker_addTarget(id self, SEL, id target, SEL action, NSUInteger events)
{
    if (PickerState* state = PickerClass::of(self))
        state->addTarget(target, action, events);
}

void Picker_removeTarget(id self, SEL, id target, SEL action, NSUInteger events)
{
    if (PickerState* state = PickerClass::of(self))
        state->removeTarget(target, action, events);
}

void Picker_touchesBegan(id self, SEL, id touches, id)
{
    if (PickerState* state = PickerClass::of(self))
        state->touchDown(touchPoint(self, touches));
}

void Picker_touchesMoved(id self, SEL, id touches, id)
{
    if (PickerState* state = PickerClass::of(self))
        state->touchMoved(touchPoint(self, touches));
}

void Picker_touchesEnded(id self, SEL, id touches, id)
{
    if (PickerState* state = PickerClass::of(self))
        state->touchUp(touchPoint(self, touches));
}

void Picker_touchesCancelled(id self, SEL, id, id)
{
    if (PickerState* state = PickerClass::of(self))
        state->tracking = PickerState::Part::None;
}

// The colour's hue, saturation, brightness or alpha.
template <CGFloat PickerState::*member>
CGFloat Picker_component(id self, SEL)
{
    PickerState* state = PickerClass::of(self);
    return state ? state->*member : 0;
}

template <StrongRef PickerState::*member>
id Picker_part(id self, SEL)
{
    PickerState* state = PickerClass::of(self);
    return state ? (state->*member).get() : nullptr;
}

id Picker_swatchViewAtIndex(id self, SEL, NSUInteger index)
{
    PickerState* state = PickerClass::of(self);
    return state && index < swatchCount ? state->swatches[index].get() : nullptr;
}

}  // namespace

void registerColorPickerViewClass()
{
    Class cls = PickerClass::allocate("QKColorPickerView", CLASS("UIView"));
    if (!cls)
        return;
    addMethod(cls, SELECTOR("layoutSubviews"), &Picker_layoutSubviews);
    addMethod(cls, SELECTOR("selectedColor"), &Picker_selectedColor);
    addMethod(cls, SELECTOR("setSelectedColor:"), &Picker_setSelectedColor);
    addMethod(cls, SELECTOR("oldColor"), &Picker_oldColor);
    addMethod(cls, SELECTOR("setOldColor:"), &Picker_setOldColor);
    addMethod(cls, SELECTOR("addTarget:action:forControlEvents:"), &Picker_addTarget);
    addMethod(cls, SELECTOR("removeTarget:action:forControlEvents:"), &Picker_removeTarget);
    addMethod(cls, SELECTOR("touchesBegan:withEvent:"), &Picker_touchesBegan);
    addMethod(cls, SELECTOR("touchesMoved:withEvent:"), &Picker_touchesMoved);
    addMethod(cls, SELECTOR("touchesEnded:withEvent:"), &Picker_touchesEnded);
    addMethod(cls, SELECTOR("touchesCancelled:withEvent:"), &Picker_touchesCancelled);
    addMethod(cls, SELECTOR("hue"), &Picker_component<&PickerState::hue>);
    addMethod(cls, SELECTOR("saturation"), &Picker_component<&PickerState::saturation>);
    addMethod(cls, SELECTOR("brightness"), &Picker_component<&PickerState::brightness>);
    addMethod(cls, SELECTOR("colorAlpha"), &Picker_component<&PickerState::alpha>);
    addMethod(cls, SELECTOR("gradientView"), &Picker_part<&PickerState::gradient>);
    addMethod(cls, SELECTOR("wheelView"), &Picker_part<&PickerState::wheel>);
    addMethod(cls, SELECTOR("brightnessSlider"), &Picker_part<&PickerState::brightnessSlider>);
    addMethod(cls, SELECTOR("alphaSlider"), &Picker_part<&PickerState::alphaSlider>);
    addMethod(cls, SELECTOR("comparisonView"), &Picker_part<&PickerState::comparison>);
    addMethod(cls, SELECTOR("swatchViewAtIndex:"), &Picker_swatchViewAtIndex);
    PickerClass::registerClass();
}

void registerColorPickerClasses()
{
    if (objc_getClass("QKColorPickerView"))
        return;
    registerColorUtilitiesClass();
    registerColorControlClasses();
    registerColorPickerViewClass();
}

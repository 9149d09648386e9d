#include <ColorPicker/QKColorPickerView.h>
#include <ColorPicker/QKColorUtilities.h>

#include "ColorPickerPrivate.h"
#include "QKColorComparisonView.h"
#include "QKColorSliderView.h"
#include "QKColorSwatchView.h"
#include "QKColorWheelView.h"
#include "QKGradientView.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

Class pickerClass;

constexpr CGFloat gradientWidth = 320;
constexpr CGFloat margin = 12;
constexpr CGFloat gap = 12;
constexpr CGFloat sliderHeight = 28;
constexpr CGFloat swatchGap = 6;
constexpr CGFloat maxSwatchSide = 36;
// A touch down this close outside the disc still takes the wheel.
constexpr CGFloat wheelSlop = 10;

constexpr QKRGB swatchColors[QKColorPickerView::swatchCount] = {
    {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1},
};

struct Layout {
    CGRect wheel, brightness, alpha, comparison;
    std::array<CGRect, QKColorPickerView::swatchCount> swatches;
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
    CGFloat column = std::max(0.0, width - 2 * margin);
    CGFloat side = std::clamp((column - gap - 5 * swatchGap) / 8, 0.0, maxSwatchSide);
    CGFloat below = 3 * gap + 2 * sliderHeight + side;
    CGFloat diameter = std::max(0.0, std::min(column, height - 2 * margin - below));
    CGFloat y = std::max(margin, (height - diameter - below) / 2);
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
    CGFloat diameter = std::max(0.0, std::min(height - 2 * margin, (width - 3 * margin) / 2));
    layout.wheel = rect(origin, margin, (height - diameter) / 2, diameter, diameter);
    CGFloat left = margin + diameter + 2 * gap;
    CGFloat column = std::max(0.0, width - left - margin);
    CGFloat side = std::clamp((column - 5 * swatchGap) / 6, 0.0, maxSwatchSide);
    CGFloat y = std::max(margin, (height - (2 * sliderHeight + 3 * gap + 2 * side)) / 2);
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
    CGFloat width = std::max(0.0, bounds.size.width), height = std::max(0.0, bounds.size.height);
    return width <= height ? portraitLayout(bounds.origin, width, height)
                           : landscapeLayout(bounds.origin, width, height);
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

// A point of the superview in the view's bounds.
CGPoint convertToView(const UIView* view, CGPoint point)
{
    CGRect frame = view->frame(), bounds = view->bounds();
    return {point.x - frame.origin.x + bounds.origin.x, point.y - frame.origin.y + bounds.origin.y};
}

void sendAction(id target, SEL action, id sender)
{
    const char* name = sel_getName(action);
    switch (std::count(name, name + std::strlen(name), ':')) {
    case 0:
        msgSend<void>(target, action);
        break;
    case 1:
        msgSend<void>(target, action, sender);
        break;
    case 2:
        msgSend<void>(target, action, sender, static_cast<id>(nullptr));
        break;
    default:
        break;
    }
}

QKColorPickerView* asPicker(id obj)
{
    return objc_cast<QKColorPickerView>(obj);
}

IMP superImplementation(SEL sel)
{
    return class_getMethodImplementation(class_getSuperclass(pickerClass), sel);
}

id QKColorPickerView_initWithFrame(id self, SEL sel, CGRect frame)
{
    self = callImp<id>(superImplementation(sel), self, sel, frame);
    if (auto* picker = asPicker(self))
        picker->setUp();
    return self;
}

void QKColorPickerView_layoutSubviews(id self, SEL sel)
{
    callImp<void>(superImplementation(sel), self, sel);
    if (auto* picker = asPicker(self))
        picker->layoutControls();
}

id QKColorPickerView_selectedColor(id self, SEL)
{
    auto* picker = asPicker(self);
    return picker ? picker->selectedColor() : nullptr;
}

void QKColorPickerView_setSelectedColor(id self, SEL, id color)
{
    if (auto* picker = asPicker(self))
        picker->setSelectedColor(objc_cast<UIColor>(color));
}

id QKColorPickerView_oldColor(id self, SEL)
{
    auto* picker = asPicker(self);
    return picker ? picker->oldColor() : nullptr;
}

void QKColorPickerView_setOldColor(id self, SEL, id color)
{
    if (auto* picker = asPicker(self))
        picker->setOldColor(objc_cast<UIColor>(color));
}

void QKColorPickerView_addTarget(id self, SEL, id target, SEL action, NSUInteger events)
{
    if (auto* picker = asPicker(self))
        picker->addTarget(target, action, events);
}

void QKColorPickerView_removeTarget(id self, SEL, id target, SEL action, NSUInteger events)
{
    if (auto* picker = asPicker(self))
        picker->removeTarget(target, action, events);
}

}  // namespace

void registerColorPickerViewClass()
{
    pickerClass = objc_registerClass("QKColorPickerView", objc_getClass("UIView"),
                                     objc_makeInstance<QKColorPickerView>);
    Class cls = pickerClass;
    class_addMethod(cls, SELECTOR("initWithFrame:"), QKColorPickerView_initWithFrame);
    class_addMethod(cls, SELECTOR("layoutSubviews"), QKColorPickerView_layoutSubviews);
    class_addMethod(cls, SELECTOR("selectedColor"), QKColorPickerView_selectedColor);
    class_addMethod(cls, SELECTOR("setSelectedColor:"), QKColorPickerView_setSelectedColor);
    class_addMethod(cls, SELECTOR("oldColor"), QKColorPickerView_oldColor);
    class_addMethod(cls, SELECTOR("setOldColor:"), QKColorPickerView_setOldColor);
    class_addMethod(cls, SELECTOR("addTarget:action:forControlEvents:"), QKColorPickerView_addTarget);
    class_addMethod(cls, SELECTOR("removeTarget:action:forControlEvents:"), QKColorPickerView_removeTarget);
}

QKColorPickerView::~QKColorPickerView() = default;

Ref<QKColorPickerView> QKColorPickerView::make(CGRect frame)
{
    return makeView<QKColorPickerView>(frame, pickerClass);
}

void QKColorPickerView::setUp()
{
    if (m_wheel)
        return;
    setBackgroundColor(QKColorFromHexString("5856D6").get());
    setClipsToBounds(true);
    // Sized once, to the picker as it is made: a later resize shows the background
    // beside or below it.
    m_gradient = QKGradientView::make(CGRectMake(0, 0, gradientWidth, std::max(0.0, bounds().size.height)),
                                      QKColorFromHexString("1AD6FD").get(), QKColorFromHexString("1D62F0").get());
    m_wheel = QKColorWheelView::make(CGRectZero);
    m_brightnessSlider = QKColorSliderView::make(CGRectZero, QKColorSliderView::Kind::Brightness);
    m_alphaSlider = QKColorSliderView::make(CGRectZero, QKColorSliderView::Kind::Alpha);
    m_comparison = QKColorComparisonView::make(CGRectZero);
    for (std::size_t i = 0; i < swatchCount; i++) {
        const QKRGB& rgb = swatchColors[i];
        m_swatches[i] = QKColorSwatchView::make(CGRectZero, UIColor::make(rgb.red, rgb.green, rgb.blue, 1).get());
    }
    for (UIView* view : {m_gradient.get(), m_wheel.get(), m_brightnessSlider.get(), m_alphaSlider.get(),
                         m_comparison.get()})
        addSubview(view);
    for (auto& swatch : m_swatches)
        addSubview(swatch.get());
    refreshControls();
    setNeedsLayout();
}

void QKColorPickerView::layoutControls()
{
    if (!m_wheel)
        return;
    Layout layout = layoutFor(bounds());
    m_wheel->setFrame(layout.wheel);
    m_brightnessSlider->setFrame(layout.brightness);
    m_alphaSlider->setFrame(layout.alpha);
    m_comparison->setFrame(layout.comparison);
    for (std::size_t i = 0; i < swatchCount; i++)
        m_swatches[i]->setFrame(layout.swatches[i]);
}

UIView* QKColorPickerView::swatchView(std::size_t index) const
{
    return index < swatchCount ? m_swatches[index].get() : nullptr;
}

void QKColorPickerView::setSelectedColor(UIColor* color)
{
    takeColor(color);
    sendActions(QKColorPickerEventValueChanged);
}

void QKColorPickerView::setOldColor(UIColor* color)
{
    m_oldColor = Ref<UIColor>::retain(color);
    refreshControls();
}

void QKColorPickerView::takeColor(UIColor* color)
{
    m_selectedColor = Ref<UIColor>::retain(color);
    if (color) {
        QKHSB hsb = QKHSBFromRGB({color->red(), color->green(), color->blue()}, {m_hue, m_saturation, m_brightness});
        m_hue = hsb.hue;
        m_saturation = hsb.saturation;
        m_brightness = hsb.brightness;
        m_alpha = QKClampUnit(color->alpha());
    }
    refreshControls();
}

void QKColorPickerView::selectFromControls()
{
    QKRGB rgb = QKRGBFromHSB({m_hue, m_saturation, m_brightness});
    m_selectedColor = UIColor::make(rgb.red, rgb.green, rgb.blue, m_alpha);
    refreshControls();
    sendActions(QKColorPickerEventValueChanged);
}

void QKColorPickerView::selectSwatch(std::size_t index)
{
    const QKRGB& rgb = swatchColors[index];
    m_hue = index * 60.0;
    m_saturation = 1;
    m_brightness = 1;
    m_alpha = 1;
    m_selectedColor = UIColor::make(rgb.red, rgb.green, rgb.blue, 1);
    refreshControls();
    sendActions(QKColorPickerEventValueChanged);
}

void QKColorPickerView::refreshControls()
{
    if (!m_wheel)
        return;
    QKHSB hsb{m_hue, m_saturation, m_brightness};
    static_cast<QKColorWheelView*>(m_wheel.get())->setHSB(hsb);
    static_cast<QKColorSliderView*>(m_brightnessSlider.get())->setColor(hsb, m_alpha);
    static_cast<QKColorSliderView*>(m_alphaSlider.get())->setColor(hsb, m_alpha);
    auto* comparison = static_cast<QKColorComparisonView*>(m_comparison.get());
    comparison->setOldColor(m_oldColor.get());
    comparison->setNewColor(m_selectedColor.get());
}

void QKColorPickerView::addTarget(id target, SEL action, NSUInteger events)
{
    if (!action || !events)
        return;
    for (auto& registration : m_registrations) {
        if (registration.action == action && registration.target.get().get() == target) {
            registration.events |= events;
            return;
        }
    }
    m_registrations.push_back({WeakRef<NSObject>(target), action, events});
}

void QKColorPickerView::removeTarget(id target, SEL action, NSUInteger events)
{
    for (auto& registration : m_registrations)
        if ((!target || registration.target.get().get() == target) && (!action || registration.action == action))
            registration.events &= ~events;
    std::erase_if(m_registrations, [](const Registration& registration) { return registration.events == 0; });
}

void QKColorPickerView::sendActions(NSUInteger events)
{
    Ref<UIView> keep = Ref<UIView>::retain(this);
    // An action may add or remove registrations; it does not change this round.
    auto registrations = m_registrations;
    for (const auto& registration : registrations) {
        if (!(registration.events & events))
            continue;
        Ref<NSObject> target = registration.target.get();
        sendAction(target.get(), registration.action, this);
    }
}

QKColorPickerView::Part QKColorPickerView::partAt(CGPoint point, std::size_t* swatch) const
{
    if (!m_wheel)
        return Part::None;
    for (std::size_t i = 0; i < swatchCount; i++) {
        if (contains(m_swatches[i]->frame(), point)) {
            *swatch = i;
            return Part::Swatch;
        }
    }
    if (contains(m_comparison->frame(), point))
        return Part::Comparison;
    if (contains(m_alphaSlider->frame(), point))
        return Part::Alpha;
    if (contains(m_brightnessSlider->frame(), point))
        return Part::Brightness;
    CGRect wheel = m_wheel->frame();
    CGFloat radius = std::min(wheel.size.width, wheel.size.height) / 2;
    CGFloat dx = point.x - (wheel.origin.x + wheel.size.width / 2);
    CGFloat dy = point.y - (wheel.origin.y + wheel.size.height / 2);
    if (radius > 0 && std::hypot(dx, dy) <= radius + wheelSlop)
        return Part::Wheel;
    return Part::None;
}

void QKColorPickerView::track(CGPoint point)
{
    switch (m_tracking) {
    case Part::Wheel: {
        auto* wheel = static_cast<QKColorWheelView*>(m_wheel.get());
        QKHSB hsb = wheel->colorAt(convertToView(wheel, point), {m_hue, m_saturation, m_brightness});
        m_hue = hsb.hue;
        m_saturation = hsb.saturation;
        break;
    }
    case Part::Brightness: {
        auto* slider = static_cast<QKColorSliderView*>(m_brightnessSlider.get());
        m_brightness = slider->valueAt(convertToView(slider, point));
        break;
    }
    case Part::Alpha: {
        auto* slider = static_cast<QKColorSliderView*>(m_alphaSlider.get());
        m_alpha = slider->valueAt(convertToView(slider, point));
        break;
    }
    default:
        return;
    }
    selectFromControls();
}

void QKColorPickerView::touchDown(CGPoint point)
{
    if (!isFinite(point))
        return;
    m_tracking = partAt(point, &m_trackingSwatch);
    track(point);
}

void QKColorPickerView::touchMoved(CGPoint point)
{
    if (isFinite(point))
        track(point);
}

void QKColorPickerView::touchUp(CGPoint point)
{
    if (!isFinite(point)) {
        m_tracking = Part::None;
        return;
    }
    track(point);
    Part part = m_tracking;
    m_tracking = Part::None;
    std::size_t swatch = 0;
    if (part == Part::Comparison && partAt(point, &swatch) == Part::Comparison && m_oldColor) {
        Ref<UIColor> old = m_oldColor;
        setSelectedColor(old.get());
    } else if (part == Part::Swatch && partAt(point, &swatch) == Part::Swatch && swatch == m_trackingSwatch) {
        selectSwatch(swatch);
    }
}

void QKColorPickerView::touchCancelled()
{
    m_tracking = Part::None;
}

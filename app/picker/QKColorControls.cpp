#include "QKColorControls.h"
#include "QKPickerInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr int maxDiscPixels = 2048;
constexpr CGFloat markerRadius = 8;
// The marker's view reaches past its outer ring's stroke.
constexpr CGFloat markerReach = markerRadius + 3;
constexpr CGFloat trackHeight = 12;
constexpr CGFloat comparisonCornerRadius = 6;
constexpr CGFloat borderWidth = 1.5;
static_assert(borderWidth / 2 == QKBorderOutset);

CGRect boundsOf(id view)
{
    return send<CGRect>(view, SELECTOR("bounds"));
}

void setNeedsDisplay(id view)
{
    send(view, SELECTOR("setNeedsDisplay"));
}

CGRect insetRect(CGRect rect, CGFloat inset)
{
    return CGRect{{rect.origin.x + inset, rect.origin.y + inset},
                  {std::max<CGFloat>(0, rect.size.width - 2 * inset), std::max<CGFloat>(0, rect.size.height - 2 * inset)}};
}

std::uint32_t channel(CGFloat value)
{
    return static_cast<std::uint32_t>(std::lround(std::clamp<CGFloat>(value, 0, 1) * 255));
}

bool sameHSB(const QKHSB& a, const QKHSB& b)
{
    return a.hue == b.hue && a.saturation == b.saturation && a.brightness == b.brightness;
}

// ---- gradient ------------------------------------------------------------------------

struct GradientState {
    CGFloat top[4] = {0, 0, 0, 0};
    CGFloat bottom[4] = {0, 0, 0, 0};
    bool hasColors = false;
    void setUp(id self) { send(self, SELECTOR("setUserInteractionEnabled:"), BOOL(NO)); }
};
using GradientClass = QKStatefulClass<GradientState>;

void Gradient_drawRect(id self, SEL, CGRect)
{
    GradientState* state = GradientClass::of(self);
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGRect box = boundsOf(self);
    if (!state || !state->hasColors || !context || !(box.size.width > 0 && box.size.height > 0))
        return;
    CGFloat components[8];
    std::copy(state->top, state->top + 4, components);
    std::copy(state->bottom, state->bottom + 4, components + 4);
    const CGFloat locations[2] = {0, 1};
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGGradientRef gradient = CGGradientCreateWithColorComponents(space, components, locations, 2);
    CGContextSaveGState(context);
    CGContextAddRect(context, box);
    CGContextClip(context);
    CGContextDrawLinearGradient(context, gradient, CGPointMake(0, box.origin.y),
                                CGPointMake(0, box.origin.y + box.size.height),
                                kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation);
    CGContextRestoreGState(context);
    CGGradientRelease(gradient);
    CGColorSpaceRelease(space);
}

// ---- wheel ---------------------------------------------------------------------------

struct WheelState {
    QKHSB hsb;
    // The disc at full brightness, and the same coverage in black for the dimming.
    CGImageRef disc = nullptr;
    CGImageRef shade = nullptr;
    std::size_t pixels = 0;

    void setUp(id) {}
    ~WheelState()
    {
        CGImageRelease(disc);
        CGImageRelease(shade);
    }
};
using WheelClass = QKStatefulClass<WheelState>;

struct Disc {
    CGPoint center;
    CGFloat radius = 0;
};

Disc discOf(CGRect box)
{
    return {{box.origin.x + box.size.width / 2, box.origin.y + box.size.height / 2},
            std::max<CGFloat>(0, std::min(box.size.width, box.size.height) / 2)};
}

// Pixels of premultiplied colour, top row first, the rim antialiased; `black` gives
// the coverage alone.
CGImageRef makeDiscImage(std::size_t pixels, bool black)
{
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef bitmap = CGBitmapContextCreate(nullptr, pixels, pixels, 8, 0, space,
                                                kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little);
    CGColorSpaceRelease(space);
    auto* data = static_cast<unsigned char*>(CGBitmapContextGetData(bitmap));
    if (!data) {
        CGContextRelease(bitmap);
        return nullptr;
    }
    std::size_t stride = CGBitmapContextGetBytesPerRow(bitmap);
    double radius = pixels / 2.0;
    for (std::size_t y = 0; y < pixels; y++) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
        double dy = y + 0.5 - radius;
        for (std::size_t x = 0; x < pixels; x++) {
            double dx = x + 0.5 - radius;
            double distance = std::hypot(dx, dy);
            double cover = std::clamp(radius - distance + 0.5, 0.0, 1.0);
            if (cover <= 0) {
                row[x] = 0;
                continue;
            }
            if (black) {
                row[x] = channel(cover) << 24;
                continue;
            }
            double hue = std::atan2(-dy, dx) * 180 / M_PI;
            QKRGB rgb = QKRGBFromHSB({CGFloat(hue < 0 ? hue + 360 : hue), CGFloat(std::min(distance / radius, 1.0)), 1});
            row[x] = channel(cover) << 24 | channel(rgb.red * cover) << 16 | channel(rgb.green * cover) << 8 |
                     channel(rgb.blue * cover);
        }
    }
    CGImageRef image = CGBitmapContextCreateImage(bitmap);
    CGContextRelease(bitmap);
    return image;
}

bool ensureDiscImages(WheelState& state, std::size_t pixels)
{
    if (state.disc && state.shade && state.pixels == pixels)
        return true;
    CGImageRelease(state.disc);
    CGImageRelease(state.shade);
    state.disc = makeDiscImage(pixels, false);
    state.shade = makeDiscImage(pixels, true);
    state.pixels = pixels;
    return state.disc && state.shade;
}

void Wheel_drawRect(id self, SEL, CGRect)
{
    WheelState* state = WheelClass::of(self);
    CGContextRef context = UIGraphicsGetCurrentContext();
    Disc d = discOf(boundsOf(self));
    if (!state || !context || !(d.radius > 0))
        return;
    auto pixels = static_cast<std::size_t>(
        std::clamp<double>(std::ceil(2 * d.radius * QKDeviceScale(context)), 1, double(maxDiscPixels)));
    if (ensureDiscImages(*state, pixels)) {
        CGContextSaveGState(context);
        // Images draw with their first row at the top of a y-up space: flip to ours.
        CGContextTranslateCTM(context, d.center.x - d.radius, d.center.y + d.radius);
        CGContextScaleCTM(context, 1, -1);
        CGRect square = CGRectMake(0, 0, 2 * d.radius, 2 * d.radius);
        CGContextDrawImage(context, square, state->disc);
        // Black over the disc at one less brightness gives each pixel its colour at
        // that brightness.
        CGContextSetAlpha(context, 1 - QKClampUnit(state->hsb.brightness));
        CGContextDrawImage(context, square, state->shade);
        CGContextRestoreGState(context);
    }
    CGContextBeginPath(context);
    CGContextAddArc(context, d.center.x, d.center.y, d.radius, 0, 2 * M_PI, 0);
    CGContextSetRGBStrokeColor(context, 1, 1, 1, 0.5);
    CGContextSetLineWidth(context, 1);
    CGContextStrokePath(context);
}

// ---- marker --------------------------------------------------------------------------

struct MarkerState {
    QKRGB color;
    void setUp(id self) { send(self, SELECTOR("setUserInteractionEnabled:"), BOOL(NO)); }
};
using MarkerClass = QKStatefulClass<MarkerState>;

void Marker_drawRect(id self, SEL, CGRect)
{
    MarkerState* state = MarkerClass::of(self);
    CGContextRef context = UIGraphicsGetCurrentContext();
    if (!state || !context)
        return;
    CGRect box = boundsOf(self);
    CGFloat x = box.origin.x + box.size.width / 2, y = box.origin.y + box.size.height / 2;
    CGContextBeginPath(context);
    CGContextAddArc(context, x, y, markerRadius, 0, 2 * M_PI, 0);
    CGContextSetRGBFillColor(context, state->color.red, state->color.green, state->color.blue, 1);
    CGContextSetRGBStrokeColor(context, 1, 1, 1, 1);
    CGContextSetLineWidth(context, 3);
    CGContextDrawPath(context, kCGPathFillStroke);
    CGContextBeginPath(context);
    CGContextAddArc(context, x, y, markerRadius + 2, 0, 2 * M_PI, 0);
    CGContextSetRGBStrokeColor(context, 0, 0, 0, 0.35);
    CGContextSetLineWidth(context, 1);
    CGContextStrokePath(context);
}

// ---- slider --------------------------------------------------------------------------

struct SliderState {
    QKSliderKind kind = QKSliderKind::Brightness;
    QKHSB hsb;
    CGFloat alpha = 1;
    void setUp(id) {}
    CGFloat value() const { return QKClampUnit(kind == QKSliderKind::Brightness ? hsb.brightness : alpha); }
};
using SliderClass = QKStatefulClass<SliderState>;

CGFloat knobRadius(CGRect box)
{
    return std::max<CGFloat>(0, std::min(box.size.height / 2 - 1, box.size.width / 4));
}

void Slider_drawRect(id self, SEL, CGRect)
{
    SliderState* state = SliderClass::of(self);
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGRect box = boundsOf(self);
    CGFloat inset = knobRadius(box);
    CGFloat length = box.size.width - 2 * inset;
    if (!state || !context || !(length > 0) || !(box.size.height > 0))
        return;
    CGFloat height = std::min(trackHeight, box.size.height);
    CGRect track{{box.origin.x + inset - height / 2, box.origin.y + (box.size.height - height) / 2},
                 {length + height, height}};

    CGContextSaveGState(context);
    CGContextBeginPath(context);
    QKAddRoundedRect(context, track, height / 2);
    CGContextClip(context);
    QKHSB from = state->hsb, to = state->hsb;
    CGFloat fromAlpha = 1, toAlpha = 1;
    if (state->kind == QKSliderKind::Brightness) {
        from.brightness = 0;
        to.brightness = 1;
    } else {
        QKFillCheckerboard(context, track, height / 2);
        fromAlpha = 0;
    }
    QKRGB a = QKRGBFromHSB(from), b = QKRGBFromHSB(to);
    const CGFloat components[8] = {a.red, a.green, a.blue, fromAlpha, b.red, b.green, b.blue, toAlpha};
    const CGFloat locations[2] = {0, 1};
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGGradientRef gradient = CGGradientCreateWithColorComponents(space, components, locations, 2);
    CGContextDrawLinearGradient(context, gradient, CGPointMake(box.origin.x + inset, 0),
                                CGPointMake(box.origin.x + inset + length, 0),
                                kCGGradientDrawsBeforeStartLocation | kCGGradientDrawsAfterEndLocation);
    CGGradientRelease(gradient);
    CGColorSpaceRelease(space);
    CGContextRestoreGState(context);

    CGContextBeginPath(context);
    QKAddRoundedRect(context, track, height / 2);
    CGContextSetRGBStrokeColor(context, 1, 1, 1, 0.6);
    CGContextSetLineWidth(context, 1);
    CGContextStrokePath(context);

    CGFloat x = box.origin.x + inset + state->value() * length, y = box.origin.y + box.size.height / 2;
    CGContextBeginPath(context);
    CGContextAddArc(context, x, y, inset, 0, 2 * M_PI, 0);
    CGContextSetRGBFillColor(context, 1, 1, 1, 1);
    CGContextSetRGBStrokeColor(context, 0, 0, 0, 0.25);
    CGContextSetLineWidth(context, 1);
    CGContextDrawPath(context, kCGPathFillStroke);
}

// ---- comparison ----------------------------------------------------------------------

struct ComparisonState {
    StrongRef oldColor;
    StrongRef newColor;
    void setUp(id) {}
};
using ComparisonClass = QKStatefulClass<ComparisonState>;

void Comparison_drawRect(id self, SEL, CGRect)
{
    ComparisonState* state = ComparisonClass::of(self);
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGRect box = insetRect(boundsOf(self), QKBorderOutset);
    if (!state || !context || !(box.size.width > 0 && box.size.height > 0))
        return;
    CGFloat half = box.size.width / 2;
    CGContextSaveGState(context);
    CGContextBeginPath(context);
    QKAddRoundedRect(context, box, comparisonCornerRadius);
    CGContextClip(context);
    QKFillCheckerboard(context, box, 5);
    QKSetFillColor(context, state->oldColor.get());
    CGContextFillRect(context, CGRectMake(box.origin.x, box.origin.y, half, box.size.height));
    QKSetFillColor(context, state->newColor.get());
    CGContextFillRect(context, CGRectMake(box.origin.x + half, box.origin.y, box.size.width - half, box.size.height));
    CGContextRestoreGState(context);
    CGContextBeginPath(context);
    QKAddRoundedRect(context, box, comparisonCornerRadius);
    CGContextSetRGBStrokeColor(context, 1, 1, 1, 1);
    CGContextSetLineWidth(context, borderWidth);
    CGContextStrokePath(context);
}

// ---- swatch --------------------------------------------------------------------------

struct SwatchState {
    StrongRef color;
    void setUp(id) {}
};
using SwatchClass = QKStatefulClass<SwatchState>;

void Swatch_drawRect(id self, SEL, CGRect)
{
    SwatchState* state = SwatchClass::of(self);
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGRect box = insetRect(boundsOf(self), QKBorderOutset);
    if (!state || !context || !(box.size.width > 0 && box.size.height > 0))
        return;
    CGFloat radius = std::min(box.size.width, box.size.height) / 5;
    CGContextBeginPath(context);
    QKAddRoundedRect(context, box, radius);
    QKSetFillColor(context, state->color.get());
    CGContextSetRGBStrokeColor(context, 1, 1, 1, 1);
    CGContextSetLineWidth(context, borderWidth);
    CGContextDrawPath(context, kCGPathFillStroke);
}

template <typename State>
void buildClass(const char* name, void (*drawRect)(id, SEL, CGRect))
{
    Class cls = QKStatefulClass<State>::allocate(name, CLASS("UIView"));
    if (!cls)
        return;
    addMethod(cls, SELECTOR("drawRect:"), drawRect);
    QKStatefulClass<State>::registerClass();
}

}  // namespace

void registerColorControlClasses()
{
    buildClass<GradientState>("QKGradientView", &Gradient_drawRect);
    buildClass<WheelState>("QKColorWheelView", &Wheel_drawRect);
    buildClass<MarkerState>("QKColorMarkerView", &Marker_drawRect);
    buildClass<SliderState>("QKColorSliderView", &Slider_drawRect);
    buildClass<ComparisonState>("QKColorComparisonView", &Comparison_drawRect);
    buildClass<SwatchState>("QKColorSwatchView", &Swatch_drawRect);
}

// ---- drawing helpers -----------------------------------------------------------------

void QKAddRoundedRect(CGContextRef context, CGRect rect, CGFloat radius)
{
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    radius = CGFloat(std::max(0.0, std::min({double(radius), w / 2, h / 2})));
    CGContextAddArc(context, x + w - radius, y + radius, radius, -M_PI / 2, 0, 0);
    CGContextAddArc(context, x + w - radius, y + h - radius, radius, 0, M_PI / 2, 0);
    CGContextAddArc(context, x + radius, y + h - radius, radius, M_PI / 2, M_PI, 0);
    CGContextAddArc(context, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2, 0);
    CGContextClosePath(context);
}

void QKFillCheckerboard(CGContextRef context, CGRect rect, CGFloat cell)
{
    if (!(cell > 0) || !(rect.size.width > 0) || !(rect.size.height > 0))
        return;
    CGContextSaveGState(context);
    CGContextBeginPath(context);
    CGContextAddRect(context, rect);
    CGContextClip(context);
    CGRect clip = CGContextGetClipBoundingBox(context);
    CGContextSetRGBFillColor(context, 1, 1, 1, 1);
    CGContextFillRect(context, clip);
    CGContextSetRGBFillColor(context, 0.8, 0.8, 0.8, 1);
    // Only the cells that can show, however large the rectangle.
    long firstColumn = static_cast<long>(std::floor((clip.origin.x - rect.origin.x) / cell));
    long lastColumn = static_cast<long>(std::ceil((clip.origin.x + clip.size.width - rect.origin.x) / cell));
    long firstRow = static_cast<long>(std::floor((clip.origin.y - rect.origin.y) / cell));
    long lastRow = static_cast<long>(std::ceil((clip.origin.y + clip.size.height - rect.origin.y) / cell));
    CGContextBeginPath(context);
    for (long row = firstRow; row < lastRow; row++)
        for (long column = firstColumn + ((firstColumn + row) % 2 != 0); column < lastColumn; column += 2)
            CGContextAddRect(context, CGRectMake(rect.origin.x + column * cell, rect.origin.y + row * cell, cell, cell));
    CGContextFillPath(context);
    CGContextRestoreGState(context);
}

void QKSetFillColor(CGContextRef context, id color)
{
    CGFloat rgba[4];
    if (QKColorComponents(color, rgba))
        CGContextSetRGBFillColor(context, rgba[0], rgba[1], rgba[2], rgba[3]);
    else
        CGContextSetRGBFillColor(context, 0, 0, 0, 0);
}

CGFloat QKDeviceScale(CGContextRef context)
{
    CGSize unit = CGContextConvertSizeToDeviceSpace(context, CGSizeMake(1, 0));
    CGFloat scale = std::hypot(unit.width, unit.height);
    return std::isfinite(scale) && scale > 1 ? scale : 1;
}

// ---- the controls' interfaces --------------------------------------------------------

id QKMakeGradientView(CGRect frame, id top, id bottom)
{
    id view = GradientClass::newView(frame);
    if (GradientState* state = GradientClass::of(view))
        state->hasColors = QKColorComponents(top, state->top) && QKColorComponents(bottom, state->bottom);
    return view;
}

id QKMakeWheelView()
{
    return WheelClass::newView(CGRectZero);
}

void QKWheelSetHSB(id wheel, const QKHSB& hsb)
{
    WheelState* state = WheelClass::of(wheel);
    if (!state)
        return;
    // The whole disc is drawn again when the marker moves over it, not only where the
    // marker was and is: the disc's image is scaled to the screen, and its pixels
    // come out the same only when it is drawn whole.
    if (!sameHSB(hsb, state->hsb))
        setNeedsDisplay(wheel);
    state->hsb = hsb;
}

QKHSB QKWheelColorAt(id wheel, CGPoint point, const QKHSB& current)
{
    Disc d = discOf(boundsOf(wheel));
    QKHSB hsb = current;
    double dx = point.x - d.center.x, dy = point.y - d.center.y;
    double distance = std::hypot(dx, dy);
    if (!(d.radius > 0) || !std::isfinite(distance))
        return hsb;
    hsb.saturation = std::min(distance / d.radius, 1.0);
    if (distance > 0) {
        double hue = std::atan2(-dy, dx) * 180 / M_PI;
        hsb.hue = hue < 0 ? hue + 360 : hue;
        if (hsb.hue >= 360)
            hsb.hue = 0;
    }
    return hsb;
}

CGPoint QKWheelPointOf(id wheel, const QKHSB& hsb)
{
    CGRect frame = QKFrameOf(wheel), bounds = boundsOf(wheel);
    Disc d = discOf(bounds);
    double angle = hsb.hue * M_PI / 180;
    double distance = QKClampUnit(hsb.saturation) * d.radius;
    return {CGFloat(frame.origin.x - bounds.origin.x + d.center.x + std::cos(angle) * distance),
            CGFloat(frame.origin.y - bounds.origin.y + d.center.y - std::sin(angle) * distance)};
}

id QKMakeMarkerView()
{
    return MarkerClass::newView(CGRectMake(0, 0, 2 * markerReach, 2 * markerReach));
}

void QKMarkerShow(id marker, CGPoint centre, const QKHSB& hsb)
{
    MarkerState* state = MarkerClass::of(marker);
    if (!state)
        return;
    QKRGB rgb = QKRGBFromHSB(hsb);
    if (rgb.red != state->color.red || rgb.green != state->color.green || rgb.blue != state->color.blue)
        setNeedsDisplay(marker);
    state->color = rgb;
    send(marker, SELECTOR("setFrame:"),
         CGRectMake(centre.x - markerReach, centre.y - markerReach, 2 * markerReach, 2 * markerReach));
}

id QKMakeSliderView(QKSliderKind kind)
{
    id view = SliderClass::newView(CGRectZero);
    if (SliderState* state = SliderClass::of(view))
        state->kind = kind;
    return view;
}

void QKSliderSetColor(id slider, const QKHSB& hsb, CGFloat alpha)
{
    SliderState* state = SliderClass::of(slider);
    if (!state)
        return;
    if (!sameHSB(hsb, state->hsb) || alpha != state->alpha)
        setNeedsDisplay(slider);
    state->hsb = hsb;
    state->alpha = alpha;
}

CGFloat QKSliderValueAt(id slider, CGPoint point)
{
    SliderState* state = SliderClass::of(slider);
    if (!state)
        return 0;
    CGRect box = boundsOf(slider);
    CGFloat inset = knobRadius(box);
    CGFloat length = box.size.width - 2 * inset;
    if (!(length > 0) || !std::isfinite(point.x))
        return state->value();
    return std::clamp<CGFloat>((point.x - box.origin.x - inset) / length, 0, 1);
}

id QKMakeComparisonView()
{
    return ComparisonClass::newView(CGRectZero);
}

void QKComparisonSetColors(id comparison, id oldColor, id newColor)
{
    ComparisonState* state = ComparisonClass::of(comparison);
    if (!state)
        return;
    if (oldColor != state->oldColor.get() || newColor != state->newColor.get())
        setNeedsDisplay(comparison);
    state->oldColor = StrongRef::retain(oldColor);
    state->newColor = StrongRef::retain(newColor);
}

id QKMakeSwatchView(id color)
{
    id view = SwatchClass::newView(CGRectZero);
    if (SwatchState* state = SwatchClass::of(view))
        state->color = StrongRef::retain(color);
    return view;
}

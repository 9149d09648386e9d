/*
 * Keeps a stack of navigation items and draws the top one: its title in the middle and up to two
 * buttons at the sides. The free functions adapt runtime messages to the C++ methods, doing
 * nothing or returning null or false when the receiver is not a bar. Drawing and hit testing both
 * take button positions from buttonFrame, so what is seen and what responds to touch agree. A
 * touch goes from touchDown through touchMoved to touchUp or touchCancelled, with the pressed
 * button held in between, and changing the stack cancels it.
 */
#include <UIKit/UINavigationBar.h>

#include <Foundation/NSArray.h>

#include "UIKitPrivate.h"
#include <UIKit/UIText.h>

#include <algorithm>

namespace {

// Set by registerUINavigationBarClass, which has to run before make.
Class navigationBarClass;

constexpr CGFloat buttonMargin = 8;
constexpr CGFloat minimumButtonWidth = 44;
constexpr UITextStyle titleStyle{17, true};

struct RGBA {
    double red, green, blue, alpha;
};
constexpr RGBA tintBlue{0, 0.478, 1, 1};
constexpr RGBA disabledGrey{0.6, 0.6, 0.62, 1};
constexpr RGBA lightBar{0.97, 0.97, 0.97, 1};

UINavigationBar* asBar(id obj)
{
    return objc_cast<UINavigationBar>(obj);
}

// Used for measuring as well as drawing; a Done button differs in the style's second value, and
// measuring it otherwise would give it the wrong width.
UITextStyle buttonStyle(const UIBarButtonItem& item)
{
    return UITextStyle{17, item.style() == UIBarButtonItemStyleDone};
}

// The extra alpha multiplies the colour's own: a colour at 0.5 drawn with 0.3 comes out at 0.15.
void setSource(cairo_t* cr, RGBA color, double alpha = 1)
{
    cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha * alpha);
}

BOOL UINavigationBar_isTranslucent(id self, SEL)
{
    auto* bar = asBar(self);
    return bar && bar->isTranslucent();
}

void UINavigationBar_setTranslucent(id self, SEL, BOOL translucent)
{
    if (auto* bar = asBar(self))
        bar->setTranslucent(translucent);
}

id UINavigationBar_barTintColor(id self, SEL)
{
    auto* bar = asBar(self);
    return bar ? bar->barTintColor() : nullptr;
}

void UINavigationBar_setBarTintColor(id self, SEL, id color)
{
    if (auto* bar = asBar(self))
        bar->setBarTintColor(objc_cast<UIColor>(color));
}

id UINavigationBar_items(id self, SEL)
{
    auto* bar = asBar(self);
    if (!bar)
        return nullptr;
    // The array is built from a copy of the list, so pushing or popping later does not alter an
    // array already returned.
    std::vector<Ref<NSObject>> items(bar->items().begin(), bar->items().end());
    return NSArray::make(std::move(items)).autorelease();
}

id UINavigationBar_topItem(id self, SEL)
{
    auto* bar = asBar(self);
    return bar ? bar->topItem() : nullptr;
}

void UINavigationBar_pushNavigationItem(id self, SEL, id item, BOOL)
{
    if (auto* bar = asBar(self))
        bar->pushItem(objc_cast<UINavigationItem>(item));
}

id UINavigationBar_popNavigationItem(id self, SEL, BOOL)
{
    auto* bar = asBar(self);
    return bar ? bar->popItem().autorelease() : nullptr;
}

}  // namespace

void registerUINavigationBarClass()
{
    navigationBarClass = objc_registerClass("UINavigationBar", objc_getClass("UIView"), objc_makeInstance<UINavigationBar>);
    Class cls = navigationBarClass;
    // The getter answers to both the property name and its "is" form.
    class_addMethod(cls, SELECTOR("translucent"), UINavigationBar_isTranslucent);
    class_addMethod(cls, SELECTOR("isTranslucent"), UINavigationBar_isTranslucent);
    class_addMethod(cls, SELECTOR("setTranslucent:"), UINavigationBar_setTranslucent);
    class_addMethod(cls, SELECTOR("barTintColor"), UINavigationBar_barTintColor);
    class_addMethod(cls, SELECTOR("setBarTintColor:"), UINavigationBar_setBarTintColor);
    class_addMethod(cls, SELECTOR("items"), UINavigationBar_items);
    class_addMethod(cls, SELECTOR("topItem"), UINavigationBar_topItem);
    class_addMethod(cls, SELECTOR("pushNavigationItem:animated:"), UINavigationBar_pushNavigationItem);
    class_addMethod(cls, SELECTOR("popNavigationItemAnimated:"), UINavigationBar_popNavigationItem);
}

UINavigationBar::~UINavigationBar() = default;

Ref<UINavigationBar> UINavigationBar::make(CGRect frame)
{
    Ref<UIView> view = UIView::make(frame, navigationBarClass);
    // Takes a second reference for the result, because the local view gives up its own on return.
    return Ref<UINavigationBar>::retain(asBar(view.get()));
}

// Ignores null and an item already anywhere in the stack, so an item appears at most once.
void UINavigationBar::pushItem(UINavigationItem* item)
{
    if (!item || std::any_of(m_items.begin(), m_items.end(), [item](const auto& it) { return it.get() == item; }))
        return;
    // A held button belongs to the item that is about to be covered, so the press is dropped
    // first. This also asks for the redraw that shows the new item.
    touchCancelled();
    m_items.push_back(Ref<UINavigationItem>::retain(item));
}

Ref<UINavigationItem> UINavigationBar::popItem()
{
    if (m_items.empty())
        return nullptr;
    touchCancelled();
    // Moved out before the slot is removed, so the item stays alive and its reference passes to
    // the caller.
    Ref<UINavigationItem> item = std::move(m_items.back());
    m_items.pop_back();
    return item;
}

UIBarButtonItem* UINavigationBar::button(Side side) const
{
    UINavigationItem* item = topItem();
    if (!item)
        return nullptr;
    return side == Side::Left ? item->leftBarButtonItem() : item->rightBarButtonItem();
}

// The width is the text plus a margin on both sides, at least 44 and at most half the bar. On a
// bar 320 wide, text of 20 gives 36, raised to 44; text of 60 gives 76, and on the right starts at
// 244; text of 200 is cut to 160. The half-width limit is applied last, so on a very narrow bar it
// wins over the minimum and the two buttons still cannot overlap.
CGRect UINavigationBar::buttonFrame(Side side) const
{
    UIBarButtonItem* item = button(side);
    if (!item)
        return CGRectZero;
    CGRect bounds = this->bounds();
    CGFloat width = std::max(UITextMeasure(item->titleText(), buttonStyle(*item)).width + 2 * buttonMargin, minimumButtonWidth);
    width = std::min(width, bounds.size.width / 2);
    CGFloat x = side == Side::Left ? bounds.origin.x : bounds.origin.x + bounds.size.width - width;
    return CGRectMake(x, bounds.origin.y, width, bounds.size.height);
}

// Left and top edges count as inside, right and bottom ones do not, so a point where two
// half-width buttons meet belongs to the right one. A missing button has an empty frame, which no
// point can hit.
UIBarButtonItem* UINavigationBar::buttonAt(CGPoint point) const
{
    for (Side side : {Side::Left, Side::Right}) {
        CGRect f = buttonFrame(side);
        if (point.x >= f.origin.x && point.x < f.origin.x + f.size.width && point.y >= f.origin.y &&
            point.y < f.origin.y + f.size.height)
            return button(side);
    }
    return nullptr;
}

// Takes the rectangle from the caller because the navigation controller's view also uses it to
// fill the strip above the bar. A translucent bar scales the tint's alpha by 0.85.
void UINavigationBar::drawBackground(cairo_t* cr, CGRect rect) const
{
    UIColor* tint = m_barTintColor.get();
    RGBA color = lightBar;
    if (tint)
        color = RGBA{clampComponent(tint->red()), clampComponent(tint->green()), clampComponent(tint->blue()),
                     clampComponent(tint->alpha())};
    cairo_save(cr);
    setSource(cr, color, m_translucent ? 0.85 : 1);
    cairo_rectangle(cr, rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
    cairo_fill(cr);
    cairo_restore(cr);
}

void UINavigationBar::draw(cairo_t* cr)
{
    CGRect bounds = this->bounds();
    drawBackground(cr, bounds);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
    // A half-point line along the inside of the bottom edge: for a bar 44 high it covers 43.5 to
    // 44.
    cairo_rectangle(cr, bounds.origin.x, bounds.origin.y + bounds.size.height - 0.5, bounds.size.width, 0.5);
    cairo_fill(cr);

    // The wider button's width is reserved on both sides to keep the title centred. With buttons
    // of 76 and 44 on a bar of 320, the title box starts at 76 and is 168 wide, so its middle is
    // at 160.
    CGFloat sideWidth = 0;
    for (Side side : {Side::Left, Side::Right}) {
        UIBarButtonItem* item = button(side);
        if (!item)
            continue;
        CGRect frame = buttonFrame(side);
        sideWidth = std::max(sideWidth, frame.size.width);
        // A held button is dimmed only while the finger is over it.
        double alpha = item == m_pressed.get() && m_pressedInside ? 0.3 : 1;
        setSource(cr, item->isEnabled() ? tintBlue : disabledGrey, alpha);
        CGRect box = CGRectMake(frame.origin.x + buttonMargin, frame.origin.y, frame.size.width - 2 * buttonMargin,
                                frame.size.height);
        UITextDraw(cr, item->titleText(), buttonStyle(*item), box, side == Side::Left ? -1 : 1);
    }
    if (UINavigationItem* item = topItem()) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        CGRect box = CGRectMake(bounds.origin.x + sideWidth, bounds.origin.y, bounds.size.width - 2 * sideWidth,
                                bounds.size.height);
        UITextDraw(cr, item->titleText(), titleStyle, box, 0);
    }
}

void UINavigationBar::touchDown(CGPoint point)
{
    UIBarButtonItem* item = buttonAt(point);
    // A disabled button is never held, so the rest of the touch does nothing.
    m_pressed = item && item->isEnabled() ? Ref<UIBarButtonItem>::retain(item) : nullptr;
    m_pressedInside = m_pressed.get() != nullptr;
    setNeedsDisplay();
}

// Leaving the button keeps it held, so sliding back lights it again. A redraw is asked for only
// when the finger crosses the edge.
void UINavigationBar::touchMoved(CGPoint point)
{
    bool inside = m_pressed && buttonAt(point) == m_pressed.get();
    if (inside != m_pressedInside)
        setNeedsDisplay();
    m_pressedInside = inside;
}

void UINavigationBar::touchUp(CGPoint point)
{
    // The press is cleared before the action is sent, since the action may push or pop items on
    // this bar. The local reference keeps the button alive meanwhile.
    Ref<UIBarButtonItem> item = std::move(m_pressed);
    m_pressed = nullptr;
    m_pressedInside = false;
    setNeedsDisplay();
    // Hit tested afresh, so the action is sent only if the same button is still under the finger.
    if (item && buttonAt(point) == item.get())
        item->sendAction();
}

void UINavigationBar::touchCancelled()
{
    m_pressed = nullptr;
    m_pressedInside = false;
    setNeedsDisplay();
}

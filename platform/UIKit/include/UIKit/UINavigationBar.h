// The bar along the top of a navigation stack: it shows the top navigation item's
// title in the middle and its left and right buttons at the sides, and turns a tap on
// an enabled button into that button's action. Drawn in the bar tint colour when
// opaque, light and see-through when translucent (the default).
//
// Runtime methods of UINavigationBar (a UIView): translucent, isTranslucent,
// setTranslucent:, barTintColor, setBarTintColor:, items, topItem,
// pushNavigationItem:animated:, popNavigationItemAnimated:.
#pragma once

#include <UIKit/UIColor.h>
#include <UIKit/UINavigationItem.h>
#include <UIKit/UIView.h>

#include <vector>

inline constexpr CGFloat UINavigationBarHeight = 44;

class OBJC_EXPORT UINavigationBar : public UIView {
public:
    enum class Side { Left, Right };

    ~UINavigationBar() override;

    // Sends alloc and initWithFrame: to UINavigationBar; owned by the caller.
    static Ref<UINavigationBar> make(CGRect frame);

    bool isTranslucent() const { return m_translucent; }
    void setTranslucent(bool translucent) { m_translucent = translucent; }
    UIColor* barTintColor() const { return m_barTintColor.get(); }
    void setBarTintColor(UIColor* color) { m_barTintColor = Ref<UIColor>::retain(color); }

    const std::vector<Ref<UINavigationItem>>& items() const { return m_items; }
    UINavigationItem* topItem() const { return m_items.empty() ? nullptr : m_items.back().get(); }
    void pushItem(UINavigationItem* item);
    Ref<UINavigationItem> popItem();

    // The top item's button on that side, or none.
    UIBarButtonItem* button(Side side) const;
    // Where that button takes taps, in the bar's coordinates; empty without a button.
    CGRect buttonFrame(Side side) const;
    // The button whose frame holds the point, or none.
    UIBarButtonItem* buttonAt(CGPoint point) const;

    // Fills the rectangle, in the bar's coordinates, with the bar's background.
    void drawBackground(cairo_t* cr, CGRect rect) const;
    void draw(cairo_t* cr) override;

    // A tap is a touch that goes down and up on the same enabled button.
    void touchDown(CGPoint point) override;
    void touchMoved(CGPoint point) override;
    void touchUp(CGPoint point) override;
    void touchCancelled() override;

private:
    bool m_translucent = true;
    Ref<UIColor> m_barTintColor;
    std::vector<Ref<UINavigationItem>> m_items;
    Ref<UIBarButtonItem> m_pressed;
    bool m_pressedInside = false;
};

/*
 * Draws an on-screen keyboard and turns touches into typed keys. The layout is not stored: keys()
 * rebuilds it from the bounds and the shift state, and drawing and hit testing both use it, so
 * they agree. A touch that begins on a key is tracked until it lifts or is cancelled, with
 * m_pressed naming the highlighted key; other touches go to UIView. flashKey highlights a key
 * without a touch.
 */
#include <UIKit/UIKBKeyplaneView.h>

#include <UIKit/UIAnimation.h>
#include <UIKit/UIKeyboard.h>
#include <UIKit/UIText.h>

#include "UIKitPrivate.h"

#include <cctype>
#include <string>

namespace {

const char* const rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};

// How long a key stays drawn pressed after it lifts.
constexpr double flashSeconds = 0.12;

// The right and bottom edges are excluded, so a point on an edge shared by two rectangles belongs
// to just one.
bool contains(CGRect rect, CGPoint point)
{
    return point.x >= rect.origin.x && point.x < rect.origin.x + rect.size.width && point.y >= rect.origin.y &&
           point.y < rect.origin.y + rect.size.height;
}

void drawKey(cairo_t* cr, const UIKBKeyplaneView::Key& key, bool light, bool pressed)
{
    double cap = light ? (key.special ? 0.67 : 1.0) : (key.special ? 0.21 : 0.35);
    if (pressed)
        cap = light ? (key.special ? 1.0 : 0.67) : (key.special ? 0.35 : 0.55);
    cairo_set_source_rgb(cr, cap, cap, cap);
    UIAddRoundedRect(cr, key.frame, 5);
    cairo_fill(cr);
    double grey = light ? 0.0 : 1.0;
    cairo_set_source_rgb(cr, grey, grey, grey);
    // The label size is in bytes, so single ASCII letters get the large text; words and the
    // multi-byte shift and delete symbols get the small.
    UITextDraw(cr, key.label, UITextStyle{key.label.size() > 1 ? 14.0 : 20.0, false}, key.frame, 0);
}

}  // namespace

UIKBKeyplaneView::~UIKBKeyplaneView()
{
    UIAnimationStop(this);
}

std::vector<UIKBKeyplaneView::Key> UIKBKeyplaneView::keys() const
{
    std::vector<Key> list;
    bool shift = UIKeyboardShiftIsOn();
    CGFloat width = bounds().size.width, height = bounds().size.height;
    // Four rows of keys with gaps; the margin below the last row shows the backdrop.
    CGFloat gap = 6, rowHeight = (height - 5 * gap - 4) / 4;
    // Ten keys and eleven gaps span the width: at 320 wide a key is (320 - 66) / 10 = 25.4. Bounds
    // too small for a positive key size give an empty list, so nothing is drawn or hit.
    CGFloat keyWidth = (width - 11 * gap) / 10;
    if (!(rowHeight > 0) || !(keyWidth > 0))
        return list;
    for (int row = 0; row < 3; row++) {
        std::string letters = rows[row];
        CGFloat y = gap + row * (rowHeight + gap);
        // Centres the row. At 320 wide, ten letters start at 6, nine at 21.7 and seven at 53.1,
        // which leaves room for shift, ending at about 39.
        CGFloat indent = (width - letters.size() * keyWidth - (letters.size() - 1) * gap) / 2;
        for (std::size_t i = 0; i < letters.size(); i++) {
            std::string name(1, letters[i]);
            std::string label(1, shift ? static_cast<char>(std::toupper(letters[i])) : letters[i]);
            list.push_back({CGRectMake(indent + i * (keyWidth + gap), y, keyWidth, rowHeight), name, label, false});
        }
    }
    // Shift and delete beside the last row of letters.
    CGFloat y = gap + 2 * (rowHeight + gap);
    CGFloat side = keyWidth * 1.3;
    list.push_back({CGRectMake(gap, y, side, rowHeight), "shift", "\u21e7", true});
    list.push_back({CGRectMake(width - gap - side, y, side, rowHeight), "delete", "\u232b", true});
    y = gap + 3 * (rowHeight + gap);
    list.push_back({CGRectMake(gap, y, keyWidth * 2.5, rowHeight), "123", "123", true});
    // Space takes what the two side keys and four gaps leave: 320 - 127 - 24 = 169 at that width.
    list.push_back(
        {CGRectMake(gap * 2 + keyWidth * 2.5, y, width - keyWidth * 5 - gap * 4, rowHeight), "space", "space", false});
    list.push_back({CGRectMake(width - gap - keyWidth * 2.5, y, keyWidth * 2.5, rowHeight), "return", "return", true});
    return list;
}

void UIKBKeyplaneView::draw(cairo_t* cr)
{
    bool light = config && config->lightKeyboard;
    bool shift = UIKeyboardShiftIsOn();
    for (const Key& key : keys())
        drawKey(cr, key, light, key.name == m_pressed || (shift && key.name == "shift"));
}

std::string UIKBKeyplaneView::keyAt(CGPoint point) const
{
    for (const Key& key : keys())
        if (contains(key.frame, point))
            return key.name;
    return {};
}

void UIKBKeyplaneView::setPressed(const std::string& name)
{
    if (name == m_pressed)
        return;
    m_pressed = name;
    setNeedsDisplay();
}

void UIKBKeyplaneView::flashKey(const std::string& name)
{
    setPressed(name);
    // The weak reference lets the callback find the view gone instead of keeping it alive until
    // the flash ends.
    WeakRef<UIKBKeyplaneView> self(this);
    UIAnimationStart(
        this,
        [self](double) {
            if (Ref<UIKBKeyplaneView> view = self.get())
                view->setPressed({});
            return -1.0;
        },
        UIAnimationNow() + flashSeconds);
}

void UIKBKeyplaneView::touchDown(CGPoint point)
{
    std::string key = keyAt(point);
    m_tracking = !key.empty();
    if (!m_tracking)
        return UIView::touchDown(point);
    // Stops a flash still waiting to end, which would otherwise clear the highlight of the key now
    // touched.
    UIAnimationStop(this);
    setPressed(key);
}

void UIKBKeyplaneView::touchMoved(CGPoint point)
{
    if (!m_tracking)
        return UIView::touchMoved(point);
    // Sliding into a gap clears the highlight but keeps tracking, so the finger can move on to
    // another key.
    setPressed(keyAt(point));
}

void UIKBKeyplaneView::touchUp(CGPoint point)
{
    if (!m_tracking)
        return UIView::touchUp(point);
    m_tracking = false;
    // The key under the lifting finger is typed, not the one first touched: down on q and up on w
    // types w. Lifting in a gap types nothing.
    std::string key = keyAt(point);
    setPressed({});
    if (!key.empty()) {
        // Typing may lead to the keyboard being taken down, so the view holds itself until the
        // call returns.
        Ref<UIKBKeyplaneView> keep = Ref<UIKBKeyplaneView>::retain(this);
        UIKeyboardTypeKey(key);
    }
}

void UIKBKeyplaneView::touchCancelled()
{
    if (!m_tracking)
        return UIView::touchCancelled();
    m_tracking = false;
    setPressed({});
}

// Adds no selectors, so messages fall to the methods inherited from UIView, which has to be
// registered first for the lookup by name to find it.
void registerUIKBKeyplaneViewClass()
{
    objc_registerClass("UIKBKeyplaneView", objc_getClass("UIView"), objc_makeInstance<UIKBKeyplaneView>);
}

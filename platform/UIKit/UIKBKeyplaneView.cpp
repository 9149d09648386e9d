#include <UIKit/UIKBKeyplaneView.h>

#include <UIKit/UIText.h>

#include "UIKitPrivate.h"

#include <string>

namespace {

const char* const rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};

void drawKey(cairo_t* cr, CGRect key, const std::string& label, bool light, bool special)
{
    double cap = light ? (special ? 0.67 : 1.0) : (special ? 0.21 : 0.35);
    cairo_set_source_rgb(cr, cap, cap, cap);
    UIAddRoundedRect(cr, key, 5);
    cairo_fill(cr);
    double grey = light ? 0.0 : 1.0;
    cairo_set_source_rgb(cr, grey, grey, grey);
    UITextDraw(cr, label, UITextStyle{label.size() > 1 ? 14.0 : 20.0, false}, key, 0);
}

}  // namespace

void UIKBKeyplaneView::draw(cairo_t* cr)
{
    bool light = config && config->lightKeyboard;
    CGFloat width = bounds().size.width, height = bounds().size.height;
    // Four rows of keys with gaps; the margin below the last row shows the backdrop.
    CGFloat gap = 6, rowHeight = (height - 5 * gap - 4) / 4;
    CGFloat keyWidth = (width - 11 * gap) / 10;
    for (int row = 0; row < 3; row++) {
        std::string letters = rows[row];
        CGFloat y = gap + row * (rowHeight + gap);
        CGFloat indent = (width - letters.size() * keyWidth - (letters.size() - 1) * gap) / 2;
        for (std::size_t i = 0; i < letters.size(); i++)
            drawKey(cr, CGRectMake(indent + i * (keyWidth + gap), y, keyWidth, rowHeight), std::string(1, letters[i]),
                    light, false);
    }
    CGFloat y = gap + 3 * (rowHeight + gap);
    drawKey(cr, CGRectMake(gap, y, keyWidth * 2.5, rowHeight), "123", light, true);
    drawKey(cr, CGRectMake(gap * 2 + keyWidth * 2.5, y, width - keyWidth * 5 - gap * 4, rowHeight), "space", light,
            false);
    drawKey(cr, CGRectMake(width - gap - keyWidth * 2.5, y, keyWidth * 2.5, rowHeight), "return", light, true);
}

void registerUIKBKeyplaneViewClass()
{
    objc_registerClass("UIKBKeyplaneView", objc_getClass("UIView"), objc_makeInstance<UIKBKeyplaneView>);
}

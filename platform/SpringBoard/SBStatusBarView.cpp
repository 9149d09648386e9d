#include <SpringBoard/SBStatusBarView.h>

#include <UIKit/UIText.h>

#include <ctime>

Ref<SBStatusBarView> SBStatusBarView::make(CGFloat width)
{
    auto view = adopt(static_cast<SBStatusBarView*>(
        UIView::make(CGRectMake(0, 0, width, height), objc_getClass("SBStatusBarView")).leak()));
    view->setUserInteractionEnabled(false);
    return view;
}

void SBStatusBarView::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    setNeedsDisplay();
}

std::string SBStatusBarView::timeText()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M", &local);
    return text;
}

void SBStatusBarView::refreshTime()
{
    if (timeText() != m_shown)
        setNeedsDisplay();
}

void SBStatusBarView::draw(cairo_t* cr)
{
    double ink = m_dark ? 0 : 1;
    cairo_set_source_rgb(cr, ink, ink, ink);
    for (int i = 0; i < 5; i++) {
        cairo_arc(cr, 9 + i * 7, 10, 2.75, 0, 2 * 3.14159265358979);
        cairo_fill(cr);
    }
    m_shown = timeText();
    CGFloat width = bounds().size.width;
    UITextDraw(cr, m_shown, UITextStyle{12, true}, CGRectMake(0, 0, width, height), 0);
    UITextDraw(cr, "100%", UITextStyle{12, false}, CGRectMake(width - 80, 0, 45, height), 1);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, width - 30.5, 6.5, 22, 9);
    cairo_stroke(cr);
    cairo_rectangle(cr, width - 29, 8, 19, 6);
    cairo_rectangle(cr, width - 8, 9, 1.5, 4);
    cairo_fill(cr);
}

void registerStatusBarClass()
{
    objc_registerClass("SBStatusBarView", objc_getClass("UIView"), objc_makeInstance<SBStatusBarView>);
}

#include <SpringBoard/SBPanels.h>

#include <Foundation/NSBundle.h>

#include <cmath>

namespace {

void SBPanelView_layoutSubviews(id self, SEL)
{
    static_cast<SBPanelView*>(self)->layoutOwnSubviews();
}

void setGrey(cairo_t* cr, double grey, double alpha)
{
    cairo_set_source_rgba(cr, grey, grey, grey, alpha);
}

__attribute__((constructor)) void loadSpringBoard()
{
    Class view = objc_getClass("UIView");
    Class panel = objc_registerClass("SBControlCenterContentContainerView", view,
                                     objc_makeInstance<SBControlCenterContentContainerView>);
    class_addMethod(panel, SELECTOR("layoutSubviews"), SBPanelView_layoutSubviews);
    Class hud = objc_registerClass("SBHUDView", view, objc_makeInstance<SBHUDView>);
    class_addMethod(hud, SELECTOR("layoutSubviews"), SBPanelView_layoutSubviews);
    NSBundleRegisterLoaded("com.apple.springboard");
}

}  // namespace

void SBPanelView::layoutOwnSubviews()
{
    backgroundBeforeOwnLayout = Ref<UIColor>::retain(backgroundColor());
}

Ref<SBControlCenterContentContainerView> SBControlCenterContentContainerView::make(CGRect frame)
{
    return adopt(static_cast<SBControlCenterContentContainerView*>(
        UIView::make(frame, objc_getClass("SBControlCenterContentContainerView")).leak()));
}

void SBControlCenterContentContainerView::draw(cairo_t* cr)
{
    CGFloat width = bounds().size.width;
    // A row of five round toggles, then the brightness slider.
    for (int i = 0; i < 5; i++) {
        double x = width / 10 + i * width / 5;
        cairo_arc(cr, x, 28, 19, 0, 2 * M_PI);
        setGrey(cr, i == 1 ? 1.0 : 0.15, i == 1 ? 0.95 : 0.55);
        cairo_fill(cr);
    }
    setGrey(cr, 0.1, 0.5);
    cairo_rectangle(cr, 24, 66, width - 48, 4);
    cairo_fill(cr);
    setGrey(cr, 1, 0.9);
    cairo_rectangle(cr, 24, 66, (width - 48) * 0.6, 4);
    cairo_fill(cr);
    cairo_arc(cr, 24 + (width - 48) * 0.6, 68, 9, 0, 2 * M_PI);
    cairo_fill(cr);
}

Ref<SBHUDView> SBHUDView::make(CGRect frame)
{
    return adopt(static_cast<SBHUDView*>(UIView::make(frame, objc_getClass("SBHUDView")).leak()));
}

void SBHUDView::draw(cairo_t* cr)
{
    CGFloat width = bounds().size.width, height = bounds().size.height;
    // A speaker, then the volume steps.
    double cx = width / 2, cy = height * 0.38;
    setGrey(cr, 0.1, 0.75);
    cairo_rectangle(cr, cx - 18, cy - 8, 10, 16);
    cairo_fill(cr);
    cairo_move_to(cr, cx - 8, cy - 8);
    cairo_line_to(cr, cx + 6, cy - 18);
    cairo_line_to(cr, cx + 6, cy + 18);
    cairo_line_to(cr, cx - 8, cy + 8);
    cairo_close_path(cr);
    cairo_fill(cr);
    double step = (width - 24) / 16;
    for (int i = 0; i < 16; i++) {
        setGrey(cr, 0.1, i < level ? 0.8 : 0.25);
        cairo_rectangle(cr, 12 + i * step + 1, height - 22, step - 2, 6);
        cairo_fill(cr);
    }
}

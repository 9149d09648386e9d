// Turning view trees into pixels. Rendering does not lay views out: a program's
// display pass sends layoutIfNeeded to its root view first.
#pragma once

#include <UIKit/UIImage.h>
#include <UIKit/UIView.h>

#include <cairo.h>

#include <string>
#include <vector>

// The view and its subtree at the given scale (2 for the device's screen), the view's
// bounds filling the image; none when the view is none or has no area.
OBJC_EXPORT Ref<UIImage> UIRenderView(id view, CGFloat scale);
// As UIRenderView, with the topmost alert on screen drawn over it, centred on a
// dimmed screen: what the device's display shows.
OBJC_EXPORT Ref<UIImage> UIRenderScreen(id view, CGFloat scale);

// Draw into a Cairo context whose user space is in points: the view with the top-left
// corner of its bounds at the origin, and the topmost alert centred in a screen of the
// given size.
OBJC_EXPORT void UIRenderViewInContext(cairo_t* cr, UIView* view);
OBJC_EXPORT void UIRenderAlertsInContext(cairo_t* cr, CGSize screenSize);

// Writes the image as a PNG file; false when there is no image or the write fails.
OBJC_EXPORT bool UIWritePNG(UIImage* image, const std::string& path);

// The screen's damage: the areas, in the screen's points, where something has changed
// since a display last took it. Views add to it (UIView::setNeedsDisplay); a display
// that redraws only what changed takes it before each frame.
inline constexpr CGFloat UIDisplayDamageMargin = 12;
OBJC_EXPORT void UIDisplayAddDamage(CGRect rect);
// Gives the damage and starts afresh; many small areas are merged into fewer.
OBJC_EXPORT std::vector<CGRect> UIDisplayTakeDamage();

// Views: a rectangle in its superview's coordinates with its own bounds, an ordered
// list of subviews (the last is topmost) which it owns, and a back link to its
// superview. Every selector listed in UIView.cpp is a runtime method; the C++
// accessors below reach the same state without a send.
#pragma once

#include <UIKit/CGGeometry.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIResponder.h>

#include <cairo.h>

#include <vector>

enum : NSUInteger {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
    UIViewAutoresizingFlexibleWidth = 1 << 1,
    UIViewAutoresizingFlexibleRightMargin = 1 << 2,
    UIViewAutoresizingFlexibleTopMargin = 1 << 3,
    UIViewAutoresizingFlexibleHeight = 1 << 4,
    UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

enum : NSInteger {
    UIViewContentModeScaleToFill = 0,
    UIViewContentModeScaleAspectFit = 1,
    UIViewContentModeScaleAspectFill = 2,
    UIViewContentModeCenter = 4,
};

class OBJC_EXPORT UIView : public UIResponder {
public:
    ~UIView() override;

    // Sends alloc and initWithFrame: to the class (UIView when none); owned by the caller.
    static Ref<UIView> make(CGRect frame, Class cls = nullptr);

    CGRect frame() const;
    CGRect bounds() const { return m_bounds; }
    CGPoint center() const { return m_center; }
    // Rectangles and points that are not finite are ignored. Setting the frame sets
    // the bounds' size and keeps its origin; a change of size autoresizes the subviews
    // and asks for layout.
    void setFrame(CGRect frame);
    void setBounds(CGRect bounds);
    void setCenter(CGPoint center);

    const std::vector<Ref<UIView>>& subviews() const { return m_subviews; }
    UIView* superview() const { return m_superview; }
    // Adds as the topmost subview, moving the view from any other superview. Adding
    // the view itself or one of its ancestors does nothing.
    void addSubview(UIView* view);
    void removeFromSuperview();
    bool isDescendantOf(const UIView* view) const;
    // This view when its tag matches, else the first match in its subtree, or none.
    UIView* viewWithTag(NSInteger tag);

    UIColor* backgroundColor() const { return m_backgroundColor.get(); }
    void setBackgroundColor(UIColor* color);
    NSUInteger autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(NSUInteger mask) { m_autoresizingMask = mask; }
    bool autoresizesSubviews() const { return m_autoresizesSubviews; }
    void setAutoresizesSubviews(bool value) { m_autoresizesSubviews = value; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    CGFloat alpha() const { return m_alpha; }
    void setAlpha(CGFloat alpha);
    bool clipsToBounds() const { return m_clipsToBounds; }
    void setClipsToBounds(bool clips);
    NSInteger tag() const { return m_tag; }
    void setTag(NSInteger tag) { m_tag = tag; }
    bool isUserInteractionEnabled() const { return m_userInteractionEnabled; }
    void setUserInteractionEnabled(bool enabled) { m_userInteractionEnabled = enabled; }
    NSInteger contentMode() const { return m_contentMode; }
    void setContentMode(NSInteger mode) { m_contentMode = mode; }

    bool needsLayout() const { return m_needsLayout; }
    void setNeedsLayout() { m_needsLayout = true; }
    // Sends layoutSubviews when layout was asked for, then does the same for the
    // subviews (by sending them layoutIfNeeded).
    void layoutIfNeeded();

    UIResponder* nextResponder() const override { return m_superview; }

    // Asks for the view to be drawn again: its area on screen, with a margin for
    // content drawn just past its edges, joins the screen's damage (UIRender.h). The
    // setters of what every view draws (frame, bounds, centre, visibility, alpha,
    // background, subviews) ask by themselves; a view whose draw() shows state of its
    // own asks when that state changes.
    void setNeedsDisplay();
    // The view's bounds in the coordinates of the screen, if it is in a window.
    bool screenRect(CGRect& rect) const;

    // Draws the view's own content, after its background and before its subviews, in
    // its bounds' coordinates. The base draws nothing.
    virtual void draw(cairo_t* cr);
    // Sends drawRect: with the bounds when the view's class implements it (UIView's
    // own does nothing), with a context over `cr` made current and clipped to the
    // bounds, as the device draws a view's content into its own backing.
    void drawThroughRuntime(cairo_t* cr);

    // The screen's one touch, delivered to the view it began on, in that view's
    // coordinates; moves and the end may lie outside it. The base sends the phase's
    // touches...withEvent: message when the view's class implements it (UITouch.h),
    // else passes the phase on to the superview, in the superview's coordinates, so
    // that a control's plain subviews do not swallow its touches.
    virtual void touchDown(CGPoint point);
    virtual void touchMoved(CGPoint point);
    virtual void touchUp(CGPoint point);
    virtual void touchCancelled();

    // A point of this view's coordinates in the superview's.
    CGPoint convertToSuperview(CGPoint point) const;

private:
    void resizeSubviews(CGSize oldSize);

    CGPoint m_center;
    CGRect m_bounds;
    std::vector<Ref<UIView>> m_subviews;
    UIView* m_superview = nullptr;
    Ref<UIColor> m_backgroundColor;
    NSUInteger m_autoresizingMask = UIViewAutoresizingNone;
    bool m_autoresizesSubviews = true;
    bool m_hidden = false;
    CGFloat m_alpha = 1;
    bool m_clipsToBounds = false;
    NSInteger m_tag = 0;
    bool m_userInteractionEnabled = true;
    NSInteger m_contentMode = UIViewContentModeScaleToFill;
    bool m_needsLayout = true;
};

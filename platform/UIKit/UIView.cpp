/*
 * Makes the C++ view object answer Objective-C messages and keeps the view tree's geometry, layout
 * flags and touch routing. The registered functions cast their receiver and forward to the C++
 * methods, which go back through msgSend where a subclass override has to run, as for setFrame:,
 * layoutSubviews and drawRect:. A parent owns its subviews through a list of references, while a
 * subview points back with a plain pointer. Changes to geometry or appearance report the covered
 * screen area as damage, and a change of size also marks layout as due and resizes the subviews.
 * registerUIViewClass has to run before views are made.
 */
#include <UIKit/UIColor.h>
#include <UIKit/UIGraphics.h>
#include <UIKit/UIRender.h>
#include <UIKit/UITouch.h>
#include <UIKit/UIView.h>
#include <UIKit/UIWindow.h>

#include "CGContextInternal.h"
#include "UIKitPrivate.h"

#include <algorithm>
#include <cmath>

namespace {

// Set by registerUIViewClass. It is the default class for make and the base against which
// drawThroughRuntime looks for a drawRect: override.
Class viewClass;

// The forwarding functions test this result before using it: for a receiver that fails the cast,
// getters answer zero, false or null and setters do nothing.
UIView* asView(id obj)
{
    return objc_cast<UIView>(obj);
}

bool isFinite(CGPoint point)
{
    return std::isfinite(point.x) && std::isfinite(point.y);
}

// Shares a change of the superview's length among the flexible parts of one axis (the
// margin before, the length, the margin after) in proportion to their sizes, or
// evenly when they have none.
void resizeAxis(CGFloat& position, CGFloat& length, CGFloat oldTotal, CGFloat newTotal, bool flexibleBefore,
                bool flexibleLength, bool flexibleAfter)
{
    // Say the superview grows from 100 to 200, with position 10, length 80 and all three parts
    // flexible: the shares are 10, 80 and 10 out of 100, so position becomes 20 and length 160.
    // With the length alone flexible, total is 80 and the length takes the whole change, becoming
    // 180.
    CGFloat delta = newTotal - oldTotal;
    if (delta == 0 || !(flexibleBefore || flexibleLength || flexibleAfter))
        return;
    CGFloat before = flexibleBefore ? position : 0;
    CGFloat size = flexibleLength ? length : 0;
    // The margin after is not stored anywhere. Counting it in the total holds its share back from
    // position and length, and the margin grows by what they leave.
    CGFloat after = flexibleAfter ? oldTotal - position - length : 0;
    CGFloat total = before + size + after;
    // Parts that add up to zero have no proportions to follow and would mean a division by zero.
    if (total > 0) {
        position += delta * before / total;
        length += delta * size / total;
    } else {
        // The flags add up to 1, 2 or 3, since the early return has ruled out 0. A zero position
        // and zero length, both flexible, with a change of 60 get 30 each.
        int parts = flexibleBefore + flexibleLength + flexibleAfter;
        if (flexibleBefore)
            position += delta / parts;
        if (flexibleLength)
            length += delta / parts;
    }
}

id UIView_init(id self, SEL)
{
    // Sent as a message, so a subclass that overrides initWithFrame: alone is still set up fully
    // when created with init.
    return msgSend<id>(self, SELECTOR("initWithFrame:"), CGRectZero);
}

id UIView_initWithFrame(id self, SEL, CGRect frame)
{
    // The frame goes straight to the C++ method, so a subclass's setFrame: override does not run
    // during this initializer.
    if (auto* view = asView(self))
        view->setFrame(frame);
    return self;
}

CGRect UIView_frame(id self, SEL)
{
    auto* view = asView(self);
    return view ? view->frame() : CGRect{};
}

void UIView_setFrame(id self, SEL, CGRect frame)
{
    if (auto* view = asView(self))
        view->setFrame(frame);
}

CGRect UIView_bounds(id self, SEL)
{
    auto* view = asView(self);
    return view ? view->bounds() : CGRect{};
}

void UIView_setBounds(id self, SEL, CGRect bounds)
{
    if (auto* view = asView(self))
        view->setBounds(bounds);
}

CGPoint UIView_center(id self, SEL)
{
    auto* view = asView(self);
    return view ? view->center() : CGPoint{};
}

void UIView_setCenter(id self, SEL, CGPoint center)
{
    if (auto* view = asView(self))
        view->setCenter(center);
}

id UIView_superview(id self, SEL)
{
    auto* view = asView(self);
    return view ? view->superview() : nullptr;
}

void UIView_addSubview(id self, SEL, id subview)
{
    auto* view = asView(self);
    // An argument that is not a view becomes null here, and UIView::addSubview ignores null.
    if (view)
        view->addSubview(asView(subview));
}

void UIView_removeFromSuperview(id self, SEL)
{
    if (auto* view = asView(self))
        view->removeFromSuperview();
}

BOOL UIView_isDescendantOfView(id self, SEL, id other)
{
    auto* view = asView(self);
    return view && view->isDescendantOf(asView(other));
}

id UIView_viewWithTag(id self, SEL, NSInteger tag)
{
    auto* view = asView(self);
    return view ? view->viewWithTag(tag) : nullptr;
}

id UIView_backgroundColor(id self, SEL)
{
    auto* view = asView(self);
    return view ? view->backgroundColor() : nullptr;
}

void UIView_setBackgroundColor(id self, SEL, id color)
{
    if (auto* view = asView(self))
        view->setBackgroundColor(objc_cast<UIColor>(color));
}

NSUInteger UIView_autoresizingMask(id self, SEL)
{
    auto* view = asView(self);
    return view ? view->autoresizingMask() : 0;
}

void UIView_setAutoresizingMask(id self, SEL, NSUInteger mask)
{
    if (auto* view = asView(self))
        view->setAutoresizingMask(mask);
}

BOOL UIView_autoresizesSubviews(id self, SEL)
{
    auto* view = asView(self);
    return view && view->autoresizesSubviews();
}

void UIView_setAutoresizesSubviews(id self, SEL, BOOL value)
{
    if (auto* view = asView(self))
        view->setAutoresizesSubviews(value);
}

BOOL UIView_isHidden(id self, SEL)
{
    auto* view = asView(self);
    return view && view->isHidden();
}

void UIView_setHidden(id self, SEL, BOOL hidden)
{
    if (auto* view = asView(self))
        view->setHidden(hidden);
}

CGFloat UIView_alpha(id self, SEL)
{
    auto* view = asView(self);
    return view ? view->alpha() : 0;
}

void UIView_setAlpha(id self, SEL, CGFloat alpha)
{
    if (auto* view = asView(self))
        view->setAlpha(alpha);
}

BOOL UIView_clipsToBounds(id self, SEL)
{
    auto* view = asView(self);
    return view && view->clipsToBounds();
}

void UIView_setClipsToBounds(id self, SEL, BOOL clips)
{
    if (auto* view = asView(self))
        view->setClipsToBounds(clips);
}

NSInteger UIView_tag(id self, SEL)
{
    auto* view = asView(self);
    return view ? view->tag() : 0;
}

void UIView_setTag(id self, SEL, NSInteger tag)
{
    if (auto* view = asView(self))
        view->setTag(tag);
}

BOOL UIView_isUserInteractionEnabled(id self, SEL)
{
    auto* view = asView(self);
    return view && view->isUserInteractionEnabled();
}

void UIView_setUserInteractionEnabled(id self, SEL, BOOL enabled)
{
    if (auto* view = asView(self))
        view->setUserInteractionEnabled(enabled);
}

NSInteger UIView_contentMode(id self, SEL)
{
    auto* view = asView(self);
    return view ? view->contentMode() : 0;
}

void UIView_setContentMode(id self, SEL, NSInteger mode)
{
    if (auto* view = asView(self))
        view->setContentMode(mode);
}

// The empty default has to exist because layoutIfNeeded sends layoutSubviews without asking
// whether the class overrides it.
void UIView_layoutSubviews(id, SEL) {}

void UIView_setNeedsDisplay(id self, SEL)
{
    if (auto* view = asView(self))
        view->setNeedsDisplay();
}

void UIView_setNeedsLayout(id self, SEL)
{
    if (auto* view = asView(self))
        view->setNeedsLayout();
}

void UIView_layoutIfNeeded(id self, SEL)
{
    if (auto* view = asView(self))
        view->layoutIfNeeded();
}

// Registered so that a subclass may call super. drawThroughRuntime skips classes that still use
// this implementation.
void UIView_drawRect(id, SEL, CGRect) {}

// What UIView does with a touch its class does not handle: it goes on to the superview.
void passTouchOn(id self, id touches, UITouchPhase phase)
{
    // Calling the superview's C++ touch methods, not its touches messages, lets them pass over
    // ancestors whose class does not handle the phase.
    auto* view = asView(self);
    UIView* superview = view ? view->superview() : nullptr;
    if (!superview)
        return;
    // A cancel carries no position, so it goes on before the touch set is looked at and does not
    // depend on a touch being in it.
    if (phase == UITouchPhaseCancelled) {
        superview->touchCancelled();
        return;
    }
    auto* touch = objc_cast<UITouch>(msgSend<id>(touches, SELECTOR("anyObject")));
    if (!touch)
        return;
    // touchDown, touchMoved and touchUp take a point in the receiver's own coordinates, so the
    // location is asked for relative to the superview.
    CGPoint point = touch->locationIn(superview, touch->location);
    // The callers pass four phases and the cancel has returned above, which leaves the end of the
    // touch for the last branch.
    if (phase == UITouchPhaseBegan)
        superview->touchDown(point);
    else if (phase == UITouchPhaseMoved)
        superview->touchMoved(point);
    else
        superview->touchUp(point);
}

void UIView_touchesBegan(id self, SEL, id touches, id)
{
    passTouchOn(self, touches, UITouchPhaseBegan);
}

void UIView_touchesMoved(id self, SEL, id touches, id)
{
    passTouchOn(self, touches, UITouchPhaseMoved);
}

void UIView_touchesEnded(id self, SEL, id touches, id)
{
    passTouchOn(self, touches, UITouchPhaseEnded);
}

void UIView_touchesCancelled(id self, SEL, id touches, id)
{
    passTouchOn(self, touches, UITouchPhaseCancelled);
}

}  // namespace

void registerUIViewClass()
{
    // The superclass is looked up by name at this moment, so UIResponder has to be registered
    // earlier. Subclasses such as UIWindow look up UIView the same way and have to come later.
    viewClass = objc_registerClass("UIView", objc_getClass("UIResponder"), objc_makeInstance<UIView>);
    Class cls = viewClass;
    class_addMethod(cls, SELECTOR("init"), UIView_init);
    class_addMethod(cls, SELECTOR("initWithFrame:"), UIView_initWithFrame);
    class_addMethod(cls, SELECTOR("frame"), UIView_frame);
    class_addMethod(cls, SELECTOR("setFrame:"), UIView_setFrame);
    class_addMethod(cls, SELECTOR("bounds"), UIView_bounds);
    class_addMethod(cls, SELECTOR("setBounds:"), UIView_setBounds);
    class_addMethod(cls, SELECTOR("center"), UIView_center);
    class_addMethod(cls, SELECTOR("setCenter:"), UIView_setCenter);
    class_addMethod(cls, SELECTOR("superview"), UIView_superview);
    class_addMethod(cls, SELECTOR("addSubview:"), UIView_addSubview);
    class_addMethod(cls, SELECTOR("removeFromSuperview"), UIView_removeFromSuperview);
    class_addMethod(cls, SELECTOR("isDescendantOfView:"), UIView_isDescendantOfView);
    class_addMethod(cls, SELECTOR("viewWithTag:"), UIView_viewWithTag);
    class_addMethod(cls, SELECTOR("backgroundColor"), UIView_backgroundColor);
    class_addMethod(cls, SELECTOR("setBackgroundColor:"), UIView_setBackgroundColor);
    class_addMethod(cls, SELECTOR("autoresizingMask"), UIView_autoresizingMask);
    class_addMethod(cls, SELECTOR("setAutoresizingMask:"), UIView_setAutoresizingMask);
    class_addMethod(cls, SELECTOR("autoresizesSubviews"), UIView_autoresizesSubviews);
    class_addMethod(cls, SELECTOR("setAutoresizesSubviews:"), UIView_setAutoresizesSubviews);
    class_addMethod(cls, SELECTOR("isHidden"), UIView_isHidden);
    class_addMethod(cls, SELECTOR("setHidden:"), UIView_setHidden);
    class_addMethod(cls, SELECTOR("alpha"), UIView_alpha);
    class_addMethod(cls, SELECTOR("setAlpha:"), UIView_setAlpha);
    class_addMethod(cls, SELECTOR("clipsToBounds"), UIView_clipsToBounds);
    class_addMethod(cls, SELECTOR("setClipsToBounds:"), UIView_setClipsToBounds);
    class_addMethod(cls, SELECTOR("tag"), UIView_tag);
    class_addMethod(cls, SELECTOR("setTag:"), UIView_setTag);
    class_addMethod(cls, SELECTOR("isUserInteractionEnabled"), UIView_isUserInteractionEnabled);
    class_addMethod(cls, SELECTOR("setUserInteractionEnabled:"), UIView_setUserInteractionEnabled);
    class_addMethod(cls, SELECTOR("contentMode"), UIView_contentMode);
    class_addMethod(cls, SELECTOR("setContentMode:"), UIView_setContentMode);
    class_addMethod(cls, SELECTOR("layoutSubviews"), UIView_layoutSubviews);
    class_addMethod(cls, SELECTOR("setNeedsLayout"), UIView_setNeedsLayout);
    class_addMethod(cls, SELECTOR("layoutIfNeeded"), UIView_layoutIfNeeded);
    class_addMethod(cls, SELECTOR("setNeedsDisplay"), UIView_setNeedsDisplay);
    class_addMethod(cls, SELECTOR("drawRect:"), UIView_drawRect);
    class_addMethod(cls, SELECTOR("touchesBegan:withEvent:"), UIView_touchesBegan);
    class_addMethod(cls, SELECTOR("touchesMoved:withEvent:"), UIView_touchesMoved);
    class_addMethod(cls, SELECTOR("touchesEnded:withEvent:"), UIView_touchesEnded);
    class_addMethod(cls, SELECTOR("touchesCancelled:withEvent:"), UIView_touchesCancelled);
}

// Subviews can outlive their parent when someone else holds a reference. Their back pointer is not
// owning and would dangle if it were not cleared here.
UIView::~UIView()
{
    for (auto& subview : m_subviews)
        subview->m_superview = nullptr;
}

// Creates a view of the given class, or a plain UIView for null, through the initWithFrame:
// message so that subclass initializers run. When the result is not a view the object is released
// and the caller gets null; otherwise the returned Ref takes over the reference that came with the
// allocation.
Ref<UIView> UIView::make(CGRect frame, Class cls)
{
    id object = msgSend<id>(allocInstance(cls ? cls : viewClass), SELECTOR("initWithFrame:"), frame);
    UIView* view = asView(object);
    if (!view)
        objc_release(object);
    return adopt(view);
}

// The frame is not stored but derived from the centre and the bounds size. A centre of (60, 45)
// with a size of 100 by 50 gives the origin (10, 20). The bounds origin plays no part.
CGRect UIView::frame() const
{
    return CGRect{{m_center.x - m_bounds.size.width / 2, m_center.y - m_bounds.size.height / 2}, m_bounds.size};
}

// Splits the frame into the centre and the bounds size and leaves the bounds origin alone. NaN and
// infinite values are ignored, and an unchanged frame causes neither damage nor layout.
void UIView::setFrame(CGRect frame)
{
    if (!CGRectIsFinite(frame))
        return;
    CGRect old = this->frame();
    if (old.origin == frame.origin && old.size == frame.size)
        return;
    // Damage is reported before and after the change, since the old area has to be repainted as
    // well as the new one.
    setNeedsDisplay();
    CGSize oldSize = m_bounds.size;
    m_center = CGPoint{frame.origin.x + frame.size.width / 2, frame.origin.y + frame.size.height / 2};
    m_bounds.size = frame.size;
    setNeedsDisplay();
    // This has to follow the assignment to m_bounds, because resizeSubviews reads the new size
    // from there and gets just the old one as an argument. A mere move leaves the subviews alone.
    if (!(oldSize == frame.size))
        resizeSubviews(oldSize);
}

// The centre stays put, so a new size moves the frame's edges on both sides: with the centre at x
// 50, widening from 100 to 120 moves the left edge from 0 to -10. Changing the origin alone shifts
// where subviews appear without resizing them or asking for layout.
void UIView::setBounds(CGRect bounds)
{
    if (!CGRectIsFinite(bounds))
        return;
    if (bounds.origin == m_bounds.origin && bounds.size == m_bounds.size)
        return;
    setNeedsDisplay();
    CGSize oldSize = m_bounds.size;
    m_bounds = bounds;
    setNeedsDisplay();
    if (!(oldSize == bounds.size))
        resizeSubviews(oldSize);
}

// Moves the view without changing its size, so subviews need no resizing. Both the area it leaves
// and the area it enters are damaged.
void UIView::setCenter(CGPoint center)
{
    if (!isFinite(center) || center == m_center)
        return;
    setNeedsDisplay();
    m_center = center;
    setNeedsDisplay();
}

void UIView::setHidden(bool hidden)
{
    if (hidden == m_hidden)
        return;
    m_hidden = hidden;
    // Damage does not depend on m_hidden, so hiding and showing both report the area, and one call
    // after the change is enough.
    setNeedsDisplay();
}

void UIView::setClipsToBounds(bool clips)
{
    if (clips == m_clipsToBounds)
        return;
    m_clipsToBounds = clips;
    setNeedsDisplay();
}

void UIView::setAlpha(CGFloat alpha)
{
    // NaN is turned away first because clamping does not remove it. Other values are compared
    // after clamping, so setting 1.5 on a view whose alpha is already 1 does nothing.
    if (std::isnan(alpha) || std::clamp(alpha, 0.0, 1.0) == m_alpha)
        return;
    m_alpha = std::clamp(alpha, 0.0, 1.0);
    setNeedsDisplay();
}

// Runs after this view's size has changed and adapts each subview's frame according to its mask.
// Layout is marked as due even when autoresizing is off, so layoutSubviews still gets its turn.
void UIView::resizeSubviews(CGSize oldSize)
{
    m_needsLayout = true;
    if (!m_autoresizesSubviews)
        return;
    CGSize newSize = m_bounds.size;
    auto subviews = m_subviews;  // a subview's frame change may change this list
    for (auto& subview : subviews) {
        NSUInteger mask = subview->m_autoresizingMask;
        // The check of the superview matters because the loop walks a copy: an earlier setFrame:
        // may have moved this subview elsewhere, and its frame would then refer to another parent.
        if (mask == UIViewAutoresizingNone || subview->m_superview != this)
            continue;
        CGRect frame = subview->frame();
        // The two axes are worked out separately, each from its own pair of margins and its own
        // length flag.
        resizeAxis(frame.origin.x, frame.size.width, oldSize.width, newSize.width,
                   mask & UIViewAutoresizingFlexibleLeftMargin, mask & UIViewAutoresizingFlexibleWidth,
                   mask & UIViewAutoresizingFlexibleRightMargin);
        resizeAxis(frame.origin.y, frame.size.height, oldSize.height, newSize.height,
                   mask & UIViewAutoresizingFlexibleTopMargin, mask & UIViewAutoresizingFlexibleHeight,
                   mask & UIViewAutoresizingFlexibleBottomMargin);
        // Sent as a message so that a subclass's setFrame: override sees the change. When it
        // reaches UIView::setFrame, a new size carries the resizing on to the next level down.
        msgSend<void>(subview.get(), SELECTOR("setFrame:"), frame);
    }
}

// Puts the view last in the list, which is the front for hit testing. Null, the view itself and
// its own ancestors are refused, since a cycle would make the walks up the superviews endless.
void UIView::addSubview(UIView* view)
{
    if (!view || view == this || isDescendantOf(view))
        return;
    // Leaving the old superview may drop the last other reference, so the view is held until the
    // new list owns it.
    Ref<UIView> keep = Ref<UIView>::retain(view);
    if (view->m_superview == this) {
        // A view already here is moved to the end without being removed: adding the first of three
        // subviews again turns the order 1, 2, 3 into 2, 3, 1. The search relies on the rule that
        // a view whose m_superview is this one is in m_subviews.
        auto it = std::find_if(m_subviews.begin(), m_subviews.end(), [view](const Ref<UIView>& v) { return v.get() == view; });
        std::rotate(it, it + 1, m_subviews.end());
    } else {
        view->removeFromSuperview();
        m_subviews.push_back(keep);
        view->m_superview = this;
    }
    m_needsLayout = true;
    view->m_needsLayout = true;
    view->setNeedsDisplay();
}

// Undoes both halves of the link, the back pointer and the list entry. A view without a superview
// is left as it is.
void UIView::removeFromSuperview()
{
    UIView* superview = m_superview;
    if (!superview)
        return;
    // The list may hold the last reference, and erasing it would destroy this view in the middle
    // of its own method.
    Ref<UIView> keep = Ref<UIView>::retain(this);
    // Has to come before the back pointer is cleared: afterwards screenRect could no longer reach
    // the window and no damage would be reported.
    setNeedsDisplay();
    m_superview = nullptr;
    auto& list = superview->m_subviews;
    list.erase(std::remove_if(list.begin(), list.end(), [this](const Ref<UIView>& v) { return v.get() == this; }),
               list.end());
    superview->m_needsLayout = true;
}

// Walks up from this view itself, so a view counts as its own descendant. addSubview depends on
// that when it looks for cycles.
bool UIView::isDescendantOf(const UIView* view) const
{
    if (!view)
        return false;
    for (const UIView* v = this; v; v = v->m_superview)
        if (v == view)
            return true;
    return false;
}

// Searches depth first, this view before its subviews and those from back to front. With duplicate
// tags the first match in that order wins.
UIView* UIView::viewWithTag(NSInteger tag)
{
    if (m_tag == tag)
        return this;
    for (auto& subview : m_subviews)
        if (UIView* found = subview->viewWithTag(tag))
            return found;
    return nullptr;
}

void UIView::setBackgroundColor(UIColor* color)
{
    m_backgroundColor = Ref<UIColor>::retain(color);
    // The new colour is not compared with the old one, so setting the same colour again still
    // causes a repaint.
    setNeedsDisplay();
}

// Converts the bounds to screen coordinates and returns whether the view is in a window; on false,
// rect is filled but is no screen position. Ancestors' clipping and hidden state are not
// considered.
bool UIView::screenRect(CGRect& rect) const
{
    rect = m_bounds;
    const UIView* view = this;
    for (;;) {
        // Each level adds its frame origin and takes off its bounds origin. For a view at (10, 20)
        // in a window at (0, 0) whose bounds origin is (0, 50), the first round gives (10, 20) and
        // the second (10, -30).
        CGRect frame = view->frame();
        rect.origin.x += frame.origin.x - view->m_bounds.origin.x;
        rect.origin.y += frame.origin.y - view->m_bounds.origin.y;
        if (!view->m_superview)
            break;
        view = view->m_superview;
    }
    // The outermost view's frame is its place on the screen when it is a window.
    return objc_cast<UIWindow>(const_cast<UIView*>(view)) != nullptr;
}

void UIView::setNeedsDisplay()
{
    CGRect rect;
    // A view outside a window has nothing on the screen to repaint. The negative inset enlarges
    // the rectangle by the margin on all sides.
    if (screenRect(rect))
        UIDisplayAddDamage(CGRectInset(rect, -UIDisplayDamageMargin, -UIDisplayDamageMargin));
}

// Lays out from the top down, so that frames a view sets in layoutSubviews are in place before its
// subviews take their turn. The walk goes on below views that need no layout themselves, since a
// deeper one may.
void UIView::layoutIfNeeded()
{
    Ref<UIView> keep = Ref<UIView>::retain(this);
    if (m_needsLayout) {
        // Cleared before the message, so that a request for layout made during layoutSubviews is
        // kept for the next pass and not wiped out.
        m_needsLayout = false;
        msgSend<void>(this, SELECTOR("layoutSubviews"));
    }
    // The copy keeps the loop valid, and the subviews alive, when a layout method adds or removes
    // views.
    auto subviews = m_subviews;
    for (auto& subview : subviews)
        msgSend<void>(subview.get(), SELECTOR("layoutIfNeeded"));
}

void UIView::draw(cairo_t*) {}

// Lets a subclass's drawRect: paint on the given cairo context and hands that back with its
// graphics state restored and an empty path.
void UIView::drawThroughRuntime(cairo_t* cr)
{
    // Without an override there is nothing to draw, so no context is made. The size test is
    // written in the negative so that NaN fails it too.
    if (!overridesMethod(isa, viewClass, SELECTOR("drawRect:")) ||
        !(m_bounds.size.width > 0 && m_bounds.size.height > 0))
        return;
    auto context = CGContext::makeOver(cr);
    if (!context)
        return;
    Ref<UIView> keep = Ref<UIView>::retain(this);
    cairo_save(cr);
    // cairo does not save the path with its graphics state, so a leftover path would become part
    // of the clip if it were not cleared here.
    cairo_new_path(cr);
    cairo_rectangle(cr, m_bounds.origin.x, m_bounds.origin.y, m_bounds.size.width, m_bounds.size.height);
    cairo_clip(cr);
    // Contexts the drawing begins and leaves current go with its own, which must not
    // outlive this call on the stack.
    const std::size_t depth = UIGraphicsContextDepth();
    // Makes this the current context for the drawing code, as drawRect: is passed no context of
    // its own.
    UIGraphicsPushContext(context.get());
    msgSend<void>(this, SELECTOR("drawRect:"), m_bounds);
    UIGraphicsCutContextsTo(depth);
    // Saves the drawing left unbalanced must not unbalance the caller's.
    while (!context->saved.empty())
        CGContextRestoreGState(context.get());
    // The drawing may leave a path behind, which cairo_restore would not remove.
    cairo_new_path(cr);
    cairo_restore(cr);
}

// Takes off the bounds origin and adds the frame origin: with the bounds at (0, 50) and the frame
// at (10, 20), the point (5, 60) becomes (15, 30).
CGPoint UIView::convertToSuperview(CGPoint point) const
{
    CGRect frame = this->frame();
    return CGPoint{point.x - m_bounds.origin.x + frame.origin.x, point.y - m_bounds.origin.y + frame.origin.y};
}

// Delivers the touch here when the class handles this phase, and otherwise climbs one level with
// the point converted to match. A touch that no ancestor handles is dropped at the top.
void UIView::touchDown(CGPoint point)
{
    if (UITouchHandledByClass(this, UITouchPhaseBegan)) {
        UITouchDeliver(this, UITouchPhaseBegan, point);
        return;
    }
    if (m_superview)
        m_superview->touchDown(convertToSuperview(point));
}

void UIView::touchMoved(CGPoint point)
{
    // The question is asked again for the phase at hand, so the receiver of a move is not taken
    // from the one that got the beginning.
    if (UITouchHandledByClass(this, UITouchPhaseMoved)) {
        UITouchDeliver(this, UITouchPhaseMoved, point);
        return;
    }
    if (m_superview)
        m_superview->touchMoved(convertToSuperview(point));
}

void UIView::touchUp(CGPoint point)
{
    // The end of a touch looks for its receiver in the same way, from this view upwards.
    if (UITouchHandledByClass(this, UITouchPhaseEnded)) {
        UITouchDeliver(this, UITouchPhaseEnded, point);
        return;
    }
    if (m_superview)
        m_superview->touchUp(convertToSuperview(point));
}

void UIView::touchCancelled()
{
    if (UITouchHandledByClass(this, UITouchPhaseCancelled)) {
        // A cancel has no position, so the point is just a filler and needs no conversion on the
        // way up.
        UITouchDeliver(this, UITouchPhaseCancelled, CGPoint{});
        return;
    }
    if (m_superview)
        m_superview->touchCancelled();
}

/*
 * Builds alert boxes from a title, a message and buttons, lays them out with Pango, draws them
 * with Cairo, and keeps a process-wide list of those showing. The Objective-C entry points cast
 * self and pass the work to the C++ methods. Sizing, hit testing and drawing share the geometry
 * from measure(), so a change there reaches all three. The font lock covers the Pango work and a
 * second lock covers the list; the two are not held together here.
 */
#include <UIKit/UIAlertView.h>
#include <UIKit/UIText.h>

#include <Foundation/NSString.h>

#include "UIFonts.h"
#include "UIKitPrivate.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <mutex>

namespace {

// Set by registerUIAlertViewClass, which has to run before UIAlertView::make allocates from it.
Class alertViewClass;

constexpr double boxWidth = 270;
// Applied on both sides, which leaves 270 - 2 * 16 = 238 for the title and message.
constexpr double textInset = 16;
constexpr double topInset = 19;
constexpr double titleMessageGap = 4;
constexpr double bottomInset = 19;
constexpr double buttonHeight = 44;
constexpr double cornerRadius = 7;
constexpr double titleSize = 17;
constexpr double messageSize = 13;
constexpr double buttonTextSize = 17;

// The list owns a reference to each alert, so a shown alert stays alive until it is dismissed even
// if nobody else keeps it. New alerts are appended, which makes the last one the topmost. Take the
// lock for every access to the list.
struct ShowingAlerts {
    std::mutex lock;
    std::vector<Ref<UIAlertView>> alerts;
};

ShowingAlerts& showingAlerts()
{
    static ShowingAlerts* instance = new ShowingAlerts;  // alerts may be dismissed during exit
    return *instance;
}

// Gives null when obj is not an alert, and the entry points below then fall back to null, 0, -1 or
// doing nothing.
UIAlertView* asAlert(id obj)
{
    return objc_cast<UIAlertView>(obj);
}

// Makes a separate string object, so the alert does not share the caller's. Anything that is not
// an NSString gives null.
Ref<NSString> copyString(id obj)
{
    auto* string = objc_cast<NSString>(obj);
    return string ? NSString::make(string->value) : nullptr;
}

// ---- text -------------------------------------------------------------------------

struct Text {
    // Owned here. Null means that nothing was laid out, which draw and missingGlyphCount use to
    // skip an empty title or message.
    PangoLayout* layout = nullptr;
    Text() = default;
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    ~Text()
    {
        if (layout)
            g_object_unref(layout);
    }
    double height() const
    {
        int width = 0, height = 0;
        // Needs a layout. Pango reports sizes in units of 1/PANGO_SCALE, and PANGO_SCALE is 1024,
        // so 20480 becomes 20.
        pango_layout_get_size(layout, &width, &height);
        return static_cast<double>(height) / PANGO_SCALE;
    }
};

// A context for laying text out, owned for the scope.
struct TextContext {
    PangoContext* context;

    explicit TextContext(cairo_t* cr) : context(UIFontsCreateContext(cr)) {}
    TextContext(const TextContext&) = delete;
    TextContext& operator=(const TextContext&) = delete;
    ~TextContext() { g_object_unref(context); }
};

// Centred text of the given size in points, wrapped to the width.
void layOut(Text& text, const TextContext& context, const std::string& content, double size, bool bold, double width)
{
    // Expects a Text that has no layout yet, since the pointer is overwritten without releasing an
    // earlier one.
    text.layout = pango_layout_new(context.context);
    PangoFontDescription* font = pango_font_description_from_string(UIFontFamilies);
    // The absolute size keeps the font resolution out of the calculation, so text is measured in
    // the same units as the box.
    pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(text.layout, font);
    pango_font_description_free(font);
    pango_layout_set_width(text.layout, static_cast<int>(width * PANGO_SCALE));
    // Breaks between words where possible, and inside a word that is too long for a line of its
    // own.
    pango_layout_set_wrap(text.layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_alignment(text.layout, PANGO_ALIGN_CENTER);
    pango_layout_set_text(text.layout, content.c_str(), static_cast<int>(content.size()));
}

void drawText(cairo_t* cr, const Text& text, double x, double y)
{
    cairo_move_to(cr, x, y);
    // Brings the layout in line with the transformation and target of cr before it is shown; x and
    // y give its top left corner.
    pango_cairo_update_layout(cr, text.layout);
    pango_cairo_show_layout(cr, text.layout);
}

// ---- geometry of the box ------------------------------------------------------------

struct ButtonSlot {
    // The alert's own button index, as reported to the delegate, not the position in the box.
    NSInteger index;
    CGRect frame;
};

// Positions in the alert's own coordinates, with y growing downwards from the top of the box.
// titleTop and messageTop stay 0 when that text is empty, so check the text before using them.
struct Geometry {
    double titleTop = 0;
    double messageTop = 0;
    double buttonsTop = 0;
    double height = 0;
    bool sideBySide = false;
    std::vector<ButtonSlot> buttons;
};

Geometry measure(const UIAlertView& alert, const TextContext& context, Text* title, Text* message)
{
    // Works downwards with y as the running edge. The caller must hold the font lock. Passing
    // title and message hands back the layouts for drawing; with null they live in locals and are
    // released on return, leaving just the geometry.
    Geometry g;
    double y = topInset;
    std::string titleText = alert.titleText();
    std::string messageText = alert.messageText();
    bool hasTitle = !titleText.empty();
    bool hasMessage = !messageText.empty();
    Text localTitle, localMessage;
    Text& t = title ? *title : localTitle;
    Text& m = message ? *message : localMessage;
    if (hasTitle) {
        layOut(t, context, titleText, titleSize, true, boxWidth - 2 * textInset);
        g.titleTop = y;
        y += t.height();
    }
    if (hasMessage) {
        // The gap separates two texts, so it is left out when the message stands alone.
        if (hasTitle)
            y += titleMessageGap;
        layOut(m, context, messageText, messageSize, false, boxWidth - 2 * textInset);
        g.messageTop = y;
        y += m.height();
    }
    y += bottomInset;
    g.buttonsTop = y;

    NSInteger count = alert.numberOfButtons();
    NSInteger cancel = alert.cancelButtonIndex();
    std::vector<NSInteger> order;
    // Collects the other buttons in index order; cancel is placed afterwards. A cancel index
    // outside the range matches none of them, so every button is still listed here and the test
    // below adds nothing more.
    for (NSInteger i = 0; i < count; i++)
        if (i != cancel)
            order.push_back(i);
    // Two buttons sit side by side with cancel on the left; more are stacked with
    // cancel at the bottom.
    g.sideBySide = count == 2;
    if (cancel >= 0 && cancel < count) {
        if (g.sideBySide)
            order.insert(order.begin(), cancel);
        else
            order.push_back(cancel);
    }
    // With two buttons the frames start at x = 0 and x = 135, each 135 wide, and add one row of
    // 44. With three and cancel at index 0 the order is 1, 2, 0, at y, y + 44 and y + 88, so the
    // box ends at y + 132. Without buttons the height is just y.
    if (g.sideBySide) {
        for (std::size_t i = 0; i < order.size(); i++)
            g.buttons.push_back({order[i], CGRectMake(i * boxWidth / 2, y, boxWidth / 2, buttonHeight)});
        y += buttonHeight;
    } else {
        for (NSInteger index : order) {
            g.buttons.push_back({index, CGRectMake(0, y, boxWidth, buttonHeight)});
            y += buttonHeight;
        }
    }
    g.height = y;
    return g;
}

// ---- methods ---------------------------------------------------------------------------

void addOtherButtons(UIAlertView* alert, id titles)
{
    if (!titles)
        return;
    // A lone string counts as one button, so it is handled before the array check.
    if (objc_cast<NSString>(titles)) {
        alert->addButton(titles);
        return;
    }
    // An array, reached by selector; anything that does not look like one is ignored.
    Class cls = object_getClass(titles);
    // The type encodings are compared as well as the names, because msgSend calls the method with
    // exactly these argument and return types.
    if (class_getMethodTypes(cls, SELECTOR("count")) != objc::signatureEncoding<NSUInteger>() ||
        class_getMethodTypes(cls, SELECTOR("objectAtIndex:")) != objc::signatureEncoding<id, NSUInteger>())
        return;
    NSUInteger count = msgSend<NSUInteger>(titles, SELECTOR("count"));
    for (NSUInteger i = 0; i < count; i++)
        alert->addButton(msgSend<id>(titles, SELECTOR("objectAtIndex:"), i));
}

id UIAlertView_initWithTitle(id self, SEL, id title, id message, id delegate, id cancelButtonTitle, id otherButtonTitles)
{
    // The superclass initialiser may return another object or null, so self is replaced before it
    // is cast.
    self = msgSend<id>(self, SELECTOR("initWithFrame:"), CGRectZero);
    auto* alert = asAlert(self);
    if (!alert)
        return self;
    alert->setTitle(title);
    alert->setMessage(message);
    alert->setDelegate(delegate);
    // Added before the others, so cancel gets index 0 and the other buttons start at 1. Without a
    // cancel string the first of the other buttons gets index 0 and the cancel index is left as it
    // was.
    if (objc_cast<NSString>(cancelButtonTitle))
        alert->setCancelButtonIndex(alert->addButton(cancelButtonTitle));
    addOtherButtons(alert, otherButtonTitles);
    return self;
}

id UIAlertView_title(id self, SEL)
{
    auto* alert = asAlert(self);
    return alert ? alert->title() : nullptr;
}

void UIAlertView_setTitle(id self, SEL, id title)
{
    if (auto* alert = asAlert(self))
        alert->setTitle(title);
}

id UIAlertView_message(id self, SEL)
{
    auto* alert = asAlert(self);
    return alert ? alert->message() : nullptr;
}

void UIAlertView_setMessage(id self, SEL, id message)
{
    if (auto* alert = asAlert(self))
        alert->setMessage(message);
}

id UIAlertView_delegate(id self, SEL)
{
    auto* alert = asAlert(self);
    // The reference returned by delegate() would end with this statement, so it is passed to the
    // autorelease pool to outlive the call.
    return alert ? alert->delegate().autorelease() : nullptr;
}

void UIAlertView_setDelegate(id self, SEL, id delegate)
{
    if (auto* alert = asAlert(self))
        alert->setDelegate(delegate);
}

NSInteger UIAlertView_addButtonWithTitle(id self, SEL, id title)
{
    auto* alert = asAlert(self);
    return alert ? alert->addButton(title) : -1;
}

NSInteger UIAlertView_numberOfButtons(id self, SEL)
{
    auto* alert = asAlert(self);
    return alert ? alert->numberOfButtons() : 0;
}

id UIAlertView_buttonTitleAtIndex(id self, SEL, NSInteger index)
{
    auto* alert = asAlert(self);
    return alert ? alert->buttonTitleAt(index) : nullptr;
}

NSInteger UIAlertView_cancelButtonIndex(id self, SEL)
{
    auto* alert = asAlert(self);
    return alert ? alert->cancelButtonIndex() : -1;
}

void UIAlertView_setCancelButtonIndex(id self, SEL, NSInteger index)
{
    if (auto* alert = asAlert(self))
        alert->setCancelButtonIndex(index);
}

BOOL UIAlertView_isVisible(id self, SEL)
{
    auto* alert = asAlert(self);
    return alert && alert->isVisible();
}

void UIAlertView_show(id self, SEL)
{
    if (auto* alert = asAlert(self))
        alert->show();
}

// The animated flag is ignored: the alert leaves the list during this call.
void UIAlertView_dismiss(id self, SEL, NSInteger buttonIndex, BOOL)
{
    if (auto* alert = asAlert(self))
        alert->dismiss(buttonIndex);
}

}  // namespace

void registerUIAlertViewClass()
{
    // UIView is looked up by name, so its class has to be registered earlier.
    alertViewClass = objc_registerClass("UIAlertView", objc_getClass("UIView"), objc_makeInstance<UIAlertView>);
    Class cls = alertViewClass;
    class_addMethod(cls, SELECTOR("initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:"),
                    UIAlertView_initWithTitle);
    class_addMethod(cls, SELECTOR("title"), UIAlertView_title);
    class_addMethod(cls, SELECTOR("setTitle:"), UIAlertView_setTitle);
    class_addMethod(cls, SELECTOR("message"), UIAlertView_message);
    class_addMethod(cls, SELECTOR("setMessage:"), UIAlertView_setMessage);
    class_addMethod(cls, SELECTOR("delegate"), UIAlertView_delegate);
    class_addMethod(cls, SELECTOR("setDelegate:"), UIAlertView_setDelegate);
    class_addMethod(cls, SELECTOR("addButtonWithTitle:"), UIAlertView_addButtonWithTitle);
    class_addMethod(cls, SELECTOR("numberOfButtons"), UIAlertView_numberOfButtons);
    class_addMethod(cls, SELECTOR("buttonTitleAtIndex:"), UIAlertView_buttonTitleAtIndex);
    class_addMethod(cls, SELECTOR("cancelButtonIndex"), UIAlertView_cancelButtonIndex);
    class_addMethod(cls, SELECTOR("setCancelButtonIndex:"), UIAlertView_setCancelButtonIndex);
    class_addMethod(cls, SELECTOR("isVisible"), UIAlertView_isVisible);
    class_addMethod(cls, SELECTOR("show"), UIAlertView_show);
    class_addMethod(cls, SELECTOR("dismissWithClickedButtonIndex:animated:"), UIAlertView_dismiss);
}

UIAlertView::~UIAlertView() = default;

Ref<UIAlertView> UIAlertView::make(const std::string& title, const std::string& message, id delegate,
                                   const std::string& cancelButtonTitle)
{
    // Catches objects autoreleased during initialisation. The alert itself survives the pool
    // because adopt takes over the reference from allocation.
    AutoreleasePool pool;
    auto titleString = NSString::make(title);
    auto messageString = NSString::make(message);
    auto cancelString = NSString::make(cancelButtonTitle);
    id alert = msgSend<id>(allocInstance(alertViewClass),
                           SELECTOR("initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:"),
                           titleString.get(), messageString.get(), delegate, cancelString.get(), nullptr);
    return adopt(asAlert(alert));
}

void UIAlertView::setTitle(id title)
{
    m_title = copyString(title);
}

void UIAlertView::setMessage(id message)
{
    m_message = copyString(message);
}

std::string UIAlertView::titleText() const
{
    return m_title ? m_title->value : std::string();
}

std::string UIAlertView::messageText() const
{
    return m_message ? m_message->value : std::string();
}

NSInteger UIAlertView::addButton(id title)
{
    // Gives the index of the new button, so the third one added returns 2. A title that is not a
    // string adds nothing and returns -1.
    auto copy = copyString(title);
    if (!copy)
        return -1;
    m_buttonTitles.push_back(std::move(copy));
    return numberOfButtons() - 1;
}

NSString* UIAlertView::buttonTitleAt(NSInteger index) const
{
    if (index < 0 || index >= numberOfButtons())
        return nullptr;
    // The alert keeps ownership of the returned string; retain it if it must outlive the alert.
    return m_buttonTitles[static_cast<std::size_t>(index)].get();
}

std::vector<std::string> UIAlertView::buttonTitles() const
{
    std::vector<std::string> titles;
    // addButton refuses null titles, which is why they are dereferenced without a check.
    for (auto& title : m_buttonTitles)
        titles.push_back(title->value);
    return titles;
}

bool UIAlertView::isVisible() const
{
    auto& showing = showingAlerts();
    std::lock_guard guard(showing.lock);
    return std::any_of(showing.alerts.begin(), showing.alerts.end(),
                       [this](const Ref<UIAlertView>& alert) { return alert.get() == this; });
}

void UIAlertView::show()
{
    // Measured before the list lock is taken, because preferredSize takes the font lock. This also
    // runs for an alert that is already showing, so its size follows changed texts although it is
    // not listed twice.
    setFrame(CGRect{{0, 0}, preferredSize()});
    auto& showing = showingAlerts();
    std::lock_guard guard(showing.lock);
    for (auto& alert : showing.alerts)
        if (alert.get() == this)
            return;
    showing.alerts.push_back(Ref<UIAlertView>::retain(this));
}

void UIAlertView::dismiss(NSInteger buttonIndex)
{
    // The list may hold the last reference, and the delegate may drop its own while it is being
    // told. This one keeps the alert alive through the last message.
    Ref<UIAlertView> keep = Ref<UIAlertView>::retain(this);
    // Fetched once, so all three messages go to the same object even if the delegate is replaced
    // in between.
    Ref<NSObject> target = delegate();
    auto tell = [&](SEL sel) {
        if (target && class_respondsToSelector(object_getClass(target.get()), sel))
            msgSend<void>(target.get(), sel, static_cast<id>(this), buttonIndex);
    };
    // The first two messages are sent while a showing alert is still in the list, so isVisible is
    // true for the delegate; by the third it has been removed. No lock is held during any of them,
    // since the delegate may call back into isVisible or show, which take the list lock.
    tell(SELECTOR("alertView:clickedButtonAtIndex:"));
    tell(SELECTOR("alertView:willDismissWithButtonIndex:"));
    // Declared outside the locked block, so the list's reference is released after the mutex is
    // unlocked.
    Ref<UIAlertView> removed;
    {
        auto& showing = showingAlerts();
        std::lock_guard guard(showing.lock);
        auto it = std::find_if(showing.alerts.begin(), showing.alerts.end(),
                               [this](const Ref<UIAlertView>& alert) { return alert.get() == this; });
        if (it != showing.alerts.end()) {
            removed = std::move(*it);
            showing.alerts.erase(it);
        }
    }
    tell(SELECTOR("alertView:didDismissWithButtonIndex:"));
}

CGSize UIAlertView::preferredSize() const
{
    // Declared before the context, so the Pango objects are released while the font lock is still
    // held.
    std::lock_guard guard(UIFontsLock());
    TextContext context(nullptr);
    return CGSize{boxWidth, measure(*this, context, nullptr, nullptr).height};
}

NSInteger UIAlertView::buttonIndexAt(CGPoint point) const
{
    std::lock_guard guard(UIFontsLock());
    TextContext context(nullptr);
    Geometry g = measure(*this, context, nullptr, nullptr);
    for (auto& slot : g.buttons) {
        const CGRect& f = slot.frame;
        // The left and top edges belong to a button, the right and bottom ones do not. Of two
        // buttons side by side, x = 135 therefore hits the right one only. Points outside the
        // buttons give -1.
        if (point.x >= f.origin.x && point.x < f.origin.x + f.size.width && point.y >= f.origin.y &&
            point.y < f.origin.y + f.size.height)
            return slot.index;
    }
    return -1;
}

int UIAlertView::missingGlyphCount() const
{
    std::lock_guard guard(UIFontsLock());
    TextContext context(nullptr);
    Text title, message;
    // Passing the two texts keeps their layouts alive after measuring, so their glyphs can be
    // counted without a second layout.
    Geometry g = measure(*this, context, &title, &message);
    int missing = 0;
    for (const Text* text : {&title, &message})
        if (text->layout)
            missing += pango_layout_get_unknown_glyphs_count(text->layout);
    for (auto& slot : g.buttons) {
        Text label;
        layOut(label, context, buttonTitleAt(slot.index)->value, buttonTextSize, false, boxWidth);
        missing += pango_layout_get_unknown_glyphs_count(label.layout);
    }
    return missing;
}

void UIAlertView::draw(cairo_t* cr)
{
    std::lock_guard guard(UIFontsLock());
    TextContext context(cr);
    Text title, message;
    Geometry g = measure(*this, context, &title, &message);
    cairo_save(cr);
    UIAddRoundedRect(cr, CGRectMake(0, 0, boxWidth, g.height), cornerRadius);
    cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    // The path is kept after filling so that it can serve as the clip, which holds the button
    // lines inside the rounded corners until cairo_restore.
    cairo_fill_preserve(cr);
    cairo_clip(cr);

    cairo_set_source_rgb(cr, 0, 0, 0);
    if (title.layout)
        drawText(cr, title, textInset, g.titleTop);
    if (message.layout)
        drawText(cr, message, textInset, g.messageTop);

    // The lines are collected as thin rectangles in one path and filled together. Each button has
    // one along its top; the right one of a pair also gets one along its left edge.
    double hairline = 0.5;
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.82);
    for (auto& slot : g.buttons) {
        cairo_rectangle(cr, slot.frame.origin.x, slot.frame.origin.y, slot.frame.size.width, hairline);
        if (g.sideBySide && slot.frame.origin.x > 0)
            cairo_rectangle(cr, slot.frame.origin.x, slot.frame.origin.y, hairline, slot.frame.size.height);
    }
    cairo_fill(cr);

    for (auto& slot : g.buttons) {
        Text label;
        // The cancel label is bold. Labels keep 8 units free on either side, matching the x offset
        // used for drawing, and are centred vertically: a label 20 high starts 12 below the top of
        // its 44 high button.
        layOut(label, context, buttonTitleAt(slot.index) ? buttonTitleAt(slot.index)->value : std::string(), buttonTextSize,
               slot.index == cancelButtonIndex(), slot.frame.size.width - 2 * 8);
        cairo_set_source_rgb(cr, 0, 0.478, 1);
        drawText(cr, label, slot.frame.origin.x + 8, slot.frame.origin.y + (buttonHeight - label.height()) / 2);
    }
    cairo_restore(cr);
}

std::vector<Ref<UIAlertView>> UIAlertViewShowingAlerts()
{
    auto& showing = showingAlerts();
    std::lock_guard guard(showing.lock);
    // Copies the list with its references, so the caller can go through it without the lock while
    // alerts come and go. The order is oldest first.
    return showing.alerts;
}

Ref<UIAlertView> UIAlertViewTopmost()
{
    auto& showing = showingAlerts();
    std::lock_guard guard(showing.lock);
    // The reference is taken under the lock, so the alert stays valid even if it is dismissed
    // right after. Null when none is showing.
    return showing.alerts.empty() ? nullptr : showing.alerts.back();
}

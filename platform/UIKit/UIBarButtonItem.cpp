/*
 * Exposes a C++ bar button item as an Objective-C class: the free functions answer selectors by
 * casting self and forwarding to the C++ object, with a fallback when the cast fails. Registration
 * stores the class that make allocates from, so it has to run before make. Creation from C++ sends
 * the same initWithTitle message that Objective-C callers use, so both routes fill the same
 * fields. When the item is triggered, sendAction delivers the stored selector to the stored
 * target.
 */
#include <UIKit/UIBarButtonItem.h>

#include <Foundation/NSString.h>

#include "UIKitPrivate.h"

#include <cstring>

namespace {

Class barButtonItemClass;

UIBarButtonItem* asItem(id obj)
{
    return objc_cast<UIBarButtonItem>(obj);
}

id UIBarButtonItem_initWithTitle(id self, SEL, id title, NSInteger style, id target, SEL action)
{
    // init may hand back another object or null, so self is replaced before any field is written,
    // and the replacement is what the caller gets.
    self = msgSend<id>(self, SELECTOR("init"));
    if (auto* item = asItem(self)) {
        item->setTitle(title);
        item->setStyle(style);
        item->setTarget(target);
        item->setAction(action);
    }
    return self;
}

id UIBarButtonItem_title(id self, SEL)
{
    auto* item = asItem(self);
    return item ? item->title() : nullptr;
}

void UIBarButtonItem_setTitle(id self, SEL, id title)
{
    if (auto* item = asItem(self))
        item->setTitle(title);
}

NSInteger UIBarButtonItem_style(id self, SEL)
{
    auto* item = asItem(self);
    return item ? item->style() : UIBarButtonItemStylePlain;
}

void UIBarButtonItem_setStyle(id self, SEL, NSInteger style)
{
    if (auto* item = asItem(self))
        item->setStyle(style);
}

BOOL UIBarButtonItem_isEnabled(id self, SEL)
{
    auto* item = asItem(self);
    return item && item->isEnabled();
}

void UIBarButtonItem_setEnabled(id self, SEL, BOOL enabled)
{
    if (auto* item = asItem(self))
        item->setEnabled(enabled);
}

id UIBarButtonItem_target(id self, SEL)
{
    auto* item = asItem(self);
    // target() yields a counted reference; autorelease passes it to the pool, so the caller gets a
    // plain pointer it need not release.
    return item ? item->target().autorelease() : nullptr;
}

void UIBarButtonItem_setTarget(id self, SEL, id target)
{
    if (auto* item = asItem(self))
        item->setTarget(target);
}

SEL UIBarButtonItem_action(id self, SEL)
{
    auto* item = asItem(self);
    return item ? item->action() : nullptr;
}

void UIBarButtonItem_setAction(id self, SEL, SEL action)
{
    if (auto* item = asItem(self))
        item->setAction(action);
}

}  // namespace

void registerUIBarButtonItemClass()
{
    barButtonItemClass =
        objc_registerClass("UIBarButtonItem", objc_getClass("NSObject"), objc_makeInstance<UIBarButtonItem>);
    Class cls = barButtonItemClass;
    class_addMethod(cls, SELECTOR("initWithTitle:style:target:action:"), UIBarButtonItem_initWithTitle);
    class_addMethod(cls, SELECTOR("title"), UIBarButtonItem_title);
    class_addMethod(cls, SELECTOR("setTitle:"), UIBarButtonItem_setTitle);
    class_addMethod(cls, SELECTOR("style"), UIBarButtonItem_style);
    class_addMethod(cls, SELECTOR("setStyle:"), UIBarButtonItem_setStyle);
    class_addMethod(cls, SELECTOR("isEnabled"), UIBarButtonItem_isEnabled);
    class_addMethod(cls, SELECTOR("setEnabled:"), UIBarButtonItem_setEnabled);
    class_addMethod(cls, SELECTOR("target"), UIBarButtonItem_target);
    class_addMethod(cls, SELECTOR("setTarget:"), UIBarButtonItem_setTarget);
    class_addMethod(cls, SELECTOR("action"), UIBarButtonItem_action);
    class_addMethod(cls, SELECTOR("setAction:"), UIBarButtonItem_setAction);
}

UIBarButtonItem::~UIBarButtonItem() = default;

Ref<UIBarButtonItem> UIBarButtonItem::make(const std::string& title, NSInteger style, id target, SEL action)
{
    auto text = NSString::make(title);
    id item = msgSend<id>(allocInstance(barButtonItemClass), SELECTOR("initWithTitle:style:target:action:"),
                          text.get(), style, target, action);
    auto* made = asItem(item);
    // An initialiser may return an object that is not a UIBarButtonItem. Its reference is released
    // here because adopt then receives only null.
    if (!made)
        objc_release(item);
    return adopt(made);
}

std::string UIBarButtonItem::titleText() const
{
    return m_title ? m_title->value : std::string();
}

// Stores a new NSString built from the text, so a later change to the caller's string does not
// reach the title. An object that does not cast to NSString clears the title.
void UIBarButtonItem::setTitle(id title)
{
    auto* text = objc_cast<NSString>(title);
    m_title = text ? NSString::make(text->value) : nullptr;
}

// Returns true once the message has been sent, and false when the item is disabled or has no
// action or target.
bool UIBarButtonItem::sendAction()
{
    if (!m_enabled || !m_action)
        return false;
    // The action may drop the last outside reference to the item or to its target, so both are
    // held until the call returns.
    Ref<UIBarButtonItem> keep = Ref<UIBarButtonItem>::retain(this);
    Ref<NSObject> target = m_target.get();
    if (!target)
        return false;
    const char* name = sel_getName(m_action);
    std::size_t length = std::strlen(name);
    // A selector ending in a colon takes the item as its argument: "save:" is sent with this item,
    // "save" with none. The length test keeps an empty name from being indexed before its start.
    if (length > 0 && name[length - 1] == ':')
        msgSend<void>(target.get(), m_action, static_cast<id>(this));
    else
        msgSend<void>(target.get(), m_action);
    return true;
}

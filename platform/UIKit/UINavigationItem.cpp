/*
 * Describes one screen's entry in a navigation bar: a title and an optional button for each side.
 * The runtime functions check that the receiver is a navigation item and pass on to the C++
 * accessors, and both ways of creating one end in setTitle. The item is passive: the bar reads it
 * when it measures, draws or tests a touch.
 */
#include <UIKit/UINavigationItem.h>

#include <Foundation/NSString.h>

#include "UIKitPrivate.h"

namespace {

// Set at registration, which has to come before make.
Class navigationItemClass;

UINavigationItem* asItem(id obj)
{
    return objc_cast<UINavigationItem>(obj);
}

id UINavigationItem_initWithTitle(id self, SEL, id title)
{
    // Continues with whatever init returned, which may be null or another object; the title is set
    // only on a navigation item.
    self = msgSend<id>(self, SELECTOR("init"));
    if (auto* item = asItem(self))
        item->setTitle(title);
    return self;
}

id UINavigationItem_title(id self, SEL)
{
    auto* item = asItem(self);
    return item ? item->title() : nullptr;
}

void UINavigationItem_setTitle(id self, SEL, id title)
{
    if (auto* item = asItem(self))
        item->setTitle(title);
}

id UINavigationItem_leftBarButtonItem(id self, SEL)
{
    auto* item = asItem(self);
    return item ? item->leftBarButtonItem() : nullptr;
}

void UINavigationItem_setLeftBarButtonItem(id self, SEL, id button)
{
    if (auto* item = asItem(self))
        item->setLeftBarButtonItem(objc_cast<UIBarButtonItem>(button));
}

// The animated flag is ignored, so the button changes at once. The plain setter does not use its
// selector, so null is passed for it.
void UINavigationItem_setLeftBarButtonItemAnimated(id self, SEL, id button, BOOL)
{
    UINavigationItem_setLeftBarButtonItem(self, nullptr, button);
}

id UINavigationItem_rightBarButtonItem(id self, SEL)
{
    auto* item = asItem(self);
    return item ? item->rightBarButtonItem() : nullptr;
}

void UINavigationItem_setRightBarButtonItem(id self, SEL, id button)
{
    if (auto* item = asItem(self))
        item->setRightBarButtonItem(objc_cast<UIBarButtonItem>(button));
}

void UINavigationItem_setRightBarButtonItemAnimated(id self, SEL, id button, BOOL)
{
    UINavigationItem_setRightBarButtonItem(self, nullptr, button);
}

}  // namespace

void registerUINavigationItemClass()
{
    navigationItemClass =
        objc_registerClass("UINavigationItem", objc_getClass("NSObject"), objc_makeInstance<UINavigationItem>);
    Class cls = navigationItemClass;
    class_addMethod(cls, SELECTOR("initWithTitle:"), UINavigationItem_initWithTitle);
    class_addMethod(cls, SELECTOR("title"), UINavigationItem_title);
    class_addMethod(cls, SELECTOR("setTitle:"), UINavigationItem_setTitle);
    class_addMethod(cls, SELECTOR("leftBarButtonItem"), UINavigationItem_leftBarButtonItem);
    class_addMethod(cls, SELECTOR("setLeftBarButtonItem:"), UINavigationItem_setLeftBarButtonItem);
    class_addMethod(cls, SELECTOR("setLeftBarButtonItem:animated:"), UINavigationItem_setLeftBarButtonItemAnimated);
    class_addMethod(cls, SELECTOR("rightBarButtonItem"), UINavigationItem_rightBarButtonItem);
    class_addMethod(cls, SELECTOR("setRightBarButtonItem:"), UINavigationItem_setRightBarButtonItem);
    class_addMethod(cls, SELECTOR("setRightBarButtonItem:animated:"), UINavigationItem_setRightBarButtonItemAnimated);
}

UINavigationItem::~UINavigationItem() = default;

Ref<UINavigationItem> UINavigationItem::make(id title)
{
    id item = msgSend<id>(allocInstance(navigationItemClass), SELECTOR("initWithTitle:"), title);
    auto* made = asItem(item);
    // An object of the wrong class is released here, and the caller gets null. Otherwise the
    // reference from the initialiser passes to the result.
    if (!made)
        objc_release(item);
    return adopt(made);
}

// Gives an empty string when there is no title, so the bar can draw it without a test.
std::string UINavigationItem::titleText() const
{
    return m_title ? m_title->value : std::string();
}

// Builds a new string from the characters, so later changes to the caller's object do not reach
// the title. Null, or an object that is not a string, removes the title, while an empty string is
// kept as a title of its own.
void UINavigationItem::setTitle(id title)
{
    auto* text = objc_cast<NSString>(title);
    m_title = text ? NSString::make(text->value) : nullptr;
}

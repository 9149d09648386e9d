// What a navigation bar shows for one screen: its title and its left and right
// buttons, which the item keeps.
//
// Runtime methods of UINavigationItem: initWithTitle:, title, setTitle:,
// leftBarButtonItem, setLeftBarButtonItem:, setLeftBarButtonItem:animated:,
// rightBarButtonItem, setRightBarButtonItem:, setRightBarButtonItem:animated:.
#pragma once

#include <Foundation/NSString.h>
#include <UIKit/UIBarButtonItem.h>

#include <string>

class OBJC_EXPORT UINavigationItem : public NSObject {
public:
    ~UINavigationItem() override;

    // Through the runtime's alloc and initWithTitle:; owned by the caller.
    static Ref<UINavigationItem> make(id title);

    NSString* title() const { return m_title.get(); }
    std::string titleText() const;
    void setTitle(id title);

    UIBarButtonItem* leftBarButtonItem() const { return m_left.get(); }
    UIBarButtonItem* rightBarButtonItem() const { return m_right.get(); }
    void setLeftBarButtonItem(UIBarButtonItem* item) { m_left = Ref<UIBarButtonItem>::retain(item); }
    void setRightBarButtonItem(UIBarButtonItem* item) { m_right = Ref<UIBarButtonItem>::retain(item); }

private:
    Ref<NSString> m_title;
    Ref<UIBarButtonItem> m_left;
    Ref<UIBarButtonItem> m_right;
};

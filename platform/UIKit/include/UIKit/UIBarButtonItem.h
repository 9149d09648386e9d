// A button of a navigation bar: a title, a style, an enabled state, and an action
// sent to a target when it is tapped. The target is held weakly: once it is gone a
// tap is a message to none.
//
// Runtime methods of UIBarButtonItem: initWithTitle:style:target:action:, title,
// setTitle:, style, setStyle:, isEnabled, setEnabled:, target, setTarget:, action,
// setAction:.
#pragma once

#include <Foundation/NSString.h>
#include <objc/runtime.h>

#include <string>

enum : NSInteger {
    UIBarButtonItemStylePlain = 0,
    UIBarButtonItemStyleBordered = 1,
    UIBarButtonItemStyleDone = 2,  // drawn bold
};

class OBJC_EXPORT UIBarButtonItem : public NSObject {
public:
    ~UIBarButtonItem() override;

    // Through the runtime's alloc and initWithTitle:style:target:action:; owned by the caller.
    static Ref<UIBarButtonItem> make(const std::string& title, NSInteger style, id target, SEL action);

    NSString* title() const { return m_title.get(); }
    std::string titleText() const;
    void setTitle(id title);
    NSInteger style() const { return m_style; }
    void setStyle(NSInteger style) { m_style = style; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    // A new strong reference to the target, or none once it is gone.
    Ref<NSObject> target() const { return m_target.get(); }
    void setTarget(id target) { m_target = target; }
    SEL action() const { return m_action; }
    void setAction(SEL action) { m_action = action; }

    // What a tap does: when enabled, sends the action to the target, with the item as
    // the argument when the selector ends in ':'. Gives whether an action was sent to
    // a target.
    bool sendAction();

private:
    Ref<NSString> m_title;
    NSInteger m_style = UIBarButtonItemStylePlain;
    bool m_enabled = true;
    WeakRef<NSObject> m_target;
    SEL m_action = nullptr;
};

// Alerts: a title, a message and buttons (the cancel button first), drawn as a box in
// the middle of the screen while shown. The platform keeps a shown alert alive until
// it is dismissed; the delegate is held weakly.
#pragma once

#include <UIKit/UIView.h>

#include <string>
#include <vector>

class NSString;

// initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles: takes its other
// titles as one object rather than a list ended by none: none, a single string, or an
// array of strings (anything answering count and objectAtIndex:).
class OBJC_EXPORT UIAlertView : public UIView {
public:
    ~UIAlertView() override;

    // Through the runtime's alloc and
    // initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:; owned by the caller.
    static Ref<UIAlertView> make(const std::string& title, const std::string& message, id delegate,
                                 const std::string& cancelButtonTitle);

    NSString* title() const { return m_title.get(); }
    NSString* message() const { return m_message.get(); }
    void setTitle(id title);
    void setMessage(id message);
    std::string titleText() const;
    std::string messageText() const;

    // A new strong reference to the delegate, or none once it is gone.
    Ref<NSObject> delegate() const { return m_delegate.get(); }
    void setDelegate(id delegate) { m_delegate = delegate; }

    NSInteger addButton(id title);
    NSInteger numberOfButtons() const { return static_cast<NSInteger>(m_buttonTitles.size()); }
    NSString* buttonTitleAt(NSInteger index) const;
    std::vector<std::string> buttonTitles() const;
    // 0 when a cancel button was given, else -1.
    NSInteger cancelButtonIndex() const { return m_cancelButtonIndex; }
    void setCancelButtonIndex(NSInteger index) { m_cancelButtonIndex = index; }

    bool isVisible() const;
    // Puts the alert on screen, topmost; showing it again changes nothing.
    void show();
    // Tells the delegate (alertView:clickedButtonAtIndex:, then
    // alertView:didDismissWithButtonIndex:) when it answers, then takes the alert off
    // screen.
    void dismiss(NSInteger buttonIndex);

    // The size of the alert's box for its current texts and buttons, in points.
    CGSize preferredSize() const;
    // The button under a point in the box's coordinates, or -1.
    NSInteger buttonIndexAt(CGPoint point) const;

    // How many characters of its texts no installed font can draw (they would show as
    // boxes).
    int missingGlyphCount() const;

    void draw(cairo_t* cr) override;

private:
    Ref<NSString> m_title;
    Ref<NSString> m_message;
    WeakRef<NSObject> m_delegate;
    std::vector<Ref<NSString>> m_buttonTitles;
    NSInteger m_cancelButtonIndex = -1;
};

// The alerts on screen, bottom to top.
OBJC_EXPORT std::vector<Ref<UIAlertView>> UIAlertViewShowingAlerts();
// The alert on top of all others, or none.
OBJC_EXPORT Ref<UIAlertView> UIAlertViewTopmost();

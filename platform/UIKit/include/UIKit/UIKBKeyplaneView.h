#pragma once

#include <UIKit/UIKBRenderConfig.h>
#include <UIKit/UIView.h>

#include <string>
#include <vector>

// The keys, drawn light or dark as the render configuration says, over a clear
// background so that whatever the backdrop shows is seen between them. A touch on a key
// shows it pressed and types it when it lifts on the key.
class OBJC_EXPORT UIKBKeyplaneView : public UIView {
public:
    ~UIKBKeyplaneView() override;

    Ref<UIKBRenderConfig> config;

    struct Key {
        CGRect frame;
        std::string name;  // "a" to "z", "shift", "delete", "123", "space", "return"
        std::string label;
        bool special;
    };
    // The keys as laid out in the keyplane's bounds.
    std::vector<Key> keys() const;
    // The name of the key drawn pressed, or empty.
    const std::string& pressedKey() const { return m_pressed; }
    // Shows the key pressed for a moment, as a key typed from elsewhere does.
    void flashKey(const std::string& name);

    void draw(cairo_t* cr) override;
    void touchDown(CGPoint point) override;
    void touchMoved(CGPoint point) override;
    void touchUp(CGPoint point) override;
    void touchCancelled() override;

private:
    std::string keyAt(CGPoint point) const;
    void setPressed(const std::string& name);

    std::string m_pressed;
    bool m_tracking = false;  // the touch began on a key
};

/*
 * Runs the one on-screen keyboard: shows and hides its host view, tracks shift, and turns key
 * names or plain text into messages to the first responder. The shared state is built on first use
 * and kept from then on, so ordering out only detaches the host. Typed text is split into key
 * presses where a key exists, so shift and key flashes behave as if the keys were tapped, and is
 * inserted directly where none does. Typing is refused until UIKeyboardOrderIn has put the host in
 * a window.
 */
#include <UIKit/UIKeyboard.h>

#include <Foundation/NSString.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIWindow.h>

#include "UIKitPrivate.h"

namespace {

struct Keyboard {
    Ref<UIKBRenderConfig> config;
    Ref<UIPeripheralHostView> host;
    bool shift = false;
};

Keyboard& keyboard()
{
    // Allocated and never deleted, so the keyboard is not torn down by static destructors at exit.
    static auto* instance = new Keyboard;
    if (!instance->host) {
        // The config comes first because the host is built with it.
        instance->config = UIKBRenderConfig::make();
        CGRect screen = UIScreen::mainScreen()->bounds();
        instance->host = UIPeripheralHostView::make(
            CGRectMake(0, screen.size.height - UIKeyboardHeight, screen.size.width, UIKeyboardHeight),
            instance->config.get());
    }
    return *instance;
}

// Redraws the keyplane only on a real change, so callers may set the same state repeatedly at no
// cost.
void setShift(bool on)
{
    Keyboard& k = keyboard();
    if (k.shift == on)
        return;
    k.shift = on;
    k.host->keyplaneView()->setNeedsDisplay();
}

void insert(const std::string& text)
{
    if (UIResponder* responder = UIResponder::firstResponder())
        msgSend<void>(responder, SELECTOR("insertText:"), NSString::make(text).autorelease());
}

}  // namespace

UIPeripheralHostView* UIKeyboardHostView()
{
    return keyboard().host.get();
}

UIKBRenderConfig* UIKeyboardRenderConfig()
{
    return keyboard().config.get();
}

bool UIKeyboardIsShown()
{
    return keyboard().host->superview() != nullptr;
}

void UIKeyboardOrderIn(UITextInputTraits* traits)
{
    AutoreleasePool pool;
    Keyboard& k = keyboard();
    UIWindow* window = UIWindow::keyWindow();
    if (!window)
        return;
    // Holds the host for the whole call, since the messages below can run code that reaches the
    // keyboard again.
    Ref<UIPeripheralHostView> host = k.host;
    if (host->superview() == window) {
        // Another input took over: the same keyboard, asked again how to look.
        UIKeyboardShow(host.get(), traits, k.config.get());
        host->keyplaneView()->setNeedsDisplay();
        return;
    }
    // Appearance 1 gives the dark keyboard; 0, 2 and other values give the light one. The config
    // is filled in before the host receives it.
    NSInteger appearance = msgSend<NSInteger>(traits, SELECTOR("keyboardAppearance"));
    UIKBRenderConfig::sendLightKeyboard(k.config.get(), appearance != 1);
    host->setConfig(k.config.get());
    // Added along the bottom edge with no height yet and laid out, then given its
    // height, which lays it out again.
    CGRect screen = window->bounds();
    host->setFrame(CGRectMake(0, screen.size.height, screen.size.width, 0));
    window->addSubview(host.get());
    host->setNeedsLayout();
    host->layoutIfNeeded();
    host->setFrame(CGRectMake(0, screen.size.height - UIKeyboardHeight, screen.size.width, UIKeyboardHeight));
    host->layoutIfNeeded();
}

// Shift is dropped too, so the keyboard comes back in lower case.
void UIKeyboardOrderOut()
{
    Keyboard& k = keyboard();
    setShift(false);
    k.host->removeFromSuperview();
}

bool UIKeyboardShiftIsOn()
{
    return keyboard().shift;
}

// Returns false when the keyboard is hidden or the key is unknown. Letter keys are named in lower
// case only, so "A" is refused; capitals come from pressing "shift" first. "123" is accepted and
// flashes but inserts nothing.
bool UIKeyboardTypeKey(const std::string& key)
{
    if (!UIKeyboardIsShown())
        return false;
    Keyboard& k = keyboard();
    Ref<UIPeripheralHostView> host = k.host;
    if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') {
        // Shift lasts for one letter. It is read before being cleared, and cleared before the
        // insert: with shift on, "q" inserts "Q" and leaves shift off.
        bool capital = k.shift;
        setShift(false);
        insert(std::string(1, capital ? static_cast<char>(key[0] - 'a' + 'A') : key[0]));
    } else if (key == "shift") {
        setShift(!k.shift);
    } else if (key == "delete") {
        if (UIResponder* responder = UIResponder::firstResponder())
            msgSend<void>(responder, SELECTOR("deleteBackward"));
    } else if (key == "space") {
        insert(" ");
    } else if (key == "return") {
        insert("\n");
    } else if (key != "123") {
        return false;
    }
    host->keyplaneView()->flashKey(key);
    return true;
}

// Returns true once typing starts, even if the keyboard goes away before the text ends. For "aB"
// the presses are a, shift, b.
bool UIKeyboardTypeText(const std::string& text)
{
    if (!UIKeyboardIsShown())
        return false;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 'A' && c <= 'Z') {
            if (!UIKeyboardShiftIsOn())
                UIKeyboardTypeKey("shift");
            UIKeyboardTypeKey(std::string(1, static_cast<char>(c - 'A' + 'a')));
        } else if (c >= 'a' && c <= 'z') {
            if (UIKeyboardShiftIsOn())
                UIKeyboardTypeKey("shift");
            UIKeyboardTypeKey(std::string(1, static_cast<char>(c)));
        } else if (c == ' ') {
            UIKeyboardTypeKey("space");
        } else if (c == '\n' || c == '\r') {
            UIKeyboardTypeKey("return");
        } else if (c == '\b' || c == 0x7f) {
            UIKeyboardTypeKey("delete");
        } else {
            // One whole character, however many bytes it takes.
            std::size_t length = 1;
            // Continuation bytes in UTF-8 have 10 as their top bits, which the mask tests. An é
            // stored as C3 A9 gives length 2, and a digit gives length 1.
            while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
                length++;
            insert(text.substr(i, length));
            i += length;
            continue;
        }
        i++;
        // Return may have taken the keyboard away.
        if (!UIKeyboardIsShown())
            break;
    }
    return true;
}

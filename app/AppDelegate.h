// The settings app's application delegate: builds the one window and the navigation
// stack around the colour settings screen.
#pragma once

#include <UIKit/UIKit.h>

class AppDelegate : public UIResponder {
public:
    Ref<UIView> window;
};

void registerAppDelegateClass();

// The settings app's one screen: a colour picker, a left button that switches the
// feature on and off, and a right button that saves the picked colour.
#pragma once

#include <UIKit/UIKit.h>

class ColorSettingsViewController : public UIViewController {
public:
    Ref<UIColor> selectedColor;
};

void registerColorSettingsViewControllerClass();

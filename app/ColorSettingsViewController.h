// The settings app's one screen: a colour picker, a left button that switches the
// feature on and off, and a right button that saves the picked colour. It keeps the
// picked colour in its `selectedColor`.
#pragma once

// Builds and registers the class ColorSettingsViewController (a UIViewController).
void registerColorSettingsViewControllerClass();

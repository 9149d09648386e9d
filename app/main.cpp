#include "AppDelegate.h"
#include "ColorSettingsViewController.h"
#include "QKColorPicker.h"

#include <Foundation/Foundation.h>
#include <UIKit/UIKit.h>

int main(int argc, char** argv)
{
    registerAppDelegateClass();
    registerColorSettingsViewControllerClass();
    registerColorPickerClasses();
    AutoreleasePool pool;
    return UIApplicationMain(argc, argv, nullptr, NSString::make(class_getName(objc_getClass("AppDelegate"))).autorelease());
}

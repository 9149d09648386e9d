#include "AppDelegate.h"
#include "ColorSettingsViewController.h"

#include <QKRuntime.h>
#include <UIKit/UIKit.h>

int main(int argc, char** argv)
{
    registerAppDelegateClass();
    registerColorSettingsViewControllerClass();
    PoolScope pool;
    return UIApplicationMain(argc, argv, nullptr, STRING("AppDelegate"));
}

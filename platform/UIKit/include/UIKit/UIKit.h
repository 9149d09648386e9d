// The view toolkit of the device platform.
#pragma once

#include <UIKit/CGColor.h>
#include <UIKit/CGContext.h>
#include <UIKit/CGGeometry.h>
#include <UIKit/UIAlertView.h>
#include <UIKit/UIAnimation.h>
#include <UIKit/UIApplication.h>
#include <UIKit/UIBarButtonItem.h>
#include <UIKit/UIColor.h>
#include <UIKit/UIDevice.h>
#include <UIKit/UIGraphics.h>
#include <UIKit/UIImage.h>
#include <UIKit/UIImageView.h>
#include <UIKit/UIKeyboard.h>
#include <UIKit/UINavigationBar.h>
#include <UIKit/UINavigationController.h>
#include <UIKit/UINavigationItem.h>
#include <UIKit/UIRender.h>
#include <UIKit/UIResponder.h>
#include <UIKit/UIText.h>
#include <UIKit/UIScreen.h>
#include <UIKit/UIView.h>
#include <UIKit/UIViewController.h>
#include <UIKit/UIWindow.h>

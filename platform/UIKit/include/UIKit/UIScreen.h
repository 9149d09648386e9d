// The device's one screen: 320 by 568 points at scale 2, with a 20-point status bar
// along the top.
//
// Runtime methods of UIScreen: +mainScreen, bounds, applicationFrame, scale.
#pragma once

#include <UIKit/CGGeometry.h>
#include <objc/runtime.h>

inline constexpr CGFloat UIStatusBarHeight = 20;

class OBJC_EXPORT UIScreen : public NSObject {
public:
    // Lives as long as the process.
    static UIScreen* mainScreen();

    CGRect bounds() const;
    // The bounds less the status bar.
    CGRect applicationFrame() const;
    CGFloat scale() const;
};

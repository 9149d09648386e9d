// UIKit: its classes are reached by messages only; this declares the constants the
// system passes and the C functions it calls.
#pragma once

#include <CoreGraphics/CoreGraphics.h>
#include <Foundation/Foundation.h>

#ifdef __cplusplus
#define UIKIT_EXTERN extern "C" __attribute__((visibility("default")))
#else
#define UIKIT_EXTERN extern __attribute__((visibility("default")))
#endif

typedef NSInteger UIUserInterfaceIdiom;
enum {
    UIUserInterfaceIdiomPhone = 0,
    UIUserInterfaceIdiomPad = 1,
};

typedef NSInteger UIBarButtonItemStyle;
enum {
    UIBarButtonItemStylePlain = 0,
    UIBarButtonItemStyleBordered = 1,
    UIBarButtonItemStyleDone = 2,
};

typedef NSInteger UIBarStyle;
enum {
    UIBarStyleDefault = 0,
    UIBarStyleBlack = 1,
};

typedef NSInteger UIKeyboardAppearance;
enum {
    UIKeyboardAppearanceDefault = 0,
    UIKeyboardAppearanceDark = 1,
    UIKeyboardAppearanceLight = 2,
    UIKeyboardAppearanceAlert = UIKeyboardAppearanceDark,
};

typedef NSInteger UIInterfaceOrientation;
enum {
    UIInterfaceOrientationPortrait = 1,
    UIInterfaceOrientationPortraitUpsideDown = 2,
    UIInterfaceOrientationLandscapeRight = 3,
    UIInterfaceOrientationLandscapeLeft = 4,
};

typedef NSUInteger UIControlEvents;
enum {
    UIControlEventTouchDown = 1UL << 0,
    UIControlEventTouchDragInside = 1UL << 2,
    UIControlEventTouchUpInside = 1UL << 6,
    UIControlEventValueChanged = 1UL << 12,
};

typedef NSUInteger UIViewAutoresizing;
enum {
    UIViewAutoresizingNone = 0,
    UIViewAutoresizingFlexibleLeftMargin = 1UL << 0,
    UIViewAutoresizingFlexibleWidth = 1UL << 1,
    UIViewAutoresizingFlexibleRightMargin = 1UL << 2,
    UIViewAutoresizingFlexibleTopMargin = 1UL << 3,
    UIViewAutoresizingFlexibleHeight = 1UL << 4,
    UIViewAutoresizingFlexibleBottomMargin = 1UL << 5,
};

typedef NSInteger UIViewContentMode;
enum {
    UIViewContentModeScaleToFill = 0,
    UIViewContentModeScaleAspectFit = 1,
    UIViewContentModeScaleAspectFill = 2,
    UIViewContentModeRedraw = 3,
    UIViewContentModeCenter = 4,
};

typedef NSInteger UITouchPhase;
enum {
    UITouchPhaseBegan = 0,
    UITouchPhaseMoved = 1,
    UITouchPhaseStationary = 2,
    UITouchPhaseEnded = 3,
    UITouchPhaseCancelled = 4,
};

UIKIT_EXTERN int UIApplicationMain(int argc, char* argv[], id principalClassName, id delegateClassName);

UIKIT_EXTERN void UIGraphicsBeginImageContext(CGSize size);
UIKIT_EXTERN void UIGraphicsBeginImageContextWithOptions(CGSize size, BOOL opaque, CGFloat scale);
UIKIT_EXTERN CGContextRef UIGraphicsGetCurrentContext(void);
UIKIT_EXTERN id UIGraphicsGetImageFromCurrentImageContext(void);
UIKIT_EXTERN void UIGraphicsEndImageContext(void);
UIKIT_EXTERN void UIGraphicsPushContext(CGContextRef context);
UIKIT_EXTERN void UIGraphicsPopContext(void);
UIKIT_EXTERN void UIRectFill(CGRect rect);
UIKIT_EXTERN void UIRectFrame(CGRect rect);

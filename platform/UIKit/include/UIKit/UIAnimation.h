// What moves on screen by itself: a slide, a fade, a key's highlight. Each animation
// is a step function of the time; the host of the main loop steps the running ones
// when their time comes (a window at its frame rate, the automation protocol before
// each command), and sleeps when none runs.
#pragma once

#include <objc/runtime.h>

#include <functional>

// Seconds on a monotonic clock.
OBJC_EXPORT double UIAnimationNow();

// Called with the time; gives the time at which it wants its next step, or a negative
// number when it has finished.
using UIAnimationStep = std::function<double(double now)>;

// Runs `step` from the next step of the main loop, in place of any animation of the
// same key (the object that moves, say).
OBJC_EXPORT void UIAnimationStart(const void* key, UIAnimationStep step, double firstStepAt = 0);
OBJC_EXPORT void UIAnimationStop(const void* key);
OBJC_EXPORT bool UIAnimationIsRunning(const void* key);

// Steps every animation whose time has come; gives the time of the next step wanted,
// or a negative number when none runs.
OBJC_EXPORT double UIAnimationStepDue();
// The time of the next step wanted, or a negative number when none runs.
OBJC_EXPORT double UIAnimationNextStep();

// A value from `from` to `to` eased in and out, at `t` between 0 and 1.
OBJC_EXPORT double UIAnimationEase(double from, double to, double t);

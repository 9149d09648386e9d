// SpringBoard's side of the device: the home screen, Control Center, the volume HUD,
// the hardware buttons and respring.
#pragma once

#include <SpringBoard/SBApplicationController.h>
#include <SpringBoard/SBControlCenterController.h>
#include <SpringBoard/SBHUDController.h>
#include <SpringBoard/SBHomeScreenView.h>
#include <SpringBoard/SBIconModel.h>
#include <SpringBoard/SBPanels.h>
#include <SpringBoard/SBRespring.h>

enum class SBHardwareButton { volumeUp, volumeDown, home };

// A press of a hardware button: the volume buttons change the volume and show the HUD;
// home dismisses Control Center when it is presented, else sends the application in
// front to the background, and ends text entry.
OBJC_EXPORT void SBHardwareButtonPressed(SBHardwareButton button);
// The button of a name: "volume-up", "volume-down", "home"; false for any other.
OBJC_EXPORT bool SBHardwareButtonNamed(const std::string& name, SBHardwareButton& button);

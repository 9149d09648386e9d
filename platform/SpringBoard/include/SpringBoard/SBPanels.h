// SpringBoard's two system panels.
#pragma once

#include <SpringBoard/SBControlCenterContentContainerView.h>
#include <SpringBoard/SBHUDView.h>

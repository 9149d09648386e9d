// The graphics layer's C interface.
#pragma once

#include <UIKit/CGColor.h>
#include <UIKit/CGContext.h>
#include <UIKit/CGGeometry.h>
#include <UIKit/CGGradient.h>
#include <UIKit/CGImage.h>

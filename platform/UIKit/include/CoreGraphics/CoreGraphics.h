// The graphics layer: geometry, colours and drawing contexts.
#pragma once

#include <UIKit/CGColor.h>
#include <UIKit/CGContext.h>
#include <UIKit/CGGeometry.h>

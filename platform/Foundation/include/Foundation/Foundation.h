// The platform's Foundation framework.
#pragma once

#include <Foundation/NSArray.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSDeviceEntry.h>
#include <Foundation/NSDeviceFile.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSFileHandle.h>
#include <Foundation/NSFileManager.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSNumber.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSPropertyList.h>
#include <Foundation/NSSet.h>
#include <Foundation/NSString.h>

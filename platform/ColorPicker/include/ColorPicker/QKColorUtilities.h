// Colours from hexadecimal text, and the short text of a colour for the log. The
// class QKColorUtilities answers the same through the runtime:
//   +colorWithHexString:  a string of six hexadecimal digits -> a colour, or none
//   +stringFromColor:     a colour -> its short text, or none
#pragma once

#include <UIKit/UIColor.h>

#include <string>
#include <string_view>

// Exactly six hexadecimal digits RRGGBB, either case, each pair divided by 255, with
// alpha 1. Anything else gives none: no "#" or "0x" prefix, no sign, no white space.
OBJC_EXPORT Ref<UIColor> QKColorFromHexString(std::string_view digits);

// "{r, g, b, a}" for a colour of red, green, blue and alpha, "{w, a}" for a grey
// level and alpha, each component with three decimals and a point whatever the
// locale. Empty for none or an object that is not a colour.
OBJC_EXPORT std::string QKColorLogString(id color);

class OBJC_EXPORT QKColorUtilities : public NSObject {};

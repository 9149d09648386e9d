// Byte buffers, and the base64 text the platform uses for them.
#pragma once

#include <objc/runtime.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class OBJC_EXPORT NSData : public NSObject {
public:
    std::vector<std::uint8_t> bytes;

    static Ref<NSData> make(std::vector<std::uint8_t> bytes = {});
};

// Standard base64 with padding, on one line.
OBJC_EXPORT std::string NSBase64Encode(const std::vector<std::uint8_t>& bytes);
// Characters outside the base64 alphabet (white space, line breaks) are skipped;
// decoding stops at the first '='.
OBJC_EXPORT std::vector<std::uint8_t> NSBase64Decode(std::string_view text);

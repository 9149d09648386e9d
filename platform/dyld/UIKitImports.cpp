// UIKit's and Core Graphics' part of the import table, in a library of its own that
// the table loads only into a process that has UIKit.
#include "Calls.h"
#include "HostTable.h"

#include <UIKit/UIKit.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <mutex>
#include <unordered_map>

namespace dyld {

namespace {

constexpr const char* kUIKit = "/System/Library/Frameworks/UIKit.framework/UIKit";
constexpr const char* kCoreGraphics = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";

// ---- the few platform functions whose results point into host memory ----------------
void colorComponents(Machine& m, Registers& regs, void*)
{
    auto color = as<CGColorRef>(regs.x[0]);
    zero(regs);
    if (!color)
        return;
    static std::mutex lock;
    static auto* copies = new std::unordered_map<CGColorRef, std::uint64_t>;
    std::size_t count = CGColorGetNumberOfComponents(color);
    const CGFloat* components = CGColorGetComponents(color);
    std::lock_guard guard(lock);
    std::uint64_t& copy = (*copies)[color];
    if (!copy || m.allocationSize(copy) < count * sizeof(CGFloat))
        copy = m.malloc(std::max<std::size_t>(count, 1) * sizeof(CGFloat));
    if (copy && count)
        m.write(copy, components, count * sizeof(CGFloat));
    regs.x[0] = copy;
}

// UIApplicationMain(argc, argv, principal, delegate): argv and its strings are the
// machine's; the host's UIApplicationMain gets copies.
void applicationMain(Machine& m, Registers& regs, void*)
{
    auto argc = static_cast<int>(regs.x[0]);
    std::vector<std::string> words;
    for (int i = 0; i < argc && i < 4096; i++) {
        auto address = m.read64(regs.x[1] + 8 * static_cast<std::uint64_t>(i));
        auto word = address ? m.readString(*address) : std::nullopt;
        if (!word)
            throw std::runtime_error("UIApplicationMain's arguments are outside the machine's memory");
        words.push_back(std::move(*word));
    }
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int result = UIApplicationMain(static_cast<int>(words.size()), argv.data(), as<NSString*>(regs.x[2]),
                                   as<NSString*>(regs.x[3]));
    zero(regs);
    regs.x[0] = static_cast<std::uint64_t>(static_cast<std::int64_t>(result));
}

__attribute__((constructor)) void registerUIKit()
{
    std::vector<Entry> t;
    t.push_back(handler(kUIKit, "_UIApplicationMain", applicationMain));
    // UIKit and Core Graphics.
    t.push_back(function(kUIKit, "_UIGraphicsBeginImageContext", &UIGraphicsBeginImageContext));
    t.push_back(function(kUIKit, "_UIGraphicsBeginImageContextWithOptions", &UIGraphicsBeginImageContextWithOptions));
    t.push_back(function(kUIKit, "_UIGraphicsGetCurrentContext", &UIGraphicsGetCurrentContext));
    t.push_back(function(kUIKit, "_UIGraphicsGetImageFromCurrentImageContext", +[]() -> id { return UIGraphicsGetImageFromCurrentImageContext(); }));
    t.push_back(function(kUIKit, "_UIGraphicsEndImageContext", &UIGraphicsEndImageContext));
    t.push_back(function(kCoreGraphics, "_CGContextSetFillColorWithColor", &CGContextSetFillColorWithColor));
    t.push_back(function(kCoreGraphics, "_CGContextSetStrokeColorWithColor", &CGContextSetStrokeColorWithColor));
    t.push_back(function(kCoreGraphics, "_CGContextSetRGBFillColor", &CGContextSetRGBFillColor));
    t.push_back(function(kCoreGraphics, "_CGContextSetRGBStrokeColor", &CGContextSetRGBStrokeColor));
    t.push_back(function(kCoreGraphics, "_CGContextSetAlpha", &CGContextSetAlpha));
    t.push_back(function(kCoreGraphics, "_CGContextSetLineWidth", &CGContextSetLineWidth));
    t.push_back(function(kCoreGraphics, "_CGContextFillRect", &CGContextFillRect));
    t.push_back(function(kCoreGraphics, "_CGContextStrokeRect", &CGContextStrokeRect));
    t.push_back(function(kCoreGraphics, "_CGContextClearRect", &CGContextClearRect));
    t.push_back(function(kCoreGraphics, "_CGContextSaveGState", &CGContextSaveGState));
    t.push_back(function(kCoreGraphics, "_CGContextRestoreGState", &CGContextRestoreGState));
    t.push_back(function(kCoreGraphics, "_CGContextTranslateCTM", &CGContextTranslateCTM));
    t.push_back(function(kCoreGraphics, "_CGContextScaleCTM", &CGContextScaleCTM));
    t.push_back(function(kCoreGraphics, "_CGContextClipToRect", &CGContextClipToRect));
    t.push_back(function(kCoreGraphics, "_CGColorGetNumberOfComponents", +[](CGColorRef c) -> NSUInteger { return CGColorGetNumberOfComponents(c); }));
    t.push_back(function(kCoreGraphics, "_CGColorGetAlpha", &CGColorGetAlpha));
    t.push_back(handler(kCoreGraphics, "_CGColorGetComponents", colorComponents));
    Entry zeroRect = datum(kCoreGraphics, "_CGRectZero", sizeof(CGRect), 0);
    t.push_back(zeroRect);
    addImports(std::move(t));
}

}  // namespace

}  // namespace dyld

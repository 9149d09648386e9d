// UIKit's and Core Graphics' part of the import table, in a library of its own that
// the table loads only into a process that has UIKit.
#include "Calls.h"
#include "HostTable.h"

#include <UIKit/UIKit.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <mutex>
#include <map>
#include <new>
#include <vector>

namespace dyld {

namespace {

// Builds a list of entries, each pairing a library path and symbol name with a host function, and
// hands it to the import table when this code is loaded. Entries whose arguments and results can
// cross as they are bind the host function directly. The others go through adapters that copy
// arrays and strings out of the machine's memory, or give emulated code an address it can use for
// host data. Colour components are copied into the machine and refreshed on each call, while a
// bitmap context's pixels are mapped in place, so both sides see the same bytes. That mapping is
// tied to the context by a release note, which undoes it.
constexpr const char* kUIKit = "/System/Library/Frameworks/UIKit.framework/UIKit";
constexpr const char* kCoreGraphics = "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics";

// ---- the few platform functions whose results point into host memory ----------------
// `count` CGFloats of the machine at `address`, as the host has them (floats on 32-bit ARM).
std::vector<CGFloat> cgFloats(Machine& m, std::uint64_t address, std::size_t count)
{
    // Starts at zero and is filled one element at a time. For three values at 0x1000, 32-bit ARM
    // reads 4 bytes each at 0x1000, 0x1004 and 0x1008; the other processors read 8 bytes each at
    // 0x1000, 0x1008 and 0x1010.
    std::vector<CGFloat> values(count);
    for (std::size_t i = 0; i < count; i++) {
        float narrow = 0;
        bool ok = m.processor() == Processor::Arm32 ? m.read(address + 4 * i, &narrow, 4)
                                                    : m.read(address + 8 * i, &values[i], 8);
        if (!ok)
            throw std::runtime_error("a gradient's components are outside the machine's memory");
        // The 4 bytes went into a float of their own because the host's CGFloat is 8 bytes wide;
        // assigning it here converts the value, where reading straight into the element would fill
        // only half of it.
        if (m.processor() == Processor::Arm32)
            values[i] = narrow;
    }
    return values;
}

// Gives emulated code a machine address holding the colour's components. One copy is kept per
// machine and colour, so repeated calls give the same address for as long as its allocation is
// large enough.
GuestWord colorComponents(Machine& m, CGColorRef color)
{
    if (!color)
        return 0;
    static std::mutex lock;
    // Allocated once and never destroyed, so no destructor run at process exit can take the map
    // away from a thread still using it.
    static auto* copies = new std::map<std::pair<Machine*, CGColorRef>, std::uint64_t>;
    std::size_t count = CGColorGetNumberOfComponents(color);
    const CGFloat* components = CGColorGetComponents(color);
    // 32-bit code's CGFloat is a float.
    const std::size_t width = m.processor() == Processor::Arm32 ? sizeof(float) : sizeof(CGFloat);
    // Held to the end of the function, so finding the copy, allocating it and filling it are one
    // step to other threads asking for components.
    std::lock_guard guard(lock);
    // A first request inserts 0 here, which the next test takes as no copy yet. Being a reference,
    // an assignment to it updates the map itself.
    std::uint64_t& copy = (*copies)[{&m, color}];
    // The key is the colour's address, which a later colour with more components may come to have,
    // so the size is checked as well as the presence. Four components need 32 bytes, or 16 for
    // 32-bit ARM; a colour with none still asks for one element, never for zero bytes.
    if (!copy || m.allocationSize(copy) < count * width)
        copy = m.malloc(std::max<std::size_t>(count, 1) * width);
    // Runs on every call, not just after an allocation, so a reused copy holds the present
    // colour's values. When the allocation gave 0 nothing is written and the caller gets 0.
    for (std::size_t i = 0; copy && i < count; i++) {
        float narrow = static_cast<float>(components[i]);
        // The source must match the width: the narrowed float for 4 bytes, the host's own CGFloat
        // for 8.
        m.write(copy + i * width, width == sizeof(float) ? static_cast<const void*>(&narrow) : &components[i], width);
    }
    return copy;
}

// ---- bitmap contexts whose pixels emulated code writes ----------------------------
// CGBitmapContextGetData hands emulated code the context's own pixels: their memory is
// lent to the machine at the first call and taken back as the context is released, by
// whichever thread releases it, before the memory is freed.
struct Lent {
    // Not owned: the machine has to outlive the context, since the release note calls it through
    // this pointer.
    Machine* machine;
    std::uint64_t address;
};

// Matches the callback type the release note takes, hence the untyped argument. It owns the record
// and frees it after its last use.
void takeBack(void* note)
{
    auto* lent = static_cast<Lent*>(note);
    lent->machine->unmapHost(lent->address);
    delete lent;
}

// Maps the pixels and registers the undoing as one unit: either both hold on return, or neither
// does and an exception leaves.
std::uint64_t lend(Machine& m, CGContextRef context, void* pixels, std::size_t size)
{
    std::uint64_t address = m.mapHost(pixels, size);
    if (!address)
        throw std::runtime_error("the machine has no room for a bitmap context's pixels");
    // The non-throwing form gives null when memory runs out, so that case reaches the unmapping
    // below instead of leaving with the pixels still mapped.
    auto* lent = new (std::nothrow) Lent{&m, address};
    // Once the note is added, the record belongs to the context and takeBack deletes it; until
    // then it is this function's to free. Deleting null, when the allocation failed, does nothing.
    if (!lent || !CGBitmapContextAddReleaseNote(context, takeBack, lent)) {
        m.unmapHost(address);
        delete lent;
        throw std::runtime_error("a bitmap context's pixels cannot be lent to the machine");
    }
    return address;
}

GuestWord bitmapData(Machine& m, CGContextRef context)
{
    std::size_t size = 0;
    void* pixels = CGBitmapContextGetPages(context, &size);
    if (!pixels)
        return 0;
    // A nonzero result means the pixels already have an address in the machine, so a second call
    // returns that one and adds neither a mapping nor a second release note.
    std::uint64_t address = m.guestAddress(pixels);
    return address ? address : lend(m, context, pixels, size);
}

// CGGradientCreateWithColorComponents(space, components, locations, count): both arrays
// are the machine's (four components a stop, RGB and alpha); the host gets copies.
CGGradientRef gradientCreate(Machine& m, CGColorSpaceRef space, GuestPtr<void> components, GuestPtr<void> locations,
                             GuestWord count)
{
    // The upper bound also keeps the product below small: 1024 stops make 4096 components, so a
    // wild count can neither overflow nor ask for a huge buffer.
    if (!space || components.null() || count == 0 || count > 1024)
        return nullptr;
    std::vector<CGFloat> hostComponents = cgFloats(m, components.address, 4 * count);
    // Locations are optional: the empty vector only fills the variable, and the call below passes
    // null for them, keeping "none given" distinct from an empty array.
    std::vector<CGFloat> hostLocations = locations.null() ? std::vector<CGFloat>{} : cgFloats(m, locations.address, count);
    return CGGradientCreateWithColorComponents(space, hostComponents.data(),
                                               locations.null() ? nullptr : hostLocations.data(), count);
}

// UIApplicationMain(argc, argv, principal, delegate): argv and its strings are the
// machine's; the host's UIApplicationMain gets copies.
int applicationMain(Machine& m, int argc, GuestPtr<void> args, NSString* principal, NSString* delegate)
{
    std::vector<std::string> words;
    // A negative count reads nothing, and 4096 caps a damaged one. The pointers are a machine word
    // apart: argument 2 lies at args + 16 for 64-bit code and at args + 8 for 32-bit code.
    for (int i = 0; i < argc && i < 4096; i++) {
        auto address = m.readWord(args.address + m.pointerSize() * static_cast<std::uint64_t>(i));
        auto word = address ? m.readString(*address) : std::nullopt;
        // Empty if either the pointer or the string behind it could not be read.
        if (!word)
            throw std::runtime_error("UIApplicationMain's arguments are outside the machine's memory");
        words.push_back(std::move(*word));
    }
    // Pointers are taken only after all the strings are in place: a growing vector moves its
    // strings, and a short string's characters may lie inside the string object itself.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // C's convention ends argv with a null pointer that argc does not count, so the count passed
    // below is that of the words, which also respects the cap.
    argv.push_back(nullptr);
    return UIApplicationMain(static_cast<int>(words.size()), argv.data(), principal, delegate);
}

// Runs as the library is loaded, before the load returns, so the entries are handed over without
// anyone calling this by name.
__attribute__((constructor)) void registerUIKit()
{
    std::vector<Entry> t;
    // Symbols carry the leading underscore that Mach-O puts before C names. Adapters taking the
    // machine or its pointers are wrapped with guest, and plain host functions with function.
    t.push_back(guest(kUIKit, "_UIApplicationMain", applicationMain));
    // UIKit and Core Graphics.
    t.push_back(function(kUIKit, "_UIGraphicsBeginImageContext", &UIGraphicsBeginImageContext));
    t.push_back(function(kUIKit, "_UIGraphicsBeginImageContextWithOptions", &UIGraphicsBeginImageContextWithOptions));
    t.push_back(function(kUIKit, "_UIGraphicsGetCurrentContext", &UIGraphicsGetCurrentContext));
    // The unary plus turns a captureless lambda into an ordinary function pointer, here one whose
    // result type is the general object type.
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
    // Restates the host's size_t result as NSUInteger; the bitmap and colour space getters below
    // do the same.
    t.push_back(function(kCoreGraphics, "_CGColorGetNumberOfComponents", +[](CGColorRef c) -> NSUInteger { return CGColorGetNumberOfComponents(c); }));
    t.push_back(function(kCoreGraphics, "_CGColorGetAlpha", &CGColorGetAlpha));
    t.push_back(guest(kCoreGraphics, "_CGColorGetComponents", colorComponents));
    t.push_back(function(kCoreGraphics, "_CGContextBeginPath", &CGContextBeginPath));
    t.push_back(function(kCoreGraphics, "_CGContextMoveToPoint", &CGContextMoveToPoint));
    t.push_back(function(kCoreGraphics, "_CGContextAddLineToPoint", &CGContextAddLineToPoint));
    t.push_back(function(kCoreGraphics, "_CGContextAddArc", &CGContextAddArc));
    t.push_back(function(kCoreGraphics, "_CGContextAddRect", &CGContextAddRect));
    t.push_back(function(kCoreGraphics, "_CGContextAddEllipseInRect", &CGContextAddEllipseInRect));
    t.push_back(function(kCoreGraphics, "_CGContextClosePath", &CGContextClosePath));
    t.push_back(function(kCoreGraphics, "_CGContextFillPath", &CGContextFillPath));
    t.push_back(function(kCoreGraphics, "_CGContextStrokePath", &CGContextStrokePath));
    t.push_back(function(kCoreGraphics, "_CGContextDrawPath", &CGContextDrawPath));
    t.push_back(function(kCoreGraphics, "_CGContextClip", &CGContextClip));
    t.push_back(function(kCoreGraphics, "_CGContextGetClipBoundingBox", &CGContextGetClipBoundingBox));
    t.push_back(function(kCoreGraphics, "_CGContextConvertSizeToDeviceSpace", &CGContextConvertSizeToDeviceSpace));
    t.push_back(function(kCoreGraphics, "_CGContextSetInterpolationQuality", &CGContextSetInterpolationQuality));
    t.push_back(function(kCoreGraphics, "_CGContextDrawImage", &CGContextDrawImage));
    t.push_back(function(kCoreGraphics, "_CGContextDrawLinearGradient", &CGContextDrawLinearGradient));
    t.push_back(function(kCoreGraphics, "_CGContextRelease", &CGContextRelease));
    t.push_back(function(kCoreGraphics, "_CGColorSpaceCreateDeviceRGB", &CGColorSpaceCreateDeviceRGB));
    t.push_back(function(kCoreGraphics, "_CGColorSpaceRetain", &CGColorSpaceRetain));
    t.push_back(function(kCoreGraphics, "_CGColorSpaceRelease", &CGColorSpaceRelease));
    t.push_back(function(kCoreGraphics, "_CGColorSpaceGetNumberOfComponents", +[](CGColorSpaceRef s) -> NSUInteger { return CGColorSpaceGetNumberOfComponents(s); }));
    t.push_back(guest(kCoreGraphics, "_CGBitmapContextCreate", +[](GuestPtr<void> data, GuestWord width, GuestWord height, GuestWord bitsPerComponent, GuestWord bytesPerRow, CGColorSpaceRef space, CGBitmapInfo info) -> CGContextRef {
        // Pixels of the caller's own are refused, as the platform refuses them.
        if (!data.null())
            return nullptr;
        // With null data the context allocates its own pixels, the ones bitmapData later lends to
        // the machine.
        return CGBitmapContextCreate(nullptr, width, height, bitsPerComponent, bytesPerRow, space, info);
    }));
    t.push_back(guest(kCoreGraphics, "_CGBitmapContextGetData", bitmapData));
    t.push_back(function(kCoreGraphics, "_CGBitmapContextGetWidth", +[](CGContextRef c) -> NSUInteger { return CGBitmapContextGetWidth(c); }));
    t.push_back(function(kCoreGraphics, "_CGBitmapContextGetHeight", +[](CGContextRef c) -> NSUInteger { return CGBitmapContextGetHeight(c); }));
    t.push_back(function(kCoreGraphics, "_CGBitmapContextGetBytesPerRow", +[](CGContextRef c) -> NSUInteger { return CGBitmapContextGetBytesPerRow(c); }));
    t.push_back(function(kCoreGraphics, "_CGBitmapContextCreateImage", &CGBitmapContextCreateImage));
    t.push_back(function(kCoreGraphics, "_CGImageRetain", &CGImageRetain));
    t.push_back(function(kCoreGraphics, "_CGImageRelease", &CGImageRelease));
    t.push_back(guest(kCoreGraphics, "_CGGradientCreateWithColorComponents", gradientCreate));
    t.push_back(function(kCoreGraphics, "_CGGradientRetain", &CGGradientRetain));
    t.push_back(function(kCoreGraphics, "_CGGradientRelease", &CGGradientRelease));
    // Sized by the host's CGRect, four 8-byte values or 32 bytes; the 16-byte rectangle of 32-bit
    // code fits within it.
    Entry zeroRect = datum(kCoreGraphics, "_CGRectZero", sizeof(CGRect), 0);
    t.push_back(zeroRect);
    addImports(std::move(t));
}

}  // namespace

}  // namespace dyld

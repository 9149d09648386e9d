// Compiled for the phone by the device build, once per processor: the thin layer's
// type encodings, its choice of sender and the interface's type widths are those of
// the processor compiled for, or the build fails.
#include <Foundation/Foundation.h>
#include <QKRuntime.h>
#include <UIKit/UIKit.h>

namespace {

template <std::size_t N>
constexpr bool same(const std::array<char, N>& encoding, const char (&text)[N])
{
    for (std::size_t i = 0; i < N; ++i)
        if (encoding[i] != text[i])
            return false;
    return true;
}

using qk::detail::encodingOf;
using qk::detail::returnedThroughMemory;

static_assert(same(encodingOf<void, id, SEL, id>, "v@:@"));
static_assert(same(encodingOf<id, id, SEL, id>, "@@:@"));
static_assert(same(encodingOf<void, id, SEL, const char*, void*, CGContextRef>, "v@:r*^v^v"));
static_assert(!returnedThroughMemory<id> && !returnedThroughMemory<CGFloat> && !returnedThroughMemory<void>);

#if defined(__arm64__)
static_assert(sizeof(BOOL) == 1 && sizeof(NSInteger) == 8 && sizeof(NSUInteger) == 8 && sizeof(CGFloat) == 8);
static_assert(sizeof(CGRect) == 32 && sizeof(id) == 8 && sizeof(SEL) == 8 && sizeof(IMP) == 8);
static_assert(same(encodingOf<BOOL, id, SEL>, "B@:"));
static_assert(same(encodingOf<NSInteger, id, SEL>, "q@:"));
static_assert(same(encodingOf<void, id, SEL, CGRect>, "v@:{CGRect={CGPoint=dd}{CGSize=dd}}"));
static_assert(same(encodingOf<CGSize, id, SEL, CGFloat, NSUInteger, Class>, "{CGSize=dd}@:dQ#"));
static_assert(!returnedThroughMemory<CGRect> && !returnedThroughMemory<CGPoint>);
#elif defined(__arm__)
static_assert(sizeof(BOOL) == 1 && sizeof(NSInteger) == 4 && sizeof(NSUInteger) == 4 && sizeof(CGFloat) == 4);
static_assert(sizeof(CGRect) == 16 && sizeof(id) == 4 && sizeof(SEL) == 4 && sizeof(IMP) == 4);
static_assert(BOOL(-1) < 0, "BOOL is a signed char");
static_assert(same(encodingOf<BOOL, id, SEL>, "c@:"));
static_assert(same(encodingOf<NSInteger, id, SEL>, "i@:"));
static_assert(same(encodingOf<long, id, SEL>, "l@:"));
static_assert(same(encodingOf<void, id, SEL, CGRect>, "v@:{CGRect={CGPoint=ff}{CGSize=ff}}"));
static_assert(same(encodingOf<CGSize, id, SEL, CGFloat, NSUInteger, Class>, "{CGSize=ff}@:fI#"));
static_assert(returnedThroughMemory<CGRect> && returnedThroughMemory<CGSize> && returnedThroughMemory<CGPoint> &&
              returnedThroughMemory<NSRange>);
#else
#error "the phone's processors are armv7, armv7s and arm64"
#endif

}  // namespace

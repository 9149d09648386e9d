// Compiled for the phone by the device build: the thin layer's type encodings and the
// interface's type widths are those of arm64, or the build fails.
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

static_assert(sizeof(BOOL) == 1 && sizeof(NSInteger) == 8 && sizeof(NSUInteger) == 8 && sizeof(CGFloat) == 8);
static_assert(sizeof(CGRect) == 32 && sizeof(id) == 8 && sizeof(SEL) == 8 && sizeof(IMP) == 8);
static_assert(same(encodingOf<BOOL, id, SEL>, "B@:"));
static_assert(same(encodingOf<void, id, SEL, id>, "v@:@"));
static_assert(same(encodingOf<id, id, SEL, id>, "@@:@"));
static_assert(same(encodingOf<NSInteger, id, SEL>, "q@:"));
static_assert(same(encodingOf<void, id, SEL, CGRect>, "v@:{CGRect={CGPoint=dd}{CGSize=dd}}"));
static_assert(same(encodingOf<CGSize, id, SEL, CGFloat, NSUInteger, Class>, "{CGSize=dd}@:dQ#"));
static_assert(same(encodingOf<void, id, SEL, const char*, void*, CGContextRef>, "v@:r*^v^v"));

}  // namespace

// Images of the graphics layer and the bitmap contexts they are made in.
#pragma once

#include <UIKit/CGColor.h>
#include <UIKit/CGContext.h>

#include <cstddef>
#include <cstdint>

using CGBitmapInfo = std::uint32_t;
enum : CGBitmapInfo {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
    kCGBitmapAlphaInfoMask = 0x1F,
    kCGBitmapByteOrderDefault = 0 << 12,
    kCGBitmapByteOrder16Little = 1 << 12,
    kCGBitmapByteOrder32Little = 2 << 12,
    kCGBitmapByteOrder16Big = 3 << 12,
    kCGBitmapByteOrder32Big = 4 << 12,
    kCGBitmapByteOrderMask = 0x7000,
};

// A bitmap context of `width` by `height` pixels, scale 1, its origin at the bottom
// left and its pixels starting fully transparent. This device keeps pixels as 32-bit
// words of premultiplied alpha, red, green and blue, the alpha in the high byte
// (kCGImageAlphaPremultipliedFirst | kCGBitmapByteOrder32Little, 8 bits a component,
// RGB space); any other layout, caller-given memory (`data` not null) or a row length
// other than 0 or the context's own gives none. Released with CGContextRelease.
OBJC_EXPORT CGContextRef CGBitmapContextCreate(void* data, std::size_t width, std::size_t height,
                                               std::size_t bitsPerComponent, std::size_t bytesPerRow,
                                               CGColorSpaceRef space, CGBitmapInfo bitmapInfo);
// The pixels, top row first, for the caller to read and write; none for a context that
// is not a bitmap context.
OBJC_EXPORT void* CGBitmapContextGetData(CGContextRef context);
OBJC_EXPORT std::size_t CGBitmapContextGetWidth(CGContextRef context);
OBJC_EXPORT std::size_t CGBitmapContextGetHeight(CGContextRef context);
OBJC_EXPORT std::size_t CGBitmapContextGetBytesPerRow(CGContextRef context);
// An image of the context's pixels as they are now; later drawing leaves it alone.
OBJC_EXPORT CGImageRef CGBitmapContextCreateImage(CGContextRef context);

// For the machines that run the phone's code, which map a context's pixels into their
// own memory (the phone has neither function):
// What CGBitmapContextGetData gives, with the size of its memory: the memory starts on a
// page boundary and `*size` is a whole number of pages (16 KiB each), and it stays in
// place until the context is released. None (size 0) where GetData gives none.
OBJC_EXPORT void* CGBitmapContextGetPages(CGContextRef context, std::size_t* size);
// Has `forget(note)` run once as the context is released, before its pixels' memory is
// freed, on the releasing thread; false (and never run) for a context CGBitmapContextCreate
// did not make.
OBJC_EXPORT bool CGBitmapContextAddReleaseNote(CGContextRef context, void (*forget)(void* note), void* note);

OBJC_EXPORT CGImageRef CGImageRetain(CGImageRef image);
OBJC_EXPORT void CGImageRelease(CGImageRef image);
OBJC_EXPORT std::size_t CGImageGetWidth(CGImageRef image);
OBJC_EXPORT std::size_t CGImageGetHeight(CGImageRef image);

/* Draws through UIKit's and Core Graphics' C functions. */
#include <device.h>

id drawSquare(CGFloat side, CGFloat scale)
{
    CGSize size = {side, side};
    UIGraphicsBeginImageContextWithOptions(size, 0, scale);
    CGContextRef context = UIGraphicsGetCurrentContext();
    CGContextSetRGBFillColor(context, 1, 0, 0, 1);
    CGRect rect = {{0, 0}, {side / 2, side}};
    CGContextFillRect(context, rect);
    id image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

/* Writes a pixel through the memory a bitmap context's data gives, and gives that memory. */
unsigned* paintPixel(CGContextRef context, size_t index, unsigned pixel)
{
    unsigned* pixels = CGBitmapContextGetData(context);
    if (pixels)
        pixels[index] = pixel;
    return pixels;
}

unsigned peekPixel(const unsigned* pixels, size_t index) { return pixels[index]; }

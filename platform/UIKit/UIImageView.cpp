/*
 * Shows an image inside a view, placed by the content mode. Both initialisers pass through
 * initWithFrame, which runs UIView's version and then turns touch handling off. Drawing works out
 * the image's size in points, centres it in the bounds and paints it by scaling from source
 * pixels.
 */
#include <UIKit/UIImageView.h>

#include "UIKitPrivate.h"

#include <algorithm>
#include <cstdint>

namespace {

Class imageViewClass;

UIImageView* asImageView(id obj)
{
    return objc_cast<UIImageView>(obj);
}

id UIImageView_initWithFrame(id self, SEL, CGRect frame)
{
    // Fetches UIView's implementation and calls it directly; sending initWithFrame: to self would
    // come back to this function and recurse.
    IMP super = class_getMethodImplementation(objc_getClass("UIView"), SELECTOR("initWithFrame:"));
    self = callImp<id>(super, self, SELECTOR("initWithFrame:"), frame);
    if (auto* view = asImageView(self))
        view->setUserInteractionEnabled(false);
    return self;
}

id UIImageView_initWithImage(id self, SEL, id image)
{
    auto* picture = objc_cast<UIImage>(image);
    CGSize size = picture ? picture->size() : CGSize{};
    // The view takes the image's size in points: 40 pixels at scale 2 make it 20 wide. With no
    // image the frame is empty.
    self = msgSend<id>(self, SELECTOR("initWithFrame:"), CGRect{{0, 0}, size});
    if (auto* view = asImageView(self))
        view->setImage(picture);
    return self;
}

id UIImageView_image(id self, SEL)
{
    auto* view = asImageView(self);
    return view ? view->image() : nullptr;
}

void UIImageView_setImage(id self, SEL, id image)
{
    if (auto* view = asImageView(self))
        view->setImage(objc_cast<UIImage>(image));
}

}  // namespace

void registerUIImageViewClass()
{
    imageViewClass = objc_registerClass("UIImageView", objc_getClass("UIView"), objc_makeInstance<UIImageView>);
    Class cls = imageViewClass;
    class_addMethod(cls, SELECTOR("initWithFrame:"), UIImageView_initWithFrame);
    class_addMethod(cls, SELECTOR("initWithImage:"), UIImageView_initWithImage);
    class_addMethod(cls, SELECTOR("image"), UIImageView_image);
    class_addMethod(cls, SELECTOR("setImage:"), UIImageView_setImage);
}

Ref<UIImageView> UIImageView::make(CGRect frame)
{
    id view = msgSend<id>(allocInstance(imageViewClass), SELECTOR("initWithFrame:"), frame);
    return adopt(asImageView(view));
}

void UIImageView::draw(cairo_t* cr)
{
    UIImage* picture = image();
    CGRect box = bounds();
    // Besides skipping pointless work, this keeps a zero image width out of the divisions below.
    if (!picture || picture->pixelWidth() == 0 || box.size.width <= 0 || box.size.height <= 0)
        return;
    CGSize size = picture->size();
    double sx = box.size.width / size.width;
    double sy = box.size.height / size.height;
    // For a 40 by 20 image in a 100 by 100 box, sx is 2.5 and sy is 5. Fit takes 2.5 and draws 100
    // by 50; fill takes 5 and draws 200 by 100, past the sides; center keeps 40 by 20. Other modes
    // stretch each axis separately.
    switch (contentMode()) {
    case UIViewContentModeScaleAspectFit:
        sx = sy = std::min(sx, sy);
        break;
    case UIViewContentModeScaleAspectFill:
        sx = sy = std::max(sx, sy);
        break;
    case UIViewContentModeCenter:
        sx = sy = 1;
        break;
    default:
        break;
    }
    double width = size.width * sx;
    double height = size.height * sy;
    // An image of one colour is drawn from a single pixel, which stretches to the same
    // result without writing the image's own pixels.
    auto solid = picture->solidPixel();
    cairo_surface_t* surface = solid ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1) : picture->createSurface();
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    int sourceWidth = solid ? 1 : cairo_image_surface_get_width(surface);
    int sourceHeight = solid ? 1 : cairo_image_surface_get_height(surface);
    if (sourceWidth <= 0 || sourceHeight <= 0) {
        cairo_surface_destroy(surface);
        return;
    }
    if (solid) {
        // Writing to the pixels directly needs a flush before and a dirty mark after, so that
        // cairo does not work from stale contents.
        cairo_surface_flush(surface);
        *reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface)) = *solid;
        cairo_surface_mark_dirty(surface);
    }
    cairo_save(cr);
    // Half the leftover space goes on each side. In the example, fit moves down by 25, and fill
    // moves left by 50 because its leftover is negative.
    cairo_translate(cr, box.origin.x + (box.size.width - width) / 2, box.origin.y + (box.size.height - height) / 2);
    // Scale from the source's pixels to the view's points.
    cairo_scale(cr, width / sourceWidth, height / sourceHeight);
    cairo_set_source_surface(cr, surface, 0, 0);
    // Padding repeats the edge pixels when sampling reaches past the source; otherwise a stretched
    // image would fade to transparent at its borders, most of all one of a single pixel.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_rectangle(cr, 0, 0, sourceWidth, sourceHeight);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_surface_destroy(surface);
}

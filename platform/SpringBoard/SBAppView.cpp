#include <SpringBoard/SBAppView.h>

#include <SpringBoard/SBApplicationController.h>

#include <UIKit/UIScreen.h>

#include <cmath>
#include <sstream>

Ref<SBAppView> SBAppView::make(CGRect frame)
{
    auto view = adopt(static_cast<SBAppView*>(UIView::make(frame, objc_getClass("SBAppView")).leak()));
    CGFloat scale = UIScreen::mainScreen()->scale();
    view->m_surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(frame.size.width * scale)),
                                                 static_cast<int>(std::lround(frame.size.height * scale)));
    return view;
}

SBAppView::~SBAppView()
{
    if (m_surface)
        cairo_surface_destroy(m_surface);
}

void SBAppView::draw(cairo_t* cr)
{
    double scale = UIScreen::mainScreen()->scale();
    cairo_save(cr);
    cairo_scale(cr, 1 / scale, 1 / scale);
    cairo_set_source_surface(cr, m_surface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void SBAppView::forward(const char* phase, CGPoint point)
{
    m_last = point;
    std::ostringstream line;
    line << "touch " << phase << " " << point.x << " " << point.y;
    SBApplicationController::shared().forward(line.str());
}

void SBAppView::touchDown(CGPoint point)
{
    forward("down", point);
}

void SBAppView::touchMoved(CGPoint point)
{
    forward("move", point);
}

void SBAppView::touchUp(CGPoint point)
{
    forward("up", point);
}

void SBAppView::touchCancelled()
{
    forward("up", m_last);
}

void registerAppViewClass()
{
    objc_registerClass("SBAppView", objc_getClass("UIView"), objc_makeInstance<SBAppView>);
}

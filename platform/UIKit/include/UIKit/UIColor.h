// Colours, by red, green, blue and alpha or by a grey level and alpha. Components are
// kept exactly as given, unclamped; drawing clamps them.
#pragma once

#include <UIKit/CGColor.h>

#include <string>

class OBJC_EXPORT UIColor : public NSObject {
public:
    enum class Space { RGB, White };

    // Owned by the caller, made through the runtime's alloc and init methods.
    static Ref<UIColor> make(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    static Ref<UIColor> makeWhite(CGFloat white, CGFloat alpha);

    Space space() const { return m_space; }
    CGFloat red() const { return m_color.red; }
    CGFloat green() const { return m_color.green; }
    CGFloat blue() const { return m_color.blue; }
    CGFloat alpha() const { return m_color.alpha; }
    CGFloat white() const { return m_space == Space::White ? m_color.components[0] : 0; }
    // Valid for as long as this colour is.
    CGColorRef cgColor() { return &m_color; }

    // The "%@" form: the colour space's label, then each component in the shortest
    // decimal form that reads back as the same double, e.g. "UIDeviceRGBColorSpace 1 0 0 1".
    std::string description() const;

    void setRGBA(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
    void setWhite(CGFloat white, CGFloat alpha);

private:
    Space m_space = Space::RGB;
    CGColor m_color;
};

// SpringBoard's two system panels: the Control Center content container and the
// heads-up display. Each lays out its own content in `layoutSubviews`, and remembers
// the background it found there, for whoever wants to know what was set before.
#pragma once

#include <UIKit/UIColor.h>
#include <UIKit/UIView.h>

class OBJC_EXPORT SBPanelView : public UIView {
public:
    Ref<UIColor> backgroundBeforeOwnLayout;
    void layoutOwnSubviews();
};

// Runtime classes the in-process tests of the application shell share: a controller
// that counts how often its view is built, a view that records its touches, and a
// target that records the actions it gets.
#pragma once

#include <UIKit/UIKit.h>

#include <Foundation/NSString.h>

#include <string>
#include <vector>

namespace appshell {

// Gives tests runtime classes backed by C++ types whose public fields they can read directly.
// Methods reached by selector are free functions that cast self back to the C++ type, while touch
// hooks are ordinary virtual overrides. The make functions register a class on first use, create
// an instance and return it already cast, so tests need neither the runtime names nor the casts.
inline id string(const char* text)
{
    return NSString::make(text).autorelease();
}

class CountingController : public UIViewController {
public:
    int loads = 0;
    int didLoads = 0;
    // Describes the latest loadView only, since each build overwrites it.
    bool keyAndVisibleWhenLoaded = false;
    // The default is a 568 point screen less 20 points at the top. loadView reads it, so a change
    // counts only if made before the view is built.
    CGRect viewFrame = CGRectMake(0, 20, 320, 548);
};

inline void CountingController_loadView(id self, SEL)
{
    auto* controller = objc_cast<CountingController>(self);
    controller->loads++;
    UIWindow* key = UIWindow::keyWindow();
    controller->keyAndVisibleWhenLoaded = key && !key->isHidden();
    Ref<UIView> view = UIView::make(controller->viewFrame);
    view->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    msgSend<void>(self, SELECTOR("setView:"), view.get());
}

inline void CountingController_viewDidLoad(id self, SEL)
{
    objc_cast<CountingController>(self)->didLoads++;
}

inline Class countingControllerClass()
{
    // A static local of an inline function is one object for the whole program, so the class is
    // registered once however many files and tests ask for it.
    static Class cls = [] {
        Class c = objc_registerClass("TestCountingController", objc_getClass("UIViewController"),
                                     objc_makeInstance<CountingController>);
        class_addMethod(c, SELECTOR("loadView"), CountingController_loadView);
        class_addMethod(c, SELECTOR("viewDidLoad"), CountingController_viewDidLoad);
        return c;
    }();
    return cls;
}

inline Ref<CountingController> makeCountingController()
{
    Ref<UIViewController> controller = UIViewController::make(countingControllerClass());
    // make returns the base type, so the cast pointer is retained afresh; the first reference goes
    // at the end of the scope and the caller's remains.
    return Ref<CountingController>::retain(objc_cast<CountingController>(controller.get()));
}

struct TouchRecord {
    std::string phase;
    CGPoint point;
    friend bool operator==(const TouchRecord&, const TouchRecord&) = default;
};

class RecordingView : public UIView {
public:
    std::vector<TouchRecord> touches;
    void touchDown(CGPoint p) override { touches.push_back({"down", p}); }
    void touchMoved(CGPoint p) override { touches.push_back({"moved", p}); }
    void touchUp(CGPoint p) override { touches.push_back({"up", p}); }
    // A cancellation carries no point, so (0, 0) is stored in its place.
    void touchCancelled() override { touches.push_back({"cancelled", {}}); }
};

inline Ref<RecordingView> makeRecordingView(CGRect frame)
{
    static Class cls =
        objc_registerClass("TestRecordingView", objc_getClass("UIView"), objc_makeInstance<RecordingView>);
    Ref<UIView> view = UIView::make(frame, cls);
    return Ref<RecordingView>::retain(objc_cast<RecordingView>(view.get()));
}

class ActionTarget : public NSObject {
public:
    std::vector<std::string> actions;
    // Plain pointers for comparing identity; they do not keep a sender alive.
    std::vector<id> senders;
};

// Serves ping and pong alike, as the name comes from the selector. It stores a null sender so that
// both lists stay the same length and one index describes one call.
inline void ActionTarget_plain(id self, SEL sel)
{
    auto* target = objc_cast<ActionTarget>(self);
    target->actions.push_back(sel_getName(sel));
    target->senders.push_back(nullptr);
}

inline void ActionTarget_withSender(id self, SEL sel, id sender)
{
    auto* target = objc_cast<ActionTarget>(self);
    target->actions.push_back(sel_getName(sel));
    target->senders.push_back(sender);
}

inline Ref<ActionTarget> makeActionTarget()
{
    static Class cls = [] {
        Class c = objc_registerClass("TestActionTarget", objc_getClass("NSObject"), objc_makeInstance<ActionTarget>);
        class_addMethod(c, SELECTOR("ping"), ActionTarget_plain);
        class_addMethod(c, SELECTOR("pong"), ActionTarget_plain);
        class_addMethod(c, SELECTOR("pingFrom:"), ActionTarget_withSender);
        return c;
    }();
    // adopt takes over the creation reference, so the returned Ref is the sole owner.
    return adopt(objc_cast<ActionTarget>(class_createInstance(cls)));
}

}  // namespace appshell

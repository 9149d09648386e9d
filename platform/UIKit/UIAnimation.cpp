/*
 * Keeps a list of timed steps, at most one per key, and runs those that are due. The caller drives
 * it: UIAnimationStepDue runs the due steps and returns when to call again, or -1 when nothing is
 * left. Due times are seconds on the UIAnimationNow clock. The list has no lock, so calls must not
 * overlap between threads.
 */
#include <UIKit/UIAnimation.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

struct Running {
    const void* key;
    UIAnimationStep step;
    double due;
    // Tells a restarted animation from the earlier one with the same key.
    unsigned serial;
};

unsigned serials = 0;

std::vector<Running>& running()
{
    static auto* list = new std::vector<Running>;
    return *list;
}

}  // namespace

double UIAnimationNow()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void UIAnimationStart(const void* key, UIAnimationStep step, double firstStepAt)
{
    UIAnimationStop(key);
    running().push_back({key, std::move(step), firstStepAt, ++serials});
}

void UIAnimationStop(const void* key)
{
    std::erase_if(running(), [key](const Running& r) { return r.key == key; });
}

bool UIAnimationIsRunning(const void* key)
{
    return std::any_of(running().begin(), running().end(), [key](const Running& r) { return r.key == key; });
}

double UIAnimationStepDue()
{
    double now = UIAnimationNow();
    // A step may start or stop animations: work on the ones due now, by key.
    std::vector<const void*> due;
    for (const Running& r : running())
        if (r.due <= now)
            due.push_back(r.key);
    for (const void* key : due) {
        auto it = std::find_if(running().begin(), running().end(), [key](const Running& r) { return r.key == key; });
        // A step run earlier in this round may have stopped or rescheduled this one.
        if (it == running().end() || it->due > now)
            continue;
        // Copied because the step may change the list, which would destroy or move the stored
        // function while it runs.
        UIAnimationStep step = it->step;
        unsigned serial = it->serial;
        double next = step(now);
        // Unless the step replaced or stopped its own animation.
        it = std::find_if(running().begin(), running().end(), [serial](const Running& r) { return r.serial == serial; });
        if (it == running().end())
            continue;
        // A negative result ends the animation; any other is the time of its next step.
        if (next < 0)
            running().erase(it);
        else
            it->due = next;
    }
    return UIAnimationNextStep();
}

double UIAnimationNextStep()
{
    double next = -1;
    for (const Running& r : running())
        if (next < 0 || r.due < next)
            next = r.due;
    return next;
}

double UIAnimationEase(double from, double to, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    // Starts and ends slowly: t = 0.25 gives 0.15625, so 0 to 100 has reached about 15.6.
    double eased = t * t * (3 - 2 * t);
    return from + (to - from) * eased;
}

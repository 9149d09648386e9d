// The volume and its heads-up display. Each press of a volume button changes the
// level by one step and shows the HUD, laid out at each press; it fades out a moment
// after the last press.
#pragma once

#include <SpringBoard/SBHUDView.h>

class OBJC_EXPORT SBHUDController {
public:
    static constexpr int maxVolume = 16;
    static constexpr double fadeDelay = 1.5;    // seconds after the last press
    static constexpr double fadeDuration = 0.3;

    static SBHUDController& shared();

    // The HUD view, made on first use and kept, shown or not.
    SBHUDView* hudView();
    int volume() const { return m_volume; }
    // On screen, fading or not.
    bool isShown() const;

    void volumeUp() { changeVolume(1); }
    void volumeDown() { changeVolume(-1); }

private:
    void changeVolume(int steps);
    void show();

    Ref<SBHUDView> m_hud;
    int m_volume = 10;
};

// When the player draws, dims and closes. Three timers: frames every 100 ms; after the display time
// the dimming step quickens from 500 ms to 20 ms; each step lowers the constant alpha by one and the
// step that finds it at 0 closes the window.
#pragma once

#include <functional>

#include "platform/Timers.h"

namespace zv::fireworks {

inline constexpr int kFrameIntervalMs = 100;
inline constexpr int kSlowStepMs = 500;
inline constexpr int kFastStepMs = 20;

class FadeSchedule {
public:
    struct Hooks {
        std::function<void()> draw_frame;
        std::function<void()> close;
    };

    FadeSchedule(TimerService &timers, int display_time_ms, Hooks hooks);
    ~FadeSchedule();
    FadeSchedule(const FadeSchedule &) = delete;
    FadeSchedule &operator=(const FadeSchedule &) = delete;

    // Draws the first frame and starts the timers.
    void Start();

    int alpha() const { return alpha_; }
    bool fast() const { return fast_; }
    bool closed() const { return closed_; }

private:
    void StartFastFade();
    void Step();
    void StopAll();

    TimerService &timers_;
    int display_time_ms_;
    Hooks hooks_;
    int alpha_ = 255;
    bool fast_ = false;
    bool closed_ = false;
    TimerId frame_timer_ = 0, display_timer_ = 0, step_timer_ = 0;
};

}  // namespace zv::fireworks

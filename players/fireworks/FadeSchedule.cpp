#include "players/fireworks/FadeSchedule.h"

namespace zv::fireworks {

FadeSchedule::FadeSchedule(TimerService &timers, int display_time_ms, Hooks hooks)
    : timers_(timers), display_time_ms_(display_time_ms), hooks_(std::move(hooks)) {}

FadeSchedule::~FadeSchedule() { StopAll(); }

void FadeSchedule::Start() {
    hooks_.draw_frame();
    frame_timer_ = timers_.StartTimer(kFrameIntervalMs, [this] { hooks_.draw_frame(); });
    // Started before the display timer, so that a step due together with the end of the display time
    // still counts as a slow one.
    step_timer_ = timers_.StartTimer(kSlowStepMs, [this] { Step(); });
    if (display_time_ms_ <= 0)
        StartFastFade();
    else
        display_timer_ = timers_.StartTimer(display_time_ms_, [this] { StartFastFade(); });
}

void FadeSchedule::StartFastFade() {
    timers_.StopTimer(display_timer_);
    display_timer_ = 0;
    timers_.StopTimer(step_timer_);
    step_timer_ = timers_.StartTimer(kFastStepMs, [this] { Step(); });
    fast_ = true;
}

void FadeSchedule::Step() {
    if (alpha_ > 0) {
        --alpha_;
        return;
    }
    StopAll();
    closed_ = true;
    hooks_.close();
}

void FadeSchedule::StopAll() {
    for (TimerId *id : {&frame_timer_, &display_timer_, &step_timer_}) {
        if (*id) timers_.StopTimer(*id);
        *id = 0;
    }
}

}  // namespace zv::fireworks

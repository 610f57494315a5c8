#include "players/flash/CloseSchedule.h"

namespace zv::flash {

CloseSchedule::CloseSchedule(TimerService &timers, Hooks hooks) : timers_(timers), hooks_(std::move(hooks)) {}

CloseSchedule::~CloseSchedule() {
    timers_.StopTimer(place_timer_);
    timers_.StopTimer(close_timer_);
}

void CloseSchedule::Start() {
    if (started()) return;
    place_timer_ = timers_.StartTimer(kPlaceIntervalMs, [this] { Place(); });
}

void CloseSchedule::Place() {
    // the window keeps its size once shown, so one vertical centring is all the repeated one did
    timers_.StopTimer(place_timer_);
    place_timer_ = 0;
    if (hooks_.centre_vertically) hooks_.centre_vertically();
    close_timer_ = timers_.StartTimer(kShowTimeMs, [this] { Close(); });
}

void CloseSchedule::Close() {
    timers_.StopTimer(close_timer_);
    close_timer_ = 0;
    closed_ = true;
    if (hooks_.close) hooks_.close();
}

}  // namespace zv::flash

// When the player's window is placed and closed: shown centred across, centred down on the first
// tick (1 ms later), and closed 5 s after that tick.
#pragma once

#include <functional>

#include "platform/Timers.h"

namespace zv::flash {

inline constexpr int kPlaceIntervalMs = 1;
inline constexpr int kShowTimeMs = 5000;

class CloseSchedule {
public:
    struct Hooks {
        std::function<void()> centre_vertically;
        std::function<void()> close;
    };

    CloseSchedule(TimerService &timers, Hooks hooks);
    ~CloseSchedule();
    CloseSchedule(const CloseSchedule &) = delete;
    CloseSchedule &operator=(const CloseSchedule &) = delete;

    // Call once the window shows; later calls change nothing.
    void Start();

    bool started() const { return place_timer_ || close_timer_ || closed_; }
    bool closed() const { return closed_; }

private:
    void Place();
    void Close();

    TimerService &timers_;
    Hooks hooks_;
    bool closed_ = false;
    TimerId place_timer_ = 0, close_timer_ = 0;
};

}  // namespace zv::flash

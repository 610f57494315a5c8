// The platform timers on the Qt event loop, for the helper programs that have no message queue.
#pragma once

#include <QObject>
#include <map>

#include "platform/Timers.h"

class QTimer;

namespace zv {

class QtTimers : public TimerService {
public:
    QtTimers();
    ~QtTimers() override;
    const Clock &clock() const override { return clock_; }
    TimerId StartTimer(int64_t interval_ms, std::function<void()> on_tick) override;
    void StopTimer(TimerId id) override;

private:
    SteadyClock clock_;
    QObject owner_;
    std::map<TimerId, QTimer *> timers_;
    TimerId next_id_ = 1;
};

}  // namespace zv

#include "players/common/QtTimers.h"

#include <QTimer>
#include <algorithm>

namespace zv {

QtTimers::QtTimers() = default;
QtTimers::~QtTimers() = default;  // owner_ deletes the timers

TimerId QtTimers::StartTimer(int64_t interval_ms, std::function<void()> on_tick) {
    const TimerId id = next_id_++;
    auto *timer = new QTimer(&owner_);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, std::move(on_tick));
    timer->start(static_cast<int>(std::max<int64_t>(interval_ms, 1)));
    timers_[id] = timer;
    return id;
}

void QtTimers::StopTimer(TimerId id) {
    const auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    // the timer may be stopping itself from its own tick
    it->second->deleteLater();
    timers_.erase(it);
}

}  // namespace zv

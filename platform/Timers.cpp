/*
 * Keeps periodic timers in a map by ascending id and fires the earliest due one per FireOne call;
 * ManualTimers runs that table from a clock that moves only in Advance.
 */
#include "platform/Timers.h"

#include <chrono>

namespace zv {

int64_t SteadyClock::NowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TimerId TimerTable::Start(int64_t now_ms, int64_t interval_ms, std::function<void()> on_tick) {
    // With 0, each firing would leave due_ms unchanged and Advance would fire the same timer
    // without end.
    if (interval_ms < 1) interval_ms = 1;
    TimerId id = next_id_++;
    timers_[id] =
        Entry{interval_ms, now_ms + interval_ms, std::make_shared<std::function<void()>>(std::move(on_tick))};
    return id;
}

void TimerTable::Stop(TimerId id) { timers_.erase(id); }

std::optional<int64_t> TimerTable::NextDue() const {
    std::optional<int64_t> due;
    for (const auto &[id, e] : timers_)
        if (!due || e.due_ms < *due) due = e.due_ms;
    return due;
}

bool TimerTable::FireOne(int64_t now_ms, bool catch_up) {
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due_ms <= now_ms && (best == timers_.end() || it->second.due_ms < best->second.due_ms))
            best = it;
    if (best == timers_.end()) return false;
    Entry &e = best->second;
    e.due_ms += e.interval_ms;
    // Real time skips missed periods: interval 100, due 100, now 350 gives 200, still past, so the
    // next due becomes 450.
    if (!catch_up && e.due_ms <= now_ms) e.due_ms = now_ms + e.interval_ms;
    auto on_tick = e.on_tick;  // the tick may stop its own timer
    (*on_tick)();
    return true;
}

TimerId ManualTimers::StartTimer(int64_t interval_ms, std::function<void()> on_tick) {
    return table_.Start(now_ms_, interval_ms, std::move(on_tick));
}

void ManualTimers::Advance(int64_t ms) {
    const int64_t end = now_ms_ + ms;
    for (;;) {
        auto due = table_.NextDue();
        if (!due || *due > end) break;
        if (*due > now_ms_) now_ms_ = *due;
        table_.FireOne(now_ms_, true);
    }
    // The clock ends at the target even when no timer fell due.
    now_ms_ = end;
}

size_t ManualTimers::ActiveTimers() const { return table_.Size(); }

}  // namespace zv

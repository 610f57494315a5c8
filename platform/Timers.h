// Clocks and timers of the program's logic. Logic takes a TimerService, so tests step a manual clock
// instead of sleeping; in the program the window thread's message queue runs the timers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zv {

class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t NowMs() const = 0;
};

class SteadyClock : public Clock {
public:
    int64_t NowMs() const override;
};

using TimerId = uint64_t;

class TimerService {
public:
    virtual ~TimerService() = default;
    virtual const Clock &clock() const = 0;
    // A periodic timer; the first tick comes one interval from now. Ids are never 0 nor reused.
    virtual TimerId StartTimer(int64_t interval_ms, std::function<void()> on_tick) = 0;
    // Harmless for an unknown or already stopped id, also from inside a tick.
    virtual void StopTimer(TimerId id) = 0;
};

// Timer bookkeeping shared by the manual and the queue-driven services.
class TimerTable {
public:
    TimerId Start(int64_t now_ms, int64_t interval_ms, std::function<void()> on_tick);
    void Stop(TimerId id);
    std::optional<int64_t> NextDue() const;
    // Runs the earliest timer due at or before now_ms, if any; `catch_up` keeps missed periods
    // (a manual clock) instead of skipping to the next period after now (real time).
    bool FireOne(int64_t now_ms, bool catch_up);
    size_t Size() const { return timers_.size(); }

private:
    struct Entry {
        int64_t interval_ms;
        int64_t due_ms;
        std::shared_ptr<std::function<void()>> on_tick;
    };
    std::map<TimerId, Entry> timers_;
    TimerId next_id_ = 1;
};

// A clock that moves only when told; timers fire in time order as it moves.
class ManualTimers : public TimerService, public Clock {
public:
    explicit ManualTimers(int64_t start_ms = 0) : now_ms_(start_ms) {}
    int64_t NowMs() const override { return now_ms_; }
    const Clock &clock() const override { return *this; }
    TimerId StartTimer(int64_t interval_ms, std::function<void()> on_tick) override;
    void StopTimer(TimerId id) override { table_.Stop(id); }
    // Moves the clock forward, firing every tick that falls due on the way.
    void Advance(int64_t ms);
    size_t ActiveTimers() const;

private:
    int64_t now_ms_;
    TimerTable table_;
};

}  // namespace zv

// The window is centred down on the first tick and closed five seconds after it.
#include <gtest/gtest.h>

#include "players/flash/CloseSchedule.h"

namespace zv::flash {
namespace {

// Members are built in declaration order, so events and timers exist before schedule takes its
// reference to timers and captures this. Each callback stamps its event with the manual clock's
// time, which lets the tests expect exact milliseconds.
struct Recorder {
    std::vector<std::pair<int64_t, std::string>> events;
    ManualTimers timers;
    CloseSchedule schedule{timers,
                           {[this] { events.emplace_back(timers.NowMs(), "centre"); },
                            [this] { events.emplace_back(timers.NowMs(), "close"); }}};
};

TEST(KestioCloseSchedule, CentresOnceThenClosesFiveSecondsLater) {
    Recorder r;
    r.timers.Advance(10'000);
    // The clock can run freely before Start: nothing is scheduled until the window shows.
    EXPECT_TRUE(r.events.empty()) << "nothing before the window shows";
    EXPECT_FALSE(r.schedule.started());

    r.schedule.Start();
    r.timers.Advance(1);
    // Started at 10'000, the first tick comes one millisecond later, so centring is stamped
    // 10'001. Closing is due 5000 after that, at 15'001, which the next two advances straddle.
    EXPECT_EQ(r.events, (decltype(r.events){{10'001, "centre"}}));
    r.timers.Advance(4999);
    EXPECT_FALSE(r.schedule.closed());
    r.timers.Advance(1);
    EXPECT_TRUE(r.schedule.closed());
    EXPECT_EQ(r.events, (decltype(r.events){{10'001, "centre"}, {15'001, "close"}}));

    // closed once, and nothing keeps ticking
    r.timers.Advance(60'000);
    EXPECT_EQ(r.events.size(), 2u);
    EXPECT_EQ(r.timers.ActiveTimers(), 0u);
}

// Centring comes at 1 and closing is due at 5001. A Start at 3000 must not move that deadline, so
// 3000 + 2001 reaches it exactly.
TEST(KestioCloseSchedule, ASecondStartDoesNotPutTheCloseOff) {
    Recorder r;
    r.schedule.Start();
    r.timers.Advance(3000);
    r.schedule.Start();
    r.timers.Advance(2001);
    EXPECT_TRUE(r.schedule.closed());
    r.schedule.Start();
    r.timers.Advance(10'000);
    EXPECT_EQ(r.events.size(), 2u);
}

TEST(KestioCloseSchedule, GoingAwayStopsItsTimers) {
    ManualTimers timers;
    bool closed = false;
    {
        // The centring callback is empty, yet the tick at 1 ms passes before the schedule goes out
        // of scope.
        CloseSchedule schedule(timers, {nullptr, [&] { closed = true; }});
        schedule.Start();
        timers.Advance(100);
        EXPECT_EQ(timers.ActiveTimers(), 1u);
    }
    EXPECT_EQ(timers.ActiveTimers(), 0u);
    timers.Advance(10'000);
    EXPECT_FALSE(closed);
}

}  // namespace
}  // namespace zv::flash

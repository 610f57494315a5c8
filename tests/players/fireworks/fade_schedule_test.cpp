/*
 * Tests FadeSchedule under ManualTimers. It draws once on Start and then every 100 ms. During the
 * display time alpha drops one step per 500 ms; after that a fast phase drops one step every 20
 * ms. Close is called one fast step after alpha reaches 0, and all timers stop.
 */
#include <gtest/gtest.h>

#include "players/fireworks/FadeSchedule.h"

namespace zv::fireworks {
namespace {

// timers is declared before schedule, so it exists when the schedule is built. The two callbacks
// count draws and closes.
struct Player {
    ManualTimers timers;
    int draws = 0, closes = 0;
    FadeSchedule schedule;
    explicit Player(int display_ms)
        : schedule(timers, display_ms, {[this] { ++draws; }, [this] { ++closes; }}) {}
};

TEST(BraxelFade, DefaultDisplayTimeDimsSlowlyThenFadesFast) {
    Player r(2500);
    r.schedule.Start();
    EXPECT_EQ(r.draws, 1);
    EXPECT_EQ(r.schedule.alpha(), 255);
    r.timers.Advance(499);
    EXPECT_EQ(r.schedule.alpha(), 255);
    r.timers.Advance(2000);  // 2499 ms
    // Steps at 500, 1000, 1500 and 2000 bring 255 down to 251.
    EXPECT_EQ(r.schedule.alpha(), 251);
    EXPECT_FALSE(r.schedule.fast());
    r.timers.Advance(1);  // the fifth slow step, then the switch
    EXPECT_EQ(r.schedule.alpha(), 250);
    EXPECT_TRUE(r.schedule.fast());
    r.timers.Advance(20);
    EXPECT_EQ(r.schedule.alpha(), 249);
    r.timers.Advance(250 * 20 - 20);  // 7500 ms
    EXPECT_EQ(r.schedule.alpha(), 0);
    EXPECT_FALSE(r.schedule.closed());
    r.timers.Advance(20);
    EXPECT_TRUE(r.schedule.closed());
    EXPECT_EQ(r.closes, 1);
    // One draw from Start plus one every 100 ms up to 7500 gives 76. Nothing more happens after
    // closing.
    EXPECT_EQ(r.draws, 1 + 7500 / 100);
    EXPECT_EQ(r.timers.ActiveTimers(), 0u);
    r.timers.Advance(10000);
    EXPECT_EQ(r.closes, 1);
    EXPECT_EQ(r.draws, 1 + 7500 / 100);
}

TEST(BraxelFade, ClosesOneFastStepAfterAlphaReachesZero) {
    struct Case {
        int display_ms, alpha_at_switch, closed_at_ms;
    };
    // closed at display + alpha_at_switch fast steps + the step that finds 0
    const Case cases[] = {{0, 255, 5120}, {700, 254, 5800}, {1000, 253, 6080}, {2500, 250, 7520}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.display_ms);
        Player r(c.display_ms);
        r.schedule.Start();
        EXPECT_EQ(r.schedule.fast(), c.display_ms == 0);  // at once, before any tick
        r.timers.Advance(c.display_ms);
        EXPECT_TRUE(r.schedule.fast());
        EXPECT_EQ(r.schedule.alpha(), c.alpha_at_switch);
        r.timers.Advance(c.closed_at_ms - c.display_ms - 1);
        EXPECT_EQ(r.closes, 0);
        r.timers.Advance(1);
        EXPECT_EQ(r.closes, 1);
    }
}

}  // namespace
}  // namespace zv::fireworks

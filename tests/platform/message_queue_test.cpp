/*
 * Tests for MessageQueue, Window and ManualTimers. Messages and calls posted from any thread wait
 * in the queue until Pump or WaitAndPump runs them on the pumping thread, in the order they were
 * posted. A send from the queue's own thread runs at once, and a send from another thread blocks
 * until the queue is pumped. Destroying a Window drops its queued work, refuses later posts and
 * releases blocked senders with 0. ManualTimers fires ticks in time order as its clock is
 * advanced, while the queue's own timers tick during pumping.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"

namespace zv {
namespace {

// Records every message id the window procedure receives. The procedure returns w + l, so a send
// can check that both parameters arrived and that the result came back. The lambda captures this,
// so the Recorder must outlive any Window built from it.
struct Recorder {
    std::vector<uint32_t> msgs;
    Window::Proc Proc() {
        return [this](uint32_t msg, uintptr_t w, intptr_t l) {
            msgs.push_back(msg);
            return static_cast<intptr_t>(w + l);
        };
    }
};

TEST(MessageQueue, PostedMessagesRunInOrderOnlyWhenPumped) {
    MessageQueue q;
    Recorder rec;
    Window win(q, rec.Proc());
    EXPECT_TRUE(PostMessage(win.handle(), 1327, 0, 0));
    // Posting through the handle's own function returns 1 on success, which matches PostMessage
    // returning true.
    EXPECT_EQ(win.handle()->post(win.handle(), 1328, 0, 0), 1);
    EXPECT_TRUE(rec.msgs.empty());
    // Pump returns how many items it ran, here the two posts in the order they were made.
    EXPECT_EQ(q.Pump(), 2u);
    EXPECT_EQ(rec.msgs, (std::vector<uint32_t>{1327, 1328}));
}

TEST(MessageQueue, QueuedCallsRunOnTheWindowThreadInOrderWithMessagesAndDieWithTheWindow) {
    MessageQueue q;
    Recorder rec;
    auto win = std::make_unique<Window>(q, rec.Proc());
    ZvWindow *handle = win->handle();
    std::vector<std::string> seen;
    std::thread::id ran_on;
    std::thread worker([&] {
        PostMessage(handle, 1, 0, 0);
        // The call takes its own copy of the non-ASCII string, so nothing it uses belongs to the
        // worker thread. It also appends 2 to rec.msgs, so its place between posts 1 and 3 shows
        // up in one list.
        PostCall(handle, [&, text = std::string("维护")] {
            ran_on = std::this_thread::get_id();
            seen.push_back(text);
            rec.msgs.push_back(2);
        });
        PostMessage(handle, 3, 0, 0);
    });
    // Joining first guarantees all three items are queued, and seen stays empty because nothing
    // runs on the worker.
    worker.join();
    EXPECT_TRUE(seen.empty());
    q.Pump();
    EXPECT_EQ(seen, (std::vector<std::string>{"维护"}));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(rec.msgs, (std::vector<uint32_t>{1, 2, 3}));

    // queued before the window went: dropped, never run
    bool ran = false;
    // While the window lives, PostCall accepts the call. Resetting the window drops the queued
    // call unrun, and later posts to the stale handle return false.
    EXPECT_TRUE(PostCall(handle, [&] { ran = true; }));
    win.reset();
    q.Pump();
    EXPECT_FALSE(ran);
    EXPECT_FALSE(PostCall(handle, [&] { ran = true; }));
}

TEST(MessageQueue, MessagesPostedWhileHandlingWaitForTheNextPump) {
    MessageQueue q;
    int handled = 0;
    std::unique_ptr<Window> win;
    // Each handling posts one more message. Pump returns 1 each time because it runs only what was
    // queued before it began, which keeps it from looping forever.
    win = std::make_unique<Window>(q, [&](uint32_t, uintptr_t, intptr_t) {
        ++handled;
        PostMessage(win->handle(), 1, 0, 0);
        return intptr_t(0);
    });
    PostMessage(win->handle(), 1, 0, 0);
    EXPECT_EQ(q.Pump(), 1u);
    EXPECT_EQ(q.Pump(), 1u);
    EXPECT_EQ(handled, 2);
}

TEST(MessageQueue, SendFromOwnThreadRunsAtOnce) {
    MessageQueue q;
    Recorder rec;
    Window win(q, rec.Proc());
    // On the owning thread the procedure runs inside the call and returns 3 + 4 = 7.
    EXPECT_EQ(SendMessage(win.handle(), 4821, 3, 4), 7);
    EXPECT_EQ(rec.msgs.size(), 1u);
}

TEST(MessageQueue, SendFromAnotherThreadWaitsForTheWindowThread) {
    MessageQueue q;
    std::thread::id ran_on;
    Window win(q, [&](uint32_t, uintptr_t w, intptr_t l) {
        ran_on = std::this_thread::get_id();
        return static_cast<intptr_t>(w * l);
    });
    std::atomic<intptr_t> result{-1};
    // The sender blocks inside send until this thread pumps. The loop waits in 10 ms slices until
    // the sentinel -1 changes to 6 * 7 = 42.
    std::thread sender([&] { result = win.handle()->send(win.handle(), 4821, 6, 7); });
    while (result == -1) q.WaitAndPump(10);
    sender.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MessageQueue, GoneWindowGetsNothingAndReleasesWaitingSenders) {
    MessageQueue q;
    Recorder rec;
    auto win = std::make_unique<Window>(q, rec.Proc());
    ZvWindow *h = win->handle();
    PostMessage(h, 5, 0, 0);
    // the wake-up after the send is queued: only then can the window's end release a waiting sender
    std::atomic<bool> queued{false};
    // The wake-up is installed after post 5, so only the queued send sets the flag.
    q.SetWakeup([&] { queued = true; });
    std::atomic<intptr_t> result{-1};
    std::thread sender([&] { result = SendMessage(h, 6, 1, 1); });
    while (!queued) std::this_thread::yield();
    // Destroying the window while the send waits must release the sender with 0, and it also drops
    // post 5, so the later Pump delivers nothing to rec.
    win.reset();
    sender.join();
    EXPECT_EQ(result, 0);
    q.Pump();
    EXPECT_TRUE(rec.msgs.empty());
    EXPECT_FALSE(PostMessage(h, 7, 0, 0));
    EXPECT_EQ(SendMessage(h, 7, 0, 0), 0);
}

TEST(MessageQueue, ManyThreadsPostingLoseNothing) {
    MessageQueue q;
    std::atomic<int> count{0};
    Window win(q, [&](uint32_t, uintptr_t, intptr_t) {
        ++count;
        return intptr_t(0);
    });
    std::vector<std::thread> posters;
    // Each of 4 threads posts 1000 messages and sends 50, so 4 * 1050 handler calls are expected.
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) PostMessage(win.handle(), 1, 0, 0);
            for (int i = 0; i < 50; ++i) SendMessage(win.handle(), 2, 0, 0);
        });
    std::atomic<bool> done{false};
    // Sends only return once this thread pumps, so joining the posters here would deadlock. A
    // separate thread joins them while the loop keeps pumping.
    std::thread joiner([&] {
        for (auto &p : posters) p.join();
        done = true;
    });
    while (!done || count < 4 * 1050) q.WaitAndPump(5);
    joiner.join();
    EXPECT_EQ(count, 4 * 1050);
}

TEST(MessageQueue, PresentReachesTheWindowsPainter) {
    MessageQueue q;
    int painted = 0;
    // No procedure, only a painter. present passes the size through, and a 2×2 image gives 4.
    Window win(q, {}, [&](const uint8_t *, int32_t w, int32_t h, int32_t, int32_t, int32_t, int32_t) {
        painted = w * h;
    });
    // Twelve bytes is room for 2×2 pixels at three bytes each.
    const uint8_t rgb[12] = {};
    win.handle()->present(win.handle(), rgb, 2, 2, 0, 0, 10, 10);
    EXPECT_EQ(painted, 4);
}

TEST(ManualTimers, TicksFireInTimeOrderAsTheClockMoves) {
    ManualTimers t;
    std::vector<std::pair<char, int64_t>> log;
    TimerId a = t.StartTimer(500, [&] { log.push_back({'a', t.NowMs()}); });
    t.StartTimer(1200, [&] { log.push_back({'b', t.NowMs()}); });
    // Advancing to 1499 fires a at 500 and 1000 and b at 1200, logged in time order rather than
    // start order.
    t.Advance(1499);
    EXPECT_EQ(log, (std::vector<std::pair<char, int64_t>>{{'a', 500}, {'a', 1000}, {'b', 1200}}));
    t.StopTimer(a);
    t.StopTimer(a);  // twice is harmless
    // With a stopped, advancing to 2499 fires only b, at 2400.
    t.Advance(1000);
    EXPECT_EQ(log.back(), (std::pair<char, int64_t>{'b', 2400}));
    EXPECT_EQ(t.NowMs(), 2499);
    EXPECT_EQ(t.ActiveTimers(), 1u);
}

TEST(ManualTimers, ATickMayStopItselfAndStartAnother) {
    ManualTimers t;
    int first = 0, second = 0;
    TimerId id = 0;
    // id is set before any tick, because callbacks run only inside Advance. The first tick at 100
    // stops itself and starts a 50 ms timer counted from 100.
    id = t.StartTimer(100, [&] {
        ++first;
        t.StopTimer(id);
        t.StartTimer(50, [&] { ++second; });
    });
    t.Advance(300);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 4);  // at 150, 200, 250, 300
}

TEST(MessageQueue, TimersTickOnTheQueueThreadWhilePumping) {
    MessageQueue q;
    int ticks = 0;
    // MsUntilNextTimer is non-negative while a timer is active and -1 once none is.
    TimerId id = q.StartTimer(5, [&] { ++ticks; });
    EXPECT_GE(q.MsUntilNextTimer(), 0);
    while (ticks < 3) q.WaitAndPump(100);
    q.StopTimer(id);
    EXPECT_EQ(q.MsUntilNextTimer(), -1);
}

}  // namespace
}  // namespace zv

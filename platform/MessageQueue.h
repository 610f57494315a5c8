// Window messages between threads. Each window thread owns a MessageQueue; a Window binds a handle
// (ZvWindow *) to a procedure that runs on that thread. PostMessage queues, SendMessage from another
// thread waits until the window's thread handled the message. In the program the toolkit's event loop
// pumps the queue (through the wake-up hook); tests pump it by hand.
// A message for a window that is gone is dropped (a waiting send gets 0), never delivered.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Timers.h"
#include "platform/ZvWindow.h"

namespace zv {

class Window;

class MessageQueue : public TimerService {
public:
    // The constructing thread becomes the queue's thread.
    MessageQueue();
    ~MessageQueue() override;
    MessageQueue(const MessageQueue &) = delete;
    MessageQueue &operator=(const MessageQueue &) = delete;

    // The queue of the calling thread, if it has one.
    static MessageQueue *Current();
    bool IsOwnerThread() const { return std::this_thread::get_id() == owner_; }

    // Handles sent messages first, then the posted messages and timers that are due; messages posted
    // while pumping wait for the next round. Queue's thread only. Returns the number handled.
    size_t Pump();
    // Waits until something is queued or a timer is due (at most timeout_ms), then pumps.
    size_t WaitAndPump(int64_t timeout_ms);
    // Called from any thread whenever a message is queued or the timers change.
    void SetWakeup(std::function<void()> wake);
    // Milliseconds until the next timer is due (0 when overdue); -1 without timers. Timers belong to
    // the queue's thread: start, stop and ask from there only.
    int64_t MsUntilNextTimer() const;

    // Timers tick on the queue's thread while it pumps.
    const Clock &clock() const override { return clock_; }
    TimerId StartTimer(int64_t interval_ms, std::function<void()> on_tick) override;
    void StopTimer(TimerId id) override;

private:
    friend class Window;
    friend intptr_t SendMessage(ZvWindow *, uint32_t, uintptr_t, intptr_t);
    friend bool PostMessage(ZvWindow *, uint32_t, uintptr_t, intptr_t);
    friend bool PostCall(ZvWindow *, std::function<void()>);

    struct SendSlot {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        intptr_t result = 0;
        void Finish(intptr_t r);
    };
    struct Item {
        uint64_t serial;
        uint32_t msg;
        uintptr_t wparam;
        intptr_t lparam;
        std::shared_ptr<SendSlot> slot;  // set for sent messages
        std::function<void()> call;      // set for queued calls
    };

    void DropWindow(uint64_t serial);
    void Wake();
    // queues a posted item for the window's thread; false when the window is gone
    static bool Enqueue(ZvWindow *window, Item item);

    std::thread::id owner_;
    SteadyClock clock_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Item> sent_, posted_;
    TimerTable timers_;
    std::function<void()> wake_;
};

class Window {
public:
    using Proc = std::function<intptr_t(uint32_t msg, uintptr_t wparam, intptr_t lparam)>;
    using PresentProc = std::function<void(const uint8_t *rgb, int32_t width, int32_t height, int32_t x,
                                           int32_t y, int32_t w, int32_t h)>;

    // Create and destroy a window on its queue's thread.
    Window(MessageQueue &queue, Proc proc, PresentProc present = {});
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    ZvWindow *handle() { return &zv_; }
    MessageQueue &queue() { return queue_; }

private:
    friend class MessageQueue;
    friend intptr_t SendMessage(ZvWindow *, uint32_t, uintptr_t, intptr_t);
    friend bool PostMessage(ZvWindow *, uint32_t, uintptr_t, intptr_t);
    friend bool PostCall(ZvWindow *, std::function<void()>);
    static void Present(ZvWindow *self, const uint8_t *rgb, int32_t width, int32_t height, int32_t x,
                        int32_t y, int32_t w, int32_t h);

    ZvWindow zv_;
    MessageQueue &queue_;
    Proc proc_;
    PresentProc present_;
    uint64_t serial_;
};

// Non-zero / true when queued; 0 / false for a handle that names no live window.
bool PostMessage(ZvWindow *window, uint32_t msg, uintptr_t wparam, intptr_t lparam);
intptr_t SendMessage(ZvWindow *window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// Hands work with its values to a window's thread: the call runs there, in order with the window's
// posted messages, and is dropped (never run) when the window is gone by then. False for a handle that
// names no live window. The call must not capture anything that may die before the window.
bool PostCall(ZvWindow *window, std::function<void()> call);

// n rounds of a 1 ms pause followed by the calling thread's pending window messages.
void Delay(int rounds);

}  // namespace zv

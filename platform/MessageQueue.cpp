/*
 * Carries window messages between threads through a process-wide registry of windows and one queue
 * per window thread. Each Window registers its handle and a fresh serial under the registry lock.
 * Posting and sending look the handle up there and push an Item stamped with the serial into the
 * owning queue's sent_ or posted_ deque, then notify cv_ and the wake-up hook. Pump, on the owner
 * thread, resolves each serial again at delivery, so items for a destroyed window are skipped.
 * Teardown of a window or queue finishes the affected waiting send slots with 0.
 */
#include "platform/MessageQueue.h"

#include <atomic>
#include <chrono>
#include <unordered_map>

namespace zv {
namespace {

struct Registered {
    Window *window;
    uint64_t serial;
};

// Live windows. Lock order: registry, then a queue's mutex, then a send slot's mutex.
std::mutex g_registry_mutex;
// Keyed by the address of the window's embedded ZvWindow, which is the handle callers hold.
std::unordered_map<ZvWindow *, Registered> g_by_handle;
// Serials come from an ever-increasing counter, so an item queued for a destroyed window never
// reaches a later window built at the same address.
std::unordered_map<uint64_t, Window *> g_by_serial;
std::atomic<uint64_t> g_next_serial{1};

// Only the first queue built on a thread becomes its current queue; the constructor never replaces
// an existing one.
thread_local MessageQueue *t_current = nullptr;

intptr_t SendThunk(ZvWindow *self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    return SendMessage(self, msg, wparam, lparam);
}

int32_t PostThunk(ZvWindow *self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    return PostMessage(self, msg, wparam, lparam) ? 1 : 0;
}

// A null result means the window was destroyed after the item was queued.
Window *WindowBySerial(uint64_t serial) {
    std::lock_guard lock(g_registry_mutex);
    auto it = g_by_serial.find(serial);
    return it == g_by_serial.end() ? nullptr : it->second;
}

}  // namespace

// Result and done change together under the slot mutex, so the waiter's predicate never sees done
// without the result.
void MessageQueue::SendSlot::Finish(intptr_t r) {
    std::lock_guard lock(m);
    result = r;
    done = true;
    cv.notify_all();
}

MessageQueue::MessageQueue() : owner_(std::this_thread::get_id()) {
    if (!t_current) t_current = this;
}

// Senders still blocked on this queue are released with 0; posted items and their calls are
// discarded unrun.
MessageQueue::~MessageQueue() {
    if (t_current == this) t_current = nullptr;
    std::deque<Item> sent;
    {
        std::lock_guard lock(mutex_);
        sent.swap(sent_);
        posted_.clear();
    }
    for (auto &item : sent) item.slot->Finish(0);
}

MessageQueue *MessageQueue::Current() { return t_current; }

// The hook is copied under the lock and called outside it, so a hook that posts again does not
// deadlock on mutex_.
void MessageQueue::Wake() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        wake = wake_;
    }
    if (wake) wake();
}

void MessageQueue::SetWakeup(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

// Called from ~Window: removes every pending item for the serial from both deques, and finishes
// sent ones with 0 so their senders return.
void MessageQueue::DropWindow(uint64_t serial) {
    std::deque<Item> released;
    {
        std::lock_guard lock(mutex_);
        auto drop = [&](std::deque<Item> &q) {
            for (auto it = q.begin(); it != q.end();) {
                if (it->serial == serial) {
                    released.push_back(std::move(*it));
                    it = q.erase(it);
                } else {
                    ++it;
                }
            }
        };
        drop(sent_);
        drop(posted_);
    }
    for (auto &item : released)
        if (item.slot) item.slot->Finish(0);
}

// Example: with S1 sent, P1 and P2 posted, P1's handler posting P3 and another thread sending S2
// meanwhile, the order is S1, P1, S2, P2, with P3 left for the next Pump.
size_t MessageQueue::Pump() {
    size_t handled = 0;
    auto deliver = [&](Item &item) {
        intptr_t result = 0;
        // An item whose window is gone still finishes its slot with 0 and still counts as handled.
        if (Window *w = WindowBySerial(item.serial)) {
            if (item.call) {
                item.call();
            } else {
                Window::Proc proc = w->proc_;  // the handler may destroy its own window
                if (proc) result = proc(item.msg, item.wparam, item.lparam);
            }
        }
        if (item.slot) item.slot->Finish(result);
        ++handled;
    };
    auto take_sent = [&](Item &out) {
        std::lock_guard lock(mutex_);
        if (sent_.empty()) return false;
        out = std::move(sent_.front());
        sent_.pop_front();
        return true;
    };
    Item item;
    while (take_sent(item)) deliver(item);

    // The swap fixes this round's batch; anything posted during it lands in the emptied posted_.
    std::deque<Item> posted;
    {
        std::lock_guard lock(mutex_);
        posted.swap(posted_);
    }
    for (auto &p : posted) {
        deliver(p);
        while (take_sent(item)) deliver(item);
    }

    const int64_t now = clock_.NowMs();
    while (timers_.FireOne(now, false)) ++handled;
    return handled;
}

// Waits at most the smaller of timeout_ms and the next timer's delay; a negative result waits 0.
// Example: timeout 100, timer due in 30 gives a 30 ms wait.
size_t MessageQueue::WaitAndPump(int64_t timeout_ms) {
    int64_t wait_ms = timeout_ms;
    int64_t next = MsUntilNextTimer();
    if (next >= 0 && next < wait_ms) wait_ms = next;
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms),
                     [&] { return !sent_.empty() || !posted_.empty(); });
    }
    return Pump();
}

int64_t MessageQueue::MsUntilNextTimer() const {
    auto due = timers_.NextDue();
    if (!due) return -1;
    int64_t left = *due - clock_.NowMs();
    return left < 0 ? 0 : left;
}

// The hook lets a loop sleeping toward an earlier due time re-read MsUntilNextTimer.
TimerId MessageQueue::StartTimer(int64_t interval_ms, std::function<void()> on_tick) {
    TimerId id = timers_.Start(clock_.NowMs(), interval_ms, std::move(on_tick));
    Wake();
    return id;
}

void MessageQueue::StopTimer(TimerId id) { timers_.Stop(id); }

Window::Window(MessageQueue &queue, Proc proc, PresentProc present)
    : zv_{&SendThunk, &PostThunk, &Window::Present},
      queue_(queue),
      proc_(std::move(proc)),
      present_(std::move(present)),
      serial_(g_next_serial++) {
    std::lock_guard lock(g_registry_mutex);
    g_by_handle[&zv_] = Registered{this, serial_};
    g_by_serial[serial_] = this;
}

// Unregistering first stops new items for this window, because Enqueue and SendMessage queue while
// holding the registry lock; DropWindow then purges the earlier ones.
Window::~Window() {
    {
        std::lock_guard lock(g_registry_mutex);
        g_by_handle.erase(&zv_);
        g_by_serial.erase(serial_);
    }
    queue_.DropWindow(serial_);
}

// Reached through the handle's function pointer; an unknown handle is ignored and the callback
// runs outside the registry lock.
void Window::Present(ZvWindow *self, const uint8_t *rgb, int32_t width, int32_t height, int32_t x, int32_t y,
                     int32_t w, int32_t h) {
    PresentProc present;
    {
        std::lock_guard lock(g_registry_mutex);
        auto it = g_by_handle.find(self);
        if (it == g_by_handle.end()) return;
        present = it->second.window->present_;
    }
    if (present) present(rgb, width, height, x, y, w, h);
}

bool MessageQueue::Enqueue(ZvWindow *window, Item item) {
    MessageQueue *queue;
    {
        std::lock_guard lock(g_registry_mutex);
        auto it = g_by_handle.find(window);
        if (it == g_by_handle.end()) return false;
        queue = &it->second.window->queue();
        item.serial = it->second.serial;
        // under the registry lock, so the window cannot go away before its message is queued
        {
            std::lock_guard qlock(queue->mutex_);
            queue->posted_.push_back(std::move(item));
        }
        queue->cv_.notify_one();
    }
    queue->Wake();
    return true;
}

// An empty function would be delivered to the window procedure as message 0, so it is refused.
bool PostCall(ZvWindow *window, std::function<void()> call) {
    if (!call) return false;
    return MessageQueue::Enqueue(window, {0, 0, 0, 0, nullptr, std::move(call)});
}

bool PostMessage(ZvWindow *window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    return MessageQueue::Enqueue(window, {0, msg, wparam, lparam, nullptr, nullptr});
}

// From another thread the caller blocks until Pump or a teardown finishes the slot; the shared_ptr
// keeps the slot alive for whichever side finishes last.
intptr_t SendMessage(ZvWindow *window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
    std::shared_ptr<MessageQueue::SendSlot> slot;
    MessageQueue *queue;
    Window::Proc direct;
    {
        std::lock_guard lock(g_registry_mutex);
        auto it = g_by_handle.find(window);
        if (it == g_by_handle.end()) return 0;
        Window *w = it->second.window;
        queue = &w->queue_;
        if (queue->IsOwnerThread()) {
            direct = w->proc_;
        } else {
            slot = std::make_shared<MessageQueue::SendSlot>();
            {
                std::lock_guard qlock(queue->mutex_);
                queue->sent_.push_back({it->second.serial, msg, wparam, lparam, slot, nullptr});
            }
            queue->cv_.notify_one();
        }
    }
    // on the window's own thread the handler runs at once, outside the lock: it may create or
    // destroy windows
    if (!slot) return direct ? direct(msg, wparam, lparam) : 0;
    queue->Wake();
    std::unique_lock wait(slot->m);
    slot->cv.wait(wait, [&] { return slot->done; });
    return slot->result;
}

// Each round sleeps first, then pumps the thread's queue if it has one; without a queue this is
// just a sleep, and zero rounds do nothing.
void Delay(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (MessageQueue *q = MessageQueue::Current()) q->Pump();
    }
}

}  // namespace zv

// One bound UDP socket with its five threads and five lists (CUDPMessage).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "transport/PacketList.h"
#include "transport/Sorvik.h"

namespace sorvik {

// One list and the lock that guards it (CUDPMultiLock).
struct LockedList {
    std::mutex mutex;
    PacketList list;
};

// A list that a worker thread drains.
struct WorkQueue : LockedList {
    std::condition_variable ready;
};

class CUDPMessage {
public:
    // What drives retransmission: the instance's own timer, or Tick called by hand (tests).
    enum class Ticks { kOwnTimer, kByHand };
    static constexpr std::chrono::milliseconds kTickPeriod{500};
    // A record waits this many ticks and goes out again, or is given up, on the next one.
    static constexpr uint16_t kTicksBeforeRetransmit = 8;

    explicit CUDPMessage(Ticks ticks = Ticks::kOwnTimer) : ticks_(ticks) {}
    CUDPMessage(const CUDPMessage &) = delete;
    CUDPMessage &operator=(const CUDPMessage &) = delete;
    virtual ~CUDPMessage();

    int32_t Initialize(SorvikCallback callback, void *context, uint32_t addr, uint16_t port);
    int32_t InitializeWnd(ZvWindow *window, uint16_t port);
    int32_t SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *payload, uint16_t length,
                   uint16_t retransmits, uint32_t user_value, uint32_t sender_id, uint32_t sequence,
                   uint8_t reliable);
    uint16_t GetPort() const { return local_port_.load(std::memory_order_relaxed); }
    void Close();
    // Close, then destroy. From inside a delivery the calling thread finishes the job on its way out.
    static void Free(CUDPMessage *instance);
    // One step of the retransmission clock: the timer thread's work, or the caller's with kByHand.
    void Tick();

private:
    enum class State { kIdle, kRunning, kClosed };
    enum Thread { kReceive, kTimer, kSend, kResponseDelivery, kRequestDelivery, kThreadCount };

    bool Bind(uint32_t addr, uint16_t port);
    bool Start();
    bool OnOwnThread() const;
    void WakeAll();
    void JoinThreads();
    void RunThread(void (CUDPMessage::*loop)());
    bool PauseUnlessStopped(std::chrono::milliseconds pause);

    void ReceiveLoop();
    void TimerLoop();
    void SendLoop();
    void ResponseDeliveryLoop();
    void RequestDeliveryLoop();

    bool Transmit(const uint8_t *datagram, size_t size, uint32_t addr, uint16_t port);
    // Waits for work and moves the whole queue into batch; false once stopping.
    bool TakeAll(WorkQueue &queue, PacketList &batch);
    void Hand(PacketList &batch, WorkQueue &queue);
    void Deliver(int32_t code, Packet *packet);

    const Ticks ticks_;
    std::mutex state_mutex_;  // Initialize vs Close
    State state_ = State::kIdle;
    std::atomic<bool> initialised_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> free_on_exit_{false};

    int delivery_mode_ = 0;  // 0 callback, 1 window
    SorvikCallback callback_ = nullptr;
    void *context_ = nullptr;
    ZvWindow *window_ = nullptr;

    int socket_ = -1;
    uint8_t marker_ = 0;
    uint32_t adapter_id_ = 0;
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint16_t> local_port_{0};
    char local_addr_[16] = {};

    // Lock order: pending before response queue and before send queue; reply cache before send queue.
    WorkQueue send_queue_;
    LockedList pending_;
    LockedList reply_cache_;
    WorkQueue response_queue_;
    WorkQueue request_queue_;

    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;

    std::mutex join_mutex_;
    std::thread threads_[kThreadCount];
};

}  // namespace sorvik

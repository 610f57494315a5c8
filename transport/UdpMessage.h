// One bound UDP socket with its five threads and five lists (CUDPMessage).
//
// Work is taken inline where that keeps the order: SendTo transmits on the caller's thread when nothing
// is queued or being sent, and the socket is read by whichever thread delivers what arrives (the
// receive role), so a request and its answer cost one wake-up each way. The receive thread takes the
// role back when a delivery runs long, so one kind never waits on the other.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "transport/PacketList.h"
#include "transport/PendingTable.h"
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

// The send queue; `busy` while some thread transmits, so nothing queued later overtakes it.
struct SendQueue : WorkQueue {
    bool busy = false;
};

struct RxBatch;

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
    void DeliveryLoop(Thread self, WorkQueue &queue);

    enum class Sent { kYes, kWouldBlock, kFailed };
    Sent Transmit(const uint8_t *datagram, size_t size, uint32_t addr, uint16_t port, bool may_block);
    // Queues the record, or transmits it at once when nothing is queued or on its way.
    void Submit(Packet *packet);
    // Lists the record where it waits for its answer or a retransmission, then transmits it. False when
    // the socket would block (only with may_block false): the record is unlisted and still the caller's.
    bool SendRecord(Packet *packet, bool may_block);
    // The send thread's way: many records per system call, each with its paced attempts when it fails.
    void SendBatch(PacketList &batch);
    enum class Home { kNone, kPending, kReplyCache };
    static Home HomeOf(const UDPPacket &rec);
    void List(Packet *packet, Home home);
    // False when the record is no longer listed (answered, or pushed out of the cache): not ours.
    bool Unlist(Packet *packet, Home home, const UDPPacket &key);

    // One read of the socket by the holder of the receive role, and what it brought.
    void ReceiveStep(Thread self, RxBatch &rx);
    void MarkReceiverBusy();
    void HandleRequest(const UDPPacket &request);
    void Hand(PacketList &batch, WorkQueue &queue);
    void Deliver(int32_t code, const UDPPacket &packet);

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
    SendQueue send_queue_;
    struct {
        std::mutex mutex;
        PendingTable table;
    } pending_;
    LockedList reply_cache_;
    WorkQueue response_queue_;
    WorkQueue request_queue_;

    // The receive role: which thread reads the socket. Changed under role_mutex_; the holder is "busy"
    // whenever it is not blocked in the receive, and each busy span gets a new epoch.
    std::mutex role_mutex_;
    std::condition_variable role_changed_;
    std::atomic<int> receiver_{kReceive};
    std::atomic<bool> receiver_busy_{false};
    std::atomic<uint64_t> busy_epoch_{0};
    std::atomic<bool> watchdog_parked_{false};

    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;

    std::mutex join_mutex_;
    std::thread threads_[kThreadCount];
};

}  // namespace sorvik

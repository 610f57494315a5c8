#include "transport/UdpMessage.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/NetIf.h"

namespace sorvik {
namespace {

using namespace std::chrono_literals;

constexpr int kSendAttempts = 4;
constexpr auto kSendRetryPause = 15ms;
constexpr auto kReceiveErrorPause = 20ms;
constexpr int kReceiveBatch = 16;
constexpr int kSendBatch = 16;
constexpr int kReceiveBufferBytes = 1 << 20;
// How long a delivery may hold up the socket before the receive thread reads it in its place.
constexpr auto kWatchdogPeriod = 5ms;

// The instance whose thread this is; lets Close and Free tell a call from inside a delivery.
thread_local const CUDPMessage *tls_owner = nullptr;

}  // namespace

// One thread's receive buffers, and the records it delivers itself from them.
struct RxBatch {
    std::unique_ptr<uint8_t[]> data = std::make_unique<uint8_t[]>(kReceiveBatch * kMaxDatagram);
    mmsghdr messages[kReceiveBatch];
    iovec vectors[kReceiveBatch];
    sockaddr_in sources[kReceiveBatch];
    UDPPacket own[kReceiveBatch];
};

CUDPMessage::~CUDPMessage() {
    Close();
    JoinThreads();
    if (socket_ >= 0) ::close(socket_);
}

bool CUDPMessage::OnOwnThread() const { return tls_owner == this; }

bool CUDPMessage::Bind(uint32_t addr, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return false;
    // Room for a burst of many requests in flight; the kernel caps it, which is fine.
    int rcvbuf = kReceiveBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = addr;
    local.sin_port = htons(port);
    socklen_t len = sizeof local;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) != 0) {
        ::close(fd);
        return false;
    }
    socket_ = fd;
    local_port_.store(ntohs(local.sin_port), std::memory_order_relaxed);
    ::inet_ntop(AF_INET, &local.sin_addr, local_addr_, sizeof local_addr_);
    return true;
}

int32_t CUDPMessage::Initialize(SorvikCallback callback, void *context, uint32_t addr, uint16_t port) {
    std::lock_guard lock(state_mutex_);
    if (state_ != State::kIdle) return 0;
    marker_ = 1;
    context_ = context;
    delivery_mode_ = 0;
    if (!Bind(addr, port)) return 0;
    callback_ = callback;
    return Start() ? 1 : 0;
}

int32_t CUDPMessage::InitializeWnd(ZvWindow *window, uint16_t port) {
    std::lock_guard lock(state_mutex_);
    if (state_ != State::kIdle) return 0;
    marker_ = 1;
    delivery_mode_ = 1;
    if (!Bind(INADDR_ANY, port)) return 0;
    window_ = window;
    return Start() ? 1 : 0;
}

bool CUDPMessage::Start() {
    adapter_id_ = zv::AdapterId();
    static constexpr struct {
        void (CUDPMessage::*loop)();
        const char *name;
    } kLoops[kThreadCount] = {
        {&CUDPMessage::ReceiveLoop, "sorvik-recv"},
        {&CUDPMessage::TimerLoop, "sorvik-timer"},
        {&CUDPMessage::SendLoop, "sorvik-send"},
        {&CUDPMessage::ResponseDeliveryLoop, "sorvik-resp"},
        {&CUDPMessage::RequestDeliveryLoop, "sorvik-req"},
    };
    try {
        for (int i = 0; i < kThreadCount; ++i) {
            threads_[i] = std::thread(&CUDPMessage::RunThread, this, kLoops[i].loop);
            pthread_setname_np(threads_[i].native_handle(), kLoops[i].name);
        }
    } catch (...) {
        stop_ = true;
        ::shutdown(socket_, SHUT_RDWR);
        WakeAll();
        JoinThreads();
        local_port_ = 0;
        local_addr_[0] = 0;
        stop_ = false;
        return false;
    }
    state_ = State::kRunning;
    initialised_.store(true, std::memory_order_release);
    return true;
}

void CUDPMessage::RunThread(void (CUDPMessage::*loop)()) {
    tls_owner = this;
    (this->*loop)();
}

int32_t CUDPMessage::SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *payload, uint16_t length,
                            uint16_t retransmits, uint32_t user_value, uint32_t sender_id, uint32_t sequence,
                            uint8_t reliable) {
    if (!initialised_.load(std::memory_order_acquire)) return 0;
    if (length == 0 || length > kMaxPayload || payload == nullptr) return 0;

    Packet *packet = NewPacket(length);
    UDPPacket &rec = packet->rec;
    rec.Marker = marker_;
    rec.Sequence = sequence ? sequence : sequence_.fetch_add(1, std::memory_order_relaxed) + 1;
    rec.SenderId = sender_id ? sender_id : adapter_id_;
    rec.MsgType = type;
    rec.SendState = reliable ? SORVIK_STATE_RELIABLE : SORVIK_STATE_UNRELIABLE;
    rec.TotalLength = uint16_t(length + kHeaderSize);
    rec.Reserved = 0;
    rec.PeerAddr = addr;
    rec.PeerPort = port;
    std::memcpy(rec.Payload, payload, length);
    rec.UserValue = user_value;
    rec.Reliable = reliable;
    rec.TickCount = 0;
    rec.RetriesLeft = retransmits;
    Submit(packet);
    return 1;
}

void CUDPMessage::Close() {
    bool first = false;
    {
        std::lock_guard lock(state_mutex_);
        if (state_ == State::kRunning) {
            state_ = State::kClosed;
            first = true;
            initialised_ = false;
            stop_ = true;
            // close() would not wake a thread blocked in recvmmsg on Linux; shutdown() does.
            ::shutdown(socket_, SHUT_RDWR);
            WakeAll();
        }
    }
    // A delivery thread cannot join itself; Free (or its reaper) joins it later.
    if (OnOwnThread() && !first) return;
    JoinThreads();
}

void CUDPMessage::Free(CUDPMessage *instance) {
    instance->Close();
    if (!instance->OnOwnThread()) {
        delete instance;
        return;
    }
    // Called from inside a delivery: the calling thread still runs on this instance until the delivery
    // returns, so another thread waits for it and then destroys the instance.
    try {
        std::thread([instance] {
            pthread_setname_np(pthread_self(), "sorvik-free");
            delete instance;
        }).detach();
    } catch (...) {
        // No thread to spare: leaking the instance beats destroying it under the caller's feet.
    }
}

void CUDPMessage::WakeAll() {
    for (WorkQueue *queue : {static_cast<WorkQueue *>(&send_queue_), &response_queue_, &request_queue_}) {
        { std::lock_guard lock(queue->mutex); }
        queue->ready.notify_all();
    }
    { std::lock_guard lock(stop_mutex_); }
    stop_signal_.notify_all();
    { std::lock_guard lock(role_mutex_); }
    role_changed_.notify_all();
}

void CUDPMessage::JoinThreads() {
    std::lock_guard lock(join_mutex_);
    const auto self = std::this_thread::get_id();
    for (std::thread &thread : threads_)
        if (thread.joinable() && thread.get_id() != self) thread.join();
    {
        // a SendTo still transmitting on its caller's thread uses the socket
        std::unique_lock lock(send_queue_.mutex);
        send_queue_.ready.wait(lock, [this] { return !send_queue_.busy; });
    }
    if (socket_ >= 0 && !threads_[kReceive].joinable() && !threads_[kSend].joinable()) {
        ::close(socket_);
        socket_ = -1;
    }
}

bool CUDPMessage::PauseUnlessStopped(std::chrono::milliseconds pause) {
    std::unique_lock lock(stop_mutex_);
    return !stop_signal_.wait_for(lock, pause, [this] { return stop_.load(); });
}

void CUDPMessage::Hand(PacketList &batch, WorkQueue &queue) {
    if (batch.empty()) return;
    {
        std::lock_guard lock(queue.mutex);
        queue.list.Append(batch);
    }
    queue.ready.notify_one();
}

void CUDPMessage::Deliver(int32_t code, const UDPPacket &packet) {
    try {
        if (delivery_mode_ == 1) {
            if (window_ && window_->send)
                window_->send(window_, SORVIK_WINDOW_MESSAGE, uintptr_t(code),
                              reinterpret_cast<intptr_t>(&packet));
        } else if (callback_) {
            callback_(this, code, context_, &packet);
        }
    } catch (...) {
    }
}

// --- sending ---

CUDPMessage::Sent CUDPMessage::Transmit(const uint8_t *datagram, size_t size, uint32_t addr, uint16_t port,
                                        bool may_block) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = addr;
    peer.sin_port = htons(port);
    const int flags = MSG_NOSIGNAL | (may_block ? 0 : MSG_DONTWAIT);
    for (int attempt = 1;; ++attempt) {
        ssize_t sent =
            ::sendto(socket_, datagram, size, flags, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
        if (sent == ssize_t(size)) return Sent::kYes;
        if (sent < 0 && (errno == EPIPE || errno == ESHUTDOWN)) return Sent::kFailed;
        // The caller's thread makes one try; the send thread makes the paced attempts.
        if (!may_block) return Sent::kWouldBlock;
        if (attempt == kSendAttempts || !PauseUnlessStopped(kSendRetryPause)) return Sent::kFailed;
    }
}

CUDPMessage::Home CUDPMessage::HomeOf(const UDPPacket &rec) {
    if (!IsResponse(rec.MsgType)) return rec.Reliable ? Home::kPending : Home::kNone;
    return rec.MsgType == kUncachedResponseType ? Home::kNone : Home::kReplyCache;
}

// Listed before the datagram leaves, not after: on a fast link the answer (or the peer's
// retransmission) can be back before sendto returns and would find nothing to match.
// From here on the record belongs to its list.
void CUDPMessage::List(Packet *packet, Home home) {
    if (home == Home::kPending) {
        std::lock_guard lock(pending_.mutex);
        pending_.table.Add(packet);
    } else if (home == Home::kReplyCache) {
        std::lock_guard lock(reply_cache_.mutex);
        reply_cache_.list.PushBack(packet);
        if (reply_cache_.list.size() > kReplyCacheSize) FreePacket(reply_cache_.list.PopFront());
    }
}

bool CUDPMessage::Unlist(Packet *packet, Home home, const UDPPacket &key) {
    if (home == Home::kPending) {
        std::lock_guard lock(pending_.mutex);
        return pending_.table.Remove(packet, key);
    }
    if (home == Home::kReplyCache) {
        std::lock_guard lock(reply_cache_.mutex);
        if (!reply_cache_.list.Contains(packet)) return false;  // pushed out of the cache meanwhile: gone
        reply_cache_.list.Remove(packet);
    }
    return true;
}

bool CUDPMessage::SendRecord(Packet *packet, bool may_block) {
    uint8_t datagram[kMaxDatagram];
    const UDPPacket rec = packet->rec;  // the record may be answered and gone once it is out
    const size_t size = EncodeDatagram(rec, datagram);
    const Home home = HomeOf(rec);
    List(packet, home);
    const Sent sent = Transmit(datagram, size, rec.PeerAddr, rec.PeerPort, may_block);
    if (home != Home::kNone && sent == Sent::kYes) return true;
    if (!Unlist(packet, home, rec)) return true;
    if (sent == Sent::kWouldBlock) return false;
    FreePacket(packet);
    return true;
}

void CUDPMessage::SendBatch(PacketList &batch) {
    struct Out {
        Packet *packet;
        UDPPacket key;
        Home home;
        sockaddr_in peer;
        iovec vector;
    };
    uint8_t buffers[kSendBatch * kMaxDatagram];
    Out out[kSendBatch];
    mmsghdr messages[kSendBatch];
    while (!batch.empty()) {
        int n = 0;
        while (n < kSendBatch && !batch.empty()) {
            Out &o = out[n];
            o.packet = batch.PopFront();
            o.key = o.packet->rec;
            o.home = HomeOf(o.key);
            o.peer = {};
            o.peer.sin_family = AF_INET;
            o.peer.sin_addr.s_addr = o.key.PeerAddr;
            o.peer.sin_port = htons(o.key.PeerPort);
            o.vector = {buffers + n * kMaxDatagram, EncodeDatagram(o.key, buffers + n * kMaxDatagram)};
            messages[n] = {};
            messages[n].msg_hdr.msg_name = &o.peer;
            messages[n].msg_hdr.msg_namelen = sizeof o.peer;
            messages[n].msg_hdr.msg_iov = &o.vector;
            messages[n].msg_hdr.msg_iovlen = 1;
            List(o.packet, o.home);
            ++n;
        }
        for (int done = 0; done < n;) {
            const int sent = ::sendmmsg(socket_, messages + done, unsigned(n - done), MSG_NOSIGNAL);
            if (sent > 0) {
                for (int i = done; i < done + sent; ++i)
                    if (out[i].home == Home::kNone) FreePacket(out[i].packet);
                done += sent;
                continue;
            }
            // This one did not go: it gets the paced attempts of its own.
            Out &o = out[done++];
            const Sent again = Transmit(static_cast<const uint8_t *>(o.vector.iov_base), o.vector.iov_len,
                                        o.key.PeerAddr, o.key.PeerPort, true);
            if (o.home != Home::kNone && again == Sent::kYes) continue;
            if (Unlist(o.packet, o.home, o.key)) FreePacket(o.packet);
        }
    }
}

void CUDPMessage::Submit(Packet *packet) {
    std::unique_lock lock(send_queue_.mutex);
    if (send_queue_.busy || !send_queue_.list.empty() || stop_) {
        send_queue_.list.PushBack(packet);
        lock.unlock();
        send_queue_.ready.notify_all();
        return;
    }
    // Nothing ahead of it: no need to wake the send thread for one datagram.
    send_queue_.busy = true;
    lock.unlock();
    const bool done = SendRecord(packet, false);
    lock.lock();
    if (!done) send_queue_.list.PushFront(packet);
    send_queue_.busy = false;
    const bool wake = !send_queue_.list.empty() || stop_;
    lock.unlock();
    if (wake) send_queue_.ready.notify_all();
}

void CUDPMessage::SendLoop() {
    PacketList batch;
    for (;;) {
        {
            std::unique_lock lock(send_queue_.mutex);
            send_queue_.ready.wait(
                lock, [this] { return stop_.load() || (!send_queue_.list.empty() && !send_queue_.busy); });
            if (stop_) return;
            batch.Append(send_queue_.list);
            send_queue_.busy = true;
        }
        if (batch.size() == 1)
            SendRecord(batch.PopFront(), true);
        else
            SendBatch(batch);
        {
            std::lock_guard lock(send_queue_.mutex);
            send_queue_.busy = false;
        }
        send_queue_.ready.notify_all();
    }
}

// --- retransmission ---

void CUDPMessage::TimerLoop() {
    auto next = std::chrono::steady_clock::now() + kTickPeriod;
    std::unique_lock lock(stop_mutex_);
    if (ticks_ == Ticks::kByHand) {
        stop_signal_.wait(lock, [this] { return stop_.load(); });
        return;
    }
    while (!stop_signal_.wait_until(lock, next, [this] { return stop_.load(); })) {
        lock.unlock();
        Tick();
        lock.lock();
        next += kTickPeriod;
        const auto now = std::chrono::steady_clock::now();
        if (next <= now) next = now + kTickPeriod;
    }
}

void CUDPMessage::Tick() {
    PacketList resend;
    {
        std::lock_guard lock(pending_.mutex);
        PacketList due;
        pending_.table.Advance(due);
        while (Packet *packet = due.PopFront()) {
            UDPPacket &rec = packet->rec;
            if (rec.RetriesLeft == 0) {
                FreePacket(packet);  // given up, silently
                continue;
            }
            rec.RetriesLeft = rec.RetriesLeft - 1;
            rec.SendState = SORVIK_STATE_RETRANSMIT;
            resend.PushBack(packet);
        }
        if (resend.empty()) return;
        std::lock_guard send_lock(send_queue_.mutex);
        send_queue_.list.Append(resend);
    }
    send_queue_.ready.notify_all();
}

// --- receiving and delivery ---

void CUDPMessage::MarkReceiverBusy() {
    receiver_busy_.store(true);
    busy_epoch_.fetch_add(1);
    if (watchdog_parked_.load()) {
        std::lock_guard lock(role_mutex_);
        role_changed_.notify_all();
    }
}

void CUDPMessage::ReceiveStep(Thread self, RxBatch &rx) {
    {
        std::lock_guard lock(role_mutex_);
        if (receiver_.load() != self || stop_) return;
        receiver_busy_.store(false);
    }
    for (int i = 0; i < kReceiveBatch; ++i) {
        rx.vectors[i] = {rx.data.get() + i * kMaxDatagram, kMaxDatagram};
        rx.messages[i] = {};
        rx.messages[i].msg_hdr.msg_name = &rx.sources[i];
        rx.messages[i].msg_hdr.msg_namelen = sizeof rx.sources[i];
        rx.messages[i].msg_hdr.msg_iov = &rx.vectors[i];
        rx.messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int count = ::recvmmsg(socket_, rx.messages, kReceiveBatch, MSG_WAITFORONE, nullptr);
    MarkReceiverBusy();
    if (stop_) return;
    if (count < 0) {
        if (errno != EINTR) PauseUnlessStopped(kReceiveErrorPause);
        return;
    }

    PacketList responses, requests;
    int own = 0, response_count = 0, request_count = 0;
    for (int i = 0; i < count; ++i) {
        const msghdr &header = rx.messages[i].msg_hdr;
        // A datagram longer than the buffer arrives cut short and flagged; it must not pass as a
        // shorter one whose TotalLength happens to fit.
        const bool truncated = header.msg_flags & MSG_TRUNC;
        UDPPacket rec;
        if (!ParseDatagram({rx.data.get() + i * kMaxDatagram, rx.messages[i].msg_len}, truncated,
                           rx.sources[i].sin_addr.s_addr, ntohs(rx.sources[i].sin_port), rec))
            continue;
        if (!IsResponse(rec.MsgType)) {
            ++request_count;
            if (self == kRequestDelivery)
                rx.own[own++] = rec;
            else
                requests.PushBack(CopyPacket(rec));
            continue;
        }
        {
            std::lock_guard lock(pending_.mutex);
            Packet *request = pending_.table.TakeAnswered(rec);
            if (!request) continue;
            rec.UserValue = request->rec.UserValue;
            FreePacket(request);
        }
        ++response_count;
        if (self == kResponseDelivery)
            rx.own[own++] = rec;
        else
            responses.PushBack(CopyPacket(rec));
    }

    // The role goes to the thread that delivers what arrives, so the next one needs no hand-over.
    Thread next = self;
    if (response_count && !request_count) next = kResponseDelivery;
    if (request_count && !response_count) next = kRequestDelivery;
    if (next != self) {
        std::lock_guard lock(role_mutex_);
        if (receiver_.load() == self) {
            receiver_.store(next);
            // not reading until the new holder gets to it
            receiver_busy_.store(true);
            busy_epoch_.fetch_add(1);
            role_changed_.notify_all();
        }
    }
    // Handed on before the own deliveries, which may take long. A new holder always gets something
    // here, which wakes it.
    Hand(responses, response_queue_);
    Hand(requests, request_queue_);

    for (int i = 0; i < own && !stop_; ++i) {
        if (self == kResponseDelivery)
            Deliver(SORVIK_RESPONSE, rx.own[i]);
        else
            HandleRequest(rx.own[i]);
    }
}

void CUDPMessage::HandleRequest(const UDPPacket &request) {
    if (request.SendState == SORVIK_STATE_RETRANSMIT) {
        Packet *answer = nullptr;
        {
            std::lock_guard lock(reply_cache_.mutex);
            answer =
                reply_cache_.list.FindIf([&](const UDPPacket &cached) { return Answers(cached, request); });
            if (answer) reply_cache_.list.Remove(answer);
        }
        if (answer) {
            // answered before: the peer gets the same answer again, the user no second delivery
            Submit(answer);
            return;
        }
    }
    Deliver(SORVIK_REQUEST, request);
}

void CUDPMessage::DeliveryLoop(Thread self, WorkQueue &queue) {
    RxBatch rx;
    PacketList batch;
    for (;;) {
        {
            std::unique_lock lock(queue.mutex);
            queue.ready.wait(lock,
                             [&] { return stop_.load() || !queue.list.empty() || receiver_.load() == self; });
            if (stop_) return;
            batch.Append(queue.list);
        }
        if (batch.empty()) {
            ReceiveStep(self, rx);
            continue;
        }
        // Whatever was queued came before anything this thread could read now.
        while (Packet *packet = batch.PopFront()) {
            PacketPtr own(packet);
            if (stop_) continue;
            if (self == kResponseDelivery)
                Deliver(SORVIK_RESPONSE, packet->rec);
            else
                HandleRequest(packet->rec);
        }
    }
}

void CUDPMessage::ResponseDeliveryLoop() { DeliveryLoop(kResponseDelivery, response_queue_); }

void CUDPMessage::RequestDeliveryLoop() { DeliveryLoop(kRequestDelivery, request_queue_); }

void CUDPMessage::ReceiveLoop() {
    RxBatch rx;
    uint64_t last_epoch = busy_epoch_.load();
    while (!stop_) {
        if (receiver_.load() == kReceive) {
            ReceiveStep(kReceive, rx);
            continue;
        }
        // Another thread holds the role. Watch that it keeps reading: a delivery that began before a
        // whole period and still runs holds up the other kind, so this thread reads in its place.
        std::unique_lock lock(role_mutex_);
        if (stop_ || receiver_.load() == kReceive) continue;
        const uint64_t epoch = busy_epoch_.load();
        if (epoch == last_epoch && !receiver_busy_.load()) {
            // Quiet for a whole period: sleep until a delivery begins (last_epoch stays, so the
            // next round watches by the clock).
            watchdog_parked_.store(true);
            role_changed_.wait(lock, [&] {
                return stop_.load() || receiver_.load() == kReceive || busy_epoch_.load() != epoch;
            });
            watchdog_parked_.store(false);
            continue;
        }
        last_epoch = epoch;
        if (role_changed_.wait_for(lock, kWatchdogPeriod,
                                   [&] { return stop_.load() || receiver_.load() == kReceive; }))
            continue;
        if (receiver_busy_.load() && busy_epoch_.load() == epoch) receiver_.store(kReceive);
    }
}

}  // namespace sorvik

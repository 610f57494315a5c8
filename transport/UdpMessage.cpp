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
constexpr int kSpinBeforeSleepUs = 50;
constexpr int kReceiveBufferBytes = 1 << 20;

// The instance whose thread this is; lets Close and Free tell a call from inside a delivery.
thread_local const CUDPMessage *tls_owner = nullptr;

}  // namespace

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
    {
        std::lock_guard lock(send_queue_.mutex);
        send_queue_.list.PushBack(packet);
    }
    send_queue_.ready.notify_one();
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
    for (WorkQueue *queue : {&send_queue_, &response_queue_, &request_queue_}) {
        { std::lock_guard lock(queue->mutex); }
        queue->ready.notify_all();
    }
    { std::lock_guard lock(stop_mutex_); }
    stop_signal_.notify_all();
}

void CUDPMessage::JoinThreads() {
    std::lock_guard lock(join_mutex_);
    const auto self = std::this_thread::get_id();
    for (std::thread &thread : threads_)
        if (thread.joinable() && thread.get_id() != self) thread.join();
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

bool CUDPMessage::TakeAll(WorkQueue &queue, PacketList &batch) {
    // A worker that has just finished a batch looks again for a few microseconds before it sleeps:
    // waking a sleeping thread costs tens of microseconds here, more than a whole exchange on loopback.
    // An idle instance spins once, then sleeps.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinBeforeSleepUs);
    do {
        std::unique_lock peek(queue.mutex, std::try_to_lock);
        if (peek && !queue.list.empty()) {
            if (stop_) return false;
            batch.Append(queue.list);
            return true;
        }
        peek = {};
        std::this_thread::yield();
    } while (!stop_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until);
    std::unique_lock lock(queue.mutex);
    queue.ready.wait(lock, [&] { return stop_.load(std::memory_order_relaxed) || !queue.list.empty(); });
    if (stop_) return false;
    batch.Append(queue.list);
    return true;
}

void CUDPMessage::Deliver(int32_t code, Packet *packet) {
    try {
        if (delivery_mode_ == 1) {
            if (window_ && window_->send)
                window_->send(window_, SORVIK_WINDOW_MESSAGE, uintptr_t(code),
                              reinterpret_cast<intptr_t>(&packet->rec));
        } else if (callback_) {
            callback_(this, code, context_, &packet->rec);
        }
    } catch (...) {
    }
}

void CUDPMessage::ReceiveLoop() {
    auto buffers = std::make_unique<uint8_t[]>(kReceiveBatch * kMaxDatagram);
    mmsghdr messages[kReceiveBatch];
    iovec vectors[kReceiveBatch];
    sockaddr_in sources[kReceiveBatch];

    while (!stop_) {
        for (int i = 0; i < kReceiveBatch; ++i) {
            vectors[i] = {buffers.get() + i * kMaxDatagram, kMaxDatagram};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &sources[i];
            messages[i].msg_hdr.msg_namelen = sizeof sources[i];
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int count = ::recvmmsg(socket_, messages, kReceiveBatch, MSG_WAITFORONE, nullptr);
        if (stop_) break;
        if (count < 0) {
            if (errno != EINTR) PauseUnlessStopped(kReceiveErrorPause);
            continue;
        }

        PacketList responses, requests;
        for (int i = 0; i < count; ++i) {
            const msghdr &header = messages[i].msg_hdr;
            // A datagram longer than the buffer arrives cut short and flagged; it must not pass as a
            // shorter one whose TotalLength happens to fit.
            const bool truncated = header.msg_flags & MSG_TRUNC;
            PacketPtr packet =
                AcceptDatagram({buffers.get() + i * kMaxDatagram, messages[i].msg_len}, truncated,
                               sources[i].sin_addr.s_addr, ntohs(sources[i].sin_port));
            if (!packet) continue;
            if (!IsResponse(packet->rec.MsgType)) {
                requests.PushBack(packet.release());
                continue;
            }
            std::lock_guard lock(pending_.mutex);
            const UDPPacket &response = packet->rec;
            Packet *request = pending_.list.FindIf(
                [&](const UDPPacket &candidate) { return Answers(response, candidate); });
            if (!request) continue;
            packet->rec.UserValue = request->rec.UserValue;
            pending_.list.Remove(request);
            FreePacket(request);
            responses.PushBack(packet.release());
        }
        Hand(responses, response_queue_);
        Hand(requests, request_queue_);
    }
}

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
        for (Packet *packet = pending_.list.front(); packet;) {
            Packet *next = packet->next;
            UDPPacket &rec = packet->rec;
            if (rec.TickCount < kTicksBeforeRetransmit) {
                rec.TickCount = rec.TickCount + 1;
            } else {
                pending_.list.Remove(packet);
                if (rec.RetriesLeft == 0) {
                    FreePacket(packet);  // given up, silently
                } else {
                    rec.RetriesLeft = rec.RetriesLeft - 1;
                    rec.TickCount = 0;
                    rec.SendState = SORVIK_STATE_RETRANSMIT;
                    resend.PushBack(packet);
                }
            }
            packet = next;
        }
        if (resend.empty()) return;
        std::lock_guard send_lock(send_queue_.mutex);
        send_queue_.list.Append(resend);
    }
    send_queue_.ready.notify_one();
}

bool CUDPMessage::Transmit(const uint8_t *datagram, size_t size, uint32_t addr, uint16_t port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = addr;
    peer.sin_port = htons(port);
    for (int attempt = 1;; ++attempt) {
        ssize_t sent =
            ::sendto(socket_, datagram, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
        if (sent == ssize_t(size)) return true;
        if (sent < 0 && (errno == EPIPE || errno == ESHUTDOWN)) return false;
        if (attempt == kSendAttempts || !PauseUnlessStopped(kSendRetryPause)) return false;
    }
}

void CUDPMessage::SendLoop() {
    PacketList batch;
    uint8_t datagram[kMaxDatagram];
    while (TakeAll(send_queue_, batch)) {
        while (Packet *packet = batch.PopFront()) {
            const UDPPacket &rec = packet->rec;
            const size_t size = EncodeDatagram(rec, datagram);
            const uint32_t addr = rec.PeerAddr;
            const uint16_t port = rec.PeerPort;
            LockedList *home = nullptr;
            if (!IsResponse(rec.MsgType))
                home = rec.Reliable ? &pending_ : nullptr;
            else if (rec.MsgType != kUncachedResponseType)
                home = &reply_cache_;

            if (!home) {
                Transmit(datagram, size, addr, port);
                FreePacket(packet);
                continue;
            }
            // Listed before the datagram leaves, not after: on a fast link the answer (or the peer's
            // retransmission) can be back before sendto returns and would find nothing to match.
            // From here on the record belongs to its list.
            {
                std::lock_guard lock(home->mutex);
                home->list.PushBack(packet);
                if (home == &reply_cache_ && home->list.size() > kReplyCacheSize)
                    FreePacket(home->list.PopFront());
            }
            if (Transmit(datagram, size, addr, port)) continue;
            std::lock_guard lock(home->mutex);
            if (home->list.Contains(packet)) {
                home->list.Remove(packet);
                FreePacket(packet);
            }
        }
        if (stop_) break;
    }
}

void CUDPMessage::ResponseDeliveryLoop() {
    PacketList batch;
    while (TakeAll(response_queue_, batch)) {
        while (Packet *packet = batch.PopFront()) {
            if (!stop_) Deliver(SORVIK_RESPONSE, packet);
            FreePacket(packet);
        }
    }
}

void CUDPMessage::RequestDeliveryLoop() {
    PacketList batch;
    while (TakeAll(request_queue_, batch)) {
        while (Packet *packet = batch.PopFront()) {
            PacketPtr request(packet);
            if (stop_) continue;
            if (request->rec.SendState == SORVIK_STATE_RETRANSMIT) {
                Packet *answer = nullptr;
                {
                    std::lock_guard lock(reply_cache_.mutex);
                    answer = reply_cache_.list.FindIf(
                        [&](const UDPPacket &cached) { return Answers(cached, request->rec); });
                    if (answer) {
                        reply_cache_.list.Remove(answer);
                        std::lock_guard send_lock(send_queue_.mutex);
                        send_queue_.list.PushBack(answer);
                    }
                }
                if (answer) {
                    send_queue_.ready.notify_one();
                    continue;  // answered before: the peer gets the same answer again, the user no second
                               // delivery
                }
            }
            Deliver(SORVIK_REQUEST, packet);
        }
    }
}

}  // namespace sorvik

// Test peers for the transport library: an instance that records its deliveries, and a raw UDP socket
// that sends crafted bytes and sees exactly what goes out on the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/Sorvik.h"

namespace sorvik_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline const uint32_t kLoopback = htonl(INADDR_LOOPBACK);
// How long a wait for something that must come may take: only a failing test waits this long, and a
// busy machine with sanitizers needs far more than the usual milliseconds.
constexpr std::chrono::milliseconds kPatience = 30s;

// A delivered record, copied while it was valid.
struct Delivery {
    int32_t code = 0;
    UDPPacket rec{};  // Payload cleared: the library frees it
    std::string payload;
};

inline Delivery Copy(int32_t code, const UDPPacket &p) {
    Delivery d{code, p, std::string(reinterpret_cast<const char *>(p.Payload), p.TotalLength - 17u)};
    d.rec.Payload = nullptr;
    return d;
}

inline bool HasSequence(const std::vector<Delivery> &seen, uint32_t sequence) {
    for (const Delivery &d : seen)
        if (d.rec.Sequence == sequence) return true;
    return false;
}

// Collects deliveries; on_delivery runs on the library's thread (to answer from inside the callback).
class Recorder {
public:
    std::function<void(void *instance, const UDPPacket &)> on_request;
    std::function<void(void *instance, const UDPPacket &)> on_response;

    static void Callback(void *instance, int32_t code, void *context, const UDPPacket *packet) {
        auto *self = static_cast<Recorder *>(context);
        if (code == SORVIK_REQUEST && self->on_request) self->on_request(instance, *packet);
        if (code == SORVIK_RESPONSE && self->on_response) self->on_response(instance, *packet);
        self->Add(Copy(code, *packet));
    }

    // Notifies under the lock: a waiter may destroy the recorder as soon as it sees the delivery.
    void Add(Delivery d) {
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(d));
        changed_.notify_all();
    }

    // All deliveries once there are at least n, or what came within the timeout.
    std::vector<Delivery> WaitFor(size_t n, std::chrono::milliseconds timeout = kPatience) {
        return WaitUntil([n](const std::vector<Delivery> &seen) { return seen.size() >= n; }, timeout);
    }

    // All deliveries once one has this sequence, or what came within the timeout.
    std::vector<Delivery> WaitForSequence(uint32_t sequence, std::chrono::milliseconds timeout = kPatience) {
        return WaitUntil(
            [sequence](const std::vector<Delivery> &seen) { return HasSequence(seen, sequence); }, timeout);
    }

    template <class Pred>
    std::vector<Delivery> WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return pred(seen_); });
        return seen_;
    }

    std::vector<Delivery> Seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Delivery> seen_;
};

// Owns one library instance.
struct Instance {
    void *handle = CreateUPDMessage();
    Instance() = default;
    Instance(const Instance &) = delete;
    ~Instance() { FreeUPDMessage(handle); }
    operator void *() const { return handle; }
};

// An instance bound to an ephemeral port that delivers into a Recorder.
struct Node {
    Recorder recorder;
    Instance instance;
    uint16_t port = 0;
    Node() {
        Initialize(instance, &Recorder::Callback, &recorder, 0);
        port = GetPort(instance);
    }
};

// Header fields read straight from wire bytes.
struct Header {
    uint8_t marker;
    uint32_t sequence, sender_id;
    uint8_t type, send_state;
    uint16_t total_length;
    uint32_t reserved;
};

inline uint32_t Le32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

inline Header ParseHeader(std::span<const uint8_t> d) {
    return {d[0], Le32(&d[1]), Le32(&d[5]), d[9], d[10], uint16_t(d[11] | d[12] << 8), Le32(&d[13])};
}

inline std::vector<uint8_t> Datagram(uint32_t sequence, uint8_t type, uint8_t send_state,
                                     std::string_view payload, uint32_t sender_id = 0x55,
                                     uint32_t reserved = 0) {
    std::vector<uint8_t> d(17 + payload.size());
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> 8 * i);
    };
    d[0] = 1;
    put32(1, sequence);
    put32(5, sender_id);
    d[9] = type;
    d[10] = send_state;
    d[11] = uint8_t(d.size());
    d[12] = uint8_t(d.size() >> 8);
    put32(13, reserved);
    std::memcpy(d.data() + 17, payload.data(), payload.size());
    return d;
}

struct Received {
    std::vector<uint8_t> bytes;
    uint16_t from_port;
    Clock::time_point at;
    Header header() const { return ParseHeader(bytes); }
    std::string payload() const { return {bytes.begin() + 17, bytes.end()}; }
};

class RawPeer {
public:
    // Any loopback address will do: 127.0.0.2 with the port of another peer stands in for a stranger.
    explicit RawPeer(uint32_t addr = kLoopback, uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = addr;
        a.sin_port = htons(port);
        socklen_t len = sizeof a;
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RawPeer() { ::close(fd_); }
    RawPeer(const RawPeer &) = delete;

    uint16_t port() const { return port_; }

    void Send(uint16_t to_port, std::span<const uint8_t> bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = kLoopback;
        to.sin_port = htons(to_port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }

    std::optional<Received> Receive(std::chrono::milliseconds timeout = kPatience) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(timeout.count())) != 1) return std::nullopt;
        std::vector<uint8_t> buffer(65536);
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) return std::nullopt;
        buffer.resize(size_t(n));
        return Received{std::move(buffer), ntohs(from.sin_port), Clock::now()};
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace sorvik_test

// The media relay of zvserver (components/NEMBRA-PROTOCOL.md): publishers send frames to a channel,
// the relay fans them out to the channel's viewers. RelayCore decides, without sockets or clocks;
// MediaRelay runs it on one UDP socket and one thread.
//
// Channel keys are tokens the room server issues (IssueRelayKey) and any relay sharing the secret
// verifies, without a database.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "components/NembraWire.h"

namespace zv::server {

struct RelaySecret {
    std::array<uint8_t, 32> bytes{};
};

// The role a key grants: a publish key never lets its holder watch, nor a view key publish.
enum class RelayRole : uint8_t { kPublish = 1, kView = 2 };

constexpr int64_t kRelayKeyMaxLifetimeS = 168 * 3600;

// The 32-bit channel key the client hands to SenderConnect / RecvConnect: expiry hour (low 8 bits,
// the hour rounded up) << 24 | the first 24 bits of HMAC-SHA256(secret, "NBK1" role channel hour).
// lifetime_s is clamped to 1 s .. kRelayKeyMaxLifetimeS.
uint32_t IssueRelayKey(const RelaySecret &secret, RelayRole role, uint32_t channel, int64_t now_unix_s,
                       int64_t lifetime_s);
bool VerifyRelayKey(const RelaySecret &secret, RelayRole role, uint32_t channel, uint32_t key,
                    int64_t now_unix_s);

// Reads the secret (64 hexadecimal digits); a missing file is created with a random secret, mode
// 0600. Null with a reason when the file cannot be read, written or understood.
std::optional<RelaySecret> LoadOrCreateRelaySecret(const std::string &path, std::string &error);

struct RelayEndpoint {
    uint32_t addr = 0;  // IPv4, network order
    uint16_t port = 0;  // host order
    bool operator==(const RelayEndpoint &) const = default;
};

struct RelayLimits {
    size_t max_channels = 10000;
    size_t max_peers = 20000;
    size_t max_viewers_per_channel = 4096;
    int64_t peer_timeout_ms = 5000;
    size_t gop_max_bytes = 2 * 1024 * 1024;  // what a late joiner is sent from the last key frame on
    nembra::PeerQueue::Limits queue;
    double bad_key_burst = 10, bad_key_per_s = 2;  // wrong keys tried per source address
};

struct RelayStats {
    uint64_t datagrams = 0, bytes = 0;
    uint64_t malformed = 0;     // not a packet of the protocol
    uint64_t unknown_peer = 0;  // control from an address or cookie without a session
    uint64_t forged = 0;        // frame pieces not from the channel's publisher session
    uint64_t bad_key = 0, rate_limited = 0, busy = 0, full = 0;
    uint64_t frames_in = 0;  // pieces accepted from publishers
    uint64_t forwarded = 0;  // pieces queued to viewers
    uint64_t queue_drops = 0, timeouts = 0;
    size_t peers = 0, channels = 0;
};

// One datagram to send; DATA gets the receiving viewer's cookie stamped into a copy of its header.
struct RelayOut {
    RelayEndpoint to;
    nembra::Datagram datagram;
    uint32_t cookie = 0;
    bool stamp = false;
};

class RelayCore {
public:
    // unix_now_s: wall-clock seconds for key expiry (default: the system clock).
    explicit RelayCore(RelaySecret secret, RelayLimits limits = {}, std::function<int64_t()> unix_now_s = {});
    ~RelayCore();
    RelayCore(const RelayCore &) = delete;
    RelayCore &operator=(const RelayCore &) = delete;

    // Any datagram from anyone; what it causes is queued for Collect.
    void Receive(RelayEndpoint from, const uint8_t *data, size_t size, int64_t now_us);
    // What may go now: answers first, then every peer's audio, then video as pacing allows.
    void Collect(int64_t now_us, std::vector<RelayOut> &out);
    // When Collect has more to give (us), or -1.
    int64_t NextSendUs(int64_t now_us);
    // Forgets peers silent for longer than the timeout.
    void Tick(int64_t now_us);
    const RelayStats &stats() const { return stats_; }

private:
    struct Peer;
    struct Channel;
    void Hello(RelayEndpoint from, const nembra::Packet &p, int64_t now_us);
    void Data(RelayEndpoint from, const nembra::Packet &p, const uint8_t *data, size_t size);
    void SetWants(Peer &peer, uint8_t wants);
    bool UpdateGop(Channel &ch, const nembra::Packet &p, const nembra::Datagram &d);
    void SendGop(Channel &ch, Peer &viewer);
    void Queue(Peer &peer);
    void Remove(Peer *peer);
    void Answer(RelayEndpoint to, const nembra::Packet &p);
    bool MayTryKey(uint32_t addr, int64_t now_us);
    void PenalizeKey(uint32_t addr, int64_t now_us);
    uint32_t NewCookie();

    struct EndpointHash {
        size_t operator()(const RelayEndpoint &e) const {
            return std::hash<uint64_t>()(uint64_t(e.addr) << 16 | e.port);
        }
    };
    struct Bucket {
        double tokens;
        int64_t at_us;
    };

    RelaySecret secret_;
    RelayLimits limits_;
    std::function<int64_t()> unix_now_s_;
    std::unordered_map<RelayEndpoint, std::unique_ptr<Peer>, EndpointHash> peers_;
    std::unordered_map<uint32_t, std::unique_ptr<Channel>> channels_;
    std::vector<Peer *> queued_;  // peers with something to send
    std::vector<RelayOut> answers_;
    std::unordered_map<uint32_t, Bucket> key_tries_;
    RelayStats stats_;
};

struct MediaRelayConfig {
    uint32_t address = 0;  // network order
    uint16_t port = 0;     // 0: any free port
    RelaySecret secret;
    RelayLimits limits;
};

class MediaRelay {
public:
    MediaRelay() = default;
    ~MediaRelay();
    MediaRelay(const MediaRelay &) = delete;
    MediaRelay &operator=(const MediaRelay &) = delete;

    bool Start(const MediaRelayConfig &config, std::string &error);
    void Stop();
    RelayEndpoint bound() const { return bound_; }
    RelayStats stats() const;
    // CPU time the relay's thread has used.
    double cpu_seconds() const;

private:
    void Run();

    int fd_ = -1, wake_ = -1;
    RelayEndpoint bound_;
    std::unique_ptr<RelayCore> core_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex stats_mutex_;
    RelayStats stats_;
};

}  // namespace zv::server

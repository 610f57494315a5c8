// The media relay protocol (components/NEMBRA-PROTOCOL.md), shared by libNembra.so and the relay in
// zvserver: packet layouts, frame splitting and joining, and the per-peer send queue. Pure code: no
// sockets, no clocks; callers pass the time in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zv::nembra {

constexpr uint8_t kVersion = 1;

enum class Type : uint8_t {
    kHello = 1,
    kWelcome = 2,
    kData = 3,
    kWant = 4,
    kPing = 5,
    kPong = 6,
    kBye = 7,
    kReset = 8,
    kProbe = 9,
    kProbeAck = 10,
};

enum class Role : uint8_t { kPublish = 1, kView = 2 };

enum Result : uint8_t { kAccepted = 0, kBadKey = 1, kBusy = 2, kFull = 3 };

enum Kind : uint8_t { kAudio = 0, kVideoDelta = 1, kVideoKey = 2 };

constexpr uint8_t kWantAudio = 1, kWantVideo = 2;

constexpr size_t kMaxDatagram = 1200;  // stays under the path MTU, so IP never fragments
constexpr size_t kDataHeaderSize = 34;
constexpr size_t kMaxPayload = kMaxDatagram - kDataHeaderSize;
constexpr uint32_t kMaxFrameBytes = 256 * 1024;
constexpr uint16_t kMaxFragments = (kMaxFrameBytes + kMaxPayload - 1) / kMaxPayload;
constexpr size_t kHelloSize = 32;  // padded: no answer is larger than the request that caused it
constexpr size_t kWelcomeSize = 17;

// Sizes of the other packets.
constexpr size_t kWantSize = 13, kPingSize = 17, kPongSize = 16, kByeSize = 12, kResetSize = 12,
                 kProbeSize = 16;

// Every packet, decoded. Fields a type does not carry stay 0.
struct Packet {
    Type type{};
    uint32_t channel = 0;
    uint32_t cookie = 0;   // relay-assigned session cookie (all but HELLO, WELCOME, PROBE)
    uint32_t session = 0;  // HELLO, WELCOME: the client's session; DATA: the publisher's session
    uint32_t key = 0;      // HELLO
    Role role{};           // HELLO
    uint8_t wants = 0;     // HELLO, WANT, PING
    uint8_t result = 0;    // WELCOME
    uint32_t value = 0;    // PING, PONG: echoed time; PROBE, PROBE_ACK: nonce
    // DATA
    uint8_t kind = 0, format = 0;
    uint32_t seq = 0, timestamp = 0, total = 0;
    uint16_t index = 0, count = 0;
    const uint8_t *payload = nullptr;
    size_t payload_size = 0;
};

// Null for anything that is not a well-formed packet of this version (DATA also checks that the
// fragment lies exactly where the frame's geometry puts it).
std::optional<Packet> Parse(const uint8_t *data, size_t size);

// The packets other than DATA, laid out; fields the type does not carry are ignored.
std::vector<uint8_t> Encode(const Packet &p);

// A frame of total bytes goes in FragmentCount(total) pieces of FragmentSize(total) bytes (the last
// one shorter).
uint16_t FragmentCount(uint32_t total);
uint32_t FragmentSize(uint32_t total);

using Datagram = std::shared_ptr<const std::vector<uint8_t>>;

struct FrameInfo {
    uint32_t channel = 0, cookie = 0, source = 0;
    uint8_t kind = 0, format = 0;
    uint32_t seq = 0, timestamp = 0;
};
// The DATA datagrams of one frame (1 <= size <= kMaxFrameBytes); the bytes are copied.
std::vector<Datagram> SplitFrame(const FrameInfo &info, const uint8_t *data, uint32_t size);

// Rewrites the cookie of a DATA datagram in place (the relay stamps each viewer's own).
void StampCookie(uint8_t *datagram, uint32_t cookie);

// Serial-number order of 32-bit sequence numbers.
inline bool SeqNewer(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// Joins fragments into whole frames, per stream (audio, video), in order: a frame older than the
// last one delivered of its stream, or one that lost a piece, never comes out. Memory is bounded:
// a few frames pending per stream, each dropped after kPendingMs.
class Reassembler {
public:
    static constexpr size_t kMaxPendingPerStream = 4;
    static constexpr int64_t kPendingMs = 2000;

    struct Frame {
        uint8_t kind = 0, format = 0;
        uint32_t seq = 0, timestamp = 0;
        const uint8_t *data = nullptr;  // valid until the next call
        uint32_t size = 0;
    };
    struct Counters {
        uint64_t frames = 0, incomplete = 0, late = 0, inconsistent = 0;
    };

    // p is a parsed DATA packet. True when it completed a frame, given in out.
    bool Add(const Packet &p, int64_t now_ms, Frame &out);
    void Expire(int64_t now_ms);
    // Forgets the order of a stream (0 audio, 1 video), so the next frame of it is taken whatever
    // its number; all pending pieces of the stream go.
    void ResetStream(int stream);
    void Reset();
    const Counters &counters() const { return counters_; }
    size_t pending() const;

private:
    struct Partial {
        uint8_t kind = 0, format = 0;
        uint32_t timestamp = 0, total = 0;
        uint16_t count = 0, received = 0;
        std::vector<uint8_t> got;  // one flag per piece
        std::vector<uint8_t> bytes;
        int64_t first_ms = 0;
    };
    struct Stream {
        bool have_last = false;
        uint32_t last = 0;
        std::map<uint32_t, Partial> pending;  // by sequence number (serial order kept by Complete)
    };
    void Complete(Stream &s, uint32_t seq);

    uint32_t source_ = 0;
    bool have_source_ = false;
    Stream streams_[2];
    std::vector<uint8_t> done_;
    Counters counters_;
};

// What one peer has to send: audio (and control) before video, video paced by a token bucket so a
// burst never starves the audio queued behind it.
class PeerQueue {
public:
    struct Limits {
        double rate_bytes_per_s = 2e6;
        double burst_bytes = 128 * 1024;
        size_t max_audio_bytes = 64 * 1024;
        size_t max_video_bytes = 1024 * 1024;
    };
    PeerQueue() : PeerQueue(Limits{}) {}
    explicit PeerQueue(Limits limits) : limits_(limits), tokens_(limits.burst_bytes) {}

    // The oldest audio goes when full; always queues d.
    void PushAudio(Datagram d);
    // False (nothing queued) when d would pass the video limit.
    bool PushVideo(Datagram d);
    // The next datagram that may go at now_us, or null.
    Datagram Pop(int64_t now_us);
    // When a queued video datagram may go (<= now_us: now), or -1 with no video queued.
    int64_t NextVideoUs(int64_t now_us);
    void ClearVideo();
    bool empty() const { return audio_.empty() && video_.empty(); }
    size_t audio_bytes() const { return audio_bytes_; }
    size_t video_bytes() const { return video_bytes_; }
    uint64_t audio_dropped() const { return audio_dropped_; }

private:
    void Refill(int64_t now_us);

    Limits limits_;
    std::deque<Datagram> audio_, video_;
    size_t audio_bytes_ = 0, video_bytes_ = 0;
    uint64_t audio_dropped_ = 0;
    double tokens_;
    int64_t refilled_us_ = -1;
};

}  // namespace zv::nembra

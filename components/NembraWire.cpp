/*
 * Encodes and decodes the relay's little-endian packets, cuts frames into DATA datagrams and joins
 * them back, and paces what one peer sends. Parse checks the common 8-byte header, then a minimum
 * size per type. Encode writes the type's fields first and the header last. SplitFrame and
 * ParseData share FragmentCount and FragmentSize, so every piece SplitFrame makes lands exactly
 * where Parse expects it. Reassembler keeps partly received frames per stream and hands out whole
 * ones in serial order. PeerQueue sends audio first and releases video only while its token bucket
 * is positive.
 */
#include "components/NembraWire.h"

#include <algorithm>
#include <cstring>

namespace zv::nembra {
namespace {

// Multi-byte fields are little-endian on the wire, whatever the host's byte order.
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
void Put16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Every packet starts with these 8 bytes, so each type's own fields begin at offset 8.
void PutHeader(uint8_t *p, Type type, uint32_t channel) {
    p[0] = 'N';
    p[1] = 'B';
    p[2] = kVersion;
    p[3] = static_cast<uint8_t>(type);
    Put32(p + 4, channel);
}

// Example with kMaxPayload 1166 and total 2500: count 3, piece 834, so index 2 starts at 1668 and
// must carry exactly 832 bytes. A datagram that is short or carries trailing bytes is rejected.
bool ParseData(const uint8_t *d, size_t n, Packet &p) {
    if (n < kDataHeaderSize) return false;
    p.cookie = U32(d + 8);
    p.session = U32(d + 12);
    p.kind = d[16];
    p.format = d[17];
    p.seq = U32(d + 18);
    p.timestamp = U32(d + 22);
    p.total = U32(d + 26);
    p.index = U16(d + 30);
    p.count = U16(d + 32);
    if (p.kind > kVideoKey || p.total == 0 || p.total > kMaxFrameBytes) return false;
    if (p.count != FragmentCount(p.total) || p.index >= p.count) return false;
    const uint32_t piece = FragmentSize(p.total);
    // The start offset is computed in 64 bits before it is compared with total.
    const uint64_t start = uint64_t(p.index) * piece;
    if (start >= p.total) return false;
    const size_t length = std::min<uint64_t>(piece, p.total - start);
    if (n - kDataHeaderSize != length) return false;
    p.payload = d + kDataHeaderSize;
    p.payload_size = length;
    return true;
}

}  // namespace

// Ceiling division, never below 1. The largest frame, 262144 bytes, needs 225 pieces, which fits
// in 16 bits.
uint16_t FragmentCount(uint32_t total) {
    return static_cast<uint16_t>(std::max<uint32_t>(1, (total + kMaxPayload - 1) / kMaxPayload));
}

// Pieces are made even rather than filled to kMaxPayload, and none exceeds it. For 2500 bytes they
// are 834, 834 and 832.
uint32_t FragmentSize(uint32_t total) {
    const uint32_t count = FragmentCount(total);
    return (total + count - 1) / count;
}

// Apart from DATA, a packet longer than its type's minimum is accepted and the extra bytes are
// ignored. Payload points into d, so d must outlive the returned Packet.
std::optional<Packet> Parse(const uint8_t *d, size_t n) {
    if (!d || n < 8 || d[0] != 'N' || d[1] != 'B' || d[2] != kVersion) return std::nullopt;
    Packet p;
    p.type = static_cast<Type>(d[3]);
    p.channel = U32(d + 4);
    switch (p.type) {
        case Type::kHello:
            if (n < kHelloSize) return std::nullopt;
            p.key = U32(d + 8);
            p.session = U32(d + 12);
            p.role = static_cast<Role>(d[16]);
            // Only the two known want bits survive. The same mask is applied for WANT and PING.
            p.wants = d[17] & (kWantAudio | kWantVideo);
            // A HELLO with session 0 or an unknown role is refused.
            if ((p.role != Role::kPublish && p.role != Role::kView) || p.session == 0) return std::nullopt;
            return p;
        case Type::kWelcome:
            if (n < kWelcomeSize) return std::nullopt;
            p.session = U32(d + 8);
            p.cookie = U32(d + 12);
            p.result = d[16];
            // An accepted WELCOME must carry a non-zero cookie. Other results may carry 0.
            if (p.result > kFull || (p.result == kAccepted && p.cookie == 0)) return std::nullopt;
            return p;
        case Type::kData:
            if (!ParseData(d, n, p)) return std::nullopt;
            return p;
        case Type::kWant:
            if (n < kWantSize) return std::nullopt;
            p.cookie = U32(d + 8);
            p.wants = d[12] & (kWantAudio | kWantVideo);
            return p;
        case Type::kPing:
            if (n < kPingSize) return std::nullopt;
            p.cookie = U32(d + 8);
            p.value = U32(d + 12);
            p.wants = d[16] & (kWantAudio | kWantVideo);
            return p;
        case Type::kPong:
            if (n < kPongSize) return std::nullopt;
            p.cookie = U32(d + 8);
            p.value = U32(d + 12);
            return p;
        case Type::kBye:
        case Type::kReset:
            if (n < kByeSize) return std::nullopt;
            p.cookie = U32(d + 8);
            return p;
        case Type::kProbe:
        case Type::kProbeAck:
            if (n < kProbeSize) return std::nullopt;
            p.value = U32(d + 8);
            return p;
    }
    // An unknown type byte ends up here.
    return std::nullopt;
}

// Buffers are zero-filled, so padding and unset bytes go out as 0.
std::vector<uint8_t> Encode(const Packet &p) {
    std::vector<uint8_t> out;
    switch (p.type) {
        case Type::kHello:
            out.assign(kHelloSize, 0);
            Put32(&out[8], p.key);
            Put32(&out[12], p.session);
            out[16] = static_cast<uint8_t>(p.role);
            out[17] = p.wants;
            break;
        case Type::kWelcome:
            out.assign(kWelcomeSize, 0);
            Put32(&out[8], p.session);
            Put32(&out[12], p.cookie);
            out[16] = p.result;
            break;
        case Type::kWant:
            out.assign(kWantSize, 0);
            Put32(&out[8], p.cookie);
            out[12] = p.wants;
            break;
        case Type::kPing:
            out.assign(kPingSize, 0);
            Put32(&out[8], p.cookie);
            Put32(&out[12], p.value);
            out[16] = p.wants;
            break;
        case Type::kPong:
            out.assign(kPongSize, 0);
            Put32(&out[8], p.cookie);
            Put32(&out[12], p.value);
            break;
        case Type::kBye:
        case Type::kReset:
            out.assign(kByeSize, 0);
            Put32(&out[8], p.cookie);
            break;
        case Type::kProbe:
        case Type::kProbeAck:
            out.assign(kProbeSize, 0);
            Put32(&out[8], p.value);
            break;
        // DATA is never built here. An empty vector comes back.
        case Type::kData: return {};  // SplitFrame
    }
    // The header goes in last because assign above replaced the whole buffer.
    PutHeader(out.data(), p.type, p.channel);
    return out;
}

// Every piece repeats the frame-wide fields, so whichever piece arrives first can open the frame
// in Reassembler. Empty, null or oversized input gives an empty result.
std::vector<Datagram> SplitFrame(const FrameInfo &info, const uint8_t *data, uint32_t size) {
    std::vector<Datagram> out;
    if (!data || size == 0 || size > kMaxFrameBytes) return out;
    const uint16_t count = FragmentCount(size);
    const uint32_t piece = FragmentSize(size);
    out.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t start = i * piece;
        const uint32_t length = std::min(piece, size - start);
        auto d = std::make_shared<std::vector<uint8_t>>(kDataHeaderSize + length);
        uint8_t *p = d->data();
        PutHeader(p, Type::kData, info.channel);
        Put32(p + 8, info.cookie);
        Put32(p + 12, info.source);
        p[16] = info.kind;
        p[17] = info.format;
        Put32(p + 18, info.seq);
        Put32(p + 22, info.timestamp);
        Put32(p + 26, size);
        Put16(p + 30, i);
        Put16(p + 32, count);
        std::memcpy(p + kDataHeaderSize, data + start, length);
        out.push_back(std::move(d));
    }
    return out;
}

// Offset 8 is where the cookie sits in the DATA layout that SplitFrame writes.
void StampCookie(uint8_t *datagram, uint32_t cookie) { Put32(datagram + 8, cookie); }

bool Reassembler::Add(const Packet &p, int64_t now_ms, Frame &out) {
    if (p.type != Type::kData) return false;
    // A different publisher session resets both streams before anything else is checked.
    if (!have_source_ || p.session != source_) {
        Reset();  // a new publisher session numbers afresh
        source_ = p.session;
        have_source_ = true;
    }
    Stream &s = streams_[p.kind == kAudio ? 0 : 1];
    // A frame at or before the last delivered one of its stream is counted late, including a
    // repeat of a frame already delivered.
    if (s.have_last && !SeqNewer(p.seq, s.last)) {
        ++counters_.late;
        return false;
    }
    // A single-piece frame is handed out straight from the packet's payload with no copy. It is
    // valid only while the caller's datagram buffer lives.
    if (p.count == 1) {
        Complete(s, p.seq);
        out = {p.kind, p.format, p.seq, p.timestamp, p.payload, p.total};
        ++counters_.frames;
        return true;
    }
    auto it = s.pending.find(p.seq);
    if (it == s.pending.end()) {
        if (s.pending.size() >= kMaxPendingPerStream) {
            auto oldest = s.pending.begin();
            // The map orders raw numbers, which is wrong across wrap-around, so the oldest entry
            // in serial order is found by a linear scan.
            for (auto j = s.pending.begin(); j != s.pending.end(); ++j)
                if (SeqNewer(oldest->first, j->first)) oldest = j;
            s.pending.erase(oldest);
            ++counters_.incomplete;
        }
        Partial fresh;
        fresh.kind = p.kind;
        fresh.format = p.format;
        fresh.timestamp = p.timestamp;
        fresh.total = p.total;
        fresh.count = p.count;
        fresh.got.assign(p.count, 0);
        fresh.bytes.resize(p.total);
        fresh.first_ms = now_ms;
        it = s.pending.emplace(p.seq, std::move(fresh)).first;
    } else if (it->second.kind != p.kind || it->second.format != p.format || it->second.total != p.total ||
               it->second.timestamp != p.timestamp) {
        // One piece whose frame fields differ from the first piece's discards the whole partial
        // frame.
        s.pending.erase(it);  // pieces that disagree: trust none of them
        ++counters_.inconsistent;
        return false;
    }
    Partial &f = it->second;
    // A repeated piece is ignored, so received counts distinct pieces only.
    if (f.got[p.index]) return false;
    f.got[p.index] = 1;
    ++f.received;
    // ParseData already proved that the offset plus payload_size fits inside total.
    std::memcpy(f.bytes.data() + size_t(p.index) * FragmentSize(f.total), p.payload, p.payload_size);
    if (f.received < f.count) return false;
    // The bytes move into done_, which keeps out.data alive until the next completed frame
    // replaces them. Complete then erases the moved-from entry.
    done_ = std::move(f.bytes);
    out = {f.kind, f.format, p.seq, f.timestamp, done_.data(), f.total};
    Complete(s, p.seq);
    ++counters_.frames;
    return true;
}

// Pending frames not newer than seq can no longer come out in order. For example, with 5 and 7
// pending, completing 6 drops 5 (counted incomplete) and keeps 7.
void Reassembler::Complete(Stream &s, uint32_t seq) {
    s.have_last = true;
    s.last = seq;
    for (auto it = s.pending.begin(); it != s.pending.end();) {
        if (SeqNewer(it->first, seq)) {
            ++it;
            continue;
        }
        if (it->first != seq) ++counters_.incomplete;
        it = s.pending.erase(it);
    }
}

// Age is measured from the first piece's arrival. Add never expires anything, so the caller must
// call this itself.
void Reassembler::Expire(int64_t now_ms) {
    for (auto &s : streams_) {
        for (auto it = s.pending.begin(); it != s.pending.end();) {
            if (now_ms - it->second.first_ms > kPendingMs) {
                ++counters_.incomplete;
                it = s.pending.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void Reassembler::ResetStream(int stream) {
    // Indices other than 0 and 1 are ignored.
    if (stream < 0 || stream > 1) return;
    streams_[stream] = Stream{};
}

// source_ and the counters survive a reset. Add sets source_ right after calling this.
void Reassembler::Reset() {
    for (auto &s : streams_) s = Stream{};
}

size_t Reassembler::pending() const { return streams_[0].pending.size() + streams_[1].pending.size(); }

// The first call only records the time; the bucket starts full. A clock that goes back adds
// nothing and does not move the mark. At 2e6 B/s, 500 µs adds 1000 bytes, capped at burst_bytes.
void PeerQueue::Refill(int64_t now_us) {
    if (refilled_us_ >= 0 && now_us > refilled_us_)
        tokens_ = std::min(limits_.burst_bytes,
                           tokens_ + double(now_us - refilled_us_) * limits_.rate_bytes_per_s / 1e6);
    if (refilled_us_ < 0 || now_us > refilled_us_) refilled_us_ = now_us;
}

void PeerQueue::PushAudio(Datagram d) {
    if (!d) return;
    audio_bytes_ += d->size();
    audio_.push_back(std::move(d));
    // The newest datagram is always kept, even if it alone passes the limit.
    while (audio_bytes_ > limits_.max_audio_bytes && audio_.size() > 1) {
        audio_bytes_ -= audio_.front()->size();
        audio_.pop_front();
        ++audio_dropped_;
    }
}

bool PeerQueue::PushVideo(Datagram d) {
    // A rejected datagram leaves what is already queued untouched; dealing with it is left to the
    // caller.
    if (!d || video_bytes_ + d->size() > limits_.max_video_bytes) return false;
    video_bytes_ += d->size();
    video_.push_back(std::move(d));
    return true;
}

Datagram PeerQueue::Pop(int64_t now_us) {
    Refill(now_us);
    std::deque<Datagram> *q = nullptr;
    if (!audio_.empty())
        q = &audio_;
    else if (!video_.empty() && tokens_ > 0)
        q = &video_;
    if (!q) return nullptr;
    Datagram d = std::move(q->front());
    q->pop_front();
    (q == &audio_ ? audio_bytes_ : video_bytes_) -= d->size();
    tokens_ -= double(d->size());  // audio spends tokens too: it may hold video back, never the reverse
    return d;
}

int64_t PeerQueue::NextVideoUs(int64_t now_us) {
    if (video_.empty()) return -1;
    Refill(now_us);
    if (tokens_ > 0) return now_us;
    // At 2e6 B/s, -1100 tokens gives 550 µs, plus 1 so the balance is strictly positive by then.
    // Queued audio may spend tokens first and push this time later.
    return now_us + static_cast<int64_t>(-tokens_ / limits_.rate_bytes_per_s * 1e6) + 1;
}

// Tokens and audio are left as they are.
void PeerQueue::ClearVideo() {
    video_.clear();
    video_bytes_ = 0;
}

}  // namespace zv::nembra

/*
 * Implements the relay's keys, its secret file, the RelayCore state machine and the MediaRelay
 * thread that drives it. Run reads datagrams in batches and hands each to RelayCore::Receive,
 * which dispatches on the packet type: Hello admits peers after a key check, Data fans a
 * publisher's pieces into per-viewer queues and the channel's key-frame cache, and control packets
 * are answered through answers_. Collect then drains answers, every queued peer's audio, then
 * paced video, and send_all stamps each viewer's cookie into a header copy before sendmmsg. Tick
 * drops silent peers, and the thread copies stats_ under a mutex for other threads to read.
 */
#include "server/MediaRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace zv::server {

using nembra::Datagram;
using nembra::Packet;
using nembra::Type;

namespace {

constexpr int64_t kHourS = 3600;
// With kRelayKeyMaxLifetimeS at 168 hours this is 168.
constexpr int64_t kMaxHours = kRelayKeyMaxLifetimeS / kHourS;  // < 256: an 8-bit hour is unambiguous
static_assert(kMaxHours < 256);

// Rounds toward minus infinity for positive b, where plain / rounds toward zero: FloorDiv(-1,
// 3600) is -((1 + 3599) / 3600) = -1, while -1 / 3600 is 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Builds a 13-byte message of the four tag bytes, the role, then channel and hour in little-endian
// order, and keeps the first three HMAC-SHA256 bytes as a big-endian 24-bit value; it yields 0 if
// HMAC fails.
uint32_t Mac24(const RelaySecret &secret, RelayRole role, uint32_t channel, uint32_t hour) {
    uint8_t msg[13] = {'N', 'B', 'K', '1', static_cast<uint8_t>(role)};
    for (int i = 0; i < 4; ++i) {
        msg[5 + i] = static_cast<uint8_t>(channel >> (8 * i));
        msg[9 + i] = static_cast<uint8_t>(hour >> (8 * i));
    }
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned mac_len = 0;
    if (!HMAC(EVP_sha256(), secret.bytes.data(), int(secret.bytes.size()), msg, sizeof msg, mac, &mac_len))
        return 0;
    return uint32_t(mac[0]) << 16 | uint32_t(mac[1]) << 8 | mac[2];
}

// Lowercase, high nibble first, two digits per byte, so 32 bytes give 64 characters.
std::string Hex(const RelaySecret &s) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : s.bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// All whitespace is stripped first, so the newline LoadOrCreateRelaySecret writes after the digits
// is accepted. Exactly 64 digits of either case are needed, and any other character yields
// nullopt.
std::optional<RelaySecret> FromHex(std::string text) {
    text.erase(std::remove_if(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }),
               text.end());
    if (text.size() != 64) return std::nullopt;
    RelaySecret s;
    for (size_t i = 0; i < 32; ++i) {
        unsigned v = 0;
        for (char c : text.substr(2 * i, 2)) {
            const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                      : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + unsigned(d);
        }
        s.bytes[i] = static_cast<uint8_t>(v);
    }
    return s;
}

// Wall-clock seconds, the default clock for key expiry.
int64_t SystemSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

uint32_t IssueRelayKey(const RelaySecret &secret, RelayRole role, uint32_t channel, int64_t now_unix_s,
                       int64_t lifetime_s) {
    // Clamping means a zero or negative lifetime still issues a key valid for at least the current
    // hour.
    lifetime_s = std::clamp<int64_t>(lifetime_s, 1, kRelayKeyMaxLifetimeS);
    const int64_t now_hour = FloorDiv(now_unix_s, kHourS);
    // The expiry is the hour in which now plus lifetime falls, rounded up, capped at 168 hours
    // ahead. For now 5000 (hour 1) and lifetime 3600: (5000 + 3600 + 3599) / 3600 = 3, so the key
    // expires at 10800 s. For the maximum lifetime of 604800: ceil(609800 / 3600) = 170 is capped
    // to 1 + 168 = 169.
    const int64_t hour =
        std::min(FloorDiv(now_unix_s + lifetime_s + kHourS - 1, kHourS), now_hour + kMaxHours);
    // Only the low 8 bits of the hour travel in the key, but the MAC covers the full 32-bit hour.
    // VerifyRelayKey recovers the full hour from those bits.
    return (uint32_t(hour) & 0xFF) << 24 | Mac24(secret, role, channel, uint32_t(hour));
}

bool VerifyRelayKey(const RelaySecret &secret, RelayRole role, uint32_t channel, uint32_t key,
                    int64_t now_unix_s) {
    const int64_t now_hour = FloorDiv(now_unix_s, kHourS);
    // the one hour with these low 8 bits in [now_hour, now_hour + 255]
    const int64_t hour = now_hour + ((int64_t(key >> 24) - now_hour) % 256 + 256) % 256;
    // Rejects a key once its expiry hour has begun, and any recovered hour beyond now_hour + 168.
    // Such an hour can't come from an earlier IssueRelayKey, which never goes past its own
    // now_hour + 168.
    if (hour * kHourS <= now_unix_s || hour > now_hour + kMaxHours) return false;
    const uint32_t want = Mac24(secret, role, channel, uint32_t(hour)), got = key & 0xFFFFFF;
    // Compares in constant time. The top bytes of want and got are both zero, so only the 24 MAC
    // bits decide.
    return CRYPTO_memcmp(&want, &got, sizeof want) == 0;
}

std::optional<RelaySecret> LoadOrCreateRelaySecret(const std::string &path, std::string &error) {
    // An existing file is always used, or rejected if malformed. A file created by another process
    // between the read and the O_EXCL open makes the second pass read that file instead. Failing
    // on both passes ends with the last error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::ifstream in(path);
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            if (auto s = FromHex(text.str())) return s;
            error = "the relay secret " + path + " must hold 64 hexadecimal digits";
            return std::nullopt;
        }
        RelaySecret s;
        if (RAND_bytes(s.bytes.data(), int(s.bytes.size())) != 1) {
            error = "no random bytes for the relay secret";
            return std::nullopt;
        }
        // O_EXCL lets only one creator win, and mode 0600 keeps the file to its owner.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // made by someone else meanwhile: read theirs
            error = "cannot create the relay secret " + path + ": " + std::strerror(errno);
            return std::nullopt;
        }
        const std::string line = Hex(s) + "\n";
        // A short or failed write counts as failure, and the file is unlinked so the next start
        // makes a fresh one instead of failing to parse a partial one.
        const bool written = write(fd, line.data(), line.size()) == ssize_t(line.size());
        close(fd);
        if (!written) {
            unlink(path.c_str());
            error = "cannot write the relay secret " + path;
            return std::nullopt;
        }
        return s;
    }
    error = "cannot read the relay secret " + path;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------------

struct RelayCore::Peer {
    // Peers are stored by endpoint in peers_. A new Hello from the same address with a different
    // session replaces the old Peer.
    RelayEndpoint endpoint;
    // cookie is chosen by the relay in Hello and must match in every later packet. session echoes
    // the client's.
    uint32_t channel = 0, session = 0, cookie = 0;
    RelayRole role = RelayRole::kView;
    // Bit mask of nembra::kWantAudio and kWantVideo. It is set only for viewers.
    uint8_t wants = 0;
    // Steady-clock microseconds of the last accepted packet; Tick drops peers whose value is older
    // than peer_timeout_ms.
    int64_t heard_us = 0;
    nembra::PeerQueue queue;
    bool skip_video = false;  // until the next key frame
    bool queued = false;      // in queued_
};

// The pieces from the last complete key frame on, for viewers that start watching.
struct Gop {
    bool active = false, key_complete = false;
    uint32_t key_seq = 0;
    uint16_t key_got = 0;
    // One flag per piece of the current key frame, so that a repeated piece is counted only once
    // in key_got.
    std::vector<uint8_t> key_seen;
    // Every piece, key or delta, accepted since the key frame began, up to gop_max_bytes in total.
    std::vector<Datagram> datagrams;
    size_t bytes = 0;
};

struct RelayCore::Channel {
    // Both are non-owning pointers into peers_. Remove unlinks a peer here before peers_ frees it.
    Peer *publisher = nullptr;
    std::vector<Peer *> viewers;
    Gop gop;
};

RelayCore::RelayCore(RelaySecret secret, RelayLimits limits, std::function<int64_t()> unix_now_s)
    : secret_(secret), limits_(limits), unix_now_s_(unix_now_s ? std::move(unix_now_s) : SystemSeconds) {}

RelayCore::~RelayCore() = default;

// Loops until the value is nonzero. If RAND_bytes fails, std::rand() | 1 supplies a value that is
// odd and therefore nonzero.
uint32_t RelayCore::NewCookie() {
    uint32_t v = 0;
    while (v == 0)
        if (RAND_bytes(reinterpret_cast<uint8_t *>(&v), sizeof v) != 1) v = uint32_t(std::rand()) | 1;
    return v;
}

void RelayCore::Answer(RelayEndpoint to, const Packet &p) {
    // Answers are encoded once and sent without cookie stamping, since the packet already carries
    // the cookie.
    answers_.push_back({to, std::make_shared<const std::vector<uint8_t>>(nembra::Encode(p)), 0, false});
}

void RelayCore::Queue(Peer &peer) {
    // The queued flag keeps a peer in queued_ only once. Collect clears it when the queue empties,
    // and Remove drops the pointer.
    if (peer.queued) return;
    peer.queued = true;
    queued_.push_back(&peer);
}

void RelayCore::Receive(RelayEndpoint from, const uint8_t *data, size_t size, int64_t now_us) {
    ++stats_.datagrams;
    stats_.bytes += size;
    const auto p = nembra::Parse(data, size);
    if (!p) {
        ++stats_.malformed;
        return;
    }
    switch (p->type) {
        case Type::kHello:
            Hello(from, *p, now_us);
            stats_.peers = peers_.size();
            stats_.channels = channels_.size();
            return;
        case Type::kData:
            Data(from, *p, data, size);
            // Data checks role and channel as well, but the timestamp is refreshed whenever the
            // sender's cookie matches, even for a piece Data rejected.
            if (auto it = peers_.find(from); it != peers_.end() && it->second->cookie == p->cookie)
                it->second->heard_us = now_us;
            return;
        case Type::kProbe: {
            Packet ack{Type::kProbeAck};
            ack.value = p->value;
            Answer(from, ack);
            return;
        }
        case Type::kWant:
        case Type::kPing:
        case Type::kBye: {
            auto it = peers_.find(from);
            Peer *peer = it == peers_.end() ? nullptr : it->second.get();
            if (!peer || peer->cookie != p->cookie || peer->channel != p->channel) {
                ++stats_.unknown_peer;
                // a client whose session the relay lost (restart, time-out) starts again at once
                if (p->type != Type::kBye) Answer(from, Packet{Type::kReset, p->channel, p->cookie});
                return;
            }
            peer->heard_us = now_us;
            if (p->type == Type::kBye) {
                Remove(peer);
                stats_.peers = peers_.size();
                stats_.channels = channels_.size();
                return;
            }
            // Publishers also send Want and Ping, but only a viewer's wants matter. For a
            // publisher the packet just keeps the session alive.
            if (peer->role == RelayRole::kView) SetWants(*peer, p->wants);
            if (p->type == Type::kPing) {
                Packet pong{Type::kPong, p->channel, p->cookie};
                pong.value = p->value;
                Answer(from, pong);
            }
            return;
        }
        default:
            ++stats_.malformed;  // only relays send these
            return;
    }
}

// A per-address token bucket that exists only after a first bad key. Checking costs nothing, and
// only PenalizeKey spends a token. With the defaults, ten bad keys leave 0 tokens; 0.5 s later 0 +
// 0.5 × 2 = 1, so one more try is allowed.
bool RelayCore::MayTryKey(uint32_t addr, int64_t now_us) {
    auto it = key_tries_.find(addr);
    if (it == key_tries_.end()) return true;
    Bucket &b = it->second;
    b.tokens =
        std::min(limits_.bad_key_burst, b.tokens + double(now_us - b.at_us) / 1e6 * limits_.bad_key_per_s);
    b.at_us = now_us;
    return b.tokens >= 1;
}

void RelayCore::PenalizeKey(uint32_t addr, int64_t now_us) {
    auto it = key_tries_.find(addr);
    if (it == key_tries_.end()) {
        if (key_tries_.size() >= 4096) key_tries_.clear();  // bounded; forgetting only forgives
        // A new bucket starts full at bad_key_burst, so a first bad key leaves 9 of 10.
        it = key_tries_.emplace(addr, Bucket{limits_.bad_key_burst, now_us}).first;
    }
    it->second.tokens -= 1;
}

void RelayCore::Hello(RelayEndpoint from, const Packet &p, int64_t now_us) {
    const auto role = static_cast<RelayRole>(p.role);
    Packet welcome{Type::kWelcome, p.channel};
    welcome.session = p.session;
    auto existing = peers_.find(from);
    if (existing != peers_.end()) {
        Peer &peer = *existing->second;
        // A repeated Hello for the same session, channel and role gets its existing cookie back
        // without another key check or rate limit.
        if (peer.session == p.session && peer.channel == p.channel && peer.role == role) {
            peer.heard_us = now_us;  // our welcome was lost
            welcome.cookie = peer.cookie;
            Answer(from, welcome);
            return;
        }
    }
    if (!MayTryKey(from.addr, now_us)) {
        // Rate-limited Hellos get no answer at all.
        ++stats_.rate_limited;
        return;
    }
    // Expiry is judged on the wall clock from unix_now_s_, not on now_us, which is a steady clock.
    if (!VerifyRelayKey(secret_, role, p.channel, p.key, unix_now_s_())) {
        ++stats_.bad_key;
        PenalizeKey(from.addr, now_us);
        welcome.result = nembra::kBadKey;
        Answer(from, welcome);
        return;
    }
    // Removing before the limit checks frees the old session's slot, so a client that reconnects
    // from the same address is not refused as full or busy by its own stale session.
    if (existing != peers_.end()) Remove(existing->second.get());  // a new session from the same address

    auto ch_it = channels_.find(p.channel);
    const bool fresh_channel = ch_it == channels_.end();
    const auto refuse = [&](uint8_t result, uint64_t &counter) {
        ++counter;
        welcome.result = result;
        Answer(from, welcome);
    };
    if (peers_.size() >= limits_.max_peers || (fresh_channel && channels_.size() >= limits_.max_channels))
        return refuse(nembra::kFull, stats_.full);
    if (!fresh_channel) {
        const Channel &ch = *ch_it->second;
        if (role == RelayRole::kPublish && ch.publisher) return refuse(nembra::kBusy, stats_.busy);
        if (role == RelayRole::kView && ch.viewers.size() >= limits_.max_viewers_per_channel)
            return refuse(nembra::kFull, stats_.full);
    } else {
        // A channel is created only after every refusal check has passed, so a refused Hello
        // leaves no empty channel behind.
        ch_it = channels_.emplace(p.channel, std::make_unique<Channel>()).first;
    }
    Channel &ch = *ch_it->second;
    auto peer = std::make_unique<Peer>();
    peer->endpoint = from;
    peer->channel = p.channel;
    peer->session = p.session;
    peer->cookie = NewCookie();
    peer->role = role;
    peer->heard_us = now_us;
    peer->queue = nembra::PeerQueue(limits_.queue);
    Peer &added = *peer;
    peers_.emplace(from, std::move(peer));
    welcome.cookie = added.cookie;
    Answer(from, welcome);  // goes before anything queued for the peer
    if (role == RelayRole::kPublish) {
        ch.publisher = &added;
        // A new publisher starts with an empty cache, so viewers never get the previous
        // publisher's frames as a starting point.
        ch.gop = Gop{};
    } else {
        ch.viewers.push_back(&added);
        // Starting from 0 makes SetWants see the video bit change, so a viewer that wants video at
        // once is sent the cached frames, or is marked to wait for the next key frame.
        added.wants = 0;
        SetWants(added, p.wants);
    }
}

void RelayCore::SetWants(Peer &peer, uint8_t wants) {
    const uint8_t old = peer.wants;
    peer.wants = wants;
    // Only a change in the video bit needs work. An audio bit change just takes effect in Data's
    // next check.
    if ((old & nembra::kWantVideo) == (wants & nembra::kWantVideo)) return;
    peer.queue.ClearVideo();
    peer.skip_video = false;
    // The channel always exists here, because Remove erases a channel only once it has neither a
    // publisher nor viewers, and this peer is still one of them.
    if (wants & nembra::kWantVideo) SendGop(*channels_.at(peer.channel), peer);
}

// Queues the cached pieces from the last key frame on, including a key frame still arriving. If
// the viewer's queue overflows, all its video is dropped and it waits for the next key frame.
void RelayCore::SendGop(Channel &ch, Peer &viewer) {
    const Gop &g = ch.gop;
    if (!g.active) {
        viewer.skip_video = true;  // deltas without their key frame show nothing
        return;
    }
    // a key frame still arriving: its pieces so far now, the rest as they come
    for (const auto &d : g.datagrams) {
        if (!viewer.queue.PushVideo(d)) {
            viewer.queue.ClearVideo();
            viewer.skip_video = true;
            ++stats_.queue_drops;
            return;
        }
        ++stats_.forwarded;
    }
    if (!g.datagrams.empty()) Queue(viewer);
}

// Returns true only when this piece starts a newer key frame, which lets viewers waiting on
// skip_video resume. Pieces arriving while no key frame is cached are not stored.
bool RelayCore::UpdateGop(Channel &ch, const Packet &p, const Datagram &d) {
    Gop &g = ch.gop;
    bool new_key = false;
    if (p.kind == nembra::kVideoKey && (!g.active || g.key_seq != p.seq)) {
        if (g.active && !nembra::SeqNewer(p.seq, g.key_seq)) return false;  // a late piece of an older one
        g = Gop{};
        g.active = true;
        g.key_seq = p.seq;
        g.key_seen.assign(p.count, 0);
        new_key = true;
    }
    if (!g.active) return false;
    if (g.bytes + d->size() > limits_.gop_max_bytes) {
        g = Gop{};  // too long ago: late joiners wait for the next key frame
        // The cache is dropped but new_key is still returned. A new key frame whose first piece
        // alone exceeds gop_max_bytes still lets waiting viewers resume, though late joiners get
        // nothing cached.
        return new_key;
    }
    g.datagrams.push_back(d);
    g.bytes += d->size();
    // Counts each distinct piece of the current key frame once. A piece whose count disagrees with
    // the first one is cached but not counted.
    if (p.kind == nembra::kVideoKey && p.seq == g.key_seq && p.count == g.key_seen.size() &&
        !g.key_seen[p.index]) {
        g.key_seen[p.index] = 1;
        g.key_complete = ++g.key_got == p.count;
    }
    return new_key;
}

void RelayCore::Data(RelayEndpoint from, const Packet &p, const uint8_t *data, size_t size) {
    auto it = peers_.find(from);
    Peer *peer = it == peers_.end() ? nullptr : it->second.get();
    // Only the channel's registered publisher, with its own cookie and channel, may send pieces.
    // Anything else is counted as forged and dropped.
    if (!peer || peer->role != RelayRole::kPublish || peer->cookie != p.cookie ||
        peer->channel != p.channel) {
        ++stats_.forged;
        return;
    }
    ++stats_.frames_in;
    Channel &ch = *channels_.at(p.channel);
    // The piece is copied once into a shared buffer that every viewer's queue holds. send_all
    // later stamps each viewer's cookie into a private header copy.
    const auto d = std::make_shared<const std::vector<uint8_t>>(data, data + size);
    // Audio skips the key-frame cache and skip_video. Each viewer that wants audio gets it,
    // whatever state its video is in.
    if (p.kind == nembra::kAudio) {
        for (Peer *v : ch.viewers) {
            if (!(v->wants & nembra::kWantAudio)) continue;
            v->queue.PushAudio(d);
            ++stats_.forwarded;
            Queue(*v);
        }
        return;
    }
    const bool key_starts = UpdateGop(ch, p, d);
    for (Peer *v : ch.viewers) {
        if (!(v->wants & nembra::kWantVideo)) continue;
        if (v->skip_video) {
            if (!key_starts) continue;
            v->skip_video = false;
        }
        if (!v->queue.PushVideo(d)) {
            // a viewer that cannot keep up loses whole frames up to the next key frame, not pieces
            v->queue.ClearVideo();
            v->skip_video = true;
            ++stats_.queue_drops;
            continue;
        }
        ++stats_.forwarded;
        Queue(*v);
    }
}

// The order matters. The peer is unlinked from its channel and queued_ first, because erasing it
// from peers_ destroys the Peer and leaves every other pointer to it dangling. A publisher leaving
// also drops the cache.
void RelayCore::Remove(Peer *peer) {
    auto ch_it = channels_.find(peer->channel);
    if (ch_it != channels_.end()) {
        Channel &ch = *ch_it->second;
        if (ch.publisher == peer) {
            ch.publisher = nullptr;
            ch.gop = Gop{};
        }
        std::erase(ch.viewers, peer);
        if (!ch.publisher && ch.viewers.empty()) channels_.erase(ch_it);
    }
    if (peer->queued) std::erase(queued_, peer);
    peers_.erase(peer->endpoint);
}

void RelayCore::Collect(int64_t now_us, std::vector<RelayOut> &out) {
    // Answers go out before any queued data, which is why a Welcome precedes the first pieces sent
    // to a new viewer.
    out.insert(out.end(), std::make_move_iterator(answers_.begin()), std::make_move_iterator(answers_.end()));
    answers_.clear();
    // every viewer's audio before anyone's video
    for (Peer *peer : queued_)
        while (peer->queue.audio_bytes() > 0)
            out.push_back({peer->endpoint, peer->queue.Pop(now_us), peer->cookie, true});
    for (Peer *peer : queued_)
        while (auto d = peer->queue.Pop(now_us))
            out.push_back({peer->endpoint, std::move(d), peer->cookie, true});
    // Peers whose queues still hold paced video stay in queued_ for a later Collect.
    std::erase_if(queued_, [](Peer *peer) {
        if (!peer->queue.empty()) return false;
        peer->queued = false;
        return true;
    });
}

// Returns now when answers or any queued audio are waiting, else the earliest nonnegative
// NextVideoUs among queued peers. -1 means nothing is pending.
int64_t RelayCore::NextSendUs(int64_t now_us) {
    if (!answers_.empty()) return now_us;
    int64_t next = -1;
    for (Peer *peer : queued_) {
        const int64_t at = peer->queue.audio_bytes() > 0 ? now_us : peer->queue.NextVideoUs(now_us);
        if (at >= 0 && (next < 0 || at < next)) next = at;
    }
    return next;
}

void RelayCore::Tick(int64_t now_us) {
    // Silent peers are gathered first, because Remove erases from peers_ and would break the loop
    // over it. With the default 5000 ms, a peer is dropped after 5,000,000 us without an accepted
    // packet.
    std::vector<Peer *> silent;
    for (auto &[endpoint, peer] : peers_)
        if (now_us - peer->heard_us > limits_.peer_timeout_ms * 1000) silent.push_back(peer.get());
    for (Peer *peer : silent) {
        ++stats_.timeouts;
        Remove(peer);
    }
    stats_.peers = peers_.size();
    stats_.channels = channels_.size();
}

// ---------------------------------------------------------------------------------------------------

namespace {

// Datagrams per recvmmsg/sendmmsg call, 4 MiB asked for each socket buffer, and one Tick every 100
// ms.
constexpr int kBatch = 64;
constexpr int kSocketBuffer = 4 << 20;
constexpr int64_t kTickUs = 100'000;

// A steady clock, so pacing and time-outs are not moved by changes to the wall clock.
int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

MediaRelay::~MediaRelay() { Stop(); }

bool MediaRelay::Start(const MediaRelayConfig &config, std::string &error) {
    // Calling Stop first lets Start be called again: any running thread is joined and old
    // descriptors closed.
    Stop();
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = config.address;
    at.sin_port = htons(config.port);
    socklen_t len = sizeof at;
    // With port 0 the kernel picks a port, and getsockname reads it back into at so bound_ reports
    // the real one. On failure Stop closes whatever was opened.
    if (fd_ < 0 || wake_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&at), &len) != 0) {
        error = "the media relay cannot listen on port " + std::to_string(config.port) + ": " +
                std::strerror(errno);
        Stop();
        return false;
    }
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    bound_ = {at.sin_addr.s_addr, ntohs(at.sin_port)};
    // core_ exists before the thread starts, and from then on only Run touches it.
    core_ = std::make_unique<RelayCore>(config.secret, config.limits);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void MediaRelay::Stop() {
    if (thread_.joinable()) {
        // The eventfd write wakes a blocked poll, so the thread sees stop_ without waiting out its
        // timeout. core_ is reset only after the join, when Run can no longer use it.
        stop_ = true;
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (fd_ >= 0) close(fd_);
    if (wake_ >= 0) close(wake_);
    fd_ = wake_ = -1;
    core_.reset();
}

RelayStats MediaRelay::stats() const {
    // Returns the copy Run refreshes after each pass of its loop, not core_'s live counters.
    std::lock_guard lock(stats_mutex_);
    return stats_;
}

double MediaRelay::cpu_seconds() const {
    clockid_t clock;
    timespec ts{};
    // Reads the relay thread's own CPU clock. It returns 0 when no thread runs or the clock is
    // unavailable.
    if (!thread_.joinable() ||
        pthread_getcpuclockid(const_cast<std::thread &>(thread_).native_handle(), &clock) != 0 ||
        clock_gettime(clock, &ts) != 0)
        return 0;
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void MediaRelay::Run() {
    std::vector<std::array<uint8_t, nembra::kMaxDatagram + 64>> in(kBatch);
    std::vector<sockaddr_in> from(kBatch);
    std::vector<iovec> in_iov(kBatch);
    std::vector<mmsghdr> in_msgs(kBatch);
    std::vector<RelayOut> out;
    std::vector<std::array<uint8_t, nembra::kDataHeaderSize>> heads(kBatch);
    std::vector<sockaddr_in> to(kBatch);
    std::vector<std::array<iovec, 2>> out_iov(kBatch);
    std::vector<mmsghdr> out_msgs(kBatch);
    int64_t next_tick = NowUs() + kTickUs;

    // Sends out in chunks of kBatch. A stamped DATA piece goes as two iovecs, a private header
    // copy with the viewer's cookie followed by the rest of the shared bytes, so the buffer shared
    // by many viewers is never written. Answers go as one iovec.
    const auto send_all = [&] {
        for (size_t first = 0; first < out.size(); first += kBatch) {
            const size_t n = std::min<size_t>(kBatch, out.size() - first);
            for (size_t i = 0; i < n; ++i) {
                const RelayOut &o = out[first + i];
                const auto &bytes = *o.datagram;
                to[i] = sockaddr_in{};
                to[i].sin_family = AF_INET;
                to[i].sin_addr.s_addr = o.to.addr;
                to[i].sin_port = htons(o.to.port);
                size_t head = 0;
                if (o.stamp && bytes.size() >= nembra::kDataHeaderSize) {
                    head = nembra::kDataHeaderSize;
                    std::memcpy(heads[i].data(), bytes.data(), head);
                    nembra::StampCookie(heads[i].data(), o.cookie);
                }
                out_iov[i][0] = {heads[i].data(), head};
                out_iov[i][1] = {const_cast<uint8_t *>(bytes.data()) + head, bytes.size() - head};
                out_msgs[i] = mmsghdr{};
                out_msgs[i].msg_hdr.msg_name = &to[i];
                out_msgs[i].msg_hdr.msg_namelen = sizeof to[i];
                out_msgs[i].msg_hdr.msg_iov = head ? out_iov[i].data() : out_iov[i].data() + 1;
                out_msgs[i].msg_hdr.msg_iovlen = head ? 2 : 1;
            }
            // sendmmsg may send only part of a chunk, so the loop resumes after what went. EINTR
            // retries the same datagram, while any other error or a zero result skips one.
            for (size_t sent = 0; sent < n;) {
                const int r = sendmmsg(fd_, out_msgs.data() + sent, unsigned(n - sent), 0);
                if (r <= 0) {
                    if (r < 0 && errno == EINTR) continue;
                    ++sent;  // a datagram the kernel refused is lost like any other
                    continue;
                }
                sent += size_t(r);
            }
        }
        out.clear();
    };

    // Each pass ticks when due, sends all that Collect allows, then sleeps until the next tick or
    // the next paced send, whichever comes first.
    while (!stop_) {
        int64_t now = NowUs();
        if (now >= next_tick) {
            core_->Tick(now);
            next_tick = now + kTickUs;
            std::lock_guard lock(stats_mutex_);
            stats_ = core_->stats();
        }
        core_->Collect(now, out);
        send_all();
        int64_t wake_at = next_tick;
        if (const int64_t more = core_->NextSendUs(NowUs()); more >= 0) wake_at = std::min(wake_at, more);
        const int64_t wait_us = std::max<int64_t>(0, wake_at - NowUs());
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // The timeout is rounded up to whole milliseconds: 1500 us waits 2 ms. A timeout or error
        // returns to the top, where Tick and Collect run again.
        if (poll(fds, 2, int((wait_us + 999) / 1000)) <= 0) continue;
        // Reads at most 16 batches (1024 datagrams) before going back to send, so a flood of
        // incoming packets cannot hold back queued output indefinitely.
        for (int rounds = 0; rounds < 16; ++rounds) {
            for (int i = 0; i < kBatch; ++i) {
                in_iov[i] = {in[i].data(), in[i].size()};
                in_msgs[i] = mmsghdr{};
                in_msgs[i].msg_hdr.msg_name = &from[i];
                in_msgs[i].msg_hdr.msg_namelen = sizeof from[i];
                in_msgs[i].msg_hdr.msg_iov = &in_iov[i];
                in_msgs[i].msg_hdr.msg_iovlen = 1;
            }
            // MSG_DONTWAIT makes an empty socket end the round at once. Fewer than kBatch
            // datagrams also means the socket was drained.
            const int n = recvmmsg(fd_, in_msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
            if (n <= 0) break;
            now = NowUs();
            for (int i = 0; i < n; ++i) {
                core_->Receive({from[i].sin_addr.s_addr, ntohs(from[i].sin_port)}, in[i].data(),
                               in_msgs[i].msg_len, now);
            }
            if (n < kBatch) break;
        }
        std::lock_guard lock(stats_mutex_);
        stats_ = core_->stats();
    }
    // A final copy after the loop makes stats() show the counters as they stood when the thread
    // stopped.
    std::lock_guard lock(stats_mutex_);
    stats_ = core_->stats();
}

}  // namespace zv::server

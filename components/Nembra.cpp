// libNembra.so: senders and receivers of the media relay protocol (NEMBRA-PROTOCOL.md). Each
// connected sender or receiver owns one UDP socket, connected to its relay so the kernel already
// drops datagrams from anywhere else, and one thread that handshakes, keeps the session alive,
// paces what it sends and calls back.
#include "components/Nembra.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "components/NembraWire.h"

namespace {

using namespace zv::nembra;

// Interval between keepalive pings while the session is ready.
constexpr int64_t kPingMs = 1000;
// A ready session that has heard nothing for this long goes back to connecting.
constexpr int64_t kLostMs = 4000;  // the relay forgets us after 5 s of silence
// Upper bound for the hello retry gap, which doubles after each hello.
constexpr int64_t kMaxHelloGapMs = 2000;
// Delay before the next hello when a welcome's result is neither accepted nor bad key.
constexpr int64_t kBusyRetryMs = 1000;
// Requested for both the send and receive buffers of each relay socket. The setsockopt results are
// not checked.
constexpr int kSocketBuffer = 1 << 20;

// Uses the steady clock, so changes to the wall clock do not disturb any timer.
int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}
int64_t NowMs() { return NowUs() / 1000; }

// The mutex serializes the shared device across API threads and session threads. Zero is redrawn,
// so session ids and probe nonces are never 0.
uint32_t RandomNonZero() {
    static std::mutex m;
    static std::random_device device;
    std::lock_guard lock(m);
    uint32_t v = 0;
    while (v == 0) v = device();
    return v;
}

// addr is already in network byte order and is stored as given; only port goes through htons.
sockaddr_in Address(uint32_t addr, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addr;
    a.sin_port = htons(port);
    return a;
}

// A datagram socket connected to one relay, and an event a caller thread uses to wake the loop.
class Channel {
public:
    ~Channel() { Close(); }
    // Closes any earlier socket first. On any failure both descriptors are closed and false is
    // returned.
    bool Open(uint32_t addr, uint16_t port) {
        Close();
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd_ < 0 || wake_ < 0) return Close(), false;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
        const sockaddr_in to = Address(addr, port);
        if (connect(fd_, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) return Close(), false;
        return true;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        if (wake_ >= 0) close(wake_);
        fd_ = wake_ = -1;
    }
    // Send errors are ignored. MSG_NOSIGNAL keeps a failed send from raising SIGPIPE.
    void Send(const uint8_t *d, size_t n) const { (void)::send(fd_, d, n, MSG_NOSIGNAL); }
    void Send(const std::vector<uint8_t> &d) const { Send(d.data(), d.size()); }
    // -1 when nothing is waiting (refusals from ICMP included)
    ssize_t Receive(uint8_t *buffer, size_t capacity) const {
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, capacity, 0);
            if (n >= 0) return n;
            // On a connected UDP socket, ECONNREFUSED reports an earlier ICMP refusal; it is
            // skipped like EINTR. Any other error, including EAGAIN on an empty socket, returns
            // −1.
            if (errno != ECONNREFUSED && errno != EINTR) return -1;
        }
    }
    // Adds 1 to the eventfd counter. Several wakes before one Wait collapse into a single read.
    void Wake() const {
        const uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
    // Waits for a datagram or a wake-up, at most timeout_ms.
    void Wait(int timeout_ms) const {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // A negative timeout becomes 0, since poll treats negative as infinite. Reading the
        // eventfd resets its counter so the next Wait can block again. Socket data is left for
        // Receive.
        if (poll(fds, 2, std::max(timeout_ms, 0)) > 0 && (fds[1].revents & POLLIN)) {
            uint64_t v;
            (void)!read(wake_, &v, sizeof v);
        }
    }

private:
    int fd_ = -1, wake_ = -1;
};

// What both ends share: the socket, the thread and the handshake timers.
class Link {
public:
    explicit Link(void *owner) : owner_(owner) {}
    virtual ~Link() = default;

protected:
    // addr is in network byte order and port in host order. rtt_ms, from the caller, sets the
    // first hello retry gap.
    struct Target {
        uint32_t addr = 0;
        uint16_t port = 0;
        uint32_t channel = 0, key = 0;
        int32_t rtt_ms = 0;
    };
    enum class State { kConnecting, kReady, kRefused };

    // Stops any earlier session, so a repeated Connect restarts cleanly. Each start draws a new
    // session id, and Run ignores welcomes that do not echo it.
    int32_t Start(const Target &target) {
        Stop();
        if (target.addr == 0 || target.port == 0) return NEMBRA_BAD_ARGUMENT;
        if (!channel_.Open(target.addr, target.port)) return NEMBRA_NO_RESOURCES;
        target_ = target;
        session_ = RandomNonZero();
        stop_ = false;
        try {
            // If the thread cannot be created, the socket just opened is closed again.
            thread_ = std::thread([this] { Run(); });
        } catch (...) {
            channel_.Close();
            return NEMBRA_NO_RESOURCES;
        }
        return NEMBRA_OK;
    }
    // Joins the thread: no callback after this returns.
    int32_t Stop() {
        if (!thread_.joinable()) return NEMBRA_OK;
        // A call from the session's own thread (inside a callback) is refused, since the thread
        // cannot join itself.
        if (thread_.get_id() == std::this_thread::get_id()) return NEMBRA_BAD_ARGUMENT;
        stop_ = true;
        channel_.Wake();
        thread_.join();
        channel_.Close();
        return NEMBRA_OK;
    }
    int64_t FirstHelloGapMs() const {
        // For rtt 20 the gap is 90, clamped up to 100. For rtt 300 it is 650. For rtt 600 it is
        // 1250, clamped down to 1000.
        return std::clamp<int64_t>(2 * int64_t(target_.rtt_ms) + 50, 100, 1000);
    }

    // The session thread. Each turn sends a due hello or ping, checks for silence, lets Pump send
    // queued data, then waits. It then drains every waiting datagram, and calls OnTick while
    // ready. It runs until stop_, and says bye twice if it was ready.
    void Run() {
        std::vector<uint8_t> buffer(kMaxDatagram + 64);
        State state = State::kConnecting;
        int64_t next_hello = NowMs(), hello_gap = FirstHelloGapMs(), next_ping = 0, heard = 0;
        uint32_t cookie = 0;
        while (!stop_) {
            int64_t now = NowMs();
            // Starting from a gap of 100, hellos go out at 0, 100, 300, 700, 1500, 3100, then
            // every 2000 ms.
            if (state == State::kConnecting && now >= next_hello) {
                channel_.Send(Encode(Hello()));
                next_hello = now + hello_gap;
                hello_gap = std::min(hello_gap * 2, kMaxHelloGapMs);
            }
            // continue makes the next turn send a hello at once.
            if (state == State::kReady && now - heard > kLostMs) {
                state = State::kConnecting;
                next_hello = now;
                hello_gap = FirstHelloGapMs();
                OnLost();
                continue;
            }
            if (state == State::kReady && now >= next_ping) {
                Packet ping{Type::kPing, target_.channel, cookie};
                // value carries the low 32 bits of the local millisecond clock. told_wants_
                // records what the ping announced, so OnTick sends kWant only for later changes.
                ping.value = static_cast<uint32_t>(now);
                ping.wants = told_wants_ = Wants();
                channel_.Send(Encode(ping));
                next_ping = now + kPingMs;
            }
            // While connecting, the loop wakes for the next hello. While ready, it wakes for the
            // next ping or the silence deadline, whichever comes first. While refused, it only
            // rechecks every second until Stop.
            int64_t wake_at = state == State::kConnecting ? next_hello
                              : state == State::kReady    ? std::min(next_ping, heard + kLostMs + 1)
                                                          : now + 1000;
            if (state == State::kReady) {
                // Pump's answer is an absolute NowUs time, rounded up to milliseconds so the loop
                // does not wake early. For example, 5 000 001 µs becomes 5001 ms.
                const int64_t more_us = Pump(NowUs());
                if (more_us >= 0) wake_at = std::min(wake_at, (more_us + 999) / 1000);
            }
            // Capped at one second, so stop_ and the timers are rechecked at least that often even
            // without a wake.
            channel_.Wait(static_cast<int>(std::clamp<int64_t>(wake_at - NowMs(), 0, 1000)));

            ssize_t n;
            while (!stop_ && (n = channel_.Receive(buffer.data(), buffer.size())) >= 0) {
                const auto p = Parse(buffer.data(), static_cast<size_t>(n));
                // Unparsable datagrams and packets for another channel are dropped.
                if (!p || p->channel != target_.channel) continue;
                now = NowMs();
                if (p->type == Type::kWelcome) {
                    // A welcome counts only if it echoes this session id and arrives while
                    // connecting. Duplicates after ready are ignored.
                    if (p->session != session_ || state != State::kConnecting) continue;
                    if (p->result == kAccepted) {
                        state = State::kReady;
                        cookie = p->cookie;
                        heard = now;
                        next_ping = now + kPingMs;
                        OnReady(cookie);
                    } else if (p->result == kBadKey) {
                        state = State::kRefused;
                        OnRefused();
                    } else {
                        next_hello = now + kBusyRetryMs;
                    }
                    continue;
                }
                // Anything else counts only while ready and carrying the cookie from this
                // session's welcome.
                if (state != State::kReady || p->cookie != cookie) continue;
                if (p->type == Type::kReset) {
                    state = State::kConnecting;
                    next_hello = now;
                    hello_gap = FirstHelloGapMs();
                    OnLost();
                    continue;
                }
                // Every other packet with the right cookie keeps the session alive.
                heard = now;
                if (p->type == Type::kData) OnData(*p, now);
            }
            if (state == State::kReady) OnTick(NowMs(), cookie);
        }
        if (state == State::kReady) {
            // Sent twice over UDP with no reply awaited, so one lost datagram does not leave the
            // relay waiting for silence.
            const auto bye = Encode(Packet{Type::kBye, target_.channel, cookie});
            channel_.Send(bye);
            channel_.Send(bye);
        }
    }

    // The hello carries the key, the session id, the role and the current wants. told_wants_ is
    // updated so OnTick does not repeat them.
    Packet Hello() {
        Packet p{Type::kHello, target_.channel};
        p.key = target_.key;
        p.session = session_;
        p.role = role();
        p.wants = told_wants_ = Wants();
        return p;
    }

    virtual Role role() const = 0;
    virtual uint8_t Wants() const { return 0; }
    uint8_t told_wants_ = 0;  // what the relay last heard (the session's thread)
    virtual void OnReady(uint32_t cookie) = 0;
    virtual void OnLost() = 0;
    virtual void OnRefused() = 0;
    virtual void OnData(const Packet &, int64_t) {}
    virtual void OnTick(int64_t now_ms, uint32_t cookie) {}
    // Sends what may go now; returns when more may go (us), or -1.
    virtual int64_t Pump(int64_t now_us) { return -1; }

    void *owner_;
    std::mutex api_;  // one Connect, Disconnect or Free at a time
    Channel channel_;
    Target target_;
    uint32_t session_ = 0;
    // Atomic because Stop sets it from a caller's thread while Run reads it on the session thread.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Send, on the caller's thread, splits frames into datagrams and queues them under mutex_. Pump,
// on the session thread, pops what the queue's pacing allows and sends it. ready_ and cookie_ come
// from OnReady, and until then frames are only counted and dropped.
class Sender final : public Link {
public:
    using Link::Link;
    ~Sender() override { Disconnect(); }

    // The earlier thread is stopped before the queue is cleared, so it cannot pump stale data.
    // epoch_ms_ restarts frame timestamps from 0 for this connection.
    int32_t Connect(const Target &t, NembraSenderStatus status) {
        std::lock_guard api(api_);
        Stop();
        {
            std::lock_guard lock(mutex_);
            queue_ = PeerQueue();
            ready_ = false;
            epoch_ms_ = NowMs();
        }
        status_ = status;
        return Start(t);
    }

    int32_t Send(const void *data, int32_t length, uint8_t format, uint8_t kind) {
        if (!data || length <= 0 || uint32_t(length) > kMaxFrameBytes || kind > kVideoKey)
            return NEMBRA_BAD_ARGUMENT;
        std::lock_guard lock(mutex_);
        // numbered even when dropped: the gap tells receivers to wait for a key frame
        const uint32_t seq = kind == kAudio ? audio_seq_++ : video_seq_++;
        // The sequence number is consumed before this check, so a frame dropped before ready still
        // leaves its gap.
        if (!ready_) return NEMBRA_DROPPED;
        const FrameInfo info{target_.channel,
                             cookie_,
                             session_,
                             kind,
                             format,
                             seq,
                             static_cast<uint32_t>(NowMs() - epoch_ms_)};
        auto parts = SplitFrame(info, static_cast<const uint8_t *>(data), uint32_t(length));
        // Audio is always queued. Video is queued only when the whole frame fits under the byte
        // limit, so no frame is ever partly queued.
        if (kind == kAudio) {
            for (auto &d : parts) queue_.PushAudio(std::move(d));
        } else {
            size_t bytes = 0;
            for (const auto &d : parts) bytes += d->size();
            if (queue_.video_bytes() + bytes > PeerQueue::Limits{}.max_video_bytes) return NEMBRA_DROPPED;
            for (auto &d : parts) queue_.PushVideo(std::move(d));
        }
        // Wakes the session thread so Pump runs now instead of at its next timer.
        channel_.Wake();
        return NEMBRA_OK;
    }

    int32_t Disconnect() {
        std::lock_guard api(api_);
        // Stops the thread first, so no OnReady can set ready_ again after it is cleared.
        const int32_t r = Stop();
        std::lock_guard lock(mutex_);
        ready_ = false;
        queue_ = PeerQueue();
        return r;
    }

private:
    Role role() const override { return Role::kPublish; }
    void OnReady(uint32_t cookie) override {
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
            cookie_ = cookie;
        }
        Report(NEMBRA_SENDER_READY);
    }
    // Queued frames from the lost session are discarded, so none reach the relay after
    // reconnecting.
    void OnLost() override {
        {
            std::lock_guard lock(mutex_);
            ready_ = false;
            queue_ = PeerQueue();
        }
        Report(NEMBRA_SENDER_CLOSED);
    }
    void OnRefused() override { Report(NEMBRA_SENDER_CLOSED); }
    void Report(uint8_t state) {
        if (status_) status_(0, state, owner_);
    }
    // Pops under the lock into out_ and sends after unlocking, so callers of Send do not wait on
    // socket calls.
    int64_t Pump(int64_t now_us) override {
        out_.clear();
        int64_t more;
        {
            std::lock_guard lock(mutex_);
            while (auto d = queue_.Pop(now_us)) out_.push_back(std::move(d));
            more = queue_.NextVideoUs(now_us);
        }
        for (const auto &d : out_) channel_.Send(*d);
        return more;
    }

    NembraSenderStatus status_ = nullptr;
    std::mutex mutex_;  // the queue and what SendData reads
    PeerQueue queue_;
    bool ready_ = false;
    uint32_t cookie_ = 0, audio_seq_ = 0, video_seq_ = 0;
    int64_t epoch_ms_ = 0;
    std::vector<Datagram> out_;
};

class Receiver final : public Link {
public:
    using Link::Link;
    ~Receiver() override { Disconnect(); }

    // Callbacks and reassembly state are reset while no session thread runs.
    int32_t Connect(const Target &t, NembraRecvState state, NembraRecvData data) {
        std::lock_guard api(api_);
        Stop();
        state_cb_ = state;
        data_cb_ = data;
        reassembler_.Reset();
        awaiting_key_ = false;
        return Start(t);
    }

    int32_t Want(uint8_t audio, uint8_t video) {
        // A nonzero audio or video argument turns that kind on.
        const uint8_t w = (audio ? kWantAudio : 0) | (video ? kWantVideo : 0);
        const uint8_t old = wants_.exchange(w);
        // Turning video on from off sets two flags. video_restart_ makes OnData reset the video
        // stream. ask_restart_ makes OnTick tell the relay off, then on.
        if ((w & kWantVideo) && !(old & kWantVideo)) video_restart_ = ask_restart_ = true;
        channel_.Wake();
        return NEMBRA_OK;
    }

    int32_t Disconnect() {
        std::lock_guard api(api_);
        return Stop();
    }

private:
    Role role() const override { return Role::kView; }
    uint8_t Wants() const override { return wants_.load(); }
    void OnReady(uint32_t) override { Report(NEMBRA_RECV_CONNECTED); }
    void OnLost() override { Report(NEMBRA_RECV_LOST); }
    void OnRefused() override { Report(NEMBRA_RECV_REFUSED); }
    void Report(uint8_t state) {
        if (state_cb_) state_cb_(0, state, 0, 0, owner_);
    }
    void OnTick(int64_t now_ms, uint32_t cookie) override {
        const uint8_t w = wants_.load();
        auto tell = [&](uint8_t wants) {
            Packet p{Type::kWant, target_.channel, cookie};
            p.wants = told_wants_ = wants;
            channel_.Send(Encode(p));
        };
        // video switched off and on before the relay heard of it: it must still resend from a key
        // frame, so it hears off, then on
        if (ask_restart_.exchange(false) && (w & kWantVideo) && (told_wants_ & kWantVideo))
            tell(uint8_t(w & ~kWantVideo));
        if (w != told_wants_) tell(w);
        // Expiry of partial frames runs at most every 250 ms. expired_ms_ starts at 0, so the
        // first tick runs it.
        if (now_ms - expired_ms_ >= 250) {
            reassembler_.Expire(now_ms);
            expired_ms_ = now_ms;
        }
    }
    void OnData(const Packet &p, int64_t now_ms) override {
        // The restart is taken by the first data packet after Want.
        if (video_restart_.exchange(false)) {
            reassembler_.ResetStream(1);  // the relay resends from a key frame
            awaiting_key_ = true;
        }
        Reassembler::Frame f;
        if (!reassembler_.Add(p, now_ms, f)) return;
        const uint8_t w = wants_.load();
        // Frames of a kind no longer wanted are dropped after reassembly.
        if (!(w & (f.kind == kAudio ? kWantAudio : kWantVideo))) return;
        // deltas still on their way from before the switch show nothing without their key frame
        if (f.kind == kVideoKey) awaiting_key_ = false;
        if (f.kind == kVideoDelta && awaiting_key_) return;
        if (data_cb_) data_cb_(0, f.data, int32_t(f.size), owner_, f.kind, f.format, f.timestamp, f.seq);
    }

    NembraRecvState state_cb_ = nullptr;
    NembraRecvData data_cb_ = nullptr;
    // Both kinds are wanted until Want says otherwise.
    std::atomic<uint8_t> wants_{kWantAudio | kWantVideo};
    std::atomic<bool> video_restart_{false}, ask_restart_{false};
    bool awaiting_key_ = false;  // the session's thread
    int64_t expired_ms_ = 0;
    Reassembler reassembler_;  // the thread's own
};

// Round trips, measured with PROBE and cached per relay; relays named by AddTranser are measured
// together with the one asked for.
class RttTable {
public:
    // probe_mutex_ is held for the whole call, so only one probe runs at a time. A second caller
    // waits, then usually finds a fresh entry. mutex_ covers only table access, so Add is never
    // held up by probing. An entry measured within 5 s is returned without probing. Otherwise the
    // relay asked for is probed together with every stale known relay.
    int32_t Get(uint32_t addr, uint16_t port, int32_t *rtt_ms) {
        std::lock_guard probing(probe_mutex_);
        const int64_t now = NowMs();
        std::vector<Entry> targets;
        {
            std::lock_guard lock(mutex_);
            if (const Entry *e = Find(addr, port); e && now - e->measured_ms < kFreshMs)
                return Result(*e, rtt_ms);
            targets.push_back({addr, port});
            for (const auto &k : known_) {
                const Entry *e = Find(k.addr, k.port);
                if ((k.addr != addr || k.port != port) && (!e || now - e->measured_ms >= kFreshMs))
                    targets.push_back(k);
            }
        }
        Probe(targets);
        std::lock_guard lock(mutex_);
        for (const auto &t : targets) Store(t);
        // Find cannot be null here because the relay asked for was just stored. A relay that never
        // answered gives NEMBRA_UNREACHABLE and leaves *rtt_ms untouched.
        return Result(*Find(addr, port), rtt_ms);
    }

    int32_t Add(uint32_t addr, uint16_t port) {
        std::lock_guard lock(mutex_);
        for (const auto &k : known_)
            if (k.addr == addr && k.port == port) return NEMBRA_OK;
        // Beyond 32 known relays, the oldest added is forgotten.
        if (known_.size() >= kMaxKnown) known_.erase(known_.begin());
        known_.push_back({addr, port});
        return NEMBRA_OK;
    }

private:
    static constexpr int64_t kFreshMs = 5000;
    static constexpr size_t kMaxKnown = 32;
    static constexpr int kAttempts = 3;
    static constexpr int kAttemptMs = 200;

    struct Entry {
        uint32_t addr = 0;
        uint16_t port = 0;
        int32_t rtt_ms = -1;  // -1: no answer
        int64_t measured_ms = 0;
    };

    static int32_t Result(const Entry &e, int32_t *rtt_ms) {
        if (e.rtt_ms < 0) return NEMBRA_UNREACHABLE;
        *rtt_ms = e.rtt_ms;
        return NEMBRA_OK;
    }
    Entry *Find(uint32_t addr, uint16_t port) {
        for (auto &e : entries_)
            if (e.addr == addr && e.port == port) return &e;
        return nullptr;
    }
    void Store(const Entry &t) {
        Entry *e = Find(t.addr, t.port);
        if (!e) {
            // Measurements are capped at 64 entries, dropping the oldest stored first.
            if (entries_.size() >= 2 * kMaxKnown) entries_.erase(entries_.begin());
            e = &entries_.emplace_back();
        }
        *e = t;
    }

    // Fills rtt_ms and measured_ms of each target: three rounds of one probe to each silent one.
    static void Probe(std::vector<Entry> &targets) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Stamped before sending, so a silent relay also counts as measured. It is not reprobed
        // for 5 s.
        for (auto &t : targets) t.measured_ms = NowMs();
        if (fd < 0) return;
        struct Sent {
            size_t target;
            uint32_t nonce;
            int64_t at_us;
        };
        std::vector<Sent> sent;
        std::vector<uint8_t> buffer(64);
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            bool waiting = false;
            for (size_t i = 0; i < targets.size(); ++i) {
                // Relays that have answered are skipped in later attempts. Each probe gets a fresh
                // nonce, and all stay in sent, so a late answer to an earlier attempt still
                // counts.
                if (targets[i].rtt_ms >= 0) continue;
                waiting = true;
                Packet probe{Type::kProbe};
                probe.value = RandomNonZero();
                const auto bytes = Encode(probe);
                const sockaddr_in to = Address(targets[i].addr, targets[i].port);
                sent.push_back({i, probe.value, NowUs()});
                (void)sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to),
                             sizeof to);
            }
            if (!waiting) break;
            const int64_t deadline = NowMs() + kAttemptMs;
            // Each attempt waits up to 200 ms, so one Probe waits about 600 ms at most.
            for (int64_t left; (left = deadline - NowMs()) > 0;) {
                pollfd pfd{fd, POLLIN, 0};
                if (poll(&pfd, 1, static_cast<int>(left)) <= 0) break;
                sockaddr_in from{};
                socklen_t from_len = sizeof from;
                const ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr *>(&from), &from_len);
                const auto p = n > 0 ? Parse(buffer.data(), size_t(n)) : std::nullopt;
                if (!p || p->type != Type::kProbeAck) continue;
                for (const auto &s : sent) {
                    Entry &t = targets[s.target];
                    // An answer must match a nonce sent and come from that relay's address and
                    // port.
                    if (s.nonce != p->value || t.addr != from.sin_addr.s_addr ||
                        t.port != ntohs(from.sin_port))
                        continue;
                    // Only the first matching answer counts. It is rounded up to whole
                    // milliseconds, at least 1, so 1200 µs becomes 2 ms.
                    if (t.rtt_ms < 0) {
                        t.rtt_ms =
                            static_cast<int32_t>(std::max<int64_t>(1, (NowUs() - s.at_us + 999) / 1000));
                        t.measured_ms = NowMs();
                    }
                }
                bool all = true;
                for (const auto &t : targets) all &= t.rtt_ms >= 0;
                if (all) break;
            }
        }
        close(fd);
    }

    std::mutex probe_mutex_, mutex_;
    std::vector<Entry> entries_, known_;
};

// Created on first use and shared by every GetRTT and AddTranser call.
RttTable &Rtts() {
    static RttTable table;
    return table;
}

template <class T>
T *As(void *p) {
    return static_cast<T *>(p);
}

}  // namespace

extern "C" {

// Non-throwing new turns an allocation failure into NEMBRA_NO_RESOURCES instead of an exception
// crossing the C boundary.
ZV_NEMBRA_API int32_t CreateDTSender(void *owner, void **sender) {
    if (!sender) return NEMBRA_BAD_ARGUMENT;
    *sender = new (std::nothrow) Sender(owner);
    return *sender ? NEMBRA_OK : NEMBRA_NO_RESOURCES;
}

ZV_NEMBRA_API int32_t SenderConnect(void *sender, uint32_t relay_addr, uint16_t relay_port, uint32_t channel,
                                    int32_t rtt_ms, int32_t, int32_t, uint32_t key, NembraSenderStatus status,
                                    uint8_t) {
    if (!sender) return NEMBRA_BAD_ARGUMENT;
    // The unnamed int32_t and uint8_t parameters are ignored.
    return As<Sender>(sender)->Connect({relay_addr, relay_port, channel, key, rtt_ms}, status);
}

ZV_NEMBRA_API int32_t SendData(void *sender, const void *data, int32_t length, uint8_t format, uint8_t kind) {
    return sender ? As<Sender>(sender)->Send(data, length, format, kind) : NEMBRA_BAD_ARGUMENT;
}

ZV_NEMBRA_API int32_t SenderDisconnect(void *sender) {
    return sender ? As<Sender>(sender)->Disconnect() : NEMBRA_BAD_ARGUMENT;
}

ZV_NEMBRA_API int32_t FreeDTSender(void *sender) {
    // ~Sender disconnects first, so the session thread is joined before the memory goes. Deleting
    // null does nothing.
    delete As<Sender>(sender);
    return NEMBRA_OK;
}

ZV_NEMBRA_API int32_t CreateDTReceiver(void *owner, void **receiver) {
    if (!receiver) return NEMBRA_BAD_ARGUMENT;
    *receiver = new (std::nothrow) Receiver(owner);
    return *receiver ? NEMBRA_OK : NEMBRA_NO_RESOURCES;
}

ZV_NEMBRA_API int32_t RecvConnect(void *receiver, uint32_t relay_addr, uint16_t relay_port, uint32_t channel,
                                  int32_t rtt_ms, uint32_t key, NembraRecvState state, NembraRecvData data,
                                  uint8_t) {
    if (!receiver) return NEMBRA_BAD_ARGUMENT;
    return As<Receiver>(receiver)->Connect({relay_addr, relay_port, channel, key, rtt_ms}, state, data);
}

ZV_NEMBRA_API int32_t DisableAVTrans(void *receiver, uint8_t audio_wanted, uint8_t video_wanted) {
    return receiver ? As<Receiver>(receiver)->Want(audio_wanted, video_wanted) : NEMBRA_BAD_ARGUMENT;
}

ZV_NEMBRA_API int32_t RecvDisconnect(void *receiver) {
    return receiver ? As<Receiver>(receiver)->Disconnect() : NEMBRA_BAD_ARGUMENT;
}

ZV_NEMBRA_API int32_t FreeDTReceiver(void *receiver) {
    delete As<Receiver>(receiver);
    return NEMBRA_OK;
}

ZV_NEMBRA_API int32_t GetRTT(uint32_t relay_addr, uint16_t relay_port, int32_t *rtt_ms) {
    // A zero address or port is rejected before the table is touched.
    if (!rtt_ms || relay_addr == 0 || relay_port == 0) return NEMBRA_BAD_ARGUMENT;
    return Rtts().Get(relay_addr, relay_port, rtt_ms);
}

ZV_NEMBRA_API int32_t AddTranser(uint32_t relay_addr, uint16_t relay_port) {
    if (relay_addr == 0 || relay_port == 0) return NEMBRA_BAD_ARGUMENT;
    return Rtts().Add(relay_addr, relay_port);
}

}  // extern "C"

// libNembra.so through the client's binding against zvserver's relay on loopback: whole frames in
// order to every viewer, keys, kind filtering, late joiners, a lossy path and clean shutdown. Every
// wait is bounded; nothing here measures speed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "client/media/MDTClient.h"
#include "server/MediaRelay.h"

namespace zv {
namespace {

using server::IssueRelayKey;
using server::RelayRole;
using namespace std::chrono_literals;

// Used both as the relay's bind address and as the address that receivers, senders and the proxy
// talk to.
constexpr uint32_t kLoopback = 0x0100007F;  // 127.0.0.1, network order
// Every sender and receiver joins this channel. WrongKeysAreRefused issues a key for kChannel + 1
// to get a mismatch.
constexpr uint32_t kChannel = 7001;
constexpr auto kWait = 60s;  // for what must come: only a failing test waits this long

// SetUp gives the relay the same secret that Key signs with, so keys issued here are the ones the
// relay checks.
server::RelaySecret Secret() {
    server::RelaySecret s;
    s.bytes.fill(0x5A);
    return s;
}

// Issued for the current wall-clock second. Role and channel go into the key, which is why a view
// key cannot publish and another channel's key is refused.
uint32_t Key(RelayRole role, uint32_t channel = kChannel) {
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return IssueRelayKey(Secret(), role, channel, now, 3600);
}

// The bytes of a test frame, from its stream and number alone.
std::vector<uint8_t> Content(uint8_t kind, uint32_t seq, size_t size) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(seq * 31 + i * 7 + (kind == 0 ? 101 : 0));
    return v;
}

// Counts the entries of /proc/self/task, one per thread of this process.
size_t ThreadCount() {
    size_t n = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

struct Frame {
    uint8_t kind, format;
    uint32_t value, seq;
    std::vector<uint8_t> bytes;
};

// What one receiver got, filled on the component's thread.
class Sink {
public:
    // C callback. owner is the Sink passed to CreateDTReceiver, and the unnamed arguments are
    // ignored. It records the state under the lock and wakes any WaitUntil.
    static int32_t OnState(int32_t, uint8_t state, int32_t, int32_t, void *owner) {
        auto *self = static_cast<Sink *>(owner);
        std::lock_guard lock(self->mutex_);
        self->states_.push_back(state);
        self->changed_.notify_all();
        return 0;
    }
    // Copies length bytes into a Frame under the lock, so a waiter never sees part of a frame.
    static int32_t OnData(int32_t, const uint8_t *data, int32_t length, void *owner, uint8_t kind,
                          uint8_t format, uint32_t value, uint32_t seq) {
        auto *self = static_cast<Sink *>(owner);
        std::lock_guard lock(self->mutex_);
        self->frames_.push_back({kind, format, value, seq, std::vector<uint8_t>(data, data + length)});
        self->changed_.notify_all();
        return 0;
    }
    template <class Pred>
    bool WaitUntil(Pred pred) {
        std::unique_lock lock(mutex_);
        // The predicate is checked under the mutex, first at once and then after each notify. The
        // call returns false after kWait without a match, and tests ASSERT on that result.
        return changed_.wait_for(lock, kWait, [&] { return pred(states_, frames_); });
    }
    bool WaitForState(uint8_t state) {
        return WaitUntil([&](const auto &states, const auto &) {
            return std::find(states.begin(), states.end(), state) != states.end();
        });
    }
    bool WaitForFrames(size_t n) {
        return WaitUntil([&](const auto &, const auto &frames) { return frames.size() >= n; });
    }
    // Returns a copy taken under the lock, so the caller can iterate while the callback thread
    // keeps appending.
    std::vector<Frame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Kind 0 counts as audio and any other kind, 1 or 2, as video; arrival order is kept.
    std::vector<Frame> Of(bool video) {
        std::vector<Frame> out;
        for (auto &f : frames())
            if ((f.kind != 0) == video) out.push_back(f);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint8_t> states_;
    std::vector<Frame> frames_;
};

// A publisher's readiness.
struct Status {
    // Same pattern as Sink::OnState, for a sender's states.
    static int32_t OnStatus(int32_t, uint8_t state, void *owner) {
        auto *self = static_cast<Status *>(owner);
        std::lock_guard lock(self->mutex);
        self->states.push_back(state);
        self->changed.notify_all();
        return 0;
    }
    bool WaitFor(uint8_t state) {
        std::unique_lock lock(mutex);
        return changed.wait_for(
            lock, kWait, [&] { return std::find(states.begin(), states.end(), state) != states.end(); });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> states;
};

// Forwards datagrams between clients and the relay, one upstream socket per client so the relay
// sees them apart, and drops every drop_every-th datagram in each direction.
class LossyProxy {
public:
    // The listening socket gets an ephemeral loopback port, read back with getsockname. The pipe
    // lets the destructor wake poll. The thread starts last, once every field it reads is set.
    LossyProxy(server::RelayEndpoint relay, int drop_every) : relay_(relay), drop_every_(drop_every) {
        listen_ = Bound();
        sockaddr_in at{};
        socklen_t len = sizeof at;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&at), &len);
        port_ = ntohs(at.sin_port);
        (void)!pipe(stop_);
        thread_ = std::thread([this] { Run(); });
    }
    ~LossyProxy() {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        for (auto &[client, fd] : upstream_) close(fd);
        close(listen_);
        close(stop_[0]);
        close(stop_[1]);
    }
    uint16_t port() const { return port_; }
    // dropped_ is atomic because the proxy thread increments it while the test thread reads it.
    int dropped() const { return dropped_; }

private:
    // A UDP socket on loopback with port 0, so the system picks the port. It serves both as the
    // client-facing socket and as each client's upstream socket.
    static int Bound() {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = kLoopback;
        bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at);
        return fd;
    }
    // One counter serves both directions. With drop_every 20, the 20th, 40th, … datagrams are
    // dropped. ++dropped_ runs only then, and because it is nonzero the result stays true.
    bool Drop() { return ++count_ % drop_every_ == 0 && ++dropped_; }
    // The poll set is rebuilt on every pass because upstream_ grows as clients appear. clients is
    // filled in the same order as fds from index 2 on, so clients[i - 2] is the client behind
    // fds[i]. The 1000 ms timeout only restarts the loop.
    void Run() {
        uint8_t buffer[2048];
        for (;;) {
            std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            std::vector<sockaddr_in> clients;
            for (auto &[client, fd] : upstream_) {
                fds.push_back({fd, POLLIN, 0});
                clients.push_back(client);
            }
            // Returns on a poll error or on the stop byte.
            if (poll(fds.data(), fds.size(), 1000) < 0 || (fds[0].revents & POLLIN)) return;
            if (fds[1].revents & POLLIN) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n =
                    recvfrom(listen_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &len);
                auto it = upstream_.find(from);
                // The first datagram from a new client address creates that client's own upstream
                // socket, even if the datagram itself is dropped.
                if (it == upstream_.end()) it = upstream_.emplace(from, Bound()).first;
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = relay_.addr;
                to.sin_port = htons(relay_.port);
                if (n > 0 && !Drop())
                    sendto(it->second, buffer, size_t(n), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            }
            // A reply from the relay on an upstream socket leaves through listen_ to the client
            // that owns that socket.
            for (size_t i = 2; i < fds.size(); ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n > 0 && !Drop())
                    sendto(listen_, buffer, size_t(n), 0, reinterpret_cast<const sockaddr *>(&clients[i - 2]),
                           sizeof clients[i - 2]);
            }
        }
    }
    struct Less {
        // Orders by address, then port; sin_family and padding are ignored, so two addresses count
        // as the same client when these match.
        bool operator()(const sockaddr_in &a, const sockaddr_in &b) const {
            return std::tie(a.sin_addr.s_addr, a.sin_port) < std::tie(b.sin_addr.s_addr, b.sin_port);
        }
    };

    server::RelayEndpoint relay_;
    int drop_every_;
    int listen_ = -1, stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    int count_ = 0;
    std::atomic<int> dropped_{0};
    // Only Run touches it until the destructor, which closes the sockets after the join.
    std::map<sockaddr_in, int, Less> upstream_;
    std::thread thread_;
};

class RelayLoopback : public ::testing::Test {
protected:
    // Runs before any test constructs client_, so each TMDTClient loads the library from this
    // path.
    static void SetUpTestSuite() { TMDTClientBase::SetLibraryPath(ZV_NEMBRA_PATH); }
    void SetUp() override {
        server::MediaRelayConfig config;
        config.address = kLoopback;
        config.secret = Secret();
        // never within a test: a peer goes only when it says so, however long a busy machine keeps it silent
        config.limits.peer_timeout_ms = 3600 * 1000;
        std::string error;
        ASSERT_TRUE(relay_.Start(config, error)) << error;
        ASSERT_TRUE(client_.Loaded());
    }
    // Frees everything created through Receiver and Sender. sinks_ and statuses_ are members
    // destroyed after TearDown, so callbacks that run during a free still find their owner.
    void TearDown() override {
        for (void *r : receivers_) client_.FreeDTReceiver(r);
        for (void *s : senders_) client_.FreeDTSender(s);
    }

    uint16_t port() const { return relay_.bound().port; }
    // Owned here: the component may call them until TearDown frees it, even after a failed ASSERT.
    Sink &NewSink() { return sinks_.emplace_back(); }
    Status &NewStatus() { return statuses_.emplace_back(); }

    // port 0 means the relay's own port; the lossy test passes the proxy's port instead. Return
    // codes are not checked, and the outcome is read from the state callbacks.
    void *Receiver(Sink &sink, uint32_t key = Key(RelayRole::kView), uint16_t port = 0) {
        void *r = nullptr;
        client_.CreateDTReceiver(&sink, r);
        receivers_.push_back(r);
        client_.RecvConnect(r, kLoopback, port ? port : this->port(), kChannel, 1, key, &Sink::OnState,
                            &Sink::OnData, 0);
        return r;
    }
    void *Sender(Status &status, uint32_t key = Key(RelayRole::kPublish)) {
        void *s = nullptr;
        client_.CreateDTSender(&status, s);
        senders_.push_back(s);
        client_.SenderConnect(s, kLoopback, port(), kChannel, 1, 0, 0, key, &Status::OnStatus, 0);
        return s;
    }
    // Sends from a buffer the caller overwrites at once, as the publishing window does.
    void Send(void *sender, uint8_t kind, uint32_t seq, size_t size, uint8_t format) {
        std::vector<uint8_t> buffer = Content(kind, seq, size);
        EXPECT_EQ(client_.SendData(sender, buffer.data(), int32_t(size), format, kind), 0);
        std::fill(buffer.begin(), buffer.end(), 0xEE);
    }
    // Rebuilds each frame's expected bytes from its kind, seq and length; seq is printed on a
    // mismatch.
    static void ExpectIntact(const std::vector<Frame> &frames) {
        for (const Frame &f : frames) EXPECT_EQ(f.bytes, Content(f.kind, f.seq, f.bytes.size())) << f.seq;
    }
    static std::vector<uint32_t> Seqs(const std::vector<Frame> &frames) {
        std::vector<uint32_t> v;
        for (const Frame &f : frames) v.push_back(f.seq);
        return v;
    }

    std::deque<Sink> sinks_;
    std::deque<Status> statuses_;
    server::MediaRelay relay_;
    TMDTClient client_;
    std::vector<void *> receivers_, senders_;
};

// Both viewers connect before the sender. One key frame (kind 2, 6000 bytes) numbered 0 is
// followed by 5 rounds of audio i and video delta i + 1. That makes 6 video and 5 audio frames, 11
// in all, and each kind is numbered on its own.
TEST_F(RelayLoopback, TwoViewersGetEveryFrameWholeWithKindFormatAndNumber) {
    Sink &a = NewSink(), &b = NewSink();
    Receiver(a);
    Receiver(b);
    ASSERT_TRUE(a.WaitForState(NEMBRA_RECV_CONNECTED));
    ASSERT_TRUE(b.WaitForState(NEMBRA_RECV_CONNECTED));
    Status &status = NewStatus();
    void *s = Sender(status);
    ASSERT_TRUE(status.WaitFor(NEMBRA_SENDER_READY));

    Send(s, 2, 0, 6000, 4);
    for (uint32_t i = 0; i < 5; ++i) {
        Send(s, 0, i, 170, 5);
        Send(s, 1, i + 1, 300, 4);
    }
    for (Sink *sink : {&a, &b}) {
        ASSERT_TRUE(sink->WaitForFrames(11));
        // Seqs checks order within each kind, not across kinds.
        const auto video = sink->Of(true), audio = sink->Of(false);
        EXPECT_EQ(Seqs(video), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
        EXPECT_EQ(Seqs(audio), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
        EXPECT_EQ(video[0].kind, 2);
        EXPECT_EQ(video[0].bytes.size(), 6000u);
        for (size_t i = 1; i < video.size(); ++i) EXPECT_EQ(video[i].kind, 1);
        for (const Frame &f : video) EXPECT_EQ(f.format, 4);
        for (const Frame &f : audio) EXPECT_EQ(f.format, 5);
        ExpectIntact(sink->frames());
    }
}

TEST_F(RelayLoopback, WrongKeysAreRefused) {
    Sink &viewer = NewSink();
    // A view key for another channel. The sender below gets a view key on the right channel, so
    // the relay's bad_key counts 2.
    Receiver(viewer, Key(RelayRole::kView, kChannel + 1));
    EXPECT_TRUE(viewer.WaitForState(NEMBRA_RECV_REFUSED));
    Status &status = NewStatus();
    Sender(status, Key(RelayRole::kView));  // a viewer's key does not publish
    EXPECT_TRUE(status.WaitFor(NEMBRA_SENDER_CLOSED));
    EXPECT_EQ(relay_.stats().bad_key, 2u);
    EXPECT_TRUE(viewer.frames().empty());
}

TEST_F(RelayLoopback, DisableAVTransFiltersKindsAndVideoRestartsAtAKeyFrame) {
    Status &status = NewStatus();
    void *s = Sender(status);
    ASSERT_TRUE(status.WaitFor(NEMBRA_SENDER_READY));
    Sink &sink = NewSink();
    void *r = Receiver(sink);
    ASSERT_TRUE(sink.WaitForState(NEMBRA_RECV_CONNECTED));
    // From what follows: with (1, 0) only audio arrives, so the first frame received is audio 0
    // while key 0 and delta 1 are held back.
    client_.DisableAVTrans(r, 1, 0);
    Send(s, 2, 0, 3000, 4);
    Send(s, 1, 1, 300, 4);
    Send(s, 0, 0, 170, 5);
    ASSERT_TRUE(sink.WaitForFrames(1));

    // (0, 1) reverses that. Audio 1 never arrives, and video comes back starting with key 0 and
    // delta 1, sent while it was off, before delta 2.
    client_.DisableAVTrans(r, 0, 1);
    Send(s, 0, 1, 170, 5);
    Send(s, 1, 2, 300, 4);
    ASSERT_TRUE(sink.WaitUntil([](const auto &, const auto &frames) {
        return !frames.empty() && frames.back().kind == 1 && frames.back().seq == 2;
    }));
    const auto frames = sink.frames();
    EXPECT_EQ(frames[0].kind, 0);
    EXPECT_EQ(frames[0].seq, 0u);
    const auto video = sink.Of(true);
    EXPECT_EQ(Seqs(video), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(video[0].kind, 2);
    EXPECT_EQ(sink.Of(false).size(), 1u);
}

TEST_F(RelayLoopback, ALateJoinerStartsWithTheLatestKeyFrame) {
    Status &status = NewStatus();
    void *s = Sender(status);
    ASSERT_TRUE(status.WaitFor(NEMBRA_SENDER_READY));
    Sink &early = NewSink();
    Receiver(early);
    ASSERT_TRUE(early.WaitForState(NEMBRA_RECV_CONNECTED));
    Send(s, 2, 0, 6000, 4);
    for (uint32_t i = 1; i <= 3; ++i) Send(s, 1, i, 300, 4);
    // early has all 4 frames, so the relay has received the key frame and deltas 1 to 3 before the
    // late viewer joins.
    ASSERT_TRUE(early.WaitForFrames(4));  // the relay has them all

    Sink &late = NewSink();
    Receiver(late);
    // Four frames arrive before anything new is sent: key 0 and deltas 1 to 3. Delta 4 then
    // arrives live.
    ASSERT_TRUE(late.WaitForFrames(4));
    Send(s, 1, 4, 300, 4);
    ASSERT_TRUE(late.WaitForFrames(5));
    const auto video = late.Of(true);
    EXPECT_EQ(video[0].kind, 2);
    EXPECT_EQ(Seqs(video), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    ExpectIntact(video);
}

TEST_F(RelayLoopback, ALossyPathGivesWholeFramesOrNone) {
    // Only the viewer goes through the proxy; the sender talks to the relay directly. The proxy
    // drops every 20th datagram in each direction.
    LossyProxy proxy(relay_.bound(), 20);  // 5 %
    Status &status = NewStatus();
    void *s = Sender(status);
    ASSERT_TRUE(status.WaitFor(NEMBRA_SENDER_READY));
    Sink &sink = NewSink();
    Receiver(sink, Key(RelayRole::kView), proxy.port());
    ASSERT_TRUE(sink.WaitForState(NEMBRA_RECV_CONNECTED));

    constexpr uint32_t kFrames = 60;
    for (uint32_t i = 0; i < kFrames; ++i) {
        // Every 10th video frame is a 6000-byte key frame and the rest are 2500-byte deltas; each
        // is paired with a 170-byte audio frame of the same number.
        Send(s, i % 10 == 0 ? 2 : 1, i, i % 10 == 0 ? 6000 : 2500, 4);
        Send(s, 0, i, 170, 5);
        std::this_thread::sleep_for(2ms);  // about the pace of a camera, so no buffer overflows
    }
    for (uint32_t i = 0; i < 3; ++i) Send(s, 0, kFrames + i, 170, 5);  // the end: one of them gets through
    // Waits for any trailing audio numbered from kFrames on, the marker that the run has ended.
    ASSERT_TRUE(sink.WaitUntil([](const auto &, const auto &frames) {
        return std::any_of(frames.begin(), frames.end(),
                           [](const Frame &f) { return f.kind == 0 && f.seq >= kFrames; });
    }));
    const auto video = sink.Of(true);
    EXPECT_GT(proxy.dropped(), 0);
    EXPECT_GT(video.size(), 0u);
    EXPECT_LT(video.size(), kFrames);
    ExpectIntact(sink.frames());
    // Lost frames leave gaps, but whatever arrives is whole, in rising order and of the right kind
    // (key every 10th).
    for (size_t i = 1; i < video.size(); ++i) EXPECT_GT(video[i].seq, video[i - 1].seq);
    for (const Frame &f : video) EXPECT_EQ(f.kind, f.seq % 10 == 0 ? 2 : 1);
}

TEST_F(RelayLoopback, DisconnectsAreCleanAndFreeLeavesNoThread) {
    // Counted before anything is created, so the final check shows that freeing the handles ended
    // every thread they started.
    const size_t threads = ThreadCount();
    {
        Status &status = NewStatus();
        Sink &a = NewSink(), &b = NewSink();
        void *s = Sender(status);
        void *ra = Receiver(a);
        void *rb = Receiver(b);
        ASSERT_TRUE(status.WaitFor(NEMBRA_SENDER_READY));
        ASSERT_TRUE(a.WaitForState(NEMBRA_RECV_CONNECTED));
        ASSERT_TRUE(b.WaitForState(NEMBRA_RECV_CONNECTED));
        Send(s, 2, 0, 3000, 4);
        ASSERT_TRUE(a.WaitForFrames(1));
        EXPECT_EQ(client_.RecvDisconnect(ra), 0);
        EXPECT_EQ(client_.SenderDisconnect(s), 0);
        EXPECT_EQ(client_.RecvDisconnect(rb), 0);
        // the relay lets go on the BYE: its time-out is an hour away
        for (const auto give_up = std::chrono::steady_clock::now() + kWait;
             relay_.stats().peers > 0 && std::chrono::steady_clock::now() < give_up;)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(relay_.stats().peers, 0u);
        // A send on a disconnected sender reports NEMBRA_DROPPED instead of 0.
        EXPECT_EQ(client_.SendData(s, "x", 1, 0, 0), NEMBRA_DROPPED);
        for (void *r : receivers_) client_.FreeDTReceiver(r);
        for (void *x : senders_) client_.FreeDTSender(x);
        // Cleared so that TearDown does not free the same handles again.
        receivers_.clear();
        senders_.clear();
    }
    EXPECT_EQ(ThreadCount(), threads);
}

TEST_F(RelayLoopback, RoundTripsAreMeasuredAndABadCallThrows) {
    // The relay's endpoint is registered before GetRTT asks for it. An address never registered, 0
    // here, makes GetRTT throw TMDTError.
    client_.AddTranser(kLoopback, port());
    int32_t rtt = -1;
    EXPECT_EQ(client_.GetRTT(kLoopback, port(), rtt), 0);
    EXPECT_GE(rtt, 1);
    EXPECT_LT(rtt, 1000);
    EXPECT_THROW(client_.GetRTT(0, port(), rtt), TMDTError);
    EXPECT_THROW(client_.SendData(nullptr, "x", 1, 0, 0), TMDTError);
}

// With a missing library every call returns 0. The sender out-parameter is reset to nullptr from
// 1, and rtt keeps its 5. After the path is restored, two clients make UseCount 2, and it drops to
// 0 once both go out of scope.
TEST(RelayBinding, WithoutTheLibraryEveryCallYieldsZeroAndItUnloadsAfterTheLastUser) {
    TMDTClientBase::SetLibraryPath("/nonexistent/libNembra.so");
    {
        TMDTClient missing;
        EXPECT_FALSE(missing.Loaded());
        void *sender = reinterpret_cast<void *>(1);
        int32_t rtt = 5;
        EXPECT_EQ(missing.CreateDTSender(nullptr, sender), 0);
        EXPECT_EQ(sender, nullptr);
        EXPECT_EQ(missing.GetRTT(kLoopback, 1, rtt), 0);
        EXPECT_EQ(rtt, 5);
    }
    TMDTClientBase::SetLibraryPath(ZV_NEMBRA_PATH);
    {
        TMDTClient one, two;
        EXPECT_TRUE(one.Loaded());
        EXPECT_EQ(TMDTClientBase::UseCount(), 2);
    }
    EXPECT_EQ(TMDTClientBase::UseCount(), 0);
}

}  // namespace
}  // namespace zv

// The relay's decisions, without sockets: keys, sessions, fan-out, late joiners, priority,
// time-outs and hostile input. Time is stepped by hand.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "server/MediaRelay.h"
#include "tests/support/ScopedTempDir.h"

namespace zv::server {
namespace {

using nembra::Datagram;
using nembra::Packet;
using nembra::Type;

// Wall-clock seconds at which every key here is issued, and the value the fixture's clock always
// returns. It stays fixed while now_us_ is stepped, so key expiry and peer time-outs run on
// separate clocks.
constexpr int64_t kNow = 1'700'000'000;  // wall clock, s
constexpr uint32_t kChannel = 501;

// Builds a secret with every byte equal to fill, so Secret(1) and Secret(2) differ in each byte.
// The fixture's core and its Key() both use Secret(7), which is why keys from Key() verify there.
RelaySecret Secret(uint8_t fill) {
    RelaySecret s;
    s.bytes.fill(fill);
    return s;
}

// Every row after the first two changes one thing from the issued key and expects VerifyRelayKey
// to refuse it. The row's description is streamed into the failure message, so a failing row is
// named.
TEST(RelayKeys, OnlyTheRightRoleChannelAndTimeOpenAChannel) {
    const RelaySecret secret = Secret(1);
    const uint32_t key = IssueRelayKey(secret, RelayRole::kView, kChannel, kNow, 3600);
    struct Case {
        const char *what;
        RelaySecret secret;
        RelayRole role;
        uint32_t channel, key;
        int64_t now;
        bool ok;
    };
    // Expiry is pinned at two points only: the key still opens at one full lifetime (kNow + 3600)
    // and is refused a second past two lifetimes (kNow + 7201). Adding 1u << 24 alters only the
    // key's top byte, the one the row calls the expiry byte, and that too must fail.
    const std::vector<Case> table = {
        {"as issued", secret, RelayRole::kView, kChannel, key, kNow, true},
        {"an hour later still (rounded up)", secret, RelayRole::kView, kChannel, key, kNow + 3600, true},
        {"after expiry", secret, RelayRole::kView, kChannel, key, kNow + 2 * 3600 + 1, false},
        {"to publish", secret, RelayRole::kPublish, kChannel, key, kNow, false},
        {"another channel", secret, RelayRole::kView, kChannel + 1, key, kNow, false},
        {"another secret", Secret(2), RelayRole::kView, kChannel, key, kNow, false},
        {"one bit changed", secret, RelayRole::kView, kChannel, key ^ 1, kNow, false},
        {"expiry byte changed", secret, RelayRole::kView, kChannel, key + (1u << 24), kNow, false},
    };
    for (const Case &c : table)
        EXPECT_EQ(VerifyRelayKey(c.secret, c.role, c.channel, c.key, c.now), c.ok) << c.what;

    // lifetimes beyond the limit are cut to it
    const uint32_t long_key = IssueRelayKey(secret, RelayRole::kPublish, kChannel, kNow, 1000 * 3600);
    // A request for 1000 hours still opens an hour before kRelayKeyMaxLifetimeS and fails an hour
    // after it, so the granted lifetime was cut to that limit, to within an hour.
    EXPECT_TRUE(
        VerifyRelayKey(secret, RelayRole::kPublish, kChannel, long_key, kNow + kRelayKeyMaxLifetimeS - 3600));
    EXPECT_FALSE(
        VerifyRelayKey(secret, RelayRole::kPublish, kChannel, long_key, kNow + kRelayKeyMaxLifetimeS + 3600));
}

// The first call creates the file with mode 0600, and the second must read back the same bytes
// instead of making a new secret. A file that is not hex must be refused, with an error containing
// "64 hexadecimal".
TEST(RelayKeys, TheSecretFileIsMadeOncePrivateAndKept) {
    const zv::test::ScopedTempDir dir("relay_secret");
    const std::string path = dir.File("relay.secret");
    std::string error;
    const auto made = LoadOrCreateRelaySecret(path, error);
    ASSERT_TRUE(made) << error;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits, so 0600 means read and write for the owner
    // and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto again = LoadOrCreateRelaySecret(path, error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes, made->bytes);
    // Overwrites the secret with non-hex text; the loader must then report failure rather than
    // accept it.
    std::ofstream(path) << "not hex\n";
    EXPECT_FALSE(LoadOrCreateRelaySecret(path, error));
    EXPECT_NE(error.find("64 hexadecimal"), std::string::npos);
}

// A relay core and the peers around it.
class RelayCoreTest : public ::testing::Test {
protected:
    // The core gets Secret(7), the same secret Key() issues from, and a clock fixed at kNow. Keys
    // therefore never expire during a test, while the microsecond time in now_us_ is advanced by
    // hand.
    RelayCoreTest() : core_(Secret(7), Limits(), [] { return kNow; }) {}
    // Default limits except the pacing rate, which is raised to 1e9 bytes/s so that one Collect
    // releases everything queued.
    static RelayLimits Limits() {
        RelayLimits l;
        l.queue.rate_bytes_per_s = 1e9;  // pacing has its own test
        return l;
    }

    // All peers share one address and differ only by port; a test that needs a second address
    // builds an endpoint with another address value.
    static RelayEndpoint At(uint16_t port) { return {0x0100007F, port}; }
    // Issues a one-hour key at kNow from the fixture's secret. The channel defaults to kChannel; a
    // key made for another channel is one that kChannel must reject.
    static uint32_t Key(RelayRole role, uint32_t channel = kChannel) {
        return IssueRelayKey(Secret(7), role, channel, kNow, 3600);
    }

    // Hands the bytes to the core with the current now_us_, which is the time the core records for
    // this datagram.
    void Send(RelayEndpoint from, const std::vector<uint8_t> &bytes) {
        core_.Receive(from, bytes.data(), bytes.size(), now_us_);
    }
    // Everything the relay sends now, per destination, parsed (DATA with the stamped cookie).
    std::vector<std::pair<RelayEndpoint, Packet>> Drain() {
        // Collect fills out with every datagram due at now_us_. Each one is copied before
        // stamping, so the core's own bytes are left as they were. When stamp is set, the copy
        // gets that destination's cookie, which is how each viewer receives the same DATA under
        // its own cookie.
        std::vector<RelayOut> out;
        core_.Collect(now_us_, out);
        std::vector<std::pair<RelayEndpoint, Packet>> parsed;
        // stamped_ keeps the bytes each returned packet was parsed from, until the next Drain
        // clears them.
        stamped_.clear();
        for (const auto &o : out) {
            auto bytes = *o.datagram;
            if (o.stamp) nembra::StampCookie(bytes.data(), o.cookie);
            stamped_.push_back(bytes);
            auto p = nembra::Parse(stamped_.back().data(), stamped_.back().size());
            // Every output must parse; one that does not fails the test and is left out of the
            // result.
            EXPECT_TRUE(p);
            if (p) parsed.emplace_back(o.to, *p);
        }
        return parsed;
    }
    // Drains everything and keeps only what goes to `to`, so packets meant for other peers are
    // consumed and never seen by later calls.
    std::vector<Packet> DrainTo(RelayEndpoint to) {
        std::vector<Packet> mine;
        for (const auto &[at, p] : Drain())
            if (at == to) mine.push_back(p);
        return mine;
    }
    // Uses the peer's port as its session value, so peers differ from one another; wants defaults
    // to 3 unless a test asks for one kind.
    void Hello(RelayEndpoint from, RelayRole role, uint32_t key, uint8_t wants = 3) {
        Packet hello{Type::kHello, kChannel};
        hello.key = key;
        hello.session = from.port;
        hello.role = static_cast<nembra::Role>(role);
        hello.wants = wants;
        Send(from, nembra::Encode(hello));
    }
    // HELLO and its WELCOME.
    Packet Join(RelayEndpoint from, RelayRole role, uint32_t key, uint8_t wants = 3) {
        // Returns the first packet sent back to from, which the tests treat as the WELCOME.
        // Anything queued for other peers is drained and dropped along the way.
        Hello(from, role, key, wants);
        const auto got = DrainTo(from);
        EXPECT_FALSE(got.empty());
        return got.empty() ? Packet{} : got.front();
    }
    std::vector<Datagram> Frame(const Packet &welcome, uint8_t kind, uint32_t seq, uint32_t size) {
        // Fills the frame with the low byte of seq and splits it into pieces that carry the given
        // welcome's cookie. Passing a welcome with a changed cookie therefore produces forged
        // pieces.
        std::vector<uint8_t> bytes(size, static_cast<uint8_t>(seq));
        return nembra::SplitFrame({kChannel, welcome.cookie, 1, kind, 4, seq, 0}, bytes.data(), size);
    }
    void Publish(RelayEndpoint from, const std::vector<Datagram> &parts) {
        for (const auto &d : parts) Send(from, *d);
    }

    RelayCore core_;
    // Microsecond time handed to Receive, Collect and Tick; tests step it forward by hand to reach
    // time-outs.
    int64_t now_us_ = 1'000'000;
    std::vector<std::vector<uint8_t>> stamped_;
    const RelayEndpoint pub_ = At(1000), a_ = At(2000), b_ = At(2001);
};

// A 3000-byte key frame splits into three pieces, and each of the two viewers receives all three,
// so six are forwarded. Every DATA piece must carry the cookie of the viewer it goes to.
TEST_F(RelayCoreTest, FramesFanOutToEveryViewerWithItsOwnCookie) {
    const Packet p = Join(pub_, RelayRole::kPublish, Key(RelayRole::kPublish));
    const Packet wa = Join(a_, RelayRole::kView, Key(RelayRole::kView));
    const Packet wb = Join(b_, RelayRole::kView, Key(RelayRole::kView));
    for (const Packet &w : {p, wa, wb}) EXPECT_EQ(w.result, nembra::kAccepted);
    EXPECT_NE(wa.cookie, wb.cookie);

    Publish(pub_, Frame(p, nembra::kVideoKey, 0, 3000));
    int to_a = 0, to_b = 0;
    for (const auto &[to, d] : Drain()) {
        ASSERT_EQ(d.type, Type::kData);
        EXPECT_EQ(d.cookie, to == a_ ? wa.cookie : wb.cookie);
        (to == a_ ? to_a : to_b)++;
    }
    EXPECT_EQ(to_a, 3);
    EXPECT_EQ(to_b, 3);
    EXPECT_EQ(core_.stats().forwarded, 6u);
}

// Three bad keys are each answered with kBadKey and leave no peer behind. Twenty more HELLOs from
// the same address then run into the rate limit, while a different address still joins normally.
TEST_F(RelayCoreTest, WrongKeysAreRefusedAndThenNotEvenAnswered) {
    struct Case {
        const char *what;
        RelayRole role;
        uint32_t key;
    };
    for (const Case &c : {Case{"view key to publish", RelayRole::kPublish, Key(RelayRole::kView)},
                          Case{"other channel's key", RelayRole::kView, Key(RelayRole::kView, kChannel + 1)},
                          Case{"made up", RelayRole::kView, 0x12345678}}) {
        EXPECT_EQ(Join(a_, c.role, c.key).result, nembra::kBadKey) << c.what;
    }
    EXPECT_EQ(core_.stats().bad_key, 3u);
    EXPECT_EQ(core_.stats().peers, 0u);
    for (int i = 0; i < 20; ++i) {
        Packet hello{Type::kHello, kChannel, 0, 1, uint32_t(i), nembra::Role::kView};
        Send(a_, nembra::Encode(hello));
    }
    Drain();
    EXPECT_GT(core_.stats().rate_limited, 0u);
    // bad_key may rise by at most ten, so no more than ten of the twenty HELLOs were answered as
    // bad keys.
    EXPECT_LE(core_.stats().bad_key, 3u + 10u);
    // another address is not held back
    EXPECT_EQ(Join(RelayEndpoint{0x0200007F, 2000}, RelayRole::kView, Key(RelayRole::kView)).result,
              nembra::kAccepted);
}

// A second publisher on the channel gets kBusy while the first is live. A repeated HELLO from the
// first publisher returns its existing cookie, and a BYE carrying that cookie frees the slot for
// another port.
TEST_F(RelayCoreTest, OneLivePublisherPerChannel) {
    const Packet first = Join(pub_, RelayRole::kPublish, Key(RelayRole::kPublish));
    EXPECT_EQ(first.result, nembra::kAccepted);
    EXPECT_EQ(Join(At(1001), RelayRole::kPublish, Key(RelayRole::kPublish)).result, nembra::kBusy);
    // its own HELLO again (the welcome was lost) is welcomed the same
    EXPECT_EQ(Join(pub_, RelayRole::kPublish, Key(RelayRole::kPublish)).cookie, first.cookie);
    Send(pub_, nembra::Encode(Packet{Type::kBye, kChannel, first.cookie}));
    EXPECT_EQ(Join(At(1001), RelayRole::kPublish, Key(RelayRole::kPublish)).result, nembra::kAccepted);
}

// Three forgeries are sent: a wrong cookie from the publisher's address, a viewer's cookie from
// the viewer's address, and the publisher's cookie from an unknown port. None is forwarded, and
// each counts once as forged.
TEST_F(RelayCoreTest, PiecesNotFromThePublisherSessionAreDropped) {
    const Packet p = Join(pub_, RelayRole::kPublish, Key(RelayRole::kPublish));
    const Packet w = Join(a_, RelayRole::kView, Key(RelayRole::kView));
    Packet wrong_cookie = p;
    wrong_cookie.cookie ^= 1;
    Packet viewer_as_publisher = p;
    viewer_as_publisher.cookie = w.cookie;
    Publish(pub_, Frame(wrong_cookie, nembra::kVideoKey, 0, 100));
    Publish(a_, Frame(viewer_as_publisher, nembra::kVideoKey, 0, 100));
    Publish(At(9999), Frame(p, nembra::kVideoKey, 0, 100));
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(core_.stats().forged, 3u);
}

// The relay keeps frames while no viewer is present. A viewer joining later gets its WELCOME, then
// the six pieces of the 6000-byte key frame seq 2, then delta seq 3 that followed it, then the
// live delta seq 4. Key frame seq 0, delta seq 1 and the audio are not replayed.
TEST_F(RelayCoreTest, ALateJoinerStartsAtTheLastKeyFrame) {
    const Packet p = Join(pub_, RelayRole::kPublish, Key(RelayRole::kPublish));
    Publish(pub_, Frame(p, nembra::kVideoKey, 0, 3000));  // an older key frame: not sent
    Publish(pub_, Frame(p, nembra::kVideoDelta, 1, 300));
    Publish(pub_, Frame(p, nembra::kVideoKey, 2, 6000));
    Publish(pub_, Frame(p, nembra::kVideoDelta, 3, 300));
    Publish(pub_, Frame(p, nembra::kAudio, 0, 170));  // audio is live only
    Drain();
    Hello(a_, RelayRole::kView, Key(RelayRole::kView));
    Publish(pub_, Frame(p, nembra::kVideoDelta, 4, 300));
    const auto out = DrainTo(a_);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front().type, Type::kWelcome);
    std::vector<std::pair<uint8_t, uint32_t>> got;  // kind, seq per piece
    for (size_t i = 1; i < out.size(); ++i) got.emplace_back(out[i].kind, out[i].seq);
    // Kind 2 is the key-frame kind and kind 1 the delta kind, as the frames sent above show: seq 2
    // went out as kVideoKey, and seq 3 and 4 as kVideoDelta.
    const std::vector<std::pair<uint8_t, uint32_t>> want = {{2, 2}, {2, 2}, {2, 2}, {2, 2},
                                                            {2, 2}, {2, 2}, {1, 3}, {1, 4}};
    EXPECT_EQ(got, want);
}

// With pacing out of the way, one Collect releases everything, so the order within it is the
// relay's priority. The audio piece sent after the 20000-byte key frame comes first among the
// FragmentCount(20000) + 1 datagrams.
TEST_F(RelayCoreTest, AudioOvertakesAKeyFrameQueuedBeforeIt) {
    const Packet p = Join(pub_, RelayRole::kPublish, Key(RelayRole::kPublish));
    Join(a_, RelayRole::kView, Key(RelayRole::kView));
    Publish(pub_, Frame(p, nembra::kVideoKey, 0, 20000));
    Publish(pub_, Frame(p, nembra::kAudio, 0, 170));
    const auto got = DrainTo(a_);
    ASSERT_EQ(got.size(), nembra::FragmentCount(20000) + 1u);
    EXPECT_EQ(got.front().kind, nembra::kAudio);
}

// A viewer wanting only audio gets the audio piece and none of the 2000-byte key frame. After a
// WANT switches it to video only, it gets that stored key frame's two pieces and not the new
// audio.
TEST_F(RelayCoreTest, ViewersGetOnlyTheKindsTheyWant) {
    const Packet p = Join(pub_, RelayRole::kPublish, Key(RelayRole::kPublish));
    const Packet w = Join(a_, RelayRole::kView, Key(RelayRole::kView), nembra::kWantAudio);
    Publish(pub_, Frame(p, nembra::kVideoKey, 0, 2000));
    Publish(pub_, Frame(p, nembra::kAudio, 0, 170));
    auto got = DrainTo(a_);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, nembra::kAudio);

    Packet want{Type::kWant, kChannel, w.cookie};
    want.wants = nembra::kWantVideo;
    Send(a_, nembra::Encode(want));
    Publish(pub_, Frame(p, nembra::kAudio, 1, 170));
    got = DrainTo(a_);
    ASSERT_EQ(got.size(), 2u);  // the key frame again, no audio
    for (const Packet &d : got) EXPECT_EQ(d.kind, nembra::kVideoKey);
}

// The viewer turns video on after the first piece of a key frame has already passed it. It must
// still receive every piece from index 0, including the one that arrived before its WANT, followed
// by the next delta.
TEST_F(RelayCoreTest, VideoTurnedOnWhileAKeyFrameArrivesGetsThatWholeKeyFrame) {
    const Packet p = Join(pub_, RelayRole::kPublish, Key(RelayRole::kPublish));
    const Packet w = Join(a_, RelayRole::kView, Key(RelayRole::kView), nembra::kWantAudio);
    const auto key = Frame(p, nembra::kVideoKey, 0, 3000);
    ASSERT_GT(key.size(), 1u);
    Send(pub_, *key[0]);  // the first piece only, when the viewer turns video on
    Drain();
    Packet want{Type::kWant, kChannel, w.cookie};
    want.wants = nembra::kWantVideo;
    Send(a_, nembra::Encode(want));
    for (size_t i = 1; i < key.size(); ++i) Send(pub_, *key[i]);
    Publish(pub_, Frame(p, nembra::kVideoDelta, 1, 300));
    std::vector<std::pair<uint8_t, uint16_t>> got;  // kind, piece
    for (const Packet &d : DrainTo(a_)) got.emplace_back(d.kind, d.index);
    std::vector<std::pair<uint8_t, uint16_t>> whole;
    for (size_t i = 0; i < key.size(); ++i) whole.emplace_back(nembra::kVideoKey, uint16_t(i));
    whole.emplace_back(nembra::kVideoDelta, 0);
    EXPECT_EQ(got, whole) << "the key frame's every piece, then what follows it";
}

// Both peers join at 1 s. At 7 s the publisher, silent for 6 s, is dropped, while the viewer,
// which pinged at 5 s, stays. At 11 s the viewer is gone too, so the time-out is over 2 s and at
// most 6 s. A peer the relay no longer knows is answered with RESET.
TEST_F(RelayCoreTest, SilentPeersTimeOutAndStrangersAreToldToStartAgain) {
    const Packet p = Join(pub_, RelayRole::kPublish, Key(RelayRole::kPublish));
    const Packet w = Join(a_, RelayRole::kView, Key(RelayRole::kView));
    now_us_ += 4'000'000;
    Send(a_, nembra::Encode(Packet{Type::kPing, kChannel, w.cookie}));
    EXPECT_EQ(DrainTo(a_).at(0).type, Type::kPong);
    now_us_ += 2'000'000;
    core_.Tick(now_us_);
    EXPECT_EQ(core_.stats().peers, 1u);  // the viewer spoke 2 s ago
    EXPECT_EQ(core_.stats().timeouts, 1u);
    now_us_ += 4'000'000;
    core_.Tick(now_us_);
    EXPECT_EQ(core_.stats().peers, 0u);
    EXPECT_EQ(core_.stats().channels, 0u);
    Send(pub_, nembra::Encode(Packet{Type::kPing, kChannel, p.cookie}));
    EXPECT_EQ(DrainTo(pub_).at(0).type, Type::kReset);
}

// Twenty thousand datagrams are built from the pieces of a valid 5000-byte key frame. Every third
// is cut to a random length under 1300, and up to three bytes are overwritten. They come
// alternately from the publisher and from fifty stranger ports. The fixed seed makes the run
// repeat exactly.
TEST_F(RelayCoreTest, AnyBytesFromAnyoneAreCountedNeverFatal) {
    const Packet p = Join(pub_, RelayRole::kPublish, Key(RelayRole::kPublish));
    Join(a_, RelayRole::kView, Key(RelayRole::kView));
    std::mt19937 rng(5);
    const auto valid = Frame(p, nembra::kVideoKey, 9, 5000);
    for (int i = 0; i < 20000; ++i) {
        std::vector<uint8_t> bytes = *valid[size_t(i) % valid.size()];
        if (i % 3 == 0) bytes.resize(rng() % 1300);
        // rng() % 4 gives zero to three overwrites; the loop stops early if the datagram was cut
        // to nothing.
        for (int flips = int(rng() % 4); flips-- > 0 && !bytes.empty();)
            bytes[rng() % bytes.size()] = uint8_t(rng());
        Send(i % 2 ? pub_ : At(uint16_t(3000 + rng() % 50)), bytes);
        if (i % 100 == 0) Drain();
    }
    Drain();
    const RelayStats &s = core_.stats();
    EXPECT_GT(s.malformed, 0u);
    EXPECT_GT(s.forged, 0u);
    // Each datagram is counted once whatever becomes of it: the twenty thousand, plus the two
    // HELLOs sent by Join.
    EXPECT_EQ(s.datagrams, 20000u + 2u);
}

}  // namespace
}  // namespace zv::server

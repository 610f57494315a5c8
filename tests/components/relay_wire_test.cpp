// The media relay protocol's pure parts: packet layouts, frame geometry, joining pieces and the
// per-peer send queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "components/NembraWire.h"

namespace zv::nembra {
namespace {

// Split passes seq as salt, so frames with different numbers have different bytes.
std::vector<uint8_t> Bytes(uint32_t size, uint8_t salt) {
    std::vector<uint8_t> v(size);
    for (uint32_t i = 0; i < size; ++i) v[i] = static_cast<uint8_t>(i * 7 + salt);
    return v;
}

// The header sets format 4, number seq and timestamp 1000 + seq, which FramesSplit checks (1003
// for seq 3). source is changed to 10 to stand for a new publisher session.
std::vector<Datagram> Split(uint32_t size, uint32_t seq, uint8_t kind = kVideoKey, uint32_t source = 9) {
    const auto bytes = Bytes(size, static_cast<uint8_t>(seq));
    return SplitFrame({5, 6, source, kind, 4, seq, 1000 + seq}, bytes.data(), size);
}

// A parse failure is recorded, and an empty Packet is returned so the test goes on.
Packet Parsed(const Datagram &d) {
    auto p = Parse(d->data(), d->size());
    EXPECT_TRUE(p);
    return p.value_or(Packet{});
}

// Each packet type carries different optional fields. All of them must come back equal, and every
// strict prefix of each encoding, from 0 bytes up to one byte short, must be refused.
TEST(RelayWire, ControlPacketsRoundTripAndEveryShortLengthIsRefused) {
    Packet hello{Type::kHello, 77};
    hello.key = 0xA1B2C3D4;
    hello.session = 42;
    hello.role = Role::kView;
    hello.wants = kWantVideo;
    Packet welcome{Type::kWelcome, 77};
    welcome.session = 42;
    welcome.cookie = 99;
    Packet want{Type::kWant, 77, 99};
    want.wants = kWantAudio;
    Packet ping{Type::kPing, 77, 99};
    ping.value = 123456;
    ping.wants = kWantAudio | kWantVideo;
    Packet pong{Type::kPong, 77, 99};
    pong.value = 123456;
    Packet probe{Type::kProbe};
    probe.value = 31337;
    const std::vector<Packet> table = {
        hello, welcome, want, ping, pong, Packet{Type::kBye, 77, 99}, Packet{Type::kReset, 77, 99}, probe};
    for (const Packet &in : table) {
        SCOPED_TRACE(int(in.type));
        const auto bytes = Encode(in);
        const auto out = Parse(bytes.data(), bytes.size());
        ASSERT_TRUE(out);
        EXPECT_EQ(out->type, in.type);
        EXPECT_EQ(out->channel, in.channel);
        EXPECT_EQ(out->cookie, in.cookie);
        EXPECT_EQ(out->session, in.session);
        EXPECT_EQ(out->key, in.key);
        EXPECT_EQ(out->wants, in.wants);
        EXPECT_EQ(out->value, in.value);
        for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(Parse(bytes.data(), n)) << n;
    }
    // no answer outgrows its request
    EXPECT_LE(Encode(welcome).size(), Encode(hello).size());
    EXPECT_LE(Encode(Packet{Type::kReset}).size(), Encode(ping).size());
}

// Each case changes one byte of a valid hello: magic at 0, version at 2, type at 3, session at 12,
// role at 16. A welcome with no cookie is refused as well.
TEST(RelayWire, ForeignOrInconsistentHeadersAreRefused) {
    const auto hello = Encode(Packet{Type::kHello, 1, 0, 5, 0, Role::kPublish});
    ASSERT_TRUE(Parse(hello.data(), hello.size()));
    struct Case {
        const char *what;
        size_t at;
        uint8_t value;
    };
    for (const Case &c : {Case{"magic", 0, 'X'}, Case{"version", 2, 2}, Case{"type", 3, 0},
                          Case{"type", 3, 11}, Case{"role", 16, 3}, Case{"session 0", 12, 0}}) {
        auto bytes = hello;
        bytes[c.at] = c.value;
        EXPECT_FALSE(Parse(bytes.data(), bytes.size())) << c.what;
    }
    Packet accepted_without_cookie{Type::kWelcome, 1};
    const auto welcome = Encode(accepted_without_cookie);
    EXPECT_FALSE(Parse(welcome.data(), welcome.size()));
}

// Sizes sit at the edges: 1 byte, kMaxPayload and one byte past it, and kMaxFrameBytes. The pieces
// are joined in reverse, so Add must report true only on the last piece added and never earlier.
TEST(RelayWire, FramesSplitIntoDatagramsThatJoinInAnyOrder) {
    for (uint32_t size :
         {1u, 170u, uint32_t(kMaxPayload), uint32_t(kMaxPayload) + 1, 6000u, 230000u, kMaxFrameBytes}) {
        SCOPED_TRACE(size);
        auto parts = Split(size, 3);
        ASSERT_EQ(parts.size(), FragmentCount(size));
        for (const auto &d : parts) EXPECT_LE(d->size(), kMaxDatagram);
        std::reverse(parts.begin(), parts.end());
        Reassembler r;
        Reassembler::Frame f;
        for (size_t i = 0; i < parts.size(); ++i)
            EXPECT_EQ(r.Add(Parsed(parts[i]), 0, f), i + 1 == parts.size());
        EXPECT_EQ(std::vector<uint8_t>(f.data, f.data + f.size), Bytes(size, 3));
        EXPECT_EQ(f.kind, kVideoKey);
        EXPECT_EQ(f.format, 4);
        EXPECT_EQ(f.seq, 3u);
        EXPECT_EQ(f.timestamp, 1003u);
    }
    // A 0-byte frame (Bytes(1, 0) only supplies a valid pointer) and one a byte past
    // kMaxFrameBytes yield no datagrams.
    EXPECT_TRUE(SplitFrame({}, Bytes(1, 0).data(), 0).empty());
    EXPECT_TRUE(SplitFrame({}, Bytes(kMaxFrameBytes + 1, 0).data(), kMaxFrameBytes + 1).empty());
}

TEST(RelayWire, PiecesOutsideTheFrameGeometryAreRefused) {
    // Field offsets used below: kind at 16, total at 26 (4 bytes), index at 30 and count at 32 (2
    // bytes), all little-endian. "total too large" writes 0x00040001 = 262145.
    const auto parts = Split(3000, 1);  // 3 pieces of 1000
    const auto &last = *parts[2];
    struct Case {
        const char *what;
        size_t at;
        std::vector<uint8_t> bytes;  // little-endian field value
        int resize = 0;
    };
    const std::vector<Case> table = {
        {"kind 3", 16, {3}},
        {"total 0", 26, {0, 0, 0, 0}},
        {"total too large", 26, {1, 0, 4, 0}},
        {"count disagrees", 32, {4, 0}},
        {"index past count", 30, {3, 0}},
        {"piece one byte short", 0, {}, -1},
        {"piece one byte long", 0, {}, +1},
        {"other total, same count", 26, {0xB9, 0x0B, 0, 0}},  // 3001
    };
    EXPECT_TRUE(Parse(last.data(), last.size()));
    for (const Case &c : table) {
        auto bytes = last;
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + long(c.at));
        // Only the two "piece" cases change the length; the rest keep it with a resize by 0.
        bytes.resize(size_t(long(bytes.size()) + c.resize));
        EXPECT_FALSE(Parse(bytes.data(), bytes.size())) << c.what;
    }
}

TEST(RelayWire, AFrameThatLostAPieceNeverComesOutAndOrderHolds) {
    Reassembler r;
    Reassembler::Frame f;
    const auto f1 = Split(3000, 1, kVideoDelta), f2 = Split(3000, 2, kVideoDelta);
    // Frame 1 gets 2 of its 3 pieces. Frame 2 then completes, which drops frame 1 as incomplete
    // and leaves nothing pending.
    EXPECT_FALSE(r.Add(Parsed(f1[0]), 0, f));
    EXPECT_FALSE(r.Add(Parsed(f1[1]), 0, f));  // f1[2] lost
    for (const auto &d : f2) r.Add(Parsed(d), 0, f);
    EXPECT_EQ(f.seq, 2u);
    EXPECT_EQ(r.pending(), 0u);
    EXPECT_EQ(r.counters().incomplete, 1u);
    // the missing piece turns up late: frame 1 stays gone
    EXPECT_FALSE(r.Add(Parsed(f1[2]), 0, f));
    EXPECT_EQ(r.counters().late, 1u);
    // audio numbers on its own
    EXPECT_TRUE(r.Add(Parsed(Split(170, 0, kAudio)[0]), 0, f));
    EXPECT_EQ(f.kind, kAudio);
    // a new publisher session starts its numbers again
    EXPECT_TRUE(r.Add(Parsed(Split(100, 0, kVideoKey, 10)[0]), 0, f));
    EXPECT_EQ(f.seq, 0u);
}

TEST(RelayWire, PiecesThatDisagreeDropTheFrame) {
    Reassembler r;
    Reassembler::Frame f;
    // Same number but a different kind. Once the forged piece joins, even the honest pieces cannot
    // complete the frame, so no frame comes out.
    const auto honest = Split(3000, 5, kVideoDelta), forged = Split(3000, 5, kVideoKey);
    EXPECT_FALSE(r.Add(Parsed(honest[0]), 0, f));
    EXPECT_FALSE(r.Add(Parsed(forged[1]), 0, f));
    EXPECT_FALSE(r.Add(Parsed(honest[1]), 0, f));
    EXPECT_FALSE(r.Add(Parsed(honest[2]), 0, f));
    EXPECT_EQ(r.counters().inconsistent, 1u);
    EXPECT_EQ(r.counters().frames, 0u);
}

TEST(RelayWire, AFloodOfFramesThatNeverCompleteStaysBounded) {
    Reassembler r;
    Reassembler::Frame f;
    // The first piece of a maximum-size video frame and of a 3000-byte audio frame; neither can
    // complete alone.
    auto video = *Split(kMaxFrameBytes, 0, kVideoDelta)[0], audio = *Split(3000, 0, kAudio)[0];
    for (uint32_t seq = 0; seq < 1000; ++seq) {
        for (auto *d : {&video, &audio}) {
            // Writes seq little-endian into bytes 18 to 21, which makes each pass a new frame. seq
            // is also passed to Add as the clock, so the last frame arrives at 999.
            for (int i = 0; i < 4; ++i) (*d)[18 + i] = static_cast<uint8_t>(seq >> (8 * i));
            r.Add(Parsed(std::make_shared<std::vector<uint8_t>>(*d)), seq, f);
        }
        // The bound is per stream, and there are two streams, video and audio.
        ASSERT_LE(r.pending(), 2 * Reassembler::kMaxPendingPerStream);
    }
    // Just past kPendingMs after the last arrival, every pending frame has expired.
    r.Expire(1000 + Reassembler::kPendingMs + 1);
    EXPECT_EQ(r.pending(), 0u);
    EXPECT_EQ(r.counters().frames, 0u);
}

TEST(RelayWire, AudioQueuedAfterABigKeyFrameGoesFirst) {
    PeerQueue::Limits limits;
    // 60000 bytes at 100000 bytes/s should take about 600000 µs; the bounds below allow 500000 to
    // 700000.
    limits.rate_bytes_per_s = 100000;  // slow enough that pacing holds the key frame back
    limits.burst_bytes = 2000;
    PeerQueue q(limits);
    for (auto &d : Split(60000, 1, kVideoKey)) ASSERT_TRUE(q.PushVideo(std::move(d)));
    const auto audio = Split(170, 0, kAudio)[0];
    q.PushAudio(audio);

    int64_t now = 0;
    std::vector<Datagram> sent;
    // When Pop holds everything back, the clock jumps to the time NextVideoUs names. Audio is
    // pushed after all the video, yet it must be the first sent.
    while (!q.empty()) {
        if (auto d = q.Pop(now))
            sent.push_back(d);
        else
            now = q.NextVideoUs(now);
        ASSERT_GT(now, -1);
    }
    ASSERT_EQ(sent.size(), FragmentCount(60000) + 1u);
    EXPECT_EQ(sent.front(), audio);
    // the key frame took about its size over the rate, not at once
    EXPECT_GT(now, 500000);
    EXPECT_LT(now, 700000);

    // With this small queue the first 1000-byte frame fits and a second is refused.
    PeerQueue small({1e6, 1e6, 64 * 1024, 2000});
    EXPECT_TRUE(small.PushVideo(Split(1000, 1)[0]));
    EXPECT_FALSE(small.PushVideo(Split(1000, 2)[0]));
}

}  // namespace
}  // namespace zv::nembra

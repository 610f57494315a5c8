// Retransmission counted in ticks of a clock turned by hand, so the cases hold however busy the
// machine; one case on the instance's own timer ties the tick to real time.
#include <gtest/gtest.h>

#include <map>

#include "sorvik_peer.h"
#include "transport/UdpMessage.h"

namespace sorvik_test {
namespace {

using sorvik::CUDPMessage;

// At 500 ms a tick, a retransmission leaves 4 to 4.5 s after the transmission before it.
static_assert(CUDPMessage::kTickPeriod == 500ms && CUDPMessage::kTicksBeforeRetransmit == 8);
constexpr int kTicksApart = CUDPMessage::kTicksBeforeRetransmit + 1;

enum class Reply {
    kAtOnce,
    kAfterRetransmission,
    kOnTheLastTick,     // on the 8th tick after the last transmission: still waited for
    kAfterAbandonment,  // on the 9th: given up by then
};

struct Case {
    const char *name;
    uint32_t sequence;
    uint16_t retransmits;
    uint8_t reliable;
    Reply reply;
    size_t transmissions;
    bool delivered;
};

constexpr uint8_t kType = 20;
constexpr uint8_t kMarkerType = 127;

// A datagram the node sent and the tick after which it went out (0: before the first tick).
struct Sent {
    Received datagram;
    int tick;
};

TEST(SorvikRetransmission, SendsRPlusOneTimesNineTicksApartThenForgets) {
    const Case cases[] = {
        {"unanswered, 2 retransmissions", 101, 2, 1, Reply::kAfterAbandonment, 3, false},
        {"unanswered, none allowed", 102, 0, 1, Reply::kAfterAbandonment, 1, false},
        {"answered at once", 103, 2, 1, Reply::kAtOnce, 1, true},
        {"unreliable: its answer is dropped", 104, 2, 0, Reply::kAtOnce, 1, false},
        {"foreign answers ignored, the real one after a retransmission", 105, 1, 1,
         Reply::kAfterRetransmission, 2, true},
        {"answered on the last tick before it is given up", 106, 1, 1, Reply::kOnTheLastTick, 2, true},
    };
    // one period past the last abandonment, where another retransmission would be due
    constexpr int kTicks = 4 * kTicksApart;

    Recorder recorder;
    CUDPMessage node(CUDPMessage::Ticks::kByHand);
    ASSERT_EQ(node.Initialize(&Recorder::Callback, &recorder, kLoopback, 0), 1);
    RawPeer peer, other_port;
    RawPeer other_address(htonl(0x7F000002), peer.port());
    ASSERT_EQ(other_address.port(), peer.port());
    auto answer_from = [&](const RawPeer &from, uint32_t sequence, uint8_t type, std::string_view text) {
        from.Send(node.GetPort(), Datagram(sequence, type, 2, text));
    };
    auto send = [&](uint32_t sequence, uint8_t type, uint16_t retransmits, uint8_t reliable) {
        return node.SendTo(kLoopback, peer.port(), type, "request", 7, retransmits, sequence * 10, 0,
                           sequence, reliable);
    };
    // What went out up to a marker sent now: the send queue keeps its order, so a tick's
    // retransmissions are all in when the marker arrives.
    auto drain = [&] {
        std::vector<Received> out;
        if (send(0, kMarkerType, 0, 0) != 1) return out;
        while (auto r = peer.Receive()) {
            if (r->header().type == kMarkerType) return out;
            out.push_back(std::move(*r));
        }
        ADD_FAILURE() << "marker datagram never arrived";
        return out;
    };

    for (const Case &c : cases) ASSERT_EQ(send(c.sequence, kType, c.retransmits, c.reliable), 1);

    std::map<uint32_t, std::vector<Sent>> sent;
    for (int tick = 0; tick <= kTicks; ++tick) {
        if (tick > 0) node.Tick();
        for (Received &r : drain()) {
            const uint32_t sequence = r.header().sequence;
            sent[sequence].push_back({std::move(r), tick});
        }
        for (const Case &c : cases) {
            const auto &log = sent[c.sequence];
            if (log.empty()) continue;
            const int since_last = tick - log.back().tick;
            const bool first = log.size() == 1 && since_last == 0;
            const bool last = log.size() == c.transmissions;
            bool answer = false;
            switch (c.reply) {
                case Reply::kAtOnce: answer = first; break;
                case Reply::kAfterRetransmission:
                    if (first) {
                        answer_from(other_port, c.sequence, kType + 128, "foreign");
                        answer_from(other_address, c.sequence, kType + 128, "foreign");
                        answer_from(peer, c.sequence + 1000, kType + 128, "foreign");
                        answer_from(peer, c.sequence, kType + 129, "foreign");
                    }
                    answer = log.size() == 2 && since_last == 0;
                    break;
                case Reply::kOnTheLastTick: answer = last && since_last == kTicksApart - 1; break;
                case Reply::kAfterAbandonment: answer = last && since_last == kTicksApart; break;
            }
            if (!answer) continue;
            answer_from(peer, c.sequence, kType + 128, "answer");
            // taken off the list before the next tick, however slow the instance's threads are
            if (c.delivered) {
                ASSERT_TRUE(HasSequence(recorder.WaitForSequence(c.sequence), c.sequence)) << c.name;
            }
        }
    }

    // Answers go through one queue in order: a late answer taken would be delivered before this one.
    constexpr uint32_t kLast = 199;
    ASSERT_EQ(send(kLast, kType, 0, 1), 1);
    ASSERT_EQ(drain().size(), 1u);
    answer_from(peer, kLast, kType + 128, "answer");
    std::vector<Delivery> seen = recorder.WaitForSequence(kLast);
    ASSERT_TRUE(HasSequence(seen, kLast));

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto &log = sent[c.sequence];
        ASSERT_EQ(log.size(), c.transmissions);
        for (size_t i = 0; i < log.size(); ++i) {
            const Received &d = log[i].datagram;
            const uint8_t expected_state = !c.reliable ? SORVIK_STATE_UNRELIABLE
                                           : i == 0    ? SORVIK_STATE_RELIABLE
                                                       : SORVIK_STATE_RETRANSMIT;
            EXPECT_EQ(d.header().send_state, expected_state) << "transmission " << i;
            auto same = d.bytes;
            same[10] = log[0].datagram.bytes[10];
            EXPECT_EQ(same, log[0].datagram.bytes) << "a retransmission differs only in its SendState";
            EXPECT_EQ(d.payload(), "request");
            if (i > 0) {
                EXPECT_EQ(log[i].tick - log[i - 1].tick, kTicksApart) << "transmission " << i;
            }
        }
    }

    std::map<uint32_t, int> deliveries;
    for (const Delivery &d : seen) {
        EXPECT_EQ(d.code, SORVIK_RESPONSE);
        EXPECT_EQ(d.payload, "answer");
        const uint32_t sequence = d.rec.Sequence;
        EXPECT_EQ(+d.rec.UserValue, sequence * 10u);
        ++deliveries[sequence];
    }
    for (const Case &c : cases) EXPECT_EQ(deliveries[c.sequence], c.delivered ? 1 : 0) << c.name;
}

// Ticks are 500 ms apart but may come late, and then the next one early: nine of them, the first at
// once after the send, still span more than seven periods, whatever the load.
TEST(SorvikRetransmission, OwnTimerRetransmitsNoSoonerThanSevenPeriodsAfterTheSend) {
    Recorder recorder;
    CUDPMessage node;
    ASSERT_EQ(node.Initialize(&Recorder::Callback, &recorder, kLoopback, 0), 1);
    RawPeer peer;
    const auto before_send = Clock::now();
    ASSERT_EQ(node.SendTo(kLoopback, peer.port(), kType, "request", 7, 1, 0, 0, 77, 1), 1);
    const auto first = peer.Receive();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header().send_state, SORVIK_STATE_RELIABLE);
    const auto second = peer.Receive();
    ASSERT_TRUE(second) << "no retransmission";
    EXPECT_EQ(second->header().send_state, SORVIK_STATE_RETRANSMIT);
    EXPECT_GT(second->at - before_send, 7 * CUDPMessage::kTickPeriod);
}

}  // namespace
}  // namespace sorvik_test

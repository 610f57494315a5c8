// Retransmission runs on the library's real 500 ms tick, so its cases share one clock and run side by
// side: the whole test takes about as long as its slowest case (three transmissions, ~14 s).
#include <gtest/gtest.h>

#include <map>

#include "sorvik_peer.h"

namespace sorvik_test {
namespace {

enum class Reply { kAtOnce, kAfterRetransmission, kAfterAbandonment };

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
constexpr auto kAbandonedBy = 5s;  // after the last transmission: 8 ticks of 500 ms plus one late tick

TEST(SorvikRetransmission, SendsRPlusOneTimesFourSecondsApartThenForgets) {
    const Case cases[] = {
        {"unanswered, 2 retransmissions", 101, 2, 1, Reply::kAfterAbandonment, 3, false},
        {"unanswered, none allowed", 102, 0, 1, Reply::kAfterAbandonment, 1, false},
        {"answered at once", 103, 2, 1, Reply::kAtOnce, 1, true},
        {"unreliable: its answer is dropped", 104, 2, 0, Reply::kAtOnce, 1, false},
        {"foreign answers ignored, the real one after a retransmission", 105, 1, 1,
         Reply::kAfterRetransmission, 2, true},
    };
    auto find = [&](uint32_t sequence) -> const Case * {
        for (const Case &c : cases)
            if (c.sequence == sequence) return &c;
        return nullptr;
    };

    Node node;
    RawPeer peer, other_port;
    RawPeer other_address(htonl(0x7F000002), peer.port());
    ASSERT_EQ(other_address.port(), peer.port());
    auto answer_from = [&](const RawPeer &from, uint32_t sequence, uint8_t type) {
        from.Send(node.port, Datagram(sequence, type, 2, "answer"));
    };

    for (const Case &c : cases)
        ASSERT_EQ(SendTo(node.instance, kLoopback, peer.port(), kType, "request", 7, c.retransmits,
                         c.sequence * 10, 0, c.sequence, c.reliable),
                  1);

    std::map<uint32_t, std::vector<Received>> sent;
    std::map<uint32_t, Clock::time_point> late_reply;
    size_t late_replies_sent = 0, late_replies_due = 0;
    for (const Case &c : cases) late_replies_due += c.reply == Reply::kAfterAbandonment;
    Clock::time_point end = Clock::time_point::max();
    const auto give_up = Clock::now() + 25s;

    while (Clock::now() < std::min(end, give_up)) {
        auto next = std::min(end, give_up);
        for (auto &[sequence, at] : late_reply) next = std::min(next, at);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        if (auto r = peer.Receive(std::max(wait, 1ms))) {
            const uint32_t sequence = r->header().sequence;
            const Case *c = find(sequence);
            ASSERT_TRUE(c) << "unknown sequence " << sequence;
            auto &log = sent[sequence];
            log.push_back(*r);
            if (c->reply == Reply::kAtOnce && log.size() == 1) answer_from(peer, sequence, kType + 128);
            if (c->reply == Reply::kAfterRetransmission && log.size() == 1) {
                answer_from(other_port, sequence, kType + 128);
                answer_from(other_address, sequence, kType + 128);
                answer_from(peer, sequence + 1000, kType + 128);
                answer_from(peer, sequence, kType + 129);
            }
            if (c->reply == Reply::kAfterRetransmission && log.size() == 2)
                answer_from(peer, sequence, kType + 128);
            if (c->reply == Reply::kAfterAbandonment && log.size() == c->transmissions)
                late_reply[sequence] = r->at + kAbandonedBy;
        }
        for (auto it = late_reply.begin(); it != late_reply.end();) {
            if (Clock::now() < it->second) {
                ++it;
                continue;
            }
            answer_from(peer, it->first, kType + 128);
            it = late_reply.erase(it);
            if (++late_replies_sent == late_replies_due) end = Clock::now() + 300ms;
        }
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto &log = sent[c.sequence];
        ASSERT_EQ(log.size(), c.transmissions);
        for (size_t i = 0; i < log.size(); ++i) {
            const uint8_t expected_state = !c.reliable ? SORVIK_STATE_UNRELIABLE
                                           : i == 0    ? SORVIK_STATE_RELIABLE
                                                       : SORVIK_STATE_RETRANSMIT;
            EXPECT_EQ(log[i].header().send_state, expected_state) << "transmission " << i;
            auto same = log[i].bytes;
            same[10] = log[0].bytes[10];
            EXPECT_EQ(same, log[0].bytes) << "a retransmission differs only in its SendState";
            EXPECT_EQ(log[i].payload(), "request");
            if (i == 0) continue;
            const auto gap = log[i].at - log[i - 1].at;
            EXPECT_GE(gap, 3950ms) << "transmission " << i;
            EXPECT_LE(gap, 4800ms) << "transmission " << i;
        }
    }

    std::vector<Delivery> seen = node.recorder.Seen();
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

}  // namespace
}  // namespace sorvik_test

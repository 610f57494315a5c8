/*
 * Checks the transport's wire layer, packet list and pending table through their public calls.
 * EncodeDatagram writes a record into a byte buffer. AcceptDatagram parses received bytes back
 * into a heap packet stamped with the sender's address and port, and Answers pairs a response with
 * its request. PacketList links packets through their next pointers, and PendingTable holds
 * request packets until an answer takes them out or enough Advance calls hand them back as due.
 * Packets come from NewPacket, and each one taken out of a list or table is released with
 * FreePacket.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transport/PacketList.h"
#include "transport/PendingTable.h"
#include "transport/Wire.h"

namespace sorvik {
namespace {

// Narrows each int to a byte, so the expected encodings can be written as plain numbers.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

// A datagram of `size` bytes whose TotalLength field says `total_length`.
std::vector<uint8_t> Datagram(size_t size, size_t total_length) {
    // Every byte is the fill value except those set below. The header takes offsets 0 to 16, with
    // the length at 11 (low byte) and 12, so a datagram of 17 bytes or fewer carries no payload.
    std::vector<uint8_t> d(size, 0xA5);
    // Both length bytes are written only when offset 12 exists; shorter buffers keep the fill.
    if (size > 12) {
        d[11] = uint8_t(total_length);
        d[12] = uint8_t(total_length >> 8);
    }
    // Offset 9 is the message type byte, set to 7 instead of the fill value.
    if (size > 9) d[9] = 7;
    return d;
}

// The expected bytes follow the field order Marker, Sequence, SenderId, MsgType, SendState,
// TotalLength, Reserved, then the payload, with each multi-byte field lowest byte first:
// 0x04030201 becomes 1, 2, 3, 4 and TotalLength 19 becomes 19, 0. The 17 header bytes plus 2
// payload bytes give the returned 19.
TEST(SorvikWire, EncodesHeaderLittleEndianFollowedByPayload) {
    uint8_t payload[] = {0xDE, 0xAD};
    UDPPacket rec{};
    rec.Marker = 1;
    rec.Sequence = 0x04030201;
    rec.SenderId = 0x0D0C0B0A;
    rec.MsgType = 0x85;
    rec.SendState = 1;
    rec.TotalLength = 19;
    rec.Reserved = 0x11223344;
    rec.Payload = payload;

    uint8_t out[kMaxDatagram];
    ASSERT_EQ(EncodeDatagram(rec, out), 19u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 19), Bytes({1, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0x85, 1, 19,
                                                          0, 0x44, 0x33, 0x22, 0x11, 0xDE, 0xAD}));

    // Decoding and re-encoding must give the same 19 bytes. The address and port passed to
    // AcceptDatagram land in PeerAddr and PeerPort, while fields that never travel on the wire
    // come back zero.
    PacketPtr back = AcceptDatagram({out, 19}, false, 0x0100007F, 4321);
    ASSERT_TRUE(back);
    uint8_t again[kMaxDatagram];
    ASSERT_EQ(EncodeDatagram(back->rec, again), 19u);
    EXPECT_EQ(std::vector<uint8_t>(again, again + 19), std::vector<uint8_t>(out, out + 19));
    // Unary plus turns each field into a plain integer, so it compares and prints as a number.
    EXPECT_EQ(+back->rec.PeerAddr, 0x0100007Fu);
    EXPECT_EQ(+back->rec.PeerPort, 4321);
    EXPECT_EQ(+back->rec.UserValue, 0u);
    EXPECT_EQ(+back->rec.Reliable, 0);
    EXPECT_EQ(+back->rec.TickCount, 0);
    EXPECT_EQ(+back->rec.RetriesLeft, 0);
}

// Accepted sizes run from 18 bytes (17 header bytes plus one payload byte) to 2048, and
// TotalLength must equal the received size exactly. A truncated flag rejects even a well-formed
// datagram.
TEST(SorvikWire, AcceptsOnlyCompleteDatagramsOfTheirStatedLength) {
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        bool truncated;
        bool accepted;
    };
    std::vector<Case> cases = {
        {"smallest", Datagram(18, 18), false, true},
        {"largest", Datagram(2048, 2048), false, true},
        {"length one short", Datagram(100, 99), false, false},
        {"length one over", Datagram(100, 101), false, false},
        {"length zero", Datagram(100, 0), false, false},
        {"cut by the receive buffer", Datagram(2048, 2048), true, false},
        {"longer than any datagram", Datagram(2049, 2049), false, false},
    };
    // Sizes 0 to 17 hold at most the header, so none has a payload byte.
    for (size_t size = 0; size <= 17; ++size)
        cases.push_back({"header only or less, " + std::to_string(size), Datagram(size, size), false, false});

    for (const Case &c : cases) {
        PacketPtr packet = AcceptDatagram(c.bytes, c.truncated, 1, 2);
        EXPECT_EQ(bool(packet), c.accepted) << c.name;
        if (!packet) continue;
        // For an accepted datagram the payload pointer covers everything after offset 17, e.g.
        // 2031 bytes for the largest case.
        EXPECT_EQ(+packet->rec.TotalLength, int(c.bytes.size())) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(packet->rec.Payload, packet->rec.Payload + c.bytes.size() - 17),
                  std::vector<uint8_t>(c.bytes.begin() + 17, c.bytes.end()))
            << c.name;
    }
}

// An answer must carry the request's address, port and sequence, and its MsgType must be the
// request's plus 128: request 5 is answered by 133, and neither 5 nor 134 counts.
TEST(SorvikWire, ResponseAnswersOnlyOnAllFourFields) {
    UDPPacket request{};
    request.PeerAddr = 0x0100007F;
    request.PeerPort = 5000;
    request.Sequence = 42;
    request.MsgType = 5;
    UDPPacket answer = request;
    answer.MsgType = 133;

    struct Case {
        const char *name;
        void (*change)(UDPPacket &);
        bool answers;
    };
    const Case cases[] = {
        {"all four agree", [](UDPPacket &) {}, true},
        {"other address", [](UDPPacket &r) { r.PeerAddr = 0x0200007F; }, false},
        {"other port", [](UDPPacket &r) { r.PeerPort = 5001; }, false},
        {"other sequence", [](UDPPacket &r) { r.Sequence = 43; }, false},
        {"same type as the request", [](UDPPacket &r) { r.MsgType = 5; }, false},
        {"answer to another type", [](UDPPacket &r) { r.MsgType = 134; }, false},
    };
    for (const Case &c : cases) {
        UDPPacket response = answer;
        c.change(response);
        EXPECT_EQ(Answers(response, request), c.answers) << c.name;
    }

    // 127 plus 128 is 255, so the highest request type still has an answer type that fits in the
    // one-byte field.
    request.MsgType = 127;
    answer.MsgType = 255;
    EXPECT_TRUE(Answers(answer, request)) << "highest request type";
}

// Removes the middle, head and tail packets in turn, so each unlink path is covered. Then Append
// must move every packet of the other list to the end and leave that list empty.
TEST(SorvikPacketList, KeepsArrivalOrderThroughRemovalAndAppend) {
    auto make = [](uint32_t sequence) {
        Packet *p = NewPacket(1);
        p->rec.Sequence = sequence;
        return p;
    };
    auto sequences = [](const PacketList &list) {
        std::vector<uint32_t> out;
        // Walks the next pointers from the front, which is the order the list keeps.
        for (Packet *p = list.front(); p; p = p->next) out.push_back(uint32_t{p->rec.Sequence});
        return out;
    };

    PacketList list, other;
    Packet *p[5];
    for (uint32_t i = 0; i < 5; ++i) list.PushBack(p[i] = make(i));
    for (Packet *gone : {p[2], p[0], p[4]}) {
        list.Remove(gone);
        FreePacket(gone);
    }
    EXPECT_EQ(sequences(list), (std::vector<uint32_t>{1, 3}));

    other.PushBack(make(7));
    other.PushBack(make(8));
    list.Append(other);
    EXPECT_TRUE(other.empty());
    EXPECT_EQ(sequences(list), (std::vector<uint32_t>{1, 3, 7, 8}));
    EXPECT_EQ(list.size(), 4u);
    EXPECT_EQ(+list.FindIf([](const UDPPacket &r) { return r.Sequence == 7; })->rec.Sequence, 7u);
    // PopFront detaches the head, so Contains no longer finds it and the caller must free it.
    Packet *first = list.PopFront();
    EXPECT_FALSE(list.Contains(first));
    FreePacket(first);
    EXPECT_EQ(sequences(list), (std::vector<uint32_t>{3, 7, 8}));
    // the rest is freed with the list (the address sanitizer checks that)
}

// Records wait exactly kSlots ticks, leave in the order they came, and an answer takes the oldest of
// equal requests; a record taken out by its answer is never due.
TEST(SorvikPendingTable, DueAfterNineTicksOldestAnswerFirst) {
    // Records added before the first tick fall due on tick 9 and those added after it on tick 10,
    // so each waits nine Advance calls after Add.
    PendingTable table;
    std::vector<std::pair<int, uint32_t>> due_log;  // tick, user value
    // Every record here goes to the same address with MsgType 9, so only port and sequence tell
    // requests apart.
    auto add = [&](uint32_t user_value, uint32_t sequence, uint16_t port = 4000) {
        Packet *p = NewPacket(1);
        p->rec.PeerAddr = 0x0100007F;
        p->rec.PeerPort = port;
        p->rec.Sequence = sequence;
        p->rec.MsgType = 9;
        p->rec.UserValue = user_value;
        table.Add(p);
        return p;
    };
    // Builds a response that Answers pairs with a request of the given sequence and port: type 9
    // plus 128.
    auto answer = [](uint32_t sequence, uint16_t port = 4000) {
        UDPPacket r{};
        r.PeerAddr = 0x0100007F;
        r.PeerPort = port;
        r.Sequence = sequence;
        r.MsgType = 9 + 128;
        return r;
    };
    // Runs one Advance, logs each due record with the tick number, and frees it, since due packets
    // are the caller's to release.
    auto tick = [&](int n) {
        PacketList due;
        table.Advance(due);
        while (Packet *p = due.PopFront()) {
            due_log.emplace_back(n, uint32_t{p->rec.UserValue});
            FreePacket(p);
        }
    };

    add(1, 100);
    add(2, 100);  // same request again: its answer takes the first one
    add(3, 101);
    for (uint32_t i = 0; i < 3000; ++i) add(1000 + i, 5000 + i, uint16_t(4000 + i % 7));  // shared buckets
    tick(1);
    Packet *late = add(4, 102);
    Packet *gone = add(5, 103);
    // The key is copied because gone is freed before the second Remove, when its fields can no
    // longer be read.
    const UDPPacket gone_key = gone->rec;
    EXPECT_TRUE(table.Remove(gone, gone_key));
    FreePacket(gone);
    EXPECT_FALSE(table.Remove(gone, gone_key)) << "no longer listed";

    Packet *first = table.TakeAnswered(answer(100));
    ASSERT_TRUE(first);
    EXPECT_EQ(+first->rec.UserValue, 1u);
    FreePacket(first);
    // Request 101 was sent with port 4000, so an answer from port 4001 takes nothing.
    EXPECT_EQ(table.TakeAnswered(answer(101, 4001)), nullptr) << "other port";
    // 1234 % 7 is 2, so this answers sequence 6234 on port 4002, which is the request with user
    // value 2234, from deep inside the shared buckets.
    Packet *mid = table.TakeAnswered(answer(5000 + 1234, uint16_t(4000 + 1234 % 7)));
    ASSERT_TRUE(mid);
    EXPECT_EQ(+mid->rec.UserValue, 1000u + 1234);
    FreePacket(mid);
    // Left are user values 2 and 3, the 2999 bulk records not taken, and late: 3002 in all.
    EXPECT_EQ(table.size(), 2u + 3000 - 1 + 1);

    for (int n = 2; n <= 10; ++n) tick(n);
    std::vector<uint32_t> at9, at10;
    for (auto [n, v] : due_log) {
        ASSERT_TRUE(n == 9 || n == 10) << "due on tick " << n;
        (n == 9 ? at9 : at10).push_back(v);
    }
    // The 3003 first-tick records, less the two answered ones, leave 3001. They start with 2 and
    // 3, followed by the bulk in user-value order.
    ASSERT_EQ(at9.size(), 3001u);
    EXPECT_EQ(at9[0], 2u);
    EXPECT_EQ(at9[1], 3u);
    EXPECT_TRUE(std::is_sorted(at9.begin(), at9.end())) << "in the order they came";
    // Only late falls due a tick later; gone, taken out by Remove, never appears.
    EXPECT_EQ(at10, (std::vector<uint32_t>{4}));
    EXPECT_EQ(table.size(), 0u);
    (void)late;
}

}  // namespace
}  // namespace sorvik

/*
 * Drives the transport library through its C-style calls, with test instances (Node, Instance) and
 * raw UDP sockets (RawPeer) from sorvik_peer.h as counterparts. The tests cover lifecycle, header
 * bytes on the wire, dropping of bad datagrams, the reply cache, per-kind delivery threads,
 * concurrent senders, a pair of nodes answering each other, and delivery to a window. Deliveries
 * run on the library's threads, and the tests wait on them through Recorder or RecordingWindow.
 * Where a test must prove that nothing else arrived, it sends one last datagram, a marker or a
 * probe, through the same ordered queue and checks what came before it. Send and Answer wrap
 * SendTo, and ThreadCount counts the library's threads by name.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "platform/NetIf.h"
#include "sorvik_peer.h"

namespace sorvik_test {
namespace {

// Answer types are request types plus 128, so a callback can tell the kind from the type alone,
// without the delivery code.
bool IsResponse(const UDPPacket &r) { return r.MsgType >= 128; }

// Sequence 0 lets the instance take its next automatic sequence, and sender 0 lets it fill in the
// adapter id; the header test checks both. Reliable sends with two retransmissions are the
// default.
int32_t Send(void *instance, uint16_t port, uint8_t type, std::string_view payload, uint32_t sequence = 0,
             uint8_t reliable = 1, uint32_t user_value = 0, uint16_t retransmits = 2,
             uint32_t sender_id = 0) {
    // Returns SendTo's result, which the tests treat as 1 when the send is accepted and 0 when it
    // is refused.
    return SendTo(instance, kLoopback, port, type, payload.data(), uint16_t(payload.size()), retransmits,
                  user_value, sender_id, sequence, reliable);
}

// The answer of a responder: same sequence, type + 128, sent back to where the request came from.
void Answer(void *instance, const UDPPacket &request, std::string_view payload, uint8_t reliable = 0) {
    // No retransmissions and a user value of 0. The type is the request's type plus 128, and the
    // sequence is the request's, so the requester can pair the answer with its request.
    SendTo(instance, request.PeerAddr, request.PeerPort, uint8_t(request.MsgType + 128), payload.data(),
           uint16_t(payload.size()), 0, 0, 0, request.Sequence, reliable);
}

// The library's threads alive in this process (they are named sorvik-...).
size_t ThreadCount() {
    size_t n = 0;
    // On Linux each thread of the process has one entry in this directory.
    if (DIR *dir = opendir("/proc/self/task")) {
        while (dirent *e = readdir(dir)) {
            // Skips the "." and ".." entries.
            if (e->d_name[0] == '.') continue;
            // The comm file holds the thread's name, which pthread limits to 15 characters.
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            // The bool adds 1 only for the library's threads.
            n += name.starts_with("sorvik-");
        }
        closedir(dir);
    }
    return n;
}

// A null handle is refused with 0 by every call that returns a value, and the void calls must
// simply return.
TEST(SorvikLifecycle, NullAndIdleInstancesRefuseEverything) {
    EXPECT_EQ(Initialize(nullptr, &Recorder::Callback, nullptr, 0), 0);
    EXPECT_EQ(InitializeIP(nullptr, &Recorder::Callback, nullptr, kLoopback, 0), 0);
    EXPECT_EQ(InitializeWnd(nullptr, nullptr, 0), 0);
    EXPECT_EQ(Send(nullptr, 1, 1, "x"), 0);
    EXPECT_EQ(GetPort(nullptr), 0);
    CloseUPDMessage(nullptr);
    FreeUPDMessage(nullptr);

    // Created but never initialized: no port, so sends are refused.
    Instance idle;
    EXPECT_EQ(GetPort(idle), 0);
    EXPECT_EQ(Send(idle, 1, 1, "x"), 0);
    CloseUPDMessage(idle);
    // A second close of an idle instance still leaves it usable, as the Initialize below proves.
    CloseUPDMessage(idle);
    EXPECT_EQ(Initialize(idle, &Recorder::Callback, nullptr, 0), 1)
        << "closing an idle instance does nothing";
}

// An instance binds once. Later Initialize or InitializeWnd calls are refused and leave its port
// unchanged.
TEST(SorvikLifecycle, BindsOnceAndClosesForGood) {
    Recorder recorder;
    Instance a;
    ASSERT_EQ(InitializeIP(a, &Recorder::Callback, &recorder, kLoopback, 0), 1);
    const uint16_t port = GetPort(a);
    EXPECT_NE(port, 0);
    EXPECT_EQ(Initialize(a, &Recorder::Callback, &recorder, 0), 0);
    EXPECT_EQ(InitializeWnd(a, nullptr, 0), 0);
    EXPECT_EQ(GetPort(a), port);

    Instance b;
    // Port 0 asks for an ephemeral port, so binding b to a's port fails while a holds it.
    EXPECT_EQ(Initialize(b, &Recorder::Callback, &recorder, port), 0) << "port taken";
    EXPECT_EQ(GetPort(b), 0);
    EXPECT_EQ(Send(b, port, 1, "x"), 0);
    ASSERT_EQ(Initialize(b, &Recorder::Callback, &recorder, 0), 1) << "a failed binding leaves it idle";

    // Both instances share one recorder, so this request from b to a shows up as a's single
    // delivery.
    EXPECT_EQ(Send(b, port, 3, "hello"), 1);
    auto seen = recorder.WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].payload, "hello");

    // Closing twice does no harm, and afterwards sends and re-initialization are refused for good.
    CloseUPDMessage(a);
    CloseUPDMessage(a);
    EXPECT_EQ(Send(a, GetPort(b), 3, "x"), 0);
    EXPECT_EQ(Initialize(a, &Recorder::Callback, &recorder, 0), 0) << "a closed instance stays closed";
}

TEST(SorvikLifecycle, NoThreadOutlivesItsInstance) {
    const size_t before = ThreadCount();
    // A thread from an earlier test would skew every count below.
    ASSERT_EQ(before, 0u);
    {
        Node a, b;
        b.recorder.on_request = [](void *self, const UDPPacket &r) { Answer(self, r, "re"); };
        // b answers each of the 20 reliable pings from inside its delivery, and a collects the 20
        // answers.
        for (int i = 0; i < 20; ++i) Send(a.instance, b.port, 9, "ping", 0, 1, i);
        EXPECT_EQ(a.recorder.WaitFor(20).size(), 20u);
        // Two running instances account for exactly ten library threads.
        EXPECT_EQ(ThreadCount(), before + 10);
        // records still pending, queued and cached when the instances go
        for (int i = 0; i < 50; ++i) Send(a.instance, b.port, 9, "ping", 0, 1, i);
        for (int i = 0; i < 50; ++i) Send(b.instance, a.port, 9, "unanswered", 0, 1, i);
    }
    // Checked at once, with no waiting: freeing an instance from outside a delivery returns only
    // after its threads are gone.
    EXPECT_EQ(ThreadCount(), before);
}

// Closing or freeing from inside a delivery must neither deadlock nor leave a thread behind.
TEST(SorvikLifecycle, ClosesFromInsideItsOwnDelivery) {
    const size_t before = ThreadCount();
    // The same run once with a close and once with a free, each from inside the delivery callback.
    for (bool free_it : {false, true}) {
        SCOPED_TRACE(free_it ? "free" : "close");
        Node server;
        std::atomic<bool> done{false};
        // Runs on the library's request thread, before Recorder adds the delivery, so done is set
        // by the time WaitFor sees it.
        server.recorder.on_request = [&](void *self, const UDPPacket &) {
            if (free_it) {
                FreeUPDMessage(self);
            } else {
                CloseUPDMessage(self);
                // A second close from the same callback must also return.
                CloseUPDMessage(self);
            }
            done = true;
        };
        // The Instance destructor then frees a null handle, which the first lifecycle test shows
        // is refused harmlessly.
        if (free_it) server.instance.handle = nullptr;  // freed by the callback
        RawPeer peer;
        // A raw request (type 4, send state 0) that triggers the callback.
        peer.Send(server.port, Datagram(1, 4, 0, "bye"));
        server.recorder.WaitFor(1);
        EXPECT_TRUE(done);
        if (!free_it) {
            // The instance closed from its own callback refuses sends from the test thread as
            // well.
            EXPECT_EQ(Send(server.instance, peer.port(), 1, "x"), 0);
        }
    }
    // the freed instance's threads are joined by a detached one: nothing to wait on but the count
    for (const auto give_up = Clock::now() + kPatience; ThreadCount() != before && Clock::now() < give_up;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ThreadCount(), before);
}

// Each test gets a fresh instance on an ephemeral port and a raw socket to talk to it.
class SorvikPeer : public ::testing::Test {
protected:
    Node node;
    RawPeer peer;

    // What the instance put on the wire, up to the marker datagram sent last.
    std::vector<Received> DrainUntilMarker() {
        // Type 127, unreliable, so it is never retransmitted. It goes through the same ordered
        // send queue as everything sent before it.
        Send(node.instance, peer.port(), 127, "marker", 0, 0);
        std::vector<Received> out;
        while (auto r = peer.Receive()) {
            if (r->header().type == 127) return out;
            out.push_back(std::move(*r));
        }
        ADD_FAILURE() << "marker datagram never arrived";
        return out;
    }
};

TEST_F(SorvikPeer, SendBuildsTheHeaderAndRefusesBadLengths) {
    // 17 header bytes plus 2031 make 2048, the longest datagram the instance accepts.
    const std::string longest(2031, 'z');
    // An empty payload, a payload of 2032 bytes and a null payload with a nonzero length are all
    // refused.
    EXPECT_EQ(Send(node.instance, peer.port(), 1, ""), 0);
    EXPECT_EQ(Send(node.instance, peer.port(), 1, std::string(2032, 'z')), 0);
    EXPECT_EQ(SendTo(node.instance, kLoopback, peer.port(), 1, nullptr, 5, 0, 0, 0, 0, 1), 0);

    struct Case {
        const char *name;
        uint32_t sequence, sender_id;
        uint8_t type, reliable;
        std::string payload;
        Header expected;
    };
    // Sender 0 in a send is replaced by this id on the wire.
    const uint32_t adapter = zv::AdapterId();
    const Case cases[] = {
        {"automatic sequence starts at 1", 0, 0, 7, 1, "a", {1, 1, adapter, 7, 0, 18, 0}},
        {"next automatic sequence", 0, 0, 7, 1, "bb", {1, 2, adapter, 7, 0, 19, 0}},
        {"caller's sequence and sender",
         0x01020304,
         0x0A0B0C0D,
         100,
         1,
         "c",
         {1, 0x01020304, 0x0A0B0C0D, 100, 0, 18, 0}},
        {"caller's sequence leaves the counter", 0, 9, 7, 0, "d", {1, 3, 9, 7, 2, 18, 0}},
        {"response type", 77, 9, 200, 0, "e", {1, 77, 9, 200, 2, 18, 0}},
        {"largest payload", 5, 9, 3, 0, longest, {1, 5, 9, 3, 2, 2048, 0}},
    };
    // Retransmissions 0, so each case appears on the wire exactly once, in send order.
    for (const Case &c : cases)
        ASSERT_EQ(
            Send(node.instance, peer.port(), c.type, c.payload, c.sequence, c.reliable, 0, 0, c.sender_id),
            1);

    // The expected send states are 0 for reliable and 2 for unreliable, and total_length is 17
    // plus the payload length, for example 18 for "a".
    std::vector<Received> wire = DrainUntilMarker();
    ASSERT_EQ(wire.size(), std::size(cases)) << "a refused send put something on the wire";
    for (size_t i = 0; i < wire.size(); ++i) {
        const Case &c = cases[i];
        const Header h = wire[i].header();
        EXPECT_EQ(wire[i].bytes.size(), c.payload.size() + 17) << c.name;
        EXPECT_EQ(h.marker, c.expected.marker) << c.name;
        EXPECT_EQ(h.sequence, c.expected.sequence) << c.name;
        EXPECT_EQ(h.sender_id, c.expected.sender_id) << c.name;
        EXPECT_EQ(h.type, c.expected.type) << c.name;
        EXPECT_EQ(h.send_state, c.expected.send_state) << c.name;
        EXPECT_EQ(h.total_length, c.expected.total_length) << c.name;
        EXPECT_EQ(h.reserved, 0u) << c.name;
        EXPECT_EQ(wire[i].payload(), c.payload) << c.name;
    }
}

TEST_F(SorvikPeer, DropsMalformedAndUnpairedDatagrams) {
    // Rewrites TotalLength, the little-endian 16-bit field in bytes 11 and 12, leaving the bytes
    // it describes unchanged.
    auto with_length = [](std::vector<uint8_t> d, size_t total) {
        d[11] = uint8_t(total);
        d[12] = uint8_t(total >> 8);
        return d;
    };
    const std::vector<uint8_t> base = Datagram(1, 6, 0, "0123456789");
    std::vector<std::vector<uint8_t>> bad;
    // Prefixes of 0 to 17 bytes: too short for a header, or a bare header whose TotalLength still
    // claims 27 bytes.
    for (size_t size = 0; size <= 17; ++size) bad.emplace_back(base.begin(), base.begin() + long(size));
    // TotalLength one more and one less than the datagram's real size.
    bad.push_back(with_length(base, base.size() + 1));
    bad.push_back(with_length(base, base.size() - 1));
    // Longer than the receive buffer, with a TotalLength that the cut-off part would match.
    std::vector<uint8_t> too_long = Datagram(2, 6, 0, std::string(2100, 'L'));
    bad.push_back(with_length(too_long, 2048));
    // A length that matches the bytes, but over 4000 of them.
    bad.push_back(Datagram(3, 6, 0, std::string(4000, 'L')));
    // An answer (type 135) with a sequence the instance never sent, so no request of its own is
    // waiting for it.
    bad.push_back(Datagram(4, 135, 2, "answers nothing"));

    // Each kind is delivered in arrival order by its own thread: a bad request taken would come
    // before "good", an unpaired answer taken before the answer to a request of ours sent last.
    constexpr uint32_t kOurs = 0x77;
    // The instance's own request, sequence 0x77, which the final answer pairs with. The peer
    // consumes the request from its socket.
    ASSERT_EQ(Send(node.instance, peer.port(), 9, "ours", kOurs), 1);
    ASSERT_TRUE(peer.Receive());
    for (const auto &d : bad) peer.Send(node.port, d);
    peer.Send(node.port, Datagram(0xCAFE, 6, 1, "good", 0x12345678, 0xFEEDBEEF));
    peer.Send(node.port, Datagram(kOurs, 9 + 128, 2, "answer"));

    auto seen = node.recorder.WaitUntil(
        [](const std::vector<Delivery> &all) { return HasSequence(all, kOurs) && HasSequence(all, 0xCAFE); },
        kPatience);
    // Exactly two deliveries: any bad datagram that got through would add a third.
    ASSERT_EQ(seen.size(), 2u);
    // The two kinds come on separate threads, so their relative order is not fixed.
    if (seen[0].code == SORVIK_RESPONSE) std::swap(seen[0], seen[1]);
    EXPECT_EQ(seen[1].payload, "answer");
    const UDPPacket &r = seen[0].rec;
    EXPECT_EQ(seen[0].code, SORVIK_REQUEST);
    EXPECT_EQ(seen[0].payload, "good");
    EXPECT_EQ(+r.Sequence, 0xCAFEu);
    EXPECT_EQ(+r.SenderId, 0x12345678u);
    EXPECT_EQ(+r.SendState, 1) << "nothing cached for it, so delivered";
    EXPECT_EQ(+r.Reserved, 0xFEEDBEEFu);
    EXPECT_EQ(+r.PeerAddr, kLoopback);
    EXPECT_EQ(+r.PeerPort, peer.port());
    // Fields the library fills for its own sends are zero on a request received from outside.
    EXPECT_EQ(+r.UserValue, 0u);
    EXPECT_EQ(+r.Reliable, 0);
    EXPECT_EQ(+r.TickCount, 0);
    EXPECT_EQ(+r.RetriesLeft, 0);
}

// A peer that retransmits a request it already got an answer to receives that answer again.
TEST_F(SorvikPeer, ReplyCacheAnswersRetransmissionsWithoutRedelivery) {
    // Type 60 is left unanswered, to show that a request with no answer cached is delivered again.
    node.recorder.on_request = [](void *self, const UDPPacket &r) {
        if (r.MsgType != 60) Answer(self, r, "answer " + std::to_string(r.Sequence));
    };
    RawPeer other;
    struct Step {
        const char *name;
        const RawPeer *from;
        uint32_t sequence;
        uint8_t type, send_state;
        bool delivered;
        bool answered;
    };
    // Per the script, a retransmission (send state 1) from the same port is answered from the
    // cache without a delivery. The same sequence from another port, or a first transmission
    // (state 0), is delivered anew.
    const Step script[] = {
        {"first request", &peer, 10, 5, 0, true, true},
        {"its retransmission", &peer, 10, 5, 1, false, true},
        {"again: the answer went back to the cache", &peer, 10, 5, 1, false, true},
        {"same request from another port", &other, 10, 5, 1, true, true},
        {"another sequence", &peer, 11, 5, 1, true, true},
        {"type 1, answered with 129", &peer, 12, 1, 0, true, true},
        {"129 is never cached", &peer, 12, 1, 1, true, true},
        {"never answered", &peer, 13, 60, 0, true, false},
        {"never answered, retransmitted", &peer, 13, 60, 1, true, false},
        {"first transmission again", &peer, 10, 5, 0, true, true},
    };
    size_t delivered = 0;
    uint32_t probe = 1000;
    for (const Step &s : script) {
        SCOPED_TRACE(s.name);
        s.from->Send(node.port, Datagram(s.sequence, s.type, s.send_state, "q"));
        if (s.delivered) {
            // Counts deliveries exactly, so a delivery the script does not expect shows up at the
            // probe check below.
            ASSERT_EQ(node.recorder.WaitFor(++delivered).size(), delivered);
            // The delivered record carries the send state the datagram had on the wire.
            EXPECT_EQ(+node.recorder.Seen().back().rec.SendState, s.send_state);
        }
        if (s.answered) {
            auto answer = s.from->Receive();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->header().sequence, s.sequence);
            EXPECT_EQ(answer->header().type, s.type + 128);
            EXPECT_EQ(answer->payload(), "answer " + std::to_string(s.sequence));
        }
        // A probe request goes through the same queues after the step: whatever the step made the
        // instance send or deliver comes before the probe's answer and its delivery.
        peer.Send(node.port, Datagram(++probe, 61, 0, "probe"));
        auto next = peer.Receive();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->header().sequence, probe) << "unexpected datagram";
        // The running count must grow by exactly one, the probe.
        EXPECT_EQ(node.recorder.WaitForSequence(probe).size(), ++delivered) << "unexpected delivery";
    }
    EXPECT_EQ(node.recorder.Seen().size(), delivered);
}

// Mixed traffic from a peer: requests to the node and answers to the node's requests, interleaved and
// sent as fast as they go. Each kind keeps its order and its own delivery thread, never the caller's.
TEST_F(SorvikPeer, EachKindInOrderOnItsOwnThread) {
    constexpr uint32_t kCount = 200;
    struct Seen {
        std::mutex mutex;
        // Indexed by delivery code. The window test expects the codes 3 and 4, so five slots are
        // enough.
        std::set<pthread_t> threads[5];
        std::set<std::string> names[5];
    } seen;
    node.recorder.on_request = node.recorder.on_response = [&](void *, const UDPPacket &r) {
        // The Recorder hooks do not receive the code, so it is derived from the type.
        const int code = IsResponse(r) ? SORVIK_RESPONSE : SORVIK_REQUEST;
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(seen.mutex);
        seen.threads[code].insert(pthread_self());
        seen.names[code].insert(name);
    };
    // 200 reliable requests whose sequence and user value are both i, so each answer can be
    // checked against its request.
    for (uint32_t i = 1; i <= kCount; ++i) ASSERT_EQ(Send(node.instance, peer.port(), 9, "q", i, 1, i), 1);
    for (uint32_t i = 1; i <= kCount; ++i) ASSERT_TRUE(peer.Receive());
    uint32_t request = 1000;
    for (uint32_t i = 1; i <= kCount; ++i) {
        // runs of one kind and of both, so the node sees batches of each shape
        if (i % 7 < 3) peer.Send(node.port, Datagram(++request, 5, 0, "request"));
        peer.Send(node.port, Datagram(i, 9 + 128, 2, "answer"));
        // An unreliable request (send state 2) every fifth round, interleaved with the answers.
        if (i % 5 == 0) peer.Send(node.port, Datagram(++request, 6, 2, "notice"));
    }
    // 9999 is above every request sequence (1001 upward), so it must come last among the sorted
    // requests.
    peer.Send(node.port, Datagram(9999, 5, 0, "last"));
    auto all = node.recorder.WaitUntil(
        [](const std::vector<Delivery> &d) {
            // Waits for the last request and all 200 answers, since the two kinds may finish in
            // either order.
            return HasSequence(d, 9999) && HasSequence(d, kCount) &&
                   std::count_if(d.begin(), d.end(), [](auto &x) { return x.code == SORVIK_RESPONSE; }) ==
                       long(kCount);
        },
        kPatience);
    std::vector<uint32_t> responses, requests;
    for (const Delivery &d : all)
        (d.code == SORVIK_RESPONSE ? responses : requests).push_back(uint32_t{d.rec.Sequence});
    ASSERT_EQ(responses.size(), kCount);
    // Sequences rise in send order, so sorted sequences mean delivery kept arrival order.
    EXPECT_TRUE(std::is_sorted(responses.begin(), responses.end()));
    EXPECT_TRUE(std::is_sorted(requests.begin(), requests.end()));
    EXPECT_EQ(requests.back(), 9999u);
    for (const Delivery &d : all)
        if (d.code == SORVIK_RESPONSE) {
            EXPECT_EQ(+d.rec.UserValue, +d.rec.Sequence);
        }

    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.threads[SORVIK_RESPONSE].size(), 1u);
    EXPECT_EQ(seen.threads[SORVIK_REQUEST].size(), 1u);
    EXPECT_NE(*seen.threads[SORVIK_RESPONSE].begin(), *seen.threads[SORVIK_REQUEST].begin());
    // Answers are delivered on a library thread, never on the test thread that sent the requests.
    EXPECT_EQ(seen.threads[SORVIK_RESPONSE].count(pthread_self()), 0u);
    EXPECT_EQ(seen.names[SORVIK_RESPONSE], std::set<std::string>{"sorvik-resp"});
    EXPECT_EQ(seen.names[SORVIK_REQUEST], std::set<std::string>{"sorvik-req"});
}

// A delivery that does not return holds up its own kind only: the other kind is still received and
// delivered meanwhile, whichever thread was reading the socket when the delivery began.
TEST_F(SorvikPeer, OneKindFlowsWhileTheOtherIsHeldUp) {
    for (const bool hold_requests : {true, false}) {
        SCOPED_TRACE(hold_requests ? "request held up" : "response held up");
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, other_came = false, released = false;
        // The held delivery is a request of type 40, or an answer to type 41 (type 169).
        const uint8_t hold_type = hold_requests ? 40 : 41 + 128;
        auto on_delivery = [&](void *, const UDPPacket &r) {
            std::unique_lock lock(mutex);
            if (r.MsgType == hold_type) {
                held = true;
                changed.notify_all();
                // Blocks this delivery thread until the other kind arrives, or gives up after
                // kPatience with released left false.
                released = changed.wait_for(lock, kPatience, [&] { return other_came; });
            } else if (r.MsgType == (hold_requests ? 42 + 128 : 43)) {
                other_came = true;
                changed.notify_all();
            }
        };
        node.recorder.on_request = node.recorder.on_response = on_delivery;
        const uint32_t base = hold_requests ? 100 : 200;
        // A few of the held kind first: its thread is then the one reading the socket.
        for (uint32_t i = 0; i < 3; ++i) {
            if (hold_requests) {
                peer.Send(node.port, Datagram(base + i, 44, 0, "warm"));
            } else {
                // An answer can only be delivered for a request of the instance's own, so each
                // warm answer needs one sent first.
                ASSERT_EQ(Send(node.instance, peer.port(), 45, "warm", base + i), 1);
                ASSERT_TRUE(peer.Receive());
                peer.Send(node.port, Datagram(base + i, 45 + 128, 2, "warm"));
            }
            ASSERT_TRUE(HasSequence(node.recorder.WaitForSequence(base + i), base + i));
        }
        if (hold_requests) {
            ASSERT_EQ(Send(node.instance, peer.port(), 42, "ours", base + 10), 1);
            ASSERT_TRUE(peer.Receive());
            peer.Send(node.port, Datagram(base + 11, 40, 0, "hold"));
            {
                std::unique_lock lock(mutex);
                // The other kind is sent only once the held delivery is blocking, so it must get
                // through on its own thread.
                ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return held; }));
            }
            peer.Send(node.port, Datagram(base + 10, 42 + 128, 2, "answer"));
        } else {
            ASSERT_EQ(Send(node.instance, peer.port(), 41, "ours", base + 10), 1);
            ASSERT_TRUE(peer.Receive());
            peer.Send(node.port, Datagram(base + 10, 41 + 128, 2, "hold"));
            {
                std::unique_lock lock(mutex);
                ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return held; }));
            }
            peer.Send(node.port, Datagram(base + 11, 43, 0, "request"));
        }
        // Both deliveries finish only because the held one is released when the other kind
        // arrives.
        ASSERT_TRUE(HasSequence(node.recorder.WaitForSequence(base + 11), base + 11));
        ASSERT_TRUE(HasSequence(node.recorder.WaitForSequence(base + 10), base + 10));
        std::lock_guard lock(mutex);
        EXPECT_TRUE(released) << "the other kind never came while one delivery was held up";
    }
}

// Many threads sending at once: each datagram goes out once, and each thread's in the order it sent
// them, whether it went out on the caller's thread or through the send queue.
TEST_F(SorvikPeer, ConcurrentSendersKeepTheirOrder) {
    constexpr uint32_t kThreads = 4, kEach = 50;
    std::vector<std::thread> senders;
    for (uint32_t t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (uint32_t i = 0; i < kEach; ++i)
                Send(node.instance, peer.port(), 9, "x", (t + 1) * 1000 + i, uint8_t(i % 2), 0, 0);
        });
    for (std::thread &s : senders) s.join();
    std::vector<uint32_t> last(kThreads, 0);
    std::set<uint32_t> seen;
    for (uint32_t n = 0; n < kThreads * kEach; ++n) {
        auto r = peer.Receive();
        ASSERT_TRUE(r) << n << " of " << kThreads * kEach;
        const uint32_t sequence = r->header().sequence;
        // For example, sequence 3017 comes from thread 2 as its 18th send.
        const uint32_t t = sequence / 1000 - 1;
        ASSERT_LT(t, kThreads);
        EXPECT_TRUE(seen.insert(sequence).second) << "twice: " << sequence;
        // Sequences of one thread must arrive in increasing order.
        EXPECT_GE(sequence, last[t]) << "out of order";
        last[t] = sequence;
    }
    // Anything still queued before the marker would mean a datagram went out more than once.
    EXPECT_TRUE(DrainUntilMarker().empty()) << "more than was sent";
}

TEST_F(SorvikPeer, ReplyCacheKeepsTheNewest300Answers) {
    // Each one went out, so each one went through the cache.
    for (uint32_t sequence = 1; sequence <= 301; ++sequence) {
        // Type 130 is the answer type for a type 2 request, sent unreliably with the request's
        // sequence, so each one fills a cache slot.
        ASSERT_EQ(Send(node.instance, peer.port(), 130, "cached", sequence, 0), 1);
        ASSERT_TRUE(peer.Receive()) << sequence;
    }

    // Sequence 1 is the oldest of 301 and has been pushed out, so its retransmission is delivered.
    peer.Send(node.port, Datagram(1, 2, 1, "evicted"));
    // Both are still cached and are answered again without a delivery.
    peer.Send(node.port, Datagram(2, 2, 1, "kept"));
    peer.Send(node.port, Datagram(301, 2, 1, "newest"));
    // A first transmission, always delivered. Its delivery marks the point where the three before
    // it have been handled.
    peer.Send(node.port, Datagram(400, 2, 0, "end"));

    // "end" delivered: the requests before it were handled and their answers queued
    auto seen = node.recorder.WaitFor(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].payload, "evicted");
    EXPECT_EQ(seen[1].payload, "end");
    // No answer for "evicted", since the fixture's recorder answers nothing. The two cached
    // answers go out in the order their requests came.
    const std::vector<Received> answers = DrainUntilMarker();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].header().sequence, 2u);
    EXPECT_EQ(answers[1].header().sequence, 301u);
}

// Many reliable requests in flight both ways, none allowed a retransmission: every answer must find
// its request, with the request's user value, exactly once.
TEST(SorvikPair, EveryAnswerFindsItsRequest) {
    // Each side sends 3000 requests and starts with 32 in flight.
    constexpr uint32_t kTotal = 3000, kWindow = 32;
    Node a, b;
    struct Load {
        std::atomic<uint32_t> next{0};
        uint16_t to_port;
    } a_load, b_load;
    a_load.to_port = b.port;
    b_load.to_port = a.port;
    // The atomic counter hands each index out once, even when several delivery threads call this
    // at once. The user value carries the index.
    auto send_next = [](void *self, Load &load) {
        uint32_t i = load.next++;
        if (i < kTotal) Send(self, load.to_port, uint8_t(i % 128), std::to_string(i), 0, 1, i, 0);
    };
    for (auto [node, load] : {std::pair{&a, &a_load}, std::pair{&b, &b_load}}) {
        node->recorder.on_request = [](void *self, const UDPPacket &r) {
            // Odd sequences get reliable answers and even ones unreliable, so both kinds of answer
            // are exercised.
            Answer(self, r, "re", r.Sequence % 2);
        };
        // Each answer sends the next request, which keeps about 32 requests outstanding.
        node->recorder.on_response = [load, send_next](void *self, const UDPPacket &) {
            send_next(self, *load);
        };
    }
    for (uint32_t i = 0; i < kWindow; ++i) {
        send_next(a.instance, a_load);
        send_next(b.instance, b_load);
    }

    for (Node *node : {&a, &b}) {
        // Each node receives 3000 requests and 3000 answers.
        auto seen = node->recorder.WaitFor(2 * kTotal);
        std::set<uint32_t> answered;
        size_t responses = 0;
        for (const Delivery &d : seen) {
            if (d.code != SORVIK_RESPONSE) continue;
            ++responses;
            answered.insert(uint32_t{d.rec.UserValue});
            EXPECT_EQ(d.payload, "re");
        }
        EXPECT_EQ(responses, kTotal);
        // 3000 answers with 3000 distinct user values means each request was answered exactly
        // once.
        EXPECT_EQ(answered.size(), kTotal);
        if (!answered.empty()) {
            EXPECT_EQ(*answered.rbegin(), kTotal - 1);
        }
    }
}

struct RecordingWindow {
    // OnSend casts the ZvWindow pointer back to the enclosing struct, which relies on window being
    // its first member.
    ZvWindow window{&RecordingWindow::OnSend, nullptr, nullptr};
    struct Call {
        uint32_t msg;
        uintptr_t wparam;
        Delivery delivery;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    std::function<void(const UDPPacket &)> on_request;

    void WaitFor(size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, kPatience, [&] { return calls.size() >= n; });
    }

    static intptr_t OnSend(ZvWindow *self, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
        auto *w = reinterpret_cast<RecordingWindow *>(self);
        // lparam points to the record only for the length of the call, so it is copied below.
        const auto &packet = *reinterpret_cast<const UDPPacket *>(lparam);
        // Runs before the lock is taken, so an answer can be sent from inside the delivery.
        if (wparam == SORVIK_REQUEST && w->on_request) w->on_request(packet);
        std::lock_guard lock(w->mutex);
        w->calls.push_back({msg, wparam, Copy(int32_t(wparam), packet)});
        w->changed.notify_all();
        return 0;
    }
};

TEST(SorvikWindowDelivery, SendsMessage4821WithCodeAndRecord) {
    RecordingWindow window;
    Instance a;
    // Instance a delivers to the window instead of a callback.
    ASSERT_EQ(InitializeWnd(a, &window.window, 0), 1);
    window.on_request = [&](const UDPPacket &r) { Answer(a, r, "from window"); };
    Node b;
    b.recorder.on_request = [](void *self, const UDPPacket &r) { Answer(self, r, "from callback"); };

    ASSERT_EQ(Send(b.instance, GetPort(a), 8, "to window", 0, 1, 0xB0B), 1);
    // The user value of a's request must come back on the answer that the window receives.
    ASSERT_EQ(Send(a, b.port, 9, "from window", 0, 1, 0xA11CE), 1);
    auto b_seen = b.recorder.WaitFor(2);
    window.WaitFor(2);

    std::lock_guard lock(window.mutex);
    ASSERT_EQ(window.calls.size(), 2u);
    // Descending order by code puts the request (code 4) before the answer (code 3).
    std::sort(window.calls.begin(), window.calls.end(), [](auto &x, auto &y) { return x.wparam > y.wparam; });
    // The test expects the same message number for both kinds, with the kind passed in wparam.
    EXPECT_EQ(window.calls[0].msg, 4821u);
    EXPECT_EQ(window.calls[0].wparam, 4u);
    EXPECT_EQ(window.calls[0].delivery.payload, "to window");
    EXPECT_EQ(window.calls[1].msg, 4821u);
    EXPECT_EQ(window.calls[1].wparam, 3u);
    EXPECT_EQ(window.calls[1].delivery.payload, "from callback");
    EXPECT_EQ(+window.calls[1].delivery.rec.UserValue, 0xA11CEu);
    ASSERT_EQ(b_seen.size(), 2u);
    for (const Delivery &d : b_seen)
        if (d.code == SORVIK_RESPONSE) {
            // b's answer from the window carries the user value of b's own request.
            EXPECT_EQ(+d.rec.UserValue, 0xB0Bu);
        }
}

}  // namespace
}  // namespace sorvik_test

/*
 * Tests TTransCenter's routing of message types to receiver slots, and checks that this routing
 * agrees with the message table. It also covers a library that cannot load, Unregister waiting for
 * a running handler, and a real loopback exchange with a peer built directly on the library's
 * functions. Most tests load the library from ZV_SORVIK_PATH; NoLibrary points it at a missing
 * file and restores the path afterwards.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "client/messaging/TransCenter.h"
#include "protocol/HallProtocol.h"
#include "protocol/MessageTable.h"
#include "protocol/MessageTypes.h"

namespace zv {
namespace {

// Every type from 0 to 255 is checked against its range. Types 0-1, 119-129, 221 and 247-255 route
// nowhere.
TEST(TransCenter, RoutesByTypeRanges) {
    struct Case {
        int lo, hi;
        std::optional<TransSlot> slot;
    } cases[] = {
        {0, 1, std::nullopt},
        {2, 88, TransSlot::Room},
        {89, 92, TransSlot::MainForm},
        {93, 118, TransSlot::Client},
        {119, 129, std::nullopt},
        {130, 216, TransSlot::Room},
        {217, 220, TransSlot::MainForm},
        {221, 221, std::nullopt},
        {222, 246, TransSlot::Client},
        {247, 255, std::nullopt},
    };
    for (const auto &c : cases)
        for (int t = c.lo; t <= c.hi; ++t) {
            TransSlot slot;
            bool routed = TTransCenter::SlotForType(static_cast<uint8_t>(t), slot);
            EXPECT_EQ(routed, c.slot.has_value()) << t;
            if (routed && c.slot) {
                EXPECT_EQ(slot, *c.slot) << t;
            }
        }
}

// The message table and the routing by ranges must agree, or an answer reaches nobody.
TEST(TransCenter, EveryMessageOfTheTableReachesItsReceiver) {
    // Each named table row must sit at its own index, with min_size between 4 and size. A request
    // needs a service, and its answer needs a row of its own. A row sent to clients must route to
    // the slot matching its receiver.
    int rows = 0;
    for (int t = 0; t < 256; ++t) {
        const msg::MessageInfo &info = msg::Info(uint8_t(t));
        if (!info.name) continue;
        ++rows;
        EXPECT_EQ(info.type, t);
        EXPECT_LE(info.min_size, info.size) << t;
        EXPECT_GE(info.min_size, 4) << t;
        if (info.request) {
            EXPECT_NE(info.service, msg::kNoService) << t;
            if (info.answer) {
                EXPECT_NE(msg::Info(info.answer).name, nullptr) << "answer of " << t;
            }
            // Requests with no receiver are never delivered to a client, so they need no route.
            if (info.receiver == msg::Receiver::None) continue;  // never sent to a client
        }
        TransSlot slot;
        ASSERT_TRUE(TTransCenter::SlotForType(uint8_t(t), slot)) << t;
        // Any receiver other than Client or MainForm is expected in the Room slot.
        const TransSlot expected = info.receiver == msg::Receiver::Client     ? TransSlot::Client
                                   : info.receiver == msg::Receiver::MainForm ? TransSlot::MainForm
                                                                              : TransSlot::Room;
        EXPECT_EQ(slot, expected) << t;
    }
    // Fails if the table is empty, which would otherwise pass every check above trivially.
    EXPECT_GT(rows, 0);
}

class NoLibrary : public ::testing::Test {
protected:
    void SetUp() override { TSorvikBase::SetLibraryPath("/nonexistent/libSorvik.so"); }
    void TearDown() override { TSorvikBase::SetLibraryPath(ZV_SORVIK_PATH); }
};

// When the library fails to load there is no network and SendTo returns false, with no library
// reference left held.
TEST_F(NoLibrary, MeansNoNetworkAndEverySendFalse) {
    TTransCenter center;
    EXPECT_FALSE(center.HasNetwork());
    const uint8_t body[4] = {90};
    EXPECT_FALSE(center.SendTo(0x0100007F, 3000, 90, body, 4, 3, 0, 0, 0, 1));
    EXPECT_EQ(TSorvikBase::UseCount(), 0);
}

// The first call blocks inside the handler until released. Meanwhile another thread unregisters
// the slot, and it must not return before that call finishes.
TEST(TransCenter, AHandlerNeverRunsAfterItsOwnerUnregistered) {
    TSorvikBase::SetLibraryPath(ZV_SORVIK_PATH);
    TTransCenter center;
    std::promise<void> entered;
    std::atomic<bool> release{false}, finished{false};
    int calls = 0;
    // held by the registered handler and by the copy a call runs: Unregister drops the first
    auto token = std::make_shared<int>();
    // The token captured by copy raises its use count: the test holds one, the registered handler
    // one, and a running copy one.
    center.Register(TransSlot::Client, [&, token](const TTransMsg &) {
        if (++calls == 1) {
            entered.set_value();
            while (!release) std::this_thread::yield();
            finished = true;
        }
    });
    const TTransMsg m{3, 227, nullptr, 0, 0, 0};
    std::thread delivery([&] { center.Dispatch(m); });
    entered.get_future().wait();
    std::atomic<bool> unregistered{false};
    std::thread owner([&] {
        center.Unregister(TransSlot::Client);
        unregistered = true;
        EXPECT_TRUE(finished);  // the call in progress ended first
    });
    // The owner is inside Unregister once the handler is dropped; the pause gives an Unregister that
    // wrongly returned at once the time to say so while the call still runs.
    while (token.use_count() > 2) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After the sleep Unregister must still be blocked, because the first call has not been
    // released.
    EXPECT_FALSE(unregistered);
    release = true;
    owner.join();
    delivery.join();
    // The slot is now empty, so this dispatch reaches no handler and calls stays 1.
    center.Dispatch(m);
    EXPECT_EQ(calls, 1);

    // a handler may unregister itself without waiting on its own call
    center.Register(TransSlot::Room, [&](const TTransMsg &) { center.Unregister(TransSlot::Room); });
    center.Dispatch(TTransMsg{4, 10, nullptr, 0, 0, 0});
}

// The center over the real library, against a bare peer instance.
struct Peer {
    // Answers only login requests that arrive with code 4, passing the request's Sequence back in
    // the reply.
    static void OnPacket(void *, int32_t code, void *ctx, const UDPPacket *p) {
        auto *self = static_cast<Peer *>(ctx);
        if (code == 4 && p->MsgType == msg::kLogin) {
            auto body = hall::Encode(hall::LoginAnswer{0, 10001, 5, 0, 0, 0, 1, ""});
            SendTo(self->instance, p->PeerAddr, p->PeerPort, msg::kLoginAnswer, body.data(),
                   static_cast<uint16_t>(body.size()), 0, 0, 0, p->Sequence, 0);
        }
    }
    // Creates its own library instance, registers OnPacket with this as context, and frees the
    // instance on destruction.
    Peer() {
        instance = CreateUPDMessage();
        Initialize(instance, &Peer::OnPacket, this, 0);
    }
    ~Peer() { FreeUPDMessage(instance); }
    void *instance;
};

// The peer sends an unsolicited notice, and the center sends a login that the peer answers. Both
// must reach the Client handler with their true body lengths.
TEST(TransCenter, DeliversRequestsAndAnswersWithTheirLength) {
    TSorvikBase::SetLibraryPath(ZV_SORVIK_PATH);
    TTransCenter center;
    ASSERT_TRUE(center.HasNetwork());
    ASSERT_NE(center.LocalPort(), 0);
    Peer peer;
    std::mutex m;
    std::condition_variable cv;
    std::vector<TTransMsg> got;
    std::vector<size_t> lengths;
    center.Register(TransSlot::Client, [&](const TTransMsg &msg) {
        std::lock_guard lock(m);
        got.push_back(msg);
        lengths.push_back(msg.length);
        cv.notify_all();
    });
    // Loopback in network byte order, the same 0x0100007F the client tests use.
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    auto notice = hall::EncodeServerNotice("hello");
    SendTo(peer.instance, loopback, center.LocalPort(), msg::kServerNotice, notice.data(),
           static_cast<uint16_t>(notice.size()), 0, 0, 0, 0, 0);
    auto login = hall::Encode(hall::LoginRequest{});
    EXPECT_TRUE(center.SendTo(loopback, GetPort(peer.instance), msg::kLogin, login.data(),
                              static_cast<uint16_t>(login.size()), 3, 0, 0, 0, 1));
    std::unique_lock lock(m);
    // Waits at most five seconds for both messages.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return got.size() >= 2; }));
    // Sorted because the notice and the answer may arrive in either order. The other length, 28,
    // is the login answer's.
    std::sort(lengths.begin(), lengths.end());
    EXPECT_EQ(lengths, (std::vector<size_t>{notice.size(), 28}));
    // Unregistered before the captured locals go out of scope, because the handler refers to them.
    center.Unregister(TransSlot::Client);
}

}  // namespace
}  // namespace zv

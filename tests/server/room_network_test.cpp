// Two members in one room on loopback, each with a transport instance of its own as the client has.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ServerTestSupport.h"
#include "protocol/MessageTypes.h"
#include "protocol/room/RoomChat.h"
#include "protocol/room/RoomGifts.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "server/Network.h"
#include "server/room/RoomSettings.h"
#include "transport/Sorvik.h"
#include "transport/Wire.h"

namespace zv::server {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using namespace zv::room;

// Real time in milliseconds since the Unix epoch, so the room's keep-alive timeout in the first
// test elapses as the threads actually sleep.
constexpr auto kPatience = 60s;  // only a failing test waits this long

class WallClock final : public Clock {
public:
    int64_t NowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

// A member's transport instance: reliable requests with their answers, and every notice kept in order.
class Member {
public:
    // Callback gets this object as its context, so every answer and notice lands in this object's
    // queues; the destructor frees the instance in its body, before the mutex and queues the
    // callback uses are destroyed.
    Member() {
        instance_ = CreateUPDMessage();
        Initialize(instance_, &Member::Callback, this, 0);
    }
    ~Member() { FreeUPDMessage(instance_); }

    // Returns nullopt if the send fails or no answer arrives within kPatience.
    std::optional<Body> Ask(Endpoint server, const Body &request, uint32_t sequence = 0) {
        std::unique_lock lock(mutex_);
        // The request's first byte is its message type, and its answer is stored under
        // msg::AnswerOf of that type; an older answer of that type is erased so a stale one cannot
        // satisfy this wait.
        const uint8_t expected = msg::AnswerOf(request[0]);
        answers_.erase(expected);
        // The lock is held across the send, so an answer that arrives at once waits in Callback
        // until wait_for releases the lock, and the notification is not lost.
        if (!SendTo(instance_, server.addr, server.port, request[0], request.data(), uint16_t(request.size()),
                    3, 0, 0, sequence, 1))
            return std::nullopt;
        if (!arrived_.wait_for(lock, kPatience, [&] { return answers_.contains(expected); }))
            return std::nullopt;
        // The answer stays in answers_ until the next Ask expecting the same type erases it.
        return answers_[expected];
    }
    // Sends without waiting; the send's result is ignored, and whatever the server sends back
    // arrives through Callback.
    void Tell(Endpoint server, const Body &request) {
        SendTo(instance_, server.addr, server.port, request[0], request.data(), uint16_t(request.size()), 0,
               0, 0, 0, 0);
    }
    // The next notice of a type (earlier ones of other types stay queued).
    std::optional<Body> Next(uint8_t type, std::chrono::milliseconds patience = kPatience) {
        // On each wake-up the predicate scans the whole queue and removes only the first match;
        // for example, with [chat, entered, chat] queued, Next(entered) returns the middle one and
        // leaves both chats. On timeout, found stays empty.
        std::unique_lock lock(mutex_);
        std::optional<Body> found;
        arrived_.wait_for(lock, patience, [&] {
            for (auto it = notices_.begin(); it != notices_.end(); ++it)
                if ((*it)[0] == type) {
                    found = *it;
                    notices_.erase(it);
                    return true;
                }
            return false;
        });
        return found;
    }
    // Counts queued notices of a type without removing them.
    size_t Count(uint8_t type) {
        std::lock_guard lock(mutex_);
        return size_t(
            std::count_if(notices_.begin(), notices_.end(), [&](const Body &b) { return b[0] == type; }));
    }

private:
    static void Callback(void *, int32_t code, void *context, const UDPPacket *p) {
        auto *self = static_cast<Member *>(context);
        // TotalLength includes the header, so the payload is TotalLength minus SORVIK_HEADER_SIZE,
        // clamped to zero for a packet no longer than its header.
        const size_t size = p->TotalLength > SORVIK_HEADER_SIZE ? p->TotalLength - SORVIK_HEADER_SIZE : 0;
        Body body(p->Payload, p->Payload + size);
        {
            std::lock_guard lock(self->mutex_);
            // Responses fill one slot per message type, so a later one replaces an earlier one;
            // everything else is appended in arrival order.
            if (code == SORVIK_RESPONSE)
                self->answers_[p->MsgType] = std::move(body);
            else
                self->notices_.push_back(std::move(body));
        }
        // Notified after the lock is released, and to all waiters, since an Ask and a Next may
        // wait at once and each re-checks its own predicate.
        self->arrived_.notify_all();
    }

    void *instance_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<uint8_t, Body> answers_;
    std::deque<Body> notices_;
};

// A member speaking datagrams itself, so a request can be sent again as its transport's retransmission.
class RawMember {
public:
    RawMember() {
        // Bound to loopback with a zero port, so the system picks a port and the server's answers
        // come back to this socket.
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&me), sizeof me);
        timeval patience{1, 0};
        // A one-second receive timeout bounds each recv in Ask.
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~RawMember() { close(fd_); }

    // Sends the request (again, as a retransmission, when again is set) and returns the answer.
    std::optional<Body> Ask(Endpoint server, Body body, uint32_t sequence, bool again = false) {
        UDPPacket rec{};
        // The caller picks the sequence; sending the same sequence again with the retransmit state
        // marks the datagram as a resend of that request.
        rec.Sequence = sequence;
        rec.MsgType = body[0];
        rec.SendState = again ? SORVIK_STATE_RETRANSMIT : SORVIK_STATE_RELIABLE;
        // TotalLength counts the header as well as the body.
        rec.TotalLength = uint16_t(SORVIK_HEADER_SIZE + body.size());
        rec.Payload = body.data();
        uint8_t datagram[2048];
        const size_t n = sorvik::EncodeDatagram(rec, datagram);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = server.addr;
        to.sin_port = htons(server.port);
        sendto(fd_, datagram, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        // Up to 60 receives, each bounded by the one-second timeout; a timed-out recv returns -1,
        // which is shorter than a header and is skipped.
        for (int i = 0; i < 60; ++i) {
            uint8_t in[2048];
            const ssize_t got = recv(fd_, in, sizeof in, 0);
            if (got < int(SORVIK_HEADER_SIZE)) continue;
            // Datagrams whose header byte does not match the expected answer type, such as
            // notices, are dropped; the match is returned without its header.
            if (in[9] == msg::AnswerOf(body[0])) return Body(in + SORVIK_HEADER_SIZE, in + got);
        }
        return std::nullopt;
    }

private:
    int fd_ = -1;
};

TEST(RoomOnLoopback, TwoMembersSeeEachOtherChatAndASilentOneIsRemoved) {
    auto store = MakeStore();
    RoomFields room;
    room.name = "回环房间";
    room.server_addr = "127.0.0.1";
    room.server_port = 0;
    // Port 0 here and in the network config lets the system choose the ports, which the test then
    // reads back from the network.
    store->AddRoom(600, room);
    // no chat interval, so the lines of the test need no pauses between them
    auto settings = LoadRoomSettings(*store, 600);
    settings.record.ChatIntervalMs = 0;
    SaveRoomSettings(*store, 600, settings);
    WallClock clock;
    CryptoRandom random;
    // The log sink discards every line.
    ServerCore core(*store, clock, random, CoreOptions{.log = [](const std::string &) {}});
    Network network(core);
    NetworkConfig config;
    config.address = htonl(INADDR_LOOPBACK);
    config.chat_port = config.hall_port = 0;
    // keep-alives go every 200 ms here; a stalled machine still has seconds to spare
    config.room_options.keepalive_timeout_ms = 8000;
    config.room_options.log = [](const std::string &) {};
    std::string error;
    ASSERT_TRUE(network.Start(config, store->Rooms(), error)) << error;
    std::atomic<bool> ticking{true};
    // TickRooms runs every 100 ms; this periodic work is what removes the silent members at the
    // end of the test.
    std::thread ticker([&] {
        while (ticking) {
            network.TickRooms();
            std::this_thread::sleep_for(100ms);
        }
    });

    Member a, b;
    // the hall's way in: chat login, room location, then the room's own port
    auto enter = [&](Member &m, uint32_t id, const char *password) {
        hall::LoginRequest login;
        login.UserId = id;
        login.Account = std::to_string(id);
        login.PasswordHash = Md5(password);
        // The member logs in to chat first; without that login the room's enter request below
        // would not find the member logged in.
        EXPECT_TRUE(m.Ask(network.chat_endpoint(), hall::Encode(login)));
        const auto where_body =
            m.Ask(network.hall_endpoint(), hall::Encode(hall::RoomLocationRequest{600, 0}));
        const auto where = hall::DecodeRoomLocationAnswer(where_body->data(), where_body->size());
        const Endpoint server{where->ServerAddr, where->ServerPort};
        EnterRequest q;
        q.UserId = id;
        q.PasswordHash = Md5(password);
        const auto reply = Decode<EnterReply>(*m.Ask(server, Encode(q)));
        EXPECT_EQ(reply->Result, kEntered);
        return std::make_pair(server, *reply);
    };
    // a enters before b, so a is the one told of b's entrance.
    const auto entered_a = enter(a, 20001, "pw-one"), entered_b = enter(b, 20002, "pw-two");
    const Endpoint server = entered_a.first;
    const EnterReply ra = entered_a.second, rb = entered_b.second;
    // Both members are sent to the same room endpoint.
    EXPECT_EQ(server, entered_b.first);

    // both keep alive as their clients do, until b is told to stop
    std::atomic<bool> b_alive{true}, keeping{true};
    // a is always kept alive; b stops when b_alive is cleared, which lets its removal be observed.
    std::thread keep_alive([&] {
        while (keeping) {
            a.Tell(server, Encode(KeepAlive{ra.UserId, ra.EntryId}));
            if (b_alive) b.Tell(server, Encode(KeepAlive{rb.UserId, rb.EntryId}));
            std::this_thread::sleep_for(200ms);
        }
    });

    // a sees b come in; b's member list holds both
    const auto entered = a.Next(msg::kUserEntered);
    ASSERT_TRUE(entered);
    EXPECT_EQ(Decode<UserEntered>(*entered)->User.UserId, 20002u);
    // The member list is asked for without waiting for an answer; it arrives as a notice and is
    // read from the notice queue.
    b.Tell(server, Encode(MemberListRequest{}));
    const auto batch = b.Next(msg::kMemberBatch);
    ASSERT_TRUE(batch);
    EXPECT_EQ(Decode<MemberBatch>(*batch)->Users.size(), 2u);

    auto line = [&](const EnterReply &who, const std::string &text, uint32_t target, bool is_public) {
        ChatMessage m;
        m.ServerTicket = who.ServerTicket;
        m.SenderId = who.UserId;
        m.EntryId = who.EntryId;
        m.RoomId = 600;
        m.TargetId = target;
        m.Public = is_public;
        // The text is the font name and a bar before the words, and every received line is
        // compared in that form.
        m.Text = "宋体|" + text;
        return Encode(m);
    };
    // public: both hear it
    ASSERT_EQ(Decode<ChatReply>(*a.Ask(server, line(ra, "大家好", 0, true)))->Result, kChatSent);
    // The sender hears its own public line, as b does.
    for (Member *m : {&a, &b}) {
        const auto heard = m->Next(msg::kChat);
        ASSERT_TRUE(heard);
        EXPECT_EQ(Decode<ChatMessage>(*heard)->Text, "宋体|大家好");
    }

    // a guest whose chat request is retransmitted: answered again by the transport, said once
    RawMember c;
    // An all-default login request yields a guest identity; the raw member numbers its requests 1,
    // 2 and 3 itself.
    const auto guest_login = hall::DecodeLoginAnswer(
        c.Ask(network.chat_endpoint(), hall::Encode(hall::LoginRequest{}), 1)->data(), 28);
    ASSERT_TRUE(guest_login);
    EnterRequest as_guest;
    as_guest.UserId = guest_login->UserId;
    const auto rc = Decode<EnterReply>(*c.Ask(server, Encode(as_guest), 2));
    ASSERT_EQ(rc->Result, kEntered);
    // a's notice of the guest's entrance is consumed so it does not linger in the queue.
    ASSERT_TRUE(a.Next(msg::kUserEntered));
    const Body wave = line(*rc, "嗨", 0, true);
    const Body said = *c.Ask(server, wave, 3);
    EXPECT_EQ(Decode<ChatReply>(said)->Result, kChatSent);
    // The same sequence with the retransmit flag must yield byte-identical answer bytes.
    EXPECT_EQ(*c.Ask(server, wave, 3, true), said);
    for (Member *m : {&a, &b}) EXPECT_EQ(Decode<ChatMessage>(*m->Next(msg::kChat))->Text, "宋体|嗨");
    // Waits half a second for a second copy of the guest's line; none may come.
    EXPECT_FALSE(a.Next(msg::kChat, 500ms)) << "said twice";

    // private: a whispers to b (a member of type 3 may); both sides get it, nobody else is there
    ASSERT_EQ(Decode<ChatReply>(*a.Ask(server, line(ra, "悄悄话", 20002, false)))->Result, kChatSent);
    // Public is 0 on the private line b receives.
    EXPECT_EQ(Decode<ChatMessage>(*b.Next(msg::kChat))->Public, 0);
    // The sender gets its own whispered line back.
    EXPECT_EQ(Decode<ChatMessage>(*a.Next(msg::kChat))->Text, "宋体|悄悄话");

    // b stops keeping alive; a goes on and is told that b is gone
    b_alive = false;
    std::optional<UserLeft> gone;
    // Up to 1200 waits of 100 ms, two minutes in all; the guest's UserLeft notice is consumed here
    // and ignored, since only b's counts.
    for (int i = 0; i < 1200 && !gone; ++i) {
        if (const auto left = a.Next(msg::kUserLeft, 100ms);
            left && Decode<UserLeft>(*left)->UserId == 20002u)
            gone = Decode<UserLeft>(*left);
    }
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->Reason, kHandshakeTimeout);
    EXPECT_TRUE(b.Next(msg::kUserLeft)) << "told where it can still be reached";
    // The raw guest never sent keep-alives, so only a remains.
    EXPECT_EQ(network.RoomById(600)->MemberCount(), 1u) << "the raw guest went silent too";

    // The threads stop before network.Stop, so neither Tell nor TickRooms runs while the network
    // shuts down.
    keeping = false;
    keep_alive.join();
    ticking = false;
    ticker.join();
    network.Stop();
}

// The transport answers a retransmitted request from its cache of recent answers; once 300 other
// answers have pushed the gift's out, the retransmission reaches the room, which answers it as before
// and does not take the money again.
TEST(RoomOnLoopback, AGiftRetransmittedAfterTheTransportForgotItsAnswerIsPaidOnce) {
    auto store = MakeStore();
    store->AddRoom(600, RoomFields{.name = "回环房间", .server_addr = "127.0.0.1", .server_port = 0});
    WallClock clock;
    CryptoRandom random;
    ServerCore core(*store, clock, random, CoreOptions{.log = [](const std::string &) {}});
    Network network(core);
    NetworkConfig config;
    config.address = htonl(INADDR_LOOPBACK);
    config.chat_port = config.hall_port = 0;
    config.room_options.log = [](const std::string &) {};
    std::string error;
    ASSERT_TRUE(network.Start(config, store->Rooms(), error)) << error;
    Endpoint server;
    // The room's server endpoint is found by its socket role, since its port was chosen by the
    // system.
    for (const auto &s : network.sockets())
        if (s.role == "room 600 server") server = s.bound;

    RawMember giver, receiver;
    // One counter serves both raw members, so every request carries a sequence of its own.
    uint32_t sequence = 1;
    auto enter = [&](RawMember &m, uint32_t id, const char *password) {
        hall::LoginRequest login;
        login.UserId = id;
        login.Account = std::to_string(id);
        login.PasswordHash = Md5(password);
        EXPECT_TRUE(m.Ask(network.chat_endpoint(), hall::Encode(login), sequence++));
        EnterRequest q;
        q.UserId = id;
        q.PasswordHash = Md5(password);
        const auto reply = Decode<EnterReply>(*m.Ask(server, Encode(q), sequence++));
        EXPECT_EQ(reply->Result, kEntered);
        return *reply;
    };
    const EnterReply me = enter(giver, 20001, "pw-one");
    enter(receiver, 20002, "pw-two");
    // Reads the giver's gold from the store through the core.
    auto gold = [&] { return core.WithStore([](Store &s) { return s.GetBalances(20001)->gold; }); };
    const int64_t before = gold();

    SendGift gift;
    gift.UserId = me.UserId;
    gift.EntryId = me.EntryId;
    gift.ReceiverId = 20002;
    gift.GiftId = 101;  // 100 gold
    gift.Quantity = 1;
    // The gift's sequence is kept so the same request can be resent as a retransmission.
    const uint32_t gift_sequence = sequence++;
    const auto paid = giver.Ask(server, Encode(gift), gift_sequence);
    ASSERT_TRUE(paid);
    EXPECT_EQ(Decode<GiftReply>(*paid)->Result, kGiftDone);
    EXPECT_EQ(gold(), before - 100);
    // Right after the gift, the retransmission is answered from the transport's reply cache with
    // the same bytes.
    EXPECT_EQ(giver.Ask(server, Encode(gift), gift_sequence, true), paid) << "from the transport's cache";

    // The loop runs kReplyCacheSize + 1 times, one more answered request than the cache holds, so
    // the gift's answer is pushed out.
    for (size_t i = 0; i <= sorvik::kReplyCacheSize; ++i)
        ASSERT_TRUE(giver.Ask(server, Encode(KeepAlive{me.UserId, me.EntryId}), sequence++));
    // Now the retransmission reaches the room, which must still return the same answer bytes.
    EXPECT_EQ(giver.Ask(server, Encode(gift), gift_sequence, true), paid) << "from the room";
    // The balance is still down by exactly one gift's 100 gold, so the resend charged nothing.
    EXPECT_EQ(gold(), before - 100);
    network.Stop();
}

}  // namespace
}  // namespace zv::server

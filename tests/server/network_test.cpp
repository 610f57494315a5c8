// The servers on loopback sockets, spoken to by a second transport instance as the client would.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "ServerTestSupport.h"
#include "protocol/MessageTypes.h"
#include "server/Network.h"
#include "transport/Sorvik.h"

namespace zv::server {
namespace {

// chat and hall on the address (ports 0: any free port)
NetworkConfig Listening(uint32_t address, uint16_t chat_port) {
    // The chat port comes from the caller so a test can ask for one already taken. The hall port
    // is always 0, and the address is used as given, in network byte order.
    NetworkConfig config;
    config.address = address;
    config.chat_port = chat_port;
    config.hall_port = 0;
    return config;
}

using namespace testing;
using namespace std::chrono_literals;

// For what must come: only a failing test waits this long, and a busy machine with sanitizers may
// need a retransmission or two.
constexpr auto kPatience = 60s;

// Real milliseconds since the epoch, so the notice stamped with NowMs below is dated on the same
// clock the core reads.
class WallClock final : public Clock {
public:
    int64_t NowMs() const override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
};

// A client-side instance that sends reliable requests and waits for their answers and notices.
class Client {
public:
    Client() {
        // The transport calls Callback with this instance as context, possibly from its own
        // thread, so every member below is reached only under mutex_.
        instance_ = CreateUPDMessage();
        Initialize(instance_, &Client::Callback, this, 0);
    }
    ~Client() { FreeUPDMessage(instance_); }

    // The answer type is derived from the request's first byte, its message type. The lock is held
    // through SendTo, so an answer arriving at once blocks in Callback until wait_for releases the
    // lock and cannot be missed.
    std::optional<hall::Body> Ask(Endpoint server, const hall::Body &request) {
        std::unique_lock lock(mutex_);
        const uint8_t expected = msg::AnswerOf(request[0]);
        // Drops an answer left from an earlier Ask of the same type, which would otherwise satisfy
        // the wait at once.
        answers_.erase(expected);
        if (!SendTo(instance_, server.addr, server.port, request[0], request.data(), uint16_t(request.size()),
                    3, 0, 0, 0, 1))
            return std::nullopt;
        if (!arrived_.wait_for(lock, kPatience, [&] { return answers_.contains(expected); }))
            return std::nullopt;
        // The answer stays stored after it is returned; only the next Ask for the same type erases
        // it.
        return answers_[expected];
    }

    // Notices wait until seen, since nothing was asked for them.
    std::optional<hall::Body> Notice() {
        std::unique_lock lock(mutex_);
        // notice_ is never cleared, so a second call returns the first notice without waiting.
        if (!arrived_.wait_for(lock, kPatience, [&] { return notice_.has_value(); })) return std::nullopt;
        return notice_;
    }

private:
    // Keeps only the latest answer per message type, so concurrent requests of one type would
    // overwrite each other.
    static void Callback(void *, int32_t code, void *context, const UDPPacket *p) {
        auto *self = static_cast<Client *>(context);
        std::lock_guard lock(self->mutex_);
        // The payload length is the packet's total length minus the transport header.
        hall::Body body(p->Payload, p->Payload + (p->TotalLength - SORVIK_HEADER_SIZE));
        if (code == SORVIK_RESPONSE) self->answers_[p->MsgType] = std::move(body);
        if (code == SORVIK_REQUEST && p->MsgType == msg::kServerNotice) self->notice_ = std::move(body);
        // Wakes every waiter: Ask and Notice share this one condition variable and recheck their
        // own predicates.
        self->arrived_.notify_all();
    }

    void *instance_ = nullptr;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<uint8_t, hall::Body> answers_;
    std::optional<hall::Body> notice_;
};

TEST(ServerOnLoopback, LoginInformationRoomLocationRoomCheckAndNotice) {
    auto store = MakeStore();
    RoomFields room;
    room.name = "Loopback room";
    room.server_addr = "127.0.0.1";
    room.server_port = 0;
    store->AddRoom(500, room);

    WallClock clock;
    CryptoRandom random;
    // The log callback discards output to keep test runs quiet.
    ServerCore core(*store, clock, random, CoreOptions{.log = [](const std::string &) {}});
    Network network(core);
    std::string error;
    // In network byte order, so it can be compared directly with the ServerAddr the hall reports.
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(network.Start(Listening(loopback, 0), store->Rooms(), error)) << error;
    // With one room in the store, three sockets are expected: chat, hall and that room's server,
    // which got its own free port.
    ASSERT_EQ(network.sockets().size(), 3u);
    const Endpoint chat = network.chat_endpoint(), hall_server = network.hall_endpoint();
    EXPECT_NE(chat.port, 0);
    EXPECT_NE(hall_server.port, 0);

    Client client;
    hall::LoginRequest login;
    login.UserId = 20001;
    login.Account = "20001";
    login.PasswordHash = Md5("pw-one");
    const auto login_body = client.Ask(chat, hall::Encode(login));
    ASSERT_TRUE(login_body);
    const auto answer = hall::DecodeLoginAnswer(login_body->data(), login_body->size());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Result, 0);
    EXPECT_EQ(answer->UserId, 20001u);

    // The session key from the login answer authorises the information request for the same user.
    const auto info_body =
        client.Ask(chat, hall::Encode(hall::UserInfoRequest{20001, 20001, answer->SessionKey}));
    ASSERT_TRUE(info_body);
    const auto info = hall::DecodeUserInfoAnswer(info_body->data(), info_body->size());
    ASSERT_TRUE(info);
    EXPECT_NE(info->Text.find("NickName=nick20001"), std::string::npos) << info->Text;

    const auto where_body = client.Ask(hall_server, hall::Encode(hall::RoomLocationRequest{500, 0}));
    ASSERT_TRUE(where_body);
    const auto where = hall::DecodeRoomLocationAnswer(where_body->data(), where_body->size());
    ASSERT_TRUE(where);
    EXPECT_EQ(where->ServerAddr, loopback);
    ASSERT_NE(where->ServerPort, 0) << "the port the room server got";

    // Sent to the endpoint the hall reported, which shows the reported address and port reach the
    // room server. The core must then accept the returned key for room 500.
    const auto key_body = client.Ask({where->ServerAddr, where->ServerPort}, hall::EncodeRoomCheck(500));
    ASSERT_TRUE(key_body);
    const auto key = hall::DecodeRoomCheckAnswer(key_body->data(), key_body->size());
    ASSERT_TRUE(key);
    EXPECT_TRUE(core.ConsumeRoomKey(500, *key));

    store->AddNotice("通知", clock.NowMs());
    // Tick produces the outgoing messages, including the new notice, and Send delivers them to the
    // logged-in client.
    network.Send(core.Tick());
    const auto notice = client.Notice();
    ASSERT_TRUE(notice);
    EXPECT_EQ(hall::DecodeServerNotice(notice->data(), notice->size()), "通知");
}

TEST(ServerOnLoopback, AnEndpointInUseIsAClearError) {
    auto store = MakeStore();
    WallClock clock;
    CryptoRandom random;
    ServerCore core(*store, clock, random, CoreOptions{.log = [](const std::string &) {}});
    Network first(core);
    std::string error;
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    ASSERT_TRUE(first.Start(Listening(loopback, 0), {}, error));
    Network second(core);
    // A second network bound to the first one's chat port must fail.
    EXPECT_FALSE(second.Start(Listening(loopback, first.chat_endpoint().port), {}, error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:"), std::string::npos) << error;
    // No socket is left open after the failure.
    EXPECT_TRUE(second.sockets().empty());
}

}  // namespace
}  // namespace zv::server

namespace zv::server {
namespace {

// Password checks take their time beside the core: a line query sent after a crowd of logins is
// answered before they all are, and every login still gets its own answer.
TEST(ServerOnLoopback, PasswordChecksDoNotHoldUpEverythingElse) {
    auto store = Store::Open(":memory:", StoreOptions{200000});  // slow on purpose
    AccountFields member;
    member.password_md5 = Md5("right");
    for (uint32_t i = 0; i < 10; ++i) store->AddAccount(29000 + i, member);
    WallClock clock;
    CryptoRandom random;
    CoreOptions options;
    options.log = [](const std::string &) {};
    options.hash_workers = 2;
    // Set above the twenty logins sent, so none is turned away before its password check.
    options.login_burst = 100;
    ServerCore core(*store, clock, random, options);
    Network network(core);
    std::string error;
    ASSERT_TRUE(network.Start(Listening(htonl(INADDR_LOOPBACK), 0), {}, error)) << error;
    const Endpoint chat = network.chat_endpoint();

    struct Arrivals {
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<uint8_t> types;
        std::set<uint32_t> login_sequences;
    } arrivals;
    // A bare instance rather than Client, because Client keeps one answer per message type and all
    // twenty login answers share a type.
    void *instance = CreateUPDMessage();
    Initialize(
        instance,
        [](void *, int32_t code, void *context, const UDPPacket *p) {
            if (code != SORVIK_RESPONSE) return;
            auto *a = static_cast<Arrivals *>(context);
            std::lock_guard lock(a->mutex);
            a->types.push_back(p->MsgType);
            // The test expects the value passed to SendTo (i for each login, 99 for the line
            // query) to come back here. Twenty distinct values show twenty separate answers.
            const uint32_t request = p->UserValue;  // the record is packed: copied, never referred to
            if (p->MsgType == msg::kLoginAnswer) a->login_sequences.insert(request);
            a->cv.notify_all();
        },
        &arrivals, 0);
    constexpr uint32_t kLogins = 20;
    for (uint32_t i = 0; i < kLogins; ++i) {
        hall::LoginRequest q;
        q.UserId = 29000 + i;  // ten members with a wrong guess each, then ten numbers of nobody
        q.PasswordHash = Md5("guess");
        const auto body = hall::Encode(q);
        // Each login carries its loop index as the request value read back in the callback.
        SendTo(instance, chat.addr, chat.port, body[0], body.data(), uint16_t(body.size()), 3, i, 0, 0, 1);
    }
    const auto line = hall::EncodeQueryLine();
    SendTo(instance, chat.addr, chat.port, line[0], line.data(), uint16_t(line.size()), 3, 99, 0, 0, 1);
    {
        std::unique_lock lock(arrivals.mutex);
        ASSERT_TRUE(
            arrivals.cv.wait_for(lock, kPatience, [&] { return arrivals.types.size() == kLogins + 1; }));
        const auto line_at = std::find(arrivals.types.begin(), arrivals.types.end(), msg::kLineAnswer);
        ASSERT_NE(line_at, arrivals.types.end());
        // An index below twenty means at least one login answer arrived after the line answer.
        EXPECT_LT(line_at - arrivals.types.begin(), int(kLogins)) << "the line query waited for every check";
        EXPECT_EQ(arrivals.login_sequences.size(), kLogins) << "each login answered as its own request";
    }
    // The client instance is freed before the servers stop.
    FreeUPDMessage(instance);
    network.Stop();
}

}  // namespace
}  // namespace zv::server

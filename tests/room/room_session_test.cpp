// The room session against the reference room server's core, in one process with one manual clock:
// what the session sends goes to the room core, what the core answers comes back through the control
// centre as the transport would deliver it.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "client/messaging/WindowMessages.h"
#include "client/room/RoomSession.h"
#include "platform/MessageQueue.h"
#include "protocol/room/RoomGames.h"
#include "protocol/room/RoomMembers.h"
#include "protocol/room/RoomSession.h"
#include "server/ServerCore.h"
#include "server/room/RoomCore.h"
#include "tests/server/ServerTestSupport.h"

namespace zv {
namespace {

using namespace server;
using namespace server::testing;

// Datagrams reach the room core only when addressed to exactly this address and port pair. The
// clients' own endpoints reuse the same address value and differ only by port, so a port alone
// tells clients apart.
constexpr uint32_t kRoom = 700, kServerAddr = 0x0100007f;
constexpr uint16_t kServerPort = 8700;

// The network between clients and the room core: datagrams wait until Pump.
class Net {
public:
    // One simulated client. It is the sender handed to every session opened on it, and it owns the
    // control centre through which the room core's answers reach those sessions, so several room
    // windows can share one client.
    struct Client : ITransSender {
        Net *net = nullptr;
        Endpoint self;
        TRoomControlCenter center;
        // A silent client's requests are recorded but never queued for the server, and Pump does
        // not hand it answers either; this is how the tests cut the link.
        bool silent = false;  // the server hears nothing from this client
        // Every body is kept, including those from a silent client and those sent to another
        // server, so tests can still inspect requests the room core never saw.
        std::vector<std::vector<uint8_t>> sent;
        bool SendTo(uint32_t addr, uint16_t port, uint8_t type, const void *body, uint16_t length, uint16_t,
                    uint32_t, uint32_t, uint32_t, uint8_t) override {
            const auto *p = static_cast<const uint8_t *>(body);
            sent.emplace_back(p, p + length);
            // Only datagrams to kServerAddr and kServerPort are queued. A session given ServerPort
            // + 1 therefore never gets an answer and stays LoggingIn.
            if (!silent && addr == kServerAddr && port == kServerPort)
                net->queue.push_back({self, sent.back()});
            return true;
        }
    };

    // The reference to the pointer, not its value, is kept because the fixture builds net_ while
    // room_ is still null and sets room_ afterwards in its constructor body.
    explicit Net(RoomCore *&room) : room_(room) {}
    // Clients are held through unique_ptr so the reference returned here stays valid when later
    // Add calls grow the vector.
    Client &Add(uint16_t port) {
        auto c = std::make_unique<Client>();
        c->net = this;
        c->self = {0x0100007f, port};
        clients.push_back(std::move(c));
        return *clients.back();
    }
    // The queue is first in, first out. Requests queued while the loop runs are handled in the
    // same call, and the guard caps the loop at 10000 datagrams should the exchange never settle.
    void Pump() {
        for (int guard = 0; guard < 10000 && !queue.empty(); ++guard) {
            // The pair is copied out before pop_front destroys it.
            auto [from, body] = queue.front();
            queue.pop_front();
            // The first byte of every body is its message type. Replies are marked 3 and
            // unsolicited notices 4. Each delivery goes to whichever client has the endpoint d.to,
            // and only if that client is not silent.
            for (const auto &d : room_->Handle(body[0], body.data(), body.size(), from))
                for (auto &c : clients)
                    if (c->self == d.to && !c->silent)
                        c->center.OnRoomMessage(TTransMsg{d.answer ? 3 : 4, d.type(), d.body.data(),
                                                          d.body.size(), kServerAddr, kServerPort});
        }
    }
    // Passes the room core's timer output straight to the matching clients as notices (4), without
    // the queue and without the silent check Pump makes.
    void DeliverTicks() {
        for (const auto &d : room_->Tick())
            for (auto &c : clients)
                if (c->self == d.to)
                    c->center.OnRoomMessage(
                        TTransMsg{4, d.type(), d.body.data(), d.body.size(), kServerAddr, kServerPort});
    }

    // Each entry is the sender's endpoint and the body exactly as sent.
    std::deque<std::pair<Endpoint, std::vector<uint8_t>>> queue;
    std::vector<std::unique_ptr<Client>> clients;

private:
    RoomCore *&room_;
};

// A room window as the session sees it: its messages recorded and handed back to the session.
struct RoomWindow {
    // The window procedure records each message and then hands it to the session. The session is
    // built in the constructor body rather than in the initialiser list because it needs
    // window.handle().
    RoomWindow(MessageQueue &q, Net::Client &client, TimerService &timers, ZvWindow *hall)
        : window(q, [this](uint32_t m, uintptr_t w, intptr_t l) {
              msgs.push_back({m, w, l});
              session->HandleWindowMessage(m, w, l);
              return intptr_t(0);
          }) {
        session = std::make_unique<TRoomSession>(client, timers, window.handle(), hall);
        session->OnFailure = [this](const std::string &t) { failures.push_back(t); };
        session->OnClosed = [this](const std::string &t) { closed.push_back(t); };
        session->OnTip = [this](const std::string &t) { tips.push_back(t); };
        // Registering with the client's control centre is what lets incoming datagrams reach this
        // session. The removal and threading tests call Remove again before the window is freed.
        client.center.Add(session.get());
    }
    struct Msg {
        uint32_t msg;
        uintptr_t w;
        intptr_t l;
    };
    Window window;
    std::unique_ptr<TRoomSession> session;
    std::vector<Msg> msgs;
    std::vector<std::string> failures, closed, tips;
};

class RoomSessionTest : public ::testing::Test {
protected:
    // Registers room kRoom with the same address text and port that the clients send to. It then
    // builds the room core on the fixture's clock and random source, with logging silenced.
    RoomSessionTest() {
        RoomFields room;
        room.name = "会话房间";
        room.server_addr = "127.0.0.1";
        room.server_port = kServerPort;
        store_->AddRoom(kRoom, room);
        RoomOptions options;
        options.log = [](const std::string &) {};
        room_core_ = std::make_unique<RoomCore>(kRoom, core_, clock_, random_, options);
        // net_ already holds a reference to room_, so it sees this assignment.
        room_ = room_core_.get();
    }

    // Logs the account in to the chat server from the client's address, as the hall does.
    TRoomLoginParam Hall(Net::Client &c, uint32_t id, const std::string &password) {
        // Runs the hall's login through the core's chat service from the client's own endpoint.
        // With id 0 the account is empty, and with an empty password the hash is empty. UserId is
        // taken from the core's answer, or 0 when the core answers nothing. UserGroup is 3 for
        // accounts and 0 for guests.
        hall::LoginRequest q;
        q.UserId = id;
        q.Account = id ? std::to_string(id) : "";
        q.PasswordHash = password.empty() ? "" : Md5(password);
        const auto body = hall::Encode(q);
        const auto out = core_.Handle({kChatService, {}}, body[0], body.data(), body.size(), c.self);
        TRoomLoginParam p;
        p.UserId = out.empty() ? 0 : hall::DecodeLoginAnswer(out[0].body.data(), out[0].body.size())->UserId;
        p.PasswordHash = q.PasswordHash;
        p.UserGroup = id ? 3 : 0;
        p.RoomId = kRoom;
        p.ServerAddr = kServerAddr;
        p.ServerPort = kServerPort;
        return p;
    }
    // A single ManualTimers drives both the sessions' timers and the server core's clock. Each
    // step therefore moves time by one session tick, then lets queued requests reach the core and
    // its answers come back, then runs the messages posted to windows.
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            clock_.Advance(TRoomSession::kSessionTickMs);
            net_.Pump();
            queue_.Pump();
        }
    }
    // The message numbers posted to the hall window, in posting order; the hall procedure keeps
    // the lParam but drops the wParam.
    std::vector<uint32_t> HallNumbers() const {
        std::vector<uint32_t> v;
        for (const auto &m : hall_msgs_) v.push_back(m.first);
        return v;
    }

    // Declaration order matters: room_ must come before net_, which binds a reference to it, and
    // core_ needs store_, clock_ and random_ built first.
    std::unique_ptr<Store> store_ = MakeStore();
    ManualTimers clock_{kStartMs};
    CountingRandom random_;
    ServerCore core_{*store_, clock_, random_, CoreOptions{.log = [](const std::string &) {}}};
    std::unique_ptr<RoomCore> room_core_;
    RoomCore *room_ = nullptr;
    Net net_{room_};
    MessageQueue queue_;
    std::vector<std::pair<uint32_t, intptr_t>> hall_msgs_;
    Window hall_{queue_, [this](uint32_t m, uintptr_t w, intptr_t l) {
                     hall_msgs_.push_back({m, l});
                     return intptr_t(0);
                 }};
};

// One member enters, gets the room, then fetches the room's tables over six ticks; a second
// member's arrival and departure then show in the first member's table.
TEST_F(RoomSessionTest, EnteringFetchesTheRoomAndOthersAppear) {
    auto &ca = net_.Add(41001);
    RoomWindow a(queue_, ca, clock_, hall_.handle());
    a.session->OpenRoom(false, false, false, Hall(ca, 20001, "pw-one"));
    net_.Pump();
    queue_.Pump();
    EXPECT_EQ(a.session->LoginState(), TRoomLoginState::InRoom);
    EXPECT_EQ(a.session->Room().Name, "会话房间");
    EXPECT_EQ(a.session->Param().UserGroup, 3);
    EXPECT_NE(a.session->Param().EntryId, 0u);
    ASSERT_FALSE(hall_msgs_.empty());
    // The first thing the hall hears from an entered session is kRoomState with lParam 0.
    EXPECT_EQ(hall_msgs_[0], (std::pair<uint32_t, intptr_t>{wm::kRoomState, 0}));
    EXPECT_EQ(a.session->Channels().size(), 3u);

    // the session timer keeps alive and fetches rights, members, mic order, welcome texts, gift history
    Tick(6);
    EXPECT_NE(a.session->RightsTable().find('|'), std::string::npos);
    EXPECT_EQ(a.session->WelcomeText(), "欢迎来到本房间+请文明聊天");
    EXPECT_EQ(a.session->MemberCount(), 1u);
    std::vector<uint8_t> kinds;
    // Collects the first byte of each sent body, that is, each request's type.
    for (const auto &b : ca.sent) kinds.push_back(b[0]);
    for (uint8_t k : {msg::kEnterRoom, msg::kKeepAlive, msg::kRights, msg::kMemberList, msg::kMicOrder,
                      msg::kWelcomeTexts, msg::kGiftHistory, msg::kCastle})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << int(k);
    // Expected to be non-negative once the keep-alive answers have come back.
    EXPECT_GE(a.session->RoundTripMs(), 0);

    // a second member comes in: the first sees two
    auto &cb = net_.Add(41002);
    RoomWindow b(queue_, cb, clock_, hall_.handle());
    b.session->OpenRoom(false, false, false, Hall(cb, 20002, "pw-two"));
    net_.Pump();
    queue_.Pump();
    EXPECT_EQ(a.session->MemberCount(), 2u);
    EXPECT_EQ(a.session->Member(20002)->User.NickName, "nick20002");

    // leaving: the server sees the leave, the other member loses it
    b.session->Close();
    net_.Pump();
    queue_.Pump();
    // The server's count drops back to 1 only if the leave request really reached it.
    EXPECT_EQ(room_->MemberCount(), 1u);
    EXPECT_EQ(a.session->MemberCount(), 1u);
    EXPECT_EQ(HallNumbers().back(), wm::kCloseRoom);
}

TEST_F(RoomSessionTest, GamePointsArriveRightAfterEntry) {
    auto &ca = net_.Add(41001);
    RoomWindow a(queue_, ca, clock_, hall_.handle());
    const auto login = Hall(ca, 20001, "pw-one");
    // Two grants before entry, so the single answer expected after two ticks carries 2 points. The
    // route is registered before OpenRoom so that answer cannot arrive unrouted.
    store_->GrantGamePoint(kRoom, 20001, 0);
    store_->GrantGamePoint(kRoom, 20001, 0);
    std::vector<uint32_t> points;
    a.session->Route(msg::kGamePointsAnswer, [&](const uint8_t *b, size_t n) {
        if (const auto r = room::Decode<room::GamePointsReply>(b, n)) points.push_back(r->GamePoints);
    });
    a.session->OpenRoom(false, false, false, login);
    Tick(2);
    EXPECT_EQ(points, std::vector<uint32_t>{2});
}

TEST_F(RoomSessionTest, EveryEnterResultHasItsText) {
    // Results 1 to 14 each map to their own text; 15 and 255 both fall to the same unknown-error
    // text.
    const std::pair<uint8_t, const char *> texts[] = {
        {1, "登陆号码或密码错误"},
        {2, "房间已锁"},
        {3, "房间已满"},
        {4, "服务器已满"},
        {5, "用户等级不符"},
        {6, "房间密码错误"},
        {7, "您被禁止进入本房间"},
        {8, "您在该房间的黑名单中，不能进入"},
        {9, "您的虚拟币没有达到进入该房间的最低要求"},
        {10, "版本太低"},
        {11, "房间数据通道尚未初始化完成"},
        {12, "此帐号已在其他房间登录"},
        {13, "此房间只允许VIP用户进入"},
        {14, "您被禁止进入任何房间"},
        {15, "未知错误"},
        {255, "未知错误"},
    };
    for (const auto &[result, text] : texts) EXPECT_EQ(EnterResultText(result), text) << int(result);

    // result 1 from the server: the failure, and the next entry goes in as a guest
    auto &c = net_.Add(41003);
    RoomWindow w(queue_, c, clock_, hall_.handle());
    auto param = Hall(c, 20001, "pw-one");
    param.PasswordHash = Md5("wrong");
    w.session->OpenRoom(false, false, false, param);
    net_.Pump();
    queue_.Pump();
    // The state turns Failed as soon as the reply is handled, but OnFailure fires only on a later
    // tick, hence the Tick before the failure count is checked.
    EXPECT_EQ(w.session->LoginState(), TRoomLoginState::Failed);
    EXPECT_EQ(w.session->FailureText(), "登陆号码或密码错误");
    Tick();
    ASSERT_EQ(w.failures.size(), 1u);
    EXPECT_EQ(HallNumbers().back(), wm::kRoomState);
    // After result 1, Login() retries as a guest: the request carries no id, hash or nickname, and
    // user type 0.
    w.session->Login();
    const auto again = room::Decode<room::EnterRequest>(c.sent.back());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->UserId, 0u);
    EXPECT_EQ(again->PasswordHash, "");
    EXPECT_EQ(again->NickName, "");
    EXPECT_EQ(again->UserType, 0);
}

// With no answers, five ticks leave the login pending and the sixth fails it with the timeout
// text. Three further ticks show the failure is reported once, not on every tick.
TEST_F(RoomSessionTest, ASilentServerEndsInTheTimeOutOnce) {
    auto &c = net_.Add(41004);
    c.silent = true;
    RoomWindow w(queue_, c, clock_, hall_.handle());
    w.session->OpenRoom(false, false, false, Hall(c, 20001, "pw-one"));
    Tick(5);
    EXPECT_EQ(w.session->LoginState(), TRoomLoginState::LoggingIn);
    Tick();  // the sixth tick
    EXPECT_EQ(w.session->LoginState(), TRoomLoginState::Failed);
    EXPECT_EQ(w.session->FailureText(), "登录超时");
    Tick(3);
    EXPECT_EQ(w.failures, (std::vector<std::string>{"登录超时"}));
}

TEST_F(RoomSessionTest, LinkQualityOffsets) {
    // The buckets are half-open: [0,100) gives 31, [100,300) gives 24, [300,600) gives 18,
    // [600,1000) gives 12, and 1000 ms or more gives no offset. For example, 299 ms maps to 24 but
    // 300 ms maps to 18.
    const std::pair<int64_t, std::optional<int>> cases[] = {
        {0, 31},   {99, 31},  {100, 24},
        {299, 24}, {300, 18}, {599, 18},
        {600, 12}, {999, 12}, {1000, std::nullopt},
    };
    for (const auto &[ms, offset] : cases) EXPECT_EQ(SignalOffset(ms), offset) << ms;
}

TEST_F(RoomSessionTest, ALostLinkReentersEveryFiveSecondsUntilInAgain) {
    auto &c = net_.Add(41005);
    RoomWindow w(queue_, c, clock_, hall_.handle());
    w.session->OpenRoom(false, false, false, Hall(c, 20001, "pw-one"));
    net_.Pump();
    queue_.Pump();
    ASSERT_EQ(w.session->LoginState(), TRoomLoginState::InRoom);
    c.silent = true;  // the link goes
    // Thirteen ticks without answers pass the link-lost limit and start the re-entry timer.
    Tick(13);         // more than 60 s without an answer
    // Clearing here means the count below only sees relocation requests from the three ticks after
    // the link was declared lost. Each request carries the room id in lParam.
    hall_msgs_.clear();
    Tick(3);
    int relocations = 0;
    for (const auto &m : hall_msgs_)
        relocations += m.first == wm::kRelocateRoom && m.second == intptr_t(kRoom);
    EXPECT_GE(relocations, 2);
    EXPECT_TRUE(w.session->ReEntering());
    EXPECT_EQ(w.session->MemberCount(), 0u);
    EXPECT_FALSE(w.tips.empty());
    // the hall opens the room again: in, and the re-entry timer stops
    c.silent = false;
    // Reopening with the session's own Param stands in for the hall finding the room again; after
    // that, two ticks must post no further relocation requests.
    w.session->OpenRoom(false, false, false, w.session->Param());
    net_.Pump();
    queue_.Pump();
    EXPECT_EQ(w.session->LoginState(), TRoomLoginState::InRoom);
    hall_msgs_.clear();
    Tick(2);
    for (const auto &m : hall_msgs_) EXPECT_NE(m.first, wm::kRelocateRoom);
}

TEST_F(RoomSessionTest, RemovalShowsItsReasonAndLeavesNoLeaveRequest) {
    for (uint32_t reason : {1u, 2u, 3u, 4u}) {
        // A separate port for each reason keeps each pass's client apart from the earlier ones.
        auto &c = net_.Add(uint16_t(41100 + reason));
        RoomWindow w(queue_, c, clock_, hall_.handle());
        w.session->OpenRoom(false, false, false, Hall(c, 20001, "pw-one"));
        net_.Pump();
        queue_.Pump();
        // The reason travels in wParam and the room in lParam. The close itself waits
        // kCloseDelayMs, after which the window receives kRoomClose last.
        PostMessage(w.window.handle(), wm::kRoomRemoved, reason, kRoom);
        queue_.Pump();
        clock_.Advance(TRoomSession::kCloseDelayMs);
        queue_.Pump();
        ASSERT_EQ(w.closed.size(), 1u);
        EXPECT_EQ(w.closed[0], "您已经退出房间" + RemovalReasonText(reason));
        EXPECT_EQ(w.msgs.back().msg, wm::kRoomClose);
        const size_t sent = c.sent.size();
        w.session->Close();
        // A member removed by the room must not send a leave request when its window closes.
        for (size_t i = sent; i < c.sent.size(); ++i) EXPECT_NE(c.sent[i][0], msg::kLeaveRoom);
        // Removed before w goes out of scope at the end of the pass, so the centre keeps no
        // pointer to the freed session.
        c.center.Remove(w.session.get());
    }
    // a kick text stored before reason 0 stays
    auto &c = net_.Add(41200);
    RoomWindow w(queue_, c, clock_, hall_.handle());
    // Reason 0 is handled without any entry at all; the closing text is then only the prefix, with
    // no reason appended.
    w.session->HandleWindowMessage(wm::kRoomRemoved, 0, kRoom);
    clock_.Advance(TRoomSession::kCloseDelayMs);
    queue_.Pump();
    EXPECT_EQ(w.closed, (std::vector<std::string>{"您已经退出房间"}));
}

TEST_F(RoomSessionTest, DatagramsReachOnlyTheRoomsOfTheirServer) {
    auto &c = net_.Add(41300);
    RoomWindow here(queue_, c, clock_, hall_.handle()), other(queue_, c, clock_, hall_.handle()),
        same(queue_, c, clock_, hall_.handle());
    // All three windows share one client and therefore one control centre.
    TRoomLoginParam p = Hall(c, 20001, "pw-one");
    here.session->OpenRoom(false, false, false, p);
    TRoomLoginParam elsewhere = p;
    elsewhere.ServerPort = kServerPort + 1;  // another room server
    other.session->OpenRoom(false, false, false, elsewhere);
    same.session->OpenRoom(false, false, false, p);  // a second room on the same server and port
    net_.Pump();
    queue_.Pump();
    EXPECT_EQ(here.session->LoginState(), TRoomLoginState::InRoom);
    EXPECT_EQ(other.session->LoginState(), TRoomLoginState::LoggingIn) << "its server never answered";
    // both windows of the one server hear every datagram of it; each takes the one meant for it
    EXPECT_EQ(same.session->LoginState(), TRoomLoginState::InRoom);

    // a session that was removed gets nothing more
    c.center.Remove(here.session.get());
    // Delivered straight to the centre, bypassing the network. After Remove, only the session on
    // the same server still takes the balance of 1.
    const auto notice = room::Encode(room::BalanceNotice{20001, 1, 2});
    c.center.OnRoomMessage(TTransMsg{4, notice[0], notice.data(), notice.size(), kServerAddr, kServerPort});
    EXPECT_NE(here.session->Balances().first, 1);
    EXPECT_EQ(same.session->Balances().first, 1);
}

// Run under the sanitizers: a delivery thread keeps dispatching while windows enter, close and are freed.
TEST_F(RoomSessionTest, ClosingWhileDatagramsArriveNeverRunsAHandlerOnAFreedSession) {
    // One thread floods the shared centre with notices while the main thread opens, enters,
    // removes and frees 100 windows. Every entry must still succeed, and the sanitizers catch any
    // handler that runs on a freed session.
    auto &c = net_.Add(41400);
    const TRoomLoginParam p = Hall(c, 20001, "pw-one");
    const auto notice = room::Encode(room::BalanceNotice{20001, 5, 6});
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> delivered{0};
    std::thread delivery([&] {
        while (!stop) {
            c.center.OnRoomMessage(
                TTransMsg{4, notice[0], notice.data(), notice.size(), kServerAddr, kServerPort});
            ++delivered;
        }
    });
    int entered = 0;
    for (int i = 0; i < 100; ++i) {
        auto w = std::make_unique<RoomWindow>(queue_, c, clock_, hall_.handle());
        w->session->OpenRoom(false, false, false, p);
        net_.Pump();
        entered += w->session->LoginState() == TRoomLoginState::InRoom;
        // Remove comes before reset, so the delivery thread can no longer reach the session once
        // it is freed.
        c.center.Remove(w->session.get());
        w.reset();
    }
    stop = true;
    delivery.join();
    queue_.Pump();  // messages posted to windows already gone are dropped
    EXPECT_EQ(entered, 100);
    EXPECT_GT(delivered.load(), 0u);
}

TEST_F(RoomSessionTest, MemberNoticesKeepTheTableAndTellTheWindow) {
    auto &ca = net_.Add(41001);
    RoomWindow a(queue_, ca, clock_, hall_.handle());
    std::vector<uint32_t> arrived, left;
    a.session->OnMemberArrived = [&](const room::UserRecord &u) { arrived.push_back(u.UserId); };
    a.session->OnMemberLeft = [&](const room::UserRecord &u) { left.push_back(u.UserId); };
    a.session->OpenRoom(false, false, false, Hall(ca, 20001, "pw-one"));
    net_.Pump();
    queue_.Pump();
    Tick(6);
    // Counts the recorded window messages of a given number, optionally only those with a given
    // wParam.
    auto count = [&](uint32_t msg, std::optional<uintptr_t> w = {}) {
        return std::count_if(a.msgs.begin(), a.msgs.end(),
                             [&](const RoomWindow::Msg &m) { return m.msg == msg && (!w || m.w == *w); });
    };
    // Clears the record and then dispatches the body as a notice (4), so each count afterwards
    // covers only this one delivery.
    auto deliver = [&](const std::vector<uint8_t> &body) {
        a.msgs.clear();
        a.session->Dispatch(4, body[0], body.data(), body.size());
        queue_.Pump();
    };
    // The messages have not been cleared yet, so this count covers everything since entry: the
    // initial member list was built exactly once.
    EXPECT_EQ(count(wm::kRoomBuildLists), 1);
    // an empty last batch completes the list too, and changes nothing
    deliver(room::Encode(room::MemberBatch{}));
    EXPECT_EQ(count(wm::kRoomBuildLists), 1);
    EXPECT_EQ(a.session->MemberCount(), 1u);

    auto &cb = net_.Add(41002);
    RoomWindow b(queue_, cb, clock_, hall_.handle());
    b.session->OpenRoom(false, false, false, Hall(cb, 20002, "pw-two"));
    net_.Pump();
    queue_.Pump();
    EXPECT_EQ(arrived, (std::vector<uint32_t>{20002}));

    // the crown moves from one to the other; names come from the table
    deliver(room::Encode(room::CastleChanged{0, 0, 20002, 0, 5000, 0}));
    EXPECT_TRUE(room::TestRight(a.session->Member(20002)->User.RightsKey, kBitCastleKing));
    EXPECT_EQ(a.session->Castle().KingName, "nick20002");
    EXPECT_EQ(count(wm::kRoomCityPage), 1);
    deliver(room::Encode(room::CastleChanged{20002, 0, 20001, 20002, 6000, 0}));
    EXPECT_FALSE(room::TestRight(a.session->Member(20002)->User.RightsKey, kBitCastleKing));
    EXPECT_TRUE(room::TestRight(a.session->Member(20002)->User.RightsKey, kBitCastleQueen));
    EXPECT_TRUE(room::TestRight(a.session->Param().RightsKey, kBitCastleKing))
        << "the user's own rights follow";

    // another member's mic goes off: its receiver closes and its row is drawn again
    room::UserState state{20002, {}};
    state.State.MicState = room::kMicPublic;
    deliver(room::Encode(state));
    // A changed mic state for another member posts a media update, closes its receiver and redraws
    // its row. Sending the identical state again closes nothing.
    EXPECT_EQ(count(wm::kRoomMember, wm::kMemberMedia), 1);
    EXPECT_EQ(count(wm::kRoomCloseReceiver), 1) << "a changed mic state";
    EXPECT_EQ(count(wm::kRoomMember, wm::kMemberShow), 1);
    deliver(room::Encode(state));
    EXPECT_EQ(count(wm::kRoomCloseReceiver), 0) << "the same state again";
    state.UserId = 20001;
    deliver(room::Encode(state));
    // The same state for the user's own id is reported as kMemberOwnMic instead.
    EXPECT_EQ(count(wm::kRoomMember, wm::kMemberOwnMic), 1);

    // an invitation to a private mic moves a member off the mic only
    const auto invite = room::EncodeAck(msg::kPrivateMicInvite);
    deliver(invite);
    // The user's own mic was just set public, so the invitation posts no kRoomSetMic. Once the own
    // state is back to none, the same invitation posts exactly one.
    EXPECT_EQ(count(wm::kRoomSetMic), 0) << "already on the public mic";
    state.State.MicState = room::kMicNone;
    deliver(room::Encode(state));
    deliver(invite);
    EXPECT_EQ(count(wm::kRoomSetMic), 1);

    // The seal and online-status notices update the table entry; the online-status change also
    // redraws the row once.
    deliver(room::Encode(room::UserValue{20002, 301}));
    EXPECT_EQ(a.session->Member(20002)->User.SealId, 301u);
    deliver(room::Encode(room::OnlineStatus{20002, 3}));
    EXPECT_EQ(a.session->Member(20002)->User.State.OnlineStatus, 3);
    EXPECT_EQ(count(wm::kRoomMember, wm::kMemberShow), 1);

    b.session->Close();
    net_.Pump();
    queue_.Pump();
    // The leave reaches the first member through the server: the callback fires for 20002, and the
    // entry is removed from the table.
    EXPECT_EQ(left, (std::vector<uint32_t>{20002}));
    EXPECT_FALSE(a.session->Member(20002));
}

}  // namespace
}  // namespace zv
